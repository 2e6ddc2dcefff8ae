// SPDX-License-Identifier: MIT
#include "batch/claim.h"

#include "platform/failure.h"
#include "platform/fileprobe.h"
#include "platform/pathbytes.h"
#include "zip32/zip32.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <vector>

namespace {

// A writer that opens a leased file waits until the lease is given up: it is given up at once,
// and the lease's absence tells the run that someone writes the file now.
extern "C" void giveUpLease(int, siginfo_t *info, void *)
{
    const int saved = errno;
    if (info && info->si_fd >= 0)
        ::fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
    errno = saved;
}

int leaseSignal()
{
    static int signal = 0;
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action
        {
        };
        action.sa_sigaction = giveUpLease;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (::sigaction(SIGRTMIN + 1, &action, nullptr) == 0)
            signal = SIGRTMIN + 1;
    });
    return signal;
}

// A source's file system, asked once per device: thousands of files in one spool share it.
bool sharedDevice(int fd, dev_t device)
{
    static std::mutex mutex;
    static std::vector<std::pair<dev_t, bool>> known;
    std::lock_guard lock(mutex);
    for (const auto &[seen, shared] : known) {
        if (seen == device)
            return shared;
    }
    const bool shared = IsSharedFileSystemAt(fd);
    try {
        known.emplace_back(device, shared);
    } catch (const std::bad_alloc &) {
    }
    return shared;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

SourceClaim::SourceClaim(const QString &source)
{
    m_fd = ::open(EncodePath(source).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0)
        return;
    struct stat status;
    if (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            m_state = State::HeldByAnother;
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        // A file system without locks (some network ones): the lease or the content check
        // still stands between a writer and the removal.
    }
    // The lock may have been had only because the run that held it removed the file meanwhile:
    // what is held must still be what the path names.
    struct stat named;
    if (::stat(EncodePath(source).constData(), &named) != 0 || !sameFile(named, status)) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_state = State::Held;
    m_device = quint64(status.st_dev);
    m_inode = quint64(status.st_ino);
    m_shared = sharedDevice(m_fd, status.st_dev);
    static const pid_t self = ::getpid();
    const int signal = leaseSignal();
    if (signal == 0 || ::fcntl(m_fd, F_SETSIG, signal) != 0 || ::fcntl(m_fd, F_SETOWN, self) != 0)
        return;
    if (::fcntl(m_fd, F_SETLEASE, F_RDLCK) == 0) {
        m_leased = true;
        return;
    }
    // Only a file open for writing refuses a read lease with EAGAIN; another owner's file or a
    // file system without leases refuses it otherwise, and the content check takes its place.
    if (errno == EAGAIN)
        m_state = State::OpenForWriting;
}

// The close gives up the lock and the lease.
SourceClaim::~SourceClaim()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SourceClaim::holds(quint64 device, quint64 inode) const
{
    return m_fd >= 0 && device == m_device && inode == m_inode;
}

Expected<void, QString> SourceClaim::contentUnchanged(const QString &source,
                                                      std::optional<uint32_t> zippedCrc) const
{
    if (!comparesContent())
        return {};
    if (!zippedCrc)
        return Unexpected(QStringLiteral("the CRC of what was zipped is not known to compare it"));
    const int fd = m_fd < 0 ? -1
                            : ::open(EncodePath(source).constData(),
                                     O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return Unexpected(QStringLiteral("it cannot be read again to compare it with its archive"));
    struct stat held;
    struct stat opened;
    if (::fstat(m_fd, &held) != 0 || ::fstat(fd, &opened) != 0 || !sameFile(held, opened)) {
        ::close(fd);
        return Unexpected(QStringLiteral("it is no longer the file that was zipped"));
    }
    uint32_t crc = 0;
    uint64_t size = 0;
    char why[ZIP_MESSAGE_BUFFER_SIZE] = {};
    const int read = ZpCrcOfDescriptor(fd, &crc, &size, why, sizeof why);
    ::close(fd);
    if (read != ZIP_OK)
        return Unexpected(
            QStringLiteral("it cannot be read again to compare it with its archive: ") +
            DecodePath(why));
    // A 0 is what a header says that keeps the CRC to itself: it proves nothing.
    if (*zippedCrc == 0 && size != 0)
        return Unexpected(QStringLiteral("the CRC of what was zipped is 0, which proves nothing"));
    if (crc != *zippedCrc)
        return Unexpected(QStringLiteral("its content changed after it was zipped"));
    return {};
}

Expected<void, QString> SourceClaim::notOpenedForWriting() const
{
    if (!m_leased || ::fcntl(m_fd, F_GETLEASE) == F_RDLCK)
        return {};
    return Unexpected(QStringLiteral("it was opened for writing while it was zipped"));
}

bool SourceClaim::writerCameDuringRemoval() const
{
    return m_leased && ::fcntl(m_fd, F_GETLEASE) != F_RDLCK;
}

bool OpensAsRegularFile(const QString &path)
{
    const int fd =
        ::open(EncodePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat status;
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    return regular;
}
