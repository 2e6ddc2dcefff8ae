// SPDX-License-Identifier: MIT
#include "fileprobe.h"

#include "pathbytes.h"
#include "systemfailure.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ProbeExistingFileAt(int folderFd, const char *name) noexcept
{
    // One look at the entry, links followed, nothing opened: a FIFO cannot
    // make us wait for a writer, and a walk of many files pays one call each.
    struct stat info;
    return ::fstatat(folderFd, name, &info, 0) == 0 && S_ISREG(info.st_mode);
}

bool ProbeExistingFile(const QByteArray &nativePath) noexcept
{
    return !nativePath.isEmpty() && ProbeExistingFileAt(AT_FDCWD, nativePath.constData());
}

bool IsSpecialFile(const QString &path)
{
    struct stat info;
    if (path.isEmpty() || ::stat(EncodePath(path).constData(), &info) != 0)
        return false;
    return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISCHR(info.st_mode) ||
           S_ISBLK(info.st_mode);
}

FileIdentity IdentifyFile(const QString &path)
{
    struct stat info;
    if (path.isEmpty())
        throw SystemFailure(ENOENT);
    if (::stat(EncodePath(path).constData(), &info) != 0)
        throw SystemFailure(errno);
    return {quint64(info.st_dev), quint64(info.st_ino)};
}
