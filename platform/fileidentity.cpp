// SPDX-License-Identifier: MIT
#include "platform/fileidentity.h"

#include "platform/pathbytes.h"
#include "platform/systemfailure.h"

#include <QDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

FileIdentity IdentifyFile(const QString &path)
{
    struct stat info;
    // An empty path fails as ENOENT without asking the system.
    if (path.isEmpty())
        throw SystemFailure(ENOENT);
    // stat follows links, so a link and the file it leads to give one identity.
    if (::stat(EncodePath(path).constData(), &info) != 0)
        throw SystemFailure(errno);
    return {quint64(info.st_dev), quint64(info.st_ino)};
}

std::optional<FileLook> LookAt(const QString &path)
{
    struct stat status;
    // Any failure, missing file or not, gives nullopt rather than an exception, and errno is not
    // kept.
    if (::stat(EncodePath(path).constData(), &status) != 0)
        return std::nullopt;
    return FileLook{{quint64(status.st_dev), quint64(status.st_ino)},
                    qint64(status.st_size),
                    S_ISREG(status.st_mode)};
}

bool SameFile(const QString &a, const QString &b)
{
    const std::optional<FileLook> first = LookAt(a);
    const std::optional<FileLook> second = LookAt(b);
    // Two paths that cannot be examined are never the same file, not even when both are missing.
    return first && second && first->file == second->file;
}

bool FolderIgnoresCase(const QString &folder)
{
    // File systems that compare names without regard to case, whatever the mount options.
    constexpr long kCaseBlind[] = {
        MSDOS_SUPER_MAGIC,
        0x2011BAB0, // exFAT
        0x5346544e, // NTFS
        0x7366746e, // ntfs3
        0xFF534D42, // CIFS
        0xFE534D42, // SMB2
        SMB_SUPER_MAGIC,
        0x482b, // HFS+
    };
    const QByteArray name = EncodePath(folder);
    struct statfs system;
    // A known case-blind file system type answers at once, without opening the folder.
    if (::statfs(name.constData(), &system) == 0) {
        for (const long type : kCaseBlind) {
            if (long(system.f_type) == type)
                return true;
        }
    }
    // Otherwise the folder's own case-folding flag decides; a folder that cannot be opened, or an
    // ioctl that fails, reads as case-sensitive.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool folded = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL);
    ::close(fd);
    return folded;
}

QString FileKeys::key(const QString &path)
{
    // cleanPath drops ".", ".." and doubled slashes as text, before any link is resolved:
    // "/a/b/../c.txt" gives folder "/a" and name "c.txt", and "/x" gives folder "/" and name "x".
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(u'/');
    const QString asked = slash <= 0 ? QStringLiteral("/") : clean.left(slash);
    const QString name = clean.mid(slash + 1);
    auto found = m_folders.constFind(asked);
    if (found == m_folders.cend()) {
        // The folders that exist resolved; those still to be made (--keep-tree) follow as named.
        QString folder = asked;
        QString real;
        // Strips one part at a time until realpath succeeds: for "/home/u/new/sub" where only
        // "/home/u" exists, folder ends as "/home/u", real is its resolved form and below is
        // "/new/sub".
        for (;;) {
            char buffer[PATH_MAX];
            if (::realpath(EncodePath(folder).constData(), buffer)) {
                real = DecodePath(buffer);
                break;
            }
            const qsizetype up = folder.lastIndexOf(u'/');
            if (up <= 0) {
                folder = QStringLiteral("/");
                real = folder;
                break;
            }
            folder = folder.left(up);
        }
        // Case-blindness is judged on the deepest folder that exists and also applied to the parts
        // below it that are still to be made.
        const bool blind = FolderIgnoresCase(real);
        const QString below = asked.mid(folder.size());
        // The root's key is emptied so that adding "/" and the name gives "/name", not "//name".
        if (real == u'/')
            real.clear();
        found = m_folders.insert(asked, {real + (blind ? below.toCaseFolded() : below), blind});
    }
    return found->first + u'/' + (found->second ? name.toCaseFolded() : name);
}
