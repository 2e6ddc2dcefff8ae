// SPDX-License-Identifier: MIT
#include "platform/fileprobe.h"

#include "platform/pathbytes.h"
#include "platform/systemfailure.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

bool ProbeExistingFileAt(int folderFd, const char *name) noexcept
{
    // One look at the entry, links followed, nothing opened: a FIFO cannot
    // make us wait for a writer, and a walk of many files pays one call each.
    struct stat info;
    return ::fstatat(folderFd, name, &info, 0) == 0 && S_ISREG(info.st_mode);
}

namespace {

bool sharedType(unsigned long type)
{
    constexpr unsigned long kShared[] = {
        0x6969,     // NFS
        0x517B,     // SMB
        0xFF534D42, // CIFS
        0xFE534D42, // SMB2
        0x65735546, // FUSE: sshfs and every other user-space file system
        0x01021997, // 9p
        0x00C36400, // Ceph
        0x5346414F, // AFS
        0x6B414653, // kAFS
        0x73757245, // Coda
        0x564C,     // NCP
        0x7461636F, // OCFS2
        0x01161970, // GFS2
        0x0BD00BD0, // Lustre
        0x47504653, // GPFS
        0x19830326, // BeeGFS
    };
    for (const unsigned long shared : kShared) {
        if (type == shared)
            return true;
    }
    return false;
}

} // namespace

bool IsSharedFileSystem(const QByteArray &nativePath) noexcept
{
    struct statfs system;
    return ::statfs(nativePath.constData(), &system) == 0 &&
           sharedType(static_cast<unsigned long>(system.f_type));
}

bool IsSharedFileSystemAt(int fd) noexcept
{
    struct statfs system;
    return ::fstatfs(fd, &system) == 0 && sharedType(static_cast<unsigned long>(system.f_type));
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
