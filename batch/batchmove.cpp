/*
 * Takes a stat snapshot of a source, and for --move unlinks the source only while that snapshot
 * still holds and its archive has been synced. SourceStateOf leaves known false for a missing or
 * non-regular path. Equality compares device, inode, size and modification time to the nanosecond,
 * so a replaced or rewritten file is kept. RemoveMovedSource checks in order: known before, known
 * now, unchanged, archive and folders synced, then unlink. The first check that fails returns a
 * "kept: " note with failed set.
 */
#include "batchmove.h"

#include "batchoutput.h"

#include <QFile>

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

SourceState SourceStateOf(const QString &path)
{
    SourceState state;
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return state;
    state.known = true;
    state.device = status.st_dev;
    state.inode = status.st_ino;
    state.size = status.st_size;
    state.modified = status.st_mtim;
    return state;
}

MoveOutcome RemoveMovedSource(const QString &source, const SourceState &read,
                              const QString &archive, const QString &output)
{
    const auto kept = [](const QString &why) {
        return MoveOutcome{false, QStringLiteral("kept: ") + why, true};
    };
    if (!read.known)
        return kept(QStringLiteral("it could not be looked at before it was read"));
    const SourceState now = SourceStateOf(source);
    if (!now.known)
        return kept(QStringLiteral("it is gone or no longer a regular file"));
    if (!(now == read))
        return kept(QStringLiteral("it changed after it was read"));
    const QString unsynced = SyncArchive(archive, output);
    if (!unsynced.isEmpty())
        return kept(unsynced);
    if (::unlink(QFile::encodeName(source).constData()) != 0)
        return kept(QStringLiteral("it cannot be removed: ") +
                    QString::fromLocal8Bit(std::strerror(errno)));
    return MoveOutcome{true, QStringLiteral("removed"), false};
}
