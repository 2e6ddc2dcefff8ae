// SPDX-License-Identifier: MIT
#include "platform/fileattributes.h"

#include "platform/pathbytes.h"
#include "platform/systemfailure.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Nothing here is ever injected: the test fixtures link a definition of their own for the cases
// Linux cannot make, which takes the place of this one.
__attribute__((weak)) std::optional<int> InjectedAttributes(const QString &)
{
    return std::nullopt;
}

QString AttributeKey(const QString &path)
{
    QString key = path;
    while (key.size() > 1 && key.endsWith(u'/'))
        key.chop(1);
    return key;
}

namespace {

bool isPseudoFileSystemType(const QByteArray &type)
{
    // Kernel views of processes, devices and settings: walking them is
    // endless or harmful, and none holds a user's files.
    static const QSet<QByteArray> pseudo = {
        "proc",        "sysfs",      "devtmpfs",  "devpts",     "cgroup",   "cgroup2",   "debugfs",
        "tracefs",     "securityfs", "pstore",    "bpf",        "configfs", "mqueue",    "fusectl",
        "binfmt_misc", "efivarfs",   "hugetlbfs", "rpc_pipefs", "nsfs",     "selinuxfs", "nfsd",
    };
    return pseudo.contains(type);
}

// The devices of the pseudo file systems now mounted. The table is read once
// and again only when the kernel says it changed, so a walk over thousands
// of folders costs one poll per look at a folder.
class PseudoMounts
{
public:
    bool contains(dev_t device)
    {
        std::lock_guard lock(m_mutex);
        refreshIfChanged();
        return m_devices.contains(device);
    }

private:
    void refreshIfChanged()
    {
        if (m_fd < 0) {
            m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            if (m_fd < 0)
                return;
            read();
            return;
        }
        pollfd watch{m_fd, POLLPRI, 0};
        if (::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLPRI | POLLERR)))
            read();
    }

    void read()
    {
        QByteArray table;
        char buffer[16384];
        if (::lseek(m_fd, 0, SEEK_SET) != 0)
            return;
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            table.append(buffer, got);
        }
        m_devices.clear();
        // id parent major:minor root mountpoint options [optional...] - type source ...
        for (const QByteArray &line : table.split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            const qsizetype dash = fields.indexOf(QByteArrayLiteral("-"));
            if (fields.size() < 3 || dash < 0 || dash + 1 >= fields.size())
                continue;
            if (!isPseudoFileSystemType(fields[dash + 1]))
                continue;
            const QList<QByteArray> numbers = fields[2].split(':');
            if (numbers.size() == 2)
                m_devices.insert(makedev(numbers[0].toUInt(), numbers[1].toUInt()));
        }
    }

    std::mutex m_mutex;
    int m_fd = -1;
    QSet<dev_t> m_devices;
};

PseudoMounts &pseudoMounts()
{
    static PseudoMounts mounts;
    return mounts;
}

bool isPseudoMountPoint(const QByteArray &folder, const struct stat &info)
{
    if (!pseudoMounts().contains(info.st_dev))
        return false;
    // Only the top of such a mount counts; ".." crosses the mount to its parent.
    struct stat parent;
    if (::stat((folder + "/..").constData(), &parent) != 0)
        return false;
    return parent.st_dev != info.st_dev || parent.st_ino == info.st_ino;
}

int hiddenByName(const QString &key)
{
    const QStringView name = QStringView(key).mid(key.lastIndexOf(u'/') + 1);
    if (name == u"." || name == u"..")
        return 0;
    return name.startsWith(u'.') ? HiddenAttribute : 0;
}

} // namespace

int GetAttributes(const QString &path)
{
    const QString key = AttributeKey(path);
    if (const std::optional<int> injected = InjectedAttributes(key))
        return *injected;

    const QByteArray native = EncodePath(key);
    struct stat info;
    if (native.isEmpty() || ::lstat(native.constData(), &info) != 0)
        throw SystemFailure(native.isEmpty() ? ENOENT : errno);
    int attributes = 0;
    if (S_ISLNK(info.st_mode)) {
        attributes |= AliasAttribute;
        // A link that leads nowhere is only a link.
        if (::stat(native.constData(), &info) != 0)
            return attributes | hiddenByName(key);
    }
    if (S_ISDIR(info.st_mode) && isPseudoMountPoint(native, info))
        return attributes | HiddenAttribute | SystemAttribute | DirectoryAttribute;
    if (!(info.st_mode & S_IWUSR))
        attributes |= ReadOnlyAttribute;
    attributes |= hiddenByName(key);
    if (S_ISDIR(info.st_mode))
        attributes |= DirectoryAttribute;
    else if (S_ISREG(info.st_mode))
        attributes |= ArchiveAttribute;
    return attributes;
}

bool MayHaveAttributes(const QString &path, int attributes)
{
    const QString key = AttributeKey(path);
    if (const std::optional<int> injected = InjectedAttributes(key))
        return *injected == attributes;
    const bool hiddenFile = (attributes & HiddenAttribute) && !(attributes & DirectoryAttribute);
    return !hiddenFile || hiddenByName(key);
}

bool IsPseudoFileSystemMountPoint(const QString &folder)
{
    const QByteArray native = EncodePath(AttributeKey(folder));
    struct stat info;
    return !native.isEmpty() && ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           isPseudoMountPoint(native, info);
}
