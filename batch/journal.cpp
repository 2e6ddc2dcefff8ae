// SPDX-License-Identifier: MIT
#include "batch/journal.h"

#include "batch/names.h"
#include "platform/failure.h"
#include "platform/pathbytes.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Who holds the lock, for the refusal: its process and command name.
QString holderOf(int fd, short type)
{
    // Value-initialised, so l_start and l_len are 0 and the question covers the whole file;
    // F_GETLK then reports a lock that would conflict with one of the given type.
    struct flock lock
    {
    };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    // No answer, no conflict any longer (the holder let go meanwhile) or no usable process id all
    // fall back to the generic wording.
    if (::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK || lock.l_pid <= 0)
        return QStringLiteral("another run");
    // The command's own name: /proc's comm is cut at 15 characters.
    QFile command(QStringLiteral("/proc/%1/cmdline").arg(lock.l_pid));
    QString name;
    if (command.open(QIODevice::ReadOnly)) {
        // cmdline holds NUL-separated arguments; the first, cut after its last '/', is kept:
        // "/usr/bin/tool" gives "tool", and a name with no '/' is kept whole, since lastIndexOf
        // gives -1.
        const QByteArray program = command.readAll().split('\0').value(0);
        name = QString::fromLocal8Bit(program.mid(program.lastIndexOf('/') + 1));
    }
    return name.isEmpty() ? QStringLiteral("process %1").arg(lock.l_pid)
                          : QStringLiteral("process %1 (%2)").arg(lock.l_pid).arg(ShownText(name));
}

// Device and inode of the open descriptor against what the name leads to now; lstat, so a symbolic
// link put at the name never matches the file it points to.
bool sameFile(int fd, const QByteArray &path)
{
    struct stat open;
    struct stat named;
    return ::fstat(fd, &open) == 0 && ::lstat(path.constData(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace

bool BatchJournal::heldByAnother(const QString &path)
{
    // Any failure to open, a missing file included, counts as not held. F_GETLK never reports this
    // process's own locks, so only another process can make it true.
    const int fd = ::open(EncodePath(path).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

Expected<std::unique_ptr<BatchJournal>, QString> BatchJournal::open(const QString &path,
                                                                    bool create)
{
    const QByteArray name = EncodePath(path);
    // A run that ends removes its journal: one opened just before must be opened again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        bool created = false;
        int fd = -1;
        if (create) {
            // The exclusive create tells whether this very call made the file, which dropIfUnused
            // and dropIfRowless rely on.
            fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            created = fd >= 0;
        }
        if (fd < 0 && (!create || errno == EEXIST))
            fd = ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        // Taken before the read-only fallback: only a read-write descriptor gets a write lock.
        const bool writable = fd >= 0;
        // Only an existing journal opened for reading falls back to read-only, and then shares a
        // read lock.
        if (fd < 0 && !create && (errno == EACCES || errno == EROFS))
            fd =
                ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0) {
            // Without create, a missing journal is a null journal, not an error.
            if (!create && errno == ENOENT)
                return std::unique_ptr<BatchJournal>();
            // Whatever a link leads to is not this run's to write, lock or act on.
            if (errno == ELOOP)
                return Unexpected(QStringLiteral("the journal %1 is a symbolic link, and a journal "
                                                 "is never read or written through one")
                                      .arg(ShownName(path)));
            return Unexpected(QStringLiteral("cannot open the journal %1: %2")
                                  .arg(ShownName(path), SystemErrorText(errno)));
        }
        struct flock lock
        {
        };
        lock.l_type = writable ? F_WRLCK : F_RDLCK;
        lock.l_whence = SEEK_SET;
        // F_SETLK never waits: a lock held elsewhere fails at once.
        if (::fcntl(fd, F_SETLK, &lock) != 0) {
            const int error = errno;
            // Asked before the descriptor is closed, since F_GETLK needs it open.
            const QString holder = holderOf(fd, lock.l_type);
            ::close(fd);
            if (error == EACCES || error == EAGAIN)
                return Unexpected(QStringLiteral("the report's journal %1 is in use by %2; wait "
                                                 "for that run to end, or choose another "
                                                 "--report.")
                                      .arg(ShownName(path), holder));
            return Unexpected(QStringLiteral("cannot lock the journal %1: %2")
                                  .arg(ShownName(path), SystemErrorText(error)));
        }
        struct stat status;
        // Checked only after the lock is held; a FIFO or device at the name is refused.
        if (::fstat(fd, &status) == 0 && !S_ISREG(status.st_mode)) {
            ::close(fd);
            return Unexpected(
                QStringLiteral("the journal %1 is not a regular file").arg(ShownName(path)));
        }
        // A run ending between this open and this lock has unlinked or replaced the name: the
        // descriptor is dropped and the open tried again.
        if (sameFile(fd, name))
            return std::unique_ptr<BatchJournal>(new BatchJournal(path, fd, created));
        ::close(fd);
    }
    return Unexpected(
        QStringLiteral("cannot lock the journal %1: it keeps being replaced").arg(ShownName(path)));
}

BatchJournal::BatchJournal(QString path, int fd, bool created)
    : m_path(std::move(path)), m_fd(fd), m_created(created)
{}

BatchJournal::~BatchJournal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray BatchJournal::read() const
{
    std::lock_guard lock(m_mutex);
    QByteArray bytes;
    char buffer[65536];
    for (off_t at = 0;;) {
        // By offset from 0, so the descriptor's own position never matters; EINTR is retried, and
        // an error ends the loop with what was read so far.
        const ssize_t got = ::pread(m_fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(buffer, got);
        at += got;
    }
    return bytes;
}

bool BatchJournal::fail(int error)
{
    // Only the first failure's text is kept; returning false lets callers write "return
    // fail(errno)". Callers hold m_mutex around it.
    if (!m_failed.exchange(true))
        m_failure = SystemErrorText(error);
    return false;
}

void BatchJournal::abandon(const QString &why)
{
    std::lock_guard lock(m_mutex);
    if (!m_failed.exchange(true))
        m_failure = why;
}

QString BatchJournal::failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

bool BatchJournal::start(const QByteArray &header)
{
    {
        std::lock_guard lock(m_mutex);
        // Set before truncating, so dropIfUnused leaves a journal this run began even when the
        // truncation fails.
        m_started = true;
        if (::ftruncate(m_fd, 0) != 0)
            return fail(errno);
    }
    return append(header, true);
}

bool BatchJournal::append(const QByteArray &lines, bool sync)
{
    if (!write(lines))
        return false;
    // Outside the lock, so workers' removals share their flushes instead of queueing for them:
    // what this thread wrote is on disk when it returns, whoever else writes meanwhile.
    if (sync && ::fdatasync(m_fd) != 0) {
        const int error = errno;
        std::lock_guard lock(m_mutex);
        return fail(error);
    }
    return true;
}

bool BatchJournal::write(const QByteArray &lines)
{
    std::lock_guard lock(m_mutex);
    // Once failed, no further line is ever written.
    if (m_failed.load())
        return false;
    struct stat status;
    if (::fstat(m_fd, &status) != 0)
        return fail(errno);
    // Written at the end by offset, so a torn write is never followed by a line of ours.
    off_t at = status.st_size;
    qsizetype done = 0;
    while (done < lines.size()) {
        const ssize_t put =
            ::pwrite(m_fd, lines.constData() + done, size_t(lines.size() - done), at);
        if (put < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a full disk.
        if (put <= 0)
            return fail(put < 0 ? errno : ENOSPC);
        done += put;
        at += put;
    }
    return true;
}

void BatchJournal::remove()
{
    std::lock_guard lock(m_mutex);
    const QByteArray name = EncodePath(m_path);
    // A name that now leads to another file is left alone.
    if (sameFile(m_fd, name))
        ::unlink(name.constData());
}

void BatchJournal::dropIfUnused()
{
    if (!m_created || m_started)
        return;
    struct stat status;
    if (::fstat(m_fd, &status) == 0 && status.st_size == 0)
        remove();
}

void BatchJournal::dropIfRowless()
{
    if (!m_created)
        return;
    const QByteArray lines = read();
    // Counts lines, an unfinished last one included: "header\n" gives 1 and is removed,
    // "header\nrow" gives 2 and is kept, empty gives 0.
    if (lines.count('\n') + (lines.endsWith('\n') || lines.isEmpty() ? 0 : 1) <= 1)
        remove();
}
