// SPDX-License-Identifier: MIT
#include "batch/watchwriters.h"

#include "platform/base/errnotext.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Only non-empty, all-digit names pass: process folders in /proc and descriptor numbers. "self",
// "." and ".." are rejected.
bool isNumber(const char *name)
{
    if (!*name)
        return false;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9')
            return false;
    }
    return true;
}

// The descriptor's open flags from /proc/PID/fdinfo/FD ("flags:\t0100002"), or -1.
long openFlags(int process, const char *fd)
{
    char path[320];
    std::snprintf(path, sizeof path, "/proc/%d/fdinfo/%s", process, fd);
    const int info = ::open(path, O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return -1;
    char text[512];
    // Reads at most 511 bytes, leaving room for the NUL that strstr needs. Only the flags line is
    // looked for in what was read.
    const ssize_t got = ::read(info, text, sizeof text - 1);
    ::close(info);
    if (got <= 0)
        return -1;
    text[got] = '\0';
    const char *flags = std::strstr(text, "flags:");
    // The flags are octal. "0100002" has access bits 2, which is O_RDWR under O_ACCMODE.
    return flags ? std::strtol(flags + 6, nullptr, 8) : -1;
}

} // namespace

OpenWriters FindOpenWriters(const QSet<WatchedFileKey> &files)
{
    OpenWriters writers;
    // An empty set needs no scan of /proc.
    if (files.isEmpty())
        return writers;
    DIR *processes = ::opendir("/proc");
    if (!processes) {
        writers.blind = QStringLiteral("/proc: %1").arg(QString::fromStdString(ErrnoText(errno)));
        return writers;
    }
    // This process is skipped, so its own descriptors never count as writers.
    const int self = int(::getpid());
    while (const dirent *process = ::readdir(processes)) {
        if (!isNumber(process->d_name) || std::atoi(process->d_name) == self)
            continue;
        char path[320];
        std::snprintf(path, sizeof path, "/proc/%s/fd", process->d_name);
        const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Errors other than ENOENT, such as EACCES for another user's process, are kept in blind,
        // the first only.
        if (folder < 0) {
            // A process that ended meanwhile holds nothing.
            if (errno != ENOENT && writers.blind.isEmpty())
                writers.blind = QStringLiteral("%1: %2").arg(
                    QString::fromLatin1(path), QString::fromStdString(ErrnoText(errno)));
            continue;
        }
        DIR *descriptors = ::fdopendir(folder);
        // fdopendir did not take the descriptor over, so it is closed here.
        if (!descriptors) {
            ::close(folder);
            continue;
        }
        while (const dirent *fd = ::readdir(descriptors)) {
            if (!isNumber(fd->d_name))
                continue;
            struct stat file;
            // With flags 0, fstatat follows the /proc descriptor link and stats the open file
            // itself. Pipes, sockets and other non-regular files are skipped.
            if (::fstatat(folder, fd->d_name, &file, 0) != 0 || !S_ISREG(file.st_mode))
                continue;
            const WatchedFileKey key{quint64(file.st_dev), quint64(file.st_ino)};
            // Skips files not asked about, and files already found, before reading fdinfo.
            if (!files.contains(key) || writers.files.contains(key))
                continue;
            const long flags = openFlags(std::atoi(process->d_name), fd->d_name);
            // Unreadable flags (-1) do not make a writer. Write-only or read-write descriptors do.
            if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY)
                writers.files.insert(key);
        }
        ::closedir(descriptors);
    }
    ::closedir(processes);
    return writers;
}
