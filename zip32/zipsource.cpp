/*
 * Feeds regular files to libzip as function sources and carries the state a build shares: a
 * process-wide abort flag, and a Build that keeps only its first failure, with path and detail,
 * and relays progress messages. FileSource::open refuses anything that is not a regular file, both
 * before and after opening, and keeps the stat it took. libzip then drives the callback through
 * open, read, stat and close. Each read checks Build::shouldStop, reads by offset in bounded
 * chunks and sends a heartbeat every megabyte. At end of data, at the final stat and at close,
 * unchanged compares the file with its opening stat, so a file that changed while being read fails
 * the build instead of going out under a stale header.
 */
#include "zipsource.h"

#include "zipmessages.h"
#include "zipnames.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace zip32 {

namespace {

// A signal handler may set it, so it must never take a lock.
std::atomic<bool> g_abort{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Upper bound on one pread, whatever length libzip asks for; libzip accepts the shorter read.
constexpr uint64_t kChunk = 256 * 1024;
// Bytes read between two heartbeats, counted per source and reset at each open.
constexpr uint64_t kHeartbeatBytes = 1024 * 1024;

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

bool abortRequested()
{
    // Relaxed order is enough: the flag carries no other data with it, and readers only need to
    // see it sooner or later.
    return g_abort.load(std::memory_order_relaxed);
}

void requestAbort()
{
    g_abort.store(true, std::memory_order_relaxed);
}

void resetAbort()
{
    g_abort.store(false, std::memory_order_relaxed);
}

std::string systemText(int error)
{
    char buffer[256];
    // Relies on the GNU strerror_r, which returns a pointer to the text, either into buffer or to
    // a static string; it is copied into the returned string before buffer goes away.
    return strerror_r(error, buffer, sizeof buffer);
}

Build::Build(ZipMessageCallback message, std::string archivePath)
    : m_message(message), m_archivePath(std::move(archivePath))
{}

void Build::fail(int result, std::string path, std::string detail)
{
    // Only the first failure is kept, so an abort or a close check that comes after a read error
    // does not hide the earlier cause.
    if (m_failure != ZIP_OK)
        return;
    m_failure = result;
    m_failurePath = std::move(path);
    m_failureDetail = std::move(detail);
}

bool Build::shouldStop()
{
    // An abort becomes a failure against the archive path; once any failure is recorded, every
    // later call returns true.
    if (abortRequested())
        fail(ZIP_ERR_ABORTED, m_archivePath);
    return m_failure != ZIP_OK;
}

void Build::heartbeat()
{
    // An empty text is sent as a heartbeat: a sign of progress with nothing to show.
    sendMessage(m_message, {});
}

void Build::say(const std::string &text)
{
    sendMessage(m_message, text);
}

std::unique_ptr<FileSource> FileSource::open(Build &build, const std::string &path)
{
    // Some devices act on being opened (a tape rewinds): refuse what is plainly no file first.
    struct stat before;
    // If stat itself fails, the decision is left to the open and the fstat that follow.
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        build.fail(ZIP_ERR_NOT_REGULAR, path);
        return nullptr;
    }
    // O_NONBLOCK: opening a FIFO must come back at once, so that we can refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        build.fail(ZIP_ERR_OPEN_SOURCE, path, systemText(errno));
        return nullptr;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        build.fail(ZIP_ERR_OPEN_SOURCE, path, systemText(errno));
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        build.fail(ZIP_ERR_NOT_REGULAR, path);
        ::close(fd);
        return nullptr;
    }
    // From here the FileSource owns fd and closes it in closeFile.
    return std::unique_ptr<FileSource>(new FileSource(build, path, fd, status));
}

FileSource::FileSource(Build &build, std::string path, int fd, const struct stat &status)
    : m_build(build), m_path(std::move(path)), m_fd(fd), m_status(status)
{
    zip_error_init(&m_error);
}

FileSource::~FileSource()
{
    closeFile();
    zip_error_fini(&m_error);
}

void FileSource::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Set to -1 so that a second call, from the free command and then the destructor, closes
    // nothing.
    m_fd = -1;
}

time_t FileSource::zipTime() const
{
    // Only whole seconds of the modification time are used, passed through clampToZipTime.
    return clampToZipTime(m_status.st_mtim.tv_sec);
}

zip_source_t *FileSource::makeSource(zip_t *archive)
{
    return zip_source_function(archive, &FileSource::callback, this);
}

bool FileSource::unchanged()
{
    struct stat now;
    if (m_fd < 0 || fstat(m_fd, &now) != 0) {
        m_build.fail(ZIP_ERR_READ_SOURCE, m_path, systemText(errno));
        return false;
    }
    std::string detail;
    // Checks run in order: size, modification time to the nanosecond, then bytes read against
    // size(). A 100-byte file cut to 80 after opening reports "its size went from 100 to 80
    // bytes".
    if (now.st_size != m_status.st_size) {
        detail = "its size went from " + std::to_string(m_status.st_size) + " to " +
                 std::to_string(now.st_size) + " bytes";
    } else if (!sameTime(now.st_mtim, m_status.st_mtim)) {
        detail = "its modification time moved";
    } else if (m_bytesRead != size()) {
        detail =
            std::to_string(m_bytesRead) + " of " + std::to_string(size()) + " bytes could be read";
    } else {
        return true;
    }
    m_build.fail(ZIP_ERR_SOURCE_CHANGED, m_path, detail);
    return false;
}

zip_int64_t FileSource::read(void *data, zip_uint64_t length)
{
    if (m_build.shouldStop()) {
        zip_error_set(&m_error, ZIP_ER_CANCELLED, 0);
        return -1;
    }
    const uint64_t want = std::min<uint64_t>(length, kChunk);
    ssize_t got;
    do {
        // pread at m_bytesRead never uses or moves the descriptor's own offset; an interrupted
        // call is retried.
        got = pread(m_fd, data, want, off_t(m_bytesRead));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        const int error = errno;
        m_build.fail(ZIP_ERR_READ_SOURCE, m_path, systemText(error));
        zip_error_set(&m_error, ZIP_ER_READ, error);
        return -1;
    }
    m_bytesRead += uint64_t(got);
    // A file that grows past its size at opening would no longer match its header.
    if ((got == 0 || m_bytesRead > size()) && !unchanged()) {
        zip_error_set(&m_error, ZIP_ER_CHANGED, 0);
        return -1;
    }
    if (got == 0) {
        // Marks a clean end, which the stat and close commands use to run their final check.
        m_finished = true;
        return 0;
    }
    m_sinceHeartbeat += uint64_t(got);
    if (m_sinceHeartbeat >= kHeartbeatBytes) {
        m_sinceHeartbeat = 0;
        m_build.heartbeat();
    }
    return got;
}

zip_int64_t FileSource::callback(void *state, void *data, zip_uint64_t length,
                                 zip_source_cmd_t command)
{
    auto *self = static_cast<FileSource *>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        if (self->m_build.shouldStop()) {
            zip_error_set(&self->m_error, ZIP_ER_CANCELLED, 0);
            return -1;
        }
        // Resets the counters so that a reopened source reads again from byte 0.
        self->m_bytesRead = 0;
        self->m_sinceHeartbeat = 0;
        self->m_finished = false;
        self->m_reading = true;
        return 0;
    case ZIP_SOURCE_READ:
        return self->read(data, length);
    case ZIP_SOURCE_CLOSE:
        // libzip ignores what close returns; the failure recorded here still fails the build.
        if (self->m_reading && self->m_finished && self->m_build.failure() == ZIP_OK)
            self->unchanged();
        self->m_reading = false;
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &self->m_error);
        if (!st)
            return -1;
        // libzip stats again after the last read, the last moment before it writes the header.
        if (self->m_finished && !self->unchanged()) {
            zip_error_set(&self->m_error, ZIP_ER_CHANGED, 0);
            return -1;
        }
        zip_stat_init(st);
        // Only size and modification time are claimed; the size is the one taken at opening, which
        // read and unchanged hold the data to.
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        st->size = self->size();
        st->mtime = self->zipTime();
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        // Hands libzip whatever error a branch above last set in m_error.
        return zip_error_to_data(&self->m_error, data, length);
    case ZIP_SOURCE_FREE:
        // Closes only the descriptor; the FileSource object itself is not deleted here.
        self->closeFile();
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // Exactly the commands handled above, with no seek or tell listed.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default:
        // Any other command fails as unsupported.
        zip_error_set(&self->m_error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace zip32
