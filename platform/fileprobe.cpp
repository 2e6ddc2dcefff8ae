#include "fileprobe.h"

#include "systemfailure.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ProbeExistingFileAt(int folderFd, const char *name) noexcept
{
    // O_PATH opens no data, so a FIFO cannot make us wait for a writer.
    const int fd = ::openat(folderFd, name, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular;
}

bool ProbeExistingFile(const QByteArray &nativePath) noexcept
{
    return !nativePath.isEmpty() && ProbeExistingFileAt(AT_FDCWD, nativePath.constData());
}

bool IsSpecialFile(const QString &path)
{
    struct stat info;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISCHR(info.st_mode) ||
           S_ISBLK(info.st_mode);
}

FileIdentity IdentifyFile(const QString &path)
{
    struct stat info;
    if (path.isEmpty())
        throw SystemFailure(ENOENT);
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        throw SystemFailure(errno);
    return {quint64(info.st_dev), quint64(info.st_ino)};
}
