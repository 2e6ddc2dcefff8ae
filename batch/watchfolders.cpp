// SPDX-License-Identifier: MIT
#include "batch/watchfolders.h"

#include "common/shownnames.h"
#include "platform/base/errnotext.h"
#include "platform/fileprobe.h"
#include "platform/pathbytes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Deeper than any spool: a loop of bind mounts must not walk for ever.
constexpr int kDeepest = 64;

QString systemText(int error)
{
    return QString::fromStdString(ErrnoText(error));
}

// Adds a slash only when the folder lacks one, so "/spool/" and "/spool" both give "/spool/a.pdf"
// for "a.pdf".
QByteArray joined(const QByteArray &folder, const char *name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

} // namespace

WatchFolders::WatchFolders(const QStringList &roots, bool tree, const QSet<WatchedFileKey> &leftOut,
                           const WatchNames &names)
    : m_roots(roots), m_tree(tree), m_leftOut(leftOut), m_names(names)
{}

WatchFolders::~WatchFolders()
{
    if (m_inotify >= 0)
        ::close(m_inotify);
}

// Must run before scan or read, since m_inotify stays -1 until here. Roots on a shared file system
// go to m_polled, and scan then walks them without adding watches.
Expected<void, QString> WatchFolders::start()
{
    // IN_NONBLOCK lets read drain the queue and stop when it is empty instead of waiting for the
    // next event.
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0)
        return Unexpected(QStringLiteral("cannot watch folders: %1").arg(systemText(errno)));
    for (const QString &root : std::as_const(m_roots)) {
        if (IsSharedFileSystem(EncodePath(root)))
            m_polled.append(root);
    }
    return {};
}

void WatchFolders::watchFolder(const QByteArray &folder, const QString &base, QStringList &problems)
{
    // IN_CLOSE_WRITE and IN_MOVED_TO mark files that are whole, the two self events mark a lost
    // folder, and IN_EXCL_UNLINK drops events for children already unlinked. IN_CREATE is needed
    // only with the tree, where new subfolders must be walked.
    uint32_t mask =
        IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
    if (m_tree)
        mask |= IN_CREATE;
    // Adding a folder already watched gives back its existing descriptor, so a rescan overwrites
    // the same m_watched entry.
    const int watch = ::inotify_add_watch(m_inotify, folder.constData(), mask);
    if (watch < 0) {
        const QString problem =
            QStringLiteral("cannot watch %1: %2%3")
                .arg(ShownName(DecodePath(folder)), systemText(errno),
                     errno == ENOSPC ? QStringLiteral(" (raise fs.inotify.max_user_watches)")
                                     : QString());
        // m_said keeps each message across scans, so a folder that stays unreadable is reported
        // only the first time.
        if (!m_said.contains(problem)) {
            m_said.insert(problem);
            problems.append(problem);
        }
        return;
    }
    m_watched.insert(watch, Watched{folder, base});
}

void WatchFolders::walk(const QByteArray &folder, const QString &base, bool watch, int depth,
                        QList<WatchedFile> &files, QStringList &problems)
{
    if (watch)
        watchFolder(folder, base, problems);
    // The descriptor lets fstatat resolve names relative to this folder. fdopendir takes it over,
    // so it is closed by hand only when fdopendir fails, and by closedir otherwise.
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!listing) {
        const QString problem = QStringLiteral("cannot look into %1: %2")
                                    .arg(ShownName(DecodePath(folder)), systemText(errno));
        if (fd >= 0)
            ::close(fd);
        if (!m_said.contains(problem)) {
            m_said.insert(problem);
            problems.append(problem);
        }
        return;
    }
    QList<QByteArray> folders;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat info;
        // Without following links, a symlink is neither descended nor taken as a file. An entry
        // gone since readdir is skipped.
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            // Left-out folders are matched by device and inode, not by path. Subfolders are only
            // collected here and walked after closedir, so one directory stream is open at a time.
            if (m_tree && depth < kDeepest && !name.startsWith('.') &&
                !m_leftOut.contains({quint64(info.st_dev), quint64(info.st_ino)}))
                folders.append(joined(folder, entry->d_name));
        } else if (S_ISREG(info.st_mode) && m_names.takes(name)) {
            files.append(WatchedFile{DecodePath(joined(folder, entry->d_name)), base});
        }
    }
    ::closedir(listing);
    for (const QByteArray &below : std::as_const(folders))
        walk(below, base, watch, depth + 1, files, problems);
}

QList<WatchedFile> WatchFolders::scan(const QStringList &roots, QStringList &problems)
{
    QList<WatchedFile> files;
    for (const QString &root : roots)
        walk(EncodePath(root), root, !m_polled.contains(root), 0, files, problems);
    return files;
}

FolderEvents WatchFolders::read(QStringList &problems)
{
    FolderEvents events;
    // The alignment keeps the casts to inotify_event below aligned.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
        // Zero or an error such as EAGAIN means the queue is drained; only EINTR reads again.
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Each record is the header plus len bytes of padded name, so the offset moves on
            // before any continue.
            at += ssize_t(sizeof(inotify_event) + event->len);
            // The overflow record carries no watch of ours, so it is flagged before the lookup.
            if (event->mask & IN_Q_OVERFLOW) {
                events.overflowed = true;
                continue;
            }
            const auto watched = m_watched.constFind(event->wd);
            if (watched == m_watched.constEnd())
                continue;
            const bool isRoot = watched->folder == EncodePath(watched->base);
            // Only the loss of a root is reported; a lost subfolder just stops yielding events.
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                if (isRoot && !events.lost.contains(watched->base))
                    events.lost.append(watched->base);
                // The kernel sends IN_IGNORED once the watch is gone, so the entry is dropped only
                // then.
                if (event->mask & IN_IGNORED)
                    m_watched.remove(event->wd);
                continue;
            }
            // A record without a name concerns the watched folder itself.
            if (event->len == 0)
                continue;
            const QByteArray name(event->name);
            const QByteArray path = joined(watched->folder, event->name);
            const QString base = watched->base;
            // A folder that came is walked with watches, and its files go to found, since they may
            // have been written before its watch existed.
            if (event->mask & IN_ISDIR) {
                struct stat info;
                if (m_tree && !name.startsWith('.') && ::lstat(path.constData(), &info) == 0 &&
                    S_ISDIR(info.st_mode) &&
                    !m_leftOut.contains({quint64(info.st_dev), quint64(info.st_ino)}))
                    walk(path, base, true, 1, events.found, problems);
                continue;
            }
            // A file created but not yet closed is not taken; it counts once closed after writing
            // or moved in.
            if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && m_names.takes(name))
                events.complete.append(WatchedFile{DecodePath(path), base});
        }
    }
    return events;
}
