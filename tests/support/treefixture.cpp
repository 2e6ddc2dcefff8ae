// SPDX-License-Identifier: MIT
#include "treefixture.h"

#include "platform/pathbytes.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// errno still holds the code from the call whose result is passed as ok, so this must run before
// any other call that could change errno.
void check(bool ok, const char *what, const QByteArray &path)
{
    if (!ok)
        qFatal("tree fixture: %s %s: %s", what, path.constData(), strerror(errno));
}

void makeFolders(const QByteArray &path)
{
    // The search starts at index 1 so the leading '/' of an absolute path makes no empty step. For
    // "/tmp/t/a/b", mkdir runs on "/tmp", "/tmp/t", "/tmp/t/a" and then "/tmp/t/a/b", and the
    // errors for folders that already exist are ignored.
    for (qsizetype slash = path.indexOf('/', 1); slash != -1; slash = path.indexOf('/', slash + 1))
        ::mkdir(path.left(slash).constData(), 0755);
    ::mkdir(path.constData(), 0755);
}

// Everything is done relative to an open parent descriptor, so no full path is ever built and a
// chain deeper than PATH_MAX can still be removed.
void removeBelow(int parent, const char *name)
{
    // A folder we may not enter is opened up first; a link is left as it is, and so is what
    // it leads to.
    struct stat status;
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode))
        ::fchmodat(parent, name, 0700, 0);
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Opening fails for anything that is not a real folder, links included because of O_NOFOLLOW,
    // and such an entry is unlinked as a file.
    if (fd < 0) {
        ::unlinkat(parent, name, 0);
        return;
    }
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (dirent *entry = ::readdir(dir)) {
        const QByteArrayView entryName(entry->d_name);
        if (entryName == "." || entryName == "..")
            continue;
        // The recursion goes by d_type. A folder is reopened through removeBelow, which opens it
        // up first, and every other entry is unlinked in place.
        if (entry->d_type == DT_DIR)
            removeBelow(::dirfd(dir), entry->d_name);
        else
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

} // namespace

TreeFixture::TreeFixture(const QList<QByteArray> &entries)
{
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/pw-tree-XXXXXX";
    // mkdtemp replaces the XXXXXX in the buffer itself, so pattern holds the real folder name
    // afterwards. It creates the folder with mode 0700.
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp", pattern);
    m_root = pattern;
    // Others may look in, so a test can walk it as an unprivileged user.
    check(::chmod(m_root.constData(), 0755) == 0, "chmod", m_root);
    make(entries);
}

TreeFixture::~TreeFixture()
{
    RemoveTree(m_root);
}

QString TreeFixture::root() const
{
    return DecodePath(m_root);
}

QString TreeFixture::path(const QByteArray &relative) const
{
    return DecodePath(m_root + '/' + relative);
}

void TreeFixture::make(const QList<QByteArray> &entries)
{
    for (const QByteArray &entry : entries) {
        // Entries are classified in this order: " -> " after at least one byte makes a link whose
        // target is the text after the arrow; a trailing " |" makes a FIFO; a trailing '/' makes a
        // folder; anything else is a file. The parent folder is made first each time.
        if (const qsizetype arrow = entry.indexOf(" -> "); arrow > 0) {
            const QByteArray link = m_root + '/' + entry.left(arrow);
            makeFolders(link.left(link.lastIndexOf('/')));
            check(::symlink(entry.mid(arrow + 4).constData(), link.constData()) == 0, "symlink",
                  link);
        } else if (entry.endsWith(" |")) {
            const QByteArray fifo = m_root + '/' + entry.chopped(2);
            makeFolders(fifo.left(fifo.lastIndexOf('/')));
            check(::mkfifo(fifo.constData(), 0644) == 0, "mkfifo", fifo);
        } else if (entry.endsWith('/')) {
            makeFolders(m_root + '/' + entry.chopped(1));
        } else {
            const qsizetype blank = entry.lastIndexOf(' ');
            // A mode is read whenever the last space is followed by exactly four bytes. In
            // "a/x.txt 0444" the space is at 7 and the size is 12, so "0444" is parsed as octal
            // and the file is named "a/x.txt".
            const bool hasMode = blank > 0 && entry.size() - blank == 5;
            const QByteArray relative = hasMode ? entry.left(blank) : entry;
            const QByteArray file = m_root + '/' + relative;
            makeFolders(file.left(file.lastIndexOf('/')));
            const int fd = ::open(file.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
            // The file holds its relative path without the mode suffix, so tests can tell files
            // apart by their content.
            check(fd >= 0 &&
                      ::write(fd, relative.constData(), size_t(relative.size())) == relative.size(),
                  "write", file);
            ::close(fd);
            // The mode is set only after the content has been written, so a read-only mode such as
            // 0444 cannot stop the write.
            if (hasMode)
                setMode(relative,
                        mode_t(std::strtol(entry.mid(blank + 1).constData(), nullptr, 8)));
        }
    }
}

void TreeFixture::setMode(const QByteArray &relative, mode_t mode)
{
    const QByteArray target = m_root + '/' + relative;
    check(::chmod(target.constData(), mode) == 0, "chmod", target);
}

QByteArray TreeFixture::makeFolderChain(const QByteArray &relative, int length)
{
    // Made one step at a time below an open folder: the full path may be
    // longer than any path call takes.
    makeFolders(m_root + '/' + relative);
    int fd = ::open((m_root + '/' + relative).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(fd >= 0, "open", relative);
    QByteArray chain = relative;
    // reached counts the bytes of "root/relative/". Each step adds a name of step-1 bytes plus its
    // '/', that is step bytes.
    int reached = int(m_root.size() + 1 + relative.size() + 1);
    while (reached < length) {
        const int remaining = length - reached;
        // Never leave a single byte for the last step: no name is that short.
        const int step = remaining > 200 ? (remaining == 201 ? 199 : 200) : remaining;
        const QByteArray name(std::max(step - 1, 1), 'd');
        check(::mkdirat(fd, name.constData(), 0755) == 0, "mkdirat", name);
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(next >= 0, "openat", name);
        ::close(fd);
        // The previous folder is closed only after the next one is open, so the walk never loses
        // its place.
        fd = next;
        chain += '/' + name;
        reached += int(name.size()) + 1;
    }
    ::close(fd);
    if (reached != length)
        qFatal("tree fixture: chain of %d bytes instead of %d", reached, length);
    return chain;
}

void RemoveTree(const QByteArray &folder)
{
    const qsizetype slash = folder.lastIndexOf('/');
    // When the path has no '/' beyond the first byte, its parent is taken to be "/".
    const int parent = ::open(slash > 0 ? folder.left(slash).constData() : "/",
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return;
    removeBelow(parent, folder.mid(slash + 1).constData());
    ::close(parent);
}

QStringList NamesInListingOrder(const QString &folder)
{
    QStringList names;
    DIR *dir = ::opendir(EncodePath(folder).constData());
    // A folder that cannot be opened gives an empty list rather than a failure.
    if (!dir)
        return names;
    while (dirent *entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        if (name != "." && name != "..")
            names.append(DecodePath(entry->d_name));
    }
    ::closedir(dir);
    return names;
}

QStringList BreadthFirstFolders(const QString &root)
{
    QStringList folders{root + u'/'};
    // The list grows while it is read, so it serves as its own queue. Every folder ends in '/', so
    // appending a name gives its path. lstat keeps links to folders from being entered.
    for (qsizetype next = 0; next < folders.size(); ++next) {
        for (const QString &name : NamesInListingOrder(folders.at(next))) {
            const QString path = folders.at(next) + name;
            struct stat info;
            if (::lstat(EncodePath(path).constData(), &info) == 0 && S_ISDIR(info.st_mode))
                folders.append(path + u'/');
        }
    }
    return folders;
}

QStringList RelativePaths(const QString &root, const QStringList &paths)
{
    QStringList relative;
    for (const QString &path : paths) {
        // A leading '/' is dropped even from a path that is not under root. The root itself, with
        // or without its closing '/', gives "".
        QString rest = path.startsWith(root) ? path.mid(root.size()) : path;
        if (rest.startsWith(u'/'))
            rest.remove(0, 1);
        relative.append(rest);
    }
    return relative;
}

QStringList DroppedTreeFiles(const TreeFixture &tree, const QByteArray &folder,
                             const QStringList &names)
{
    QStringList files;
    // The order comes from the file system's own listing, so the expected list matches the walk
    // whatever order readdir gives. Folders are left out unless they are named.
    for (const QString &each : BreadthFirstFolders(tree.path(folder))) {
        for (const QString &name : NamesInListingOrder(each)) {
            const QString relative = RelativePaths(tree.path(folder), {each + name}).first();
            if (names.contains(relative))
                files.append(each + name);
        }
    }
    return files;
}
