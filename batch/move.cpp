// SPDX-License-Identifier: MIT
#include "batch/move.h"

#include "batch/claim.h"
#include "batch/output.h"
#include "platform/failure.h"
#include "platform/pathbytes.h"
#include "zip32/zip32.h"

#include <QFile>
#include <QScopeGuard>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool SourceState::operator==(const SourceState &other) const
{
    return known == other.known && device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
}

ArchiveFolders::~ArchiveFolders()
{
    for (const int fd : std::as_const(m_folders)) {
        if (fd >= 0)
            ::close(fd);
    }
}

int ArchiveFolders::folderOf(const QString &archive)
{
    const QString folder = archive.left(archive.lastIndexOf(u'/') + 1);
    const auto found = m_folders.constFind(folder);
    if (found != m_folders.constEnd())
        return *found;
    const int fd = ZpOpenFolderOf(EncodePath(archive).constData());
    // Few folders by far: a run writes into its output and, with --keep-tree, below it.
    if (fd >= 0 && m_folders.size() < 64)
        m_folders.insert(folder, fd);
    else if (fd >= 0)
        ::close(fd);
    return m_folders.contains(folder) ? fd : -1;
}

bool ArchivedFile::standsAt(const QString &path) const
{
    struct stat standing;
    // To the second: a shared folder's server keeps no finer time than that.
    return ::stat(EncodePath(path).constData(), &standing) == 0 &&
           quint64(standing.st_dev) == device && quint64(standing.st_ino) == inode &&
           qint64(standing.st_size) == size && standing.st_mtim.tv_sec == modified.tv_sec;
}

SourceState SourceStateOf(const QString &path)
{
    SourceState state;
    struct stat status;
    if (::stat(EncodePath(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return state;
    state.known = true;
    state.device = status.st_dev;
    state.inode = status.st_ino;
    state.size = status.st_size;
    state.modified = status.st_mtim;
    return state;
}

MoveOutcome RemoveMovedSource(const QString &source, const SourceState &read,
                              const QString &archive, const ArchivedFile &archived,
                              const QString &output,
                              const std::function<bool(const RemovalFacts &)> &record,
                              const SourceClaim *claim, ArchiveFolders *folders)
{
    const auto kept = [](const QString &why) {
        return MoveOutcome{false, QStringLiteral("kept: ") + why, true, QString()};
    };
    if (!read.known)
        return kept(QStringLiteral("it could not be looked at before it was read"));
    const SourceState now = SourceStateOf(source);
    if (!now.known)
        return kept(QStringLiteral("it is gone or no longer a regular file"));
    if (!(now == read))
        return kept(QStringLiteral("it changed after it was read"));
    if (claim && !claim->holds(quint64(now.device), quint64(now.inode)))
        return kept(QStringLiteral("it is no longer the file that was zipped"));
    if (const Expected<void, QString> synced = SyncArchive(archive, output); !synced)
        return kept(synced.error());
    RemovalFacts facts;
    facts.sourceDevice = quint64(read.device);
    facts.sourceInode = quint64(read.inode);
    facts.sourceSize = qint64(read.size);
    facts.sourceSeconds = qint64(read.modified.tv_sec);
    facts.sourceNanoseconds = qint64(read.modified.tv_nsec);
    facts.archiveDevice = archived.device;
    facts.archiveInode = archived.inode;
    facts.archiveSize = archived.size;
    if (record && !record(facts))
        return kept(QStringLiteral("its removal could not be recorded in the journal first"));
    // Size and times alone miss a write within one tick of the file system's clock. The CRC is
    // the build's own: an encrypted archive's headers hold 0 in its place.
    if (claim && claim->comparesContent()) {
        if (const Expected<void, QString> same = claim->contentUnchanged(source, archived.crc);
            !same)
            return kept(same.error());
    }
    // A linked folder can make another row's archive path this one, and another run's build
    // replaces an archive only under this lock: the file looked at here must be the one this
    // row wrote, and still stands when the source goes.
    const int cachedFolder = folders ? folders->folderOf(archive) : -1;
    const int folderLock =
        cachedFolder >= 0 ? cachedFolder : ZpLockFolderOf(EncodePath(archive).constData());
    if (cachedFolder >= 0)
        ZpLockFolderAt(cachedFolder);
    const auto unlock = qScopeGuard([&] {
        if (cachedFolder >= 0)
            ZpUnlockFolderAt(cachedFolder);
        else
            ZpUnlockFolder(folderLock);
    });
    if (!archived.standsAt(archive))
        return kept(
            QStringLiteral("its archive %1 is no longer the file this row wrote").arg(archive));
    if (claim) {
        if (const Expected<void, QString> unwritten = claim->notOpenedForWriting(); !unwritten)
            return kept(unwritten.error());
    }
    if (::unlink(EncodePath(source).constData()) != 0)
        return kept(QStringLiteral("it cannot be removed: ") + SystemErrorText(errno));
    MoveOutcome removed{true, QStringLiteral("removed"), false, QString()};
    // A writer can only have opened it in the instant between the last look and the removal;
    // what it writes now goes to a file without a name, and the user must know.
    if (claim && claim->writerCameDuringRemoval()) {
        removed.failed = true;
        removed.warning = QStringLiteral("%1 was opened for writing as it was removed: what is "
                                         "written to it now is in no file")
                              .arg(source);
    }
    return removed;
}

ReportRecord SettleRemoval(ReportRecord record)
{
    const RemovalFacts facts = record.removal;
    record.removal = RemovalFacts{};
    const SourceState now = SourceStateOf(record.source);
    if (now.known && quint64(now.device) == facts.sourceDevice &&
        quint64(now.inode) == facts.sourceInode && qint64(now.size) == facts.sourceSize &&
        qint64(now.modified.tv_sec) == facts.sourceSeconds &&
        qint64(now.modified.tv_nsec) == facts.sourceNanoseconds) {
        record.status = RowStatus::NotRun;
        record.move.clear();
        record.message = QStringLiteral("stopped before its source was removed");
        return record;
    }
    record.move = QStringLiteral("removed");
    struct stat standing;
    if (::stat(EncodePath(record.archive).constData(), &standing) == 0 &&
        quint64(standing.st_dev) == facts.archiveDevice &&
        quint64(standing.st_ino) == facts.archiveInode &&
        qint64(standing.st_size) == facts.archiveSize) {
        record.status = RowStatus::Written;
        return record;
    }
    record.status = RowStatus::Failed;
    record.message = QStringLiteral("its source was removed, but %1 is no longer the archive "
                                    "written for it")
                         .arg(record.archive);
    return record;
}
