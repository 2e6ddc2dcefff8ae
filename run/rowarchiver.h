// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_RUN_ROWARCHIVER_H
#define PARCELWRIGHT_RUN_ROWARCHIVER_H

#include "platform/base/expected.h"
#include "zip32/archiver.h"

#include <QString>
#include <QtGlobal>
#include <optional>

#include <ctime>

struct ArchiveOutcome
{
    int result = 0;          // the zip library's result; 0: written
    QString message;         // what the library reported, its lines as they came
    int systemError = 0;     // the errno that failed the archive's file or folder, when one did
    qint64 bytesRead = 0;    // the source's size, once the archive is written
    qint64 bytesWritten = 0; // the archive's size, once written
    // Once written: the file put at the archive's path, which --move checks is still there.
    quint64 archiveDevice = 0;
    quint64 archiveInode = 0;
    timespec archiveModified{};
    // The CRC-32 of what the build read, which an encrypted archive's headers do not tell.
    std::optional<uint32_t> crc;
};

// One listed file's archive through the run's archiver, so that the window's run and the batch
// give the same archive for the same file. Safe to call on several threads at once.
// replaceOnly: the archive goes over only that file, or only onto an empty name
// (ZIP_ERR_CONFLICT else).
ArchiveOutcome ArchiveOneFile(zip32::Archiver &archiver, const QString &source,
                              const QString &archive,
                              std::optional<ZipStanding> replaceOnly = std::nullopt);

// A row whose build ran out of memory outside the zip library; the message is the library's.
ArchiveOutcome OutOfMemoryOutcome(const QString &source) noexcept;

// Flushes the archives written into folder to disk; else the library's message.
Expected<void, QString> SyncArchiveFolder(const QString &folder);

#endif
