// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCHARCHIVER_H
#define PARCELWRIGHT_BATCHARCHIVER_H

#include "expected.h"
#include "zip32.h"

#include <QString>
#include <QtGlobal>
#include <optional>

#include <ctime>

struct ArchiveOutcome
{
    int result = 0;          // the zip library's result; 0: written
    QString message;         // what the library reported, its lines as they came
    qint64 bytesRead = 0;    // the source's size, once the archive is written
    qint64 bytesWritten = 0; // the archive's size, once written
    // Once written: the file put at the archive's path, which --move checks is still there.
    quint64 archiveDevice = 0;
    quint64 archiveInode = 0;
    timespec archiveModified{};
    // The CRC-32 of what the build read, which an encrypted archive's headers do not tell.
    std::optional<uint32_t> crc;
};

// Builds one archive of one file with the zip library, with the options the
// window's run passes, so both give the same archive. Safe to call on several
// threads at once. No level: the library's default. verify: the library reads the new archive
// back (ZIP_FLAG_TEST), and one that does not verify fails the build.
struct ArchiveNaming
{
    bool junkPaths = false; // the entry is the file's own name, not its path below the root
    bool noReplace = false; // ZIP_ERR_EXISTS rather than replace what stands at the path
};
// password: every entry AES-256 encrypted with it (and verify decrypts with it). replaceOnly:
// the archive goes over only that file, or only onto an empty name (ZIP_ERR_CONFLICT else).
ArchiveOutcome ArchiveOneFile(const QString &source, const QString &archive,
                              std::optional<int> level, bool verify = false,
                              ArchiveNaming naming = {}, const char *password = nullptr,
                              std::optional<ZipStanding> replaceOnly = std::nullopt);

// A row whose build ran out of memory outside the zip library; the message is the library's.
ArchiveOutcome OutOfMemoryOutcome(const QString &source) noexcept;

// Flushes the archives written into folder to disk (ZpSyncFolder); else the library's message.
Expected<void, QString> SyncArchiveFolder(const QString &folder);

#endif
