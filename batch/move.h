// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_MOVE_H
#define PARCELWRIGHT_BATCH_MOVE_H

#include "batch/report.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>

#include <sys/types.h>

#include <ctime>

class SourceClaim;

// The folders a worker removes sources against, kept open: each removal takes the lock of its
// archive's folder (ZpLockFolderAt), and one open per folder spares one per file. One thread's.
class ArchiveFolders
{
public:
    ArchiveFolders() = default;
    ~ArchiveFolders();
    ArchiveFolders(const ArchiveFolders &) = delete;
    ArchiveFolders &operator=(const ArchiveFolders &) = delete;
    // A descriptor of archive's folder that stays this object's; -1 when it cannot be opened.
    int folderOf(const QString &archive);

private:
    QHash<QString, int> m_folders;
};

// A source as the build found it: compared again right before --move removes it.
struct SourceState
{
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const SourceState &other) const;
};

SourceState SourceStateOf(const QString &path);

struct MoveOutcome
{
    bool removed = false;
    QString note;        // "removed", or "kept: " and why
    bool failed = false; // kept although nothing in the list asked for it
    QString warning;     // removed, but something the user must hear of happened as it went
};

// The archive a row put in place, as zip32 reported it.
struct ArchivedFile
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    timespec modified{};
    std::optional<uint32_t> crc; // of what the build read

    // What stands at path is this very file: an inode number freed by a replaced archive can
    // serve a new file, which its size and time tell apart.
    bool standsAt(const QString &path) const;
};

// Removes a source whose archive was written and verified: only when it is still the file the
// build read (same file, size and time to the nanosecond), only when the archive path still
// leads to the very file this row put there, only once the archive and its folders up to output
// are on disk, and only once record (the write-ahead line, given the facts) is on disk too:
// record false keeps the source. With claim, only while the claim holds the file at source and
// nobody wrote it since it was claimed. By its exact path; nothing else is touched.
MoveOutcome RemoveMovedSource(const QString &source, const SourceState &read,
                              const QString &archive, const ArchivedFile &archived,
                              const QString &output,
                              const std::function<bool(const RemovalFacts &)> &record,
                              const SourceClaim *claim = nullptr,
                              ArchiveFolders *folders = nullptr);

// What a write-ahead line says once its run is over, settled against the disk: the source is
// still the file that was read (the removal never happened: the row is to be built again); it
// is gone and the archive stands as written (written, removed); or it is gone and its archive
// no longer stands as written (failed, and never built again: there is nothing to build from).
ReportRecord SettleRemoval(ReportRecord record);

#endif
