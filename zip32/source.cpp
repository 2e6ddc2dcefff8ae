// SPDX-License-Identifier: MIT
#include "zip32/source.h"

#include "zip32/build.h"

#include "zip32/messages.h"
#include "zip32/names.h"

#include <libdeflate.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace zip32 {

namespace {

// A signal handler may set it, so it must never take a lock.
std::atomic<bool> g_abort{false};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr uint64_t kChunk = 256 * 1024;
constexpr uint64_t kHeartbeatBytes = 1024 * 1024;
// More than any file in /proc or /sys holds: past it, a file that reports no size is no such file.
constexpr uint64_t kUnsizedLimit = 64 * 1024 * 1024;

// Without touching the access time where the system lets us, so that the next archive of the
// same file keeps the same one.
int openForReading(const std::string &path)
{
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::open(path.c_str(), flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM)
        return fd;
    return ::open(path.c_str(), flags);
}

} // namespace

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// An archiver's own token, for the builds it runs on this thread.
thread_local const std::atomic<bool> *t_stopToken = nullptr;

bool abortRequested()
{
    return g_abort.load(std::memory_order_relaxed) ||
           (t_stopToken && t_stopToken->load(std::memory_order_relaxed));
}

void setThreadStopToken(const std::atomic<bool> *token)
{
    t_stopToken = token;
}

void requestAbort()
{
    g_abort.store(true, std::memory_order_relaxed);
}

void resetAbort()
{
    g_abort.store(false, std::memory_order_relaxed);
}

Build::Build(ZipMessageCallback message, std::string archivePath)
    : m_message(message), m_archivePath(std::move(archivePath))
{}

void Build::fail(int result, std::string path, std::string detail, int systemError)
{
    if (m_failure != ZIP_OK)
        return;
    m_failure = result;
    m_failureSystemError = systemError;
    m_failurePath = std::move(path);
    m_failureDetail = std::move(detail);
}

bool Build::shouldStop()
{
    if (abortRequested())
        fail(ZIP_ERR_ABORTED, m_archivePath);
    return m_failure != ZIP_OK;
}

void Build::heartbeat()
{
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
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        build.fail(ZIP_ERR_NOT_REGULAR, path);
        return nullptr;
    }
    // O_NONBLOCK: opening a FIFO must come back at once, so that we can refuse it.
    const int fd = openForReading(path);
    if (fd < 0) {
        build.fail(ZIP_ERR_OPEN_SOURCE, path, ErrnoText(errno));
        return nullptr;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        build.fail(ZIP_ERR_OPEN_SOURCE, path, ErrnoText(errno));
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        build.fail(ZIP_ERR_NOT_REGULAR, path);
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<FileSource> source(new FileSource(build, path, fd, status));
    if (status.st_size == 0 && !source->readContent())
        return nullptr;
    return source;
}

bool FileSource::readContent()
{
    std::vector<uint8_t> content;
    for (;;) {
        if (m_build.shouldStop())
            return false;
        const size_t at = content.size();
        content.resize(at + kChunk);
        ssize_t got;
        do {
            got = ::read(m_fd, content.data() + at, kChunk);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            m_build.fail(ZIP_ERR_READ_SOURCE, m_path, ErrnoText(errno));
            return false;
        }
        content.resize(at + size_t(got));
        if (got == 0)
            break;
        if (content.size() > kUnsizedLimit) {
            m_build.fail(ZIP_ERR_READ_SOURCE, m_path,
                         "it reports no size but holds more than " + std::to_string(kUnsizedLimit) +
                             " bytes");
            return false;
        }
    }
    // The room read into is not kept for the whole build.
    content.shrink_to_fit();
    m_content = std::move(content);
    return true;
}

FileSource::FileSource(Build &build, std::string path, int fd, const struct stat &status)
    : m_build(build), m_path(std::move(path)), m_fd(fd), m_status(status)
{
    const std::optional<time_t> epoch = m_build.epoch();
    m_times = storedTimes(m_status, epoch);
    m_zipTime = dosTimeFor(m_status.st_mtim, epoch);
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
    m_fd = -1;
}

zip_source_t *FileSource::makeSource(zip_t *archive, PackBuffers *buffers, int chunkedLevel)
{
    m_buffers = buffers;
    m_chunkedLevel = buffers ? 0 : chunkedLevel;
    m_chunks.reset();
    // The chunks start now, while libzip can still be told to compress the file itself: without
    // the memory for them the file streams through zlib instead.
    if (m_chunkedLevel > 0 && !startChunks())
        m_chunkedLevel = 0;
    return zip_source_function(archive, &FileSource::callback, this);
}

zip_int64_t FileSource::fail(int zipError, int systemError)
{
    zip_error_set(&m_error, zipError, systemError);
    return -1;
}

bool FileSource::unchanged()
{
    struct stat now;
    if (m_fd < 0 || fstat(m_fd, &now) != 0) {
        m_build.fail(ZIP_ERR_READ_SOURCE, m_path, ErrnoText(errno));
        return false;
    }
    std::string detail;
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

void FileSource::heartbeatAfter(uint64_t bytes)
{
    m_sinceHeartbeat += bytes;
    if (m_sinceHeartbeat >= kHeartbeatBytes) {
        m_sinceHeartbeat = 0;
        m_build.heartbeat();
    }
}

zip_int64_t FileSource::open()
{
    if (m_build.shouldStop())
        return fail(ZIP_ER_CANCELLED);
    m_build.setCurrentFile(m_path);
    m_bytesRead = 0;
    m_sinceHeartbeat = 0;
    m_finished = false;
    m_packed = false;
    m_stored = false;
    m_handedOut = 0;
    m_crc = 0;
    if (m_buffers && !pack())
        return -1;
    // A second read of the same source would need the chunks again.
    if (m_chunkedLevel > 0 && !m_chunks) {
        m_build.fail(ZIP_ERR_INTERNAL, m_path, "it was to be read twice");
        return fail(ZIP_ER_INTERNAL);
    }
    m_reading = true;
    return 0;
}

zip_int64_t FileSource::read(void *data, zip_uint64_t length)
{
    if (m_build.shouldStop())
        return fail(ZIP_ER_CANCELLED);
    if (m_chunks)
        return readChunks(data, length);
    if (m_packed) {
        const uint64_t count = std::min<uint64_t>(length, m_packedSize - m_handedOut);
        if (count == 0) {
            if (!unchanged())
                return fail(ZIP_ER_CHANGED);
            m_finished = true;
            return 0;
        }
        std::memcpy(data, m_packedData + m_handedOut, count);
        m_handedOut += count;
        return zip_int64_t(count);
    }
    if (m_content) {
        const uint64_t count = std::min<uint64_t>(length, size() - m_bytesRead);
        if (count == 0) {
            if (!unchanged())
                return fail(ZIP_ER_CHANGED);
            m_finished = true;
            return 0;
        }
        std::memcpy(data, m_content->data() + m_bytesRead, count);
        m_bytesRead += count;
        m_crc = libdeflate_crc32(m_crc, data, size_t(count));
        return zip_int64_t(count);
    }
    const uint64_t want = std::min<uint64_t>(length, kChunk);
    ssize_t got;
    do {
        got = pread(m_fd, data, want, off_t(m_bytesRead));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        const int error = errno;
        m_build.fail(ZIP_ERR_READ_SOURCE, m_path, ErrnoText(error));
        return fail(ZIP_ER_READ, error);
    }
    m_bytesRead += uint64_t(got);
    // A file that grows past its size at opening would no longer match its header.
    if ((got == 0 || m_bytesRead > size()) && !unchanged())
        return fail(ZIP_ER_CHANGED);
    if (got == 0) {
        m_finished = true;
        return 0;
    }
    m_crc = libdeflate_crc32(m_crc, data, size_t(got));
    heartbeatAfter(uint64_t(got));
    return got;
}

// Exactly size() bytes, then the same checks as a streamed file gets at its end.
bool FileSource::readWhole(uint8_t *buffer)
{
    const uint64_t total = size();
    if (m_content) {
        std::memcpy(buffer, m_content->data(), total);
        m_bytesRead = total;
        if (!unchanged()) {
            fail(ZIP_ER_CHANGED);
            return false;
        }
        return true;
    }
    while (m_bytesRead < total) {
        if (m_build.shouldStop()) {
            fail(ZIP_ER_CANCELLED);
            return false;
        }
        const uint64_t want = std::min<uint64_t>(total - m_bytesRead, kHeartbeatBytes);
        ssize_t got;
        do {
            got = pread(m_fd, buffer + m_bytesRead, want, off_t(m_bytesRead));
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            const int error = errno;
            m_build.fail(ZIP_ERR_READ_SOURCE, m_path, ErrnoText(error));
            fail(ZIP_ER_READ, error);
            return false;
        }
        if (got == 0)
            break;
        m_bytesRead += uint64_t(got);
        heartbeatAfter(uint64_t(got));
    }
    // One byte more tells a file that grew without its size showing it yet.
    char probe;
    ssize_t extra;
    do {
        extra = pread(m_fd, &probe, 1, off_t(m_bytesRead));
    } while (extra < 0 && errno == EINTR);
    if (extra > 0)
        m_bytesRead += uint64_t(extra);
    if (!unchanged()) {
        fail(ZIP_ER_CHANGED);
        return false;
    }
    return true;
}

bool FileSource::pack()
{
    if (!readWhole(m_buffers->input()))
        return false;
    const PackBuffers::Packed packed =
        m_buffers->pack(size_t(size()), [this] { m_build.heartbeat(); });
    if (m_build.shouldStop()) {
        fail(ZIP_ER_CANCELLED);
        return false;
    }
    // No deflate data means none smaller than the file: the file goes in as it is, as zip does.
    m_stored = packed.size == 0;
    m_packedData = m_stored ? m_buffers->input() : packed.data;
    m_packedSize = m_stored ? size() : packed.size;
    m_crc = packed.crc;
    m_packed = true;
    return true;
}

bool FileSource::startChunks()
{
    ChunkedDeflate::Settings settings;
    settings.level = m_chunkedLevel;
    settings.chunkSize = chunkSize();
    try {
        m_chunks = std::make_unique<ChunkedDeflate>(m_fd, size(), settings);
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (m_chunks->failure() == ChunkedDeflate::Failure::None)
        return true;
    m_chunks.reset();
    return false;
}

zip_int64_t FileSource::readChunks(void *data, zip_uint64_t length)
{
    // While the next chunk is still being made: heartbeats for the window, and an abort or a
    // failure elsewhere is seen within a wait.
    const int64_t got = m_chunks->read(static_cast<uint8_t *>(data), size_t(length), [this] {
        m_build.heartbeat();
        return !m_build.shouldStop();
    });
    if (got > 0) {
        heartbeatAfter(uint64_t(got));
        return got;
    }
    if (got == 0) {
        m_bytesRead = m_chunks->bytesRead();
        m_packedSize = m_chunks->compressedSize();
        m_crc = m_chunks->crc();
        m_packed = true;
        m_chunks.reset();
        if (!unchanged())
            return fail(ZIP_ER_CHANGED);
        m_finished = true;
        return 0;
    }
    const ChunkedDeflate::Failure failure = m_chunks->failure();
    const int error = m_chunks->systemError();
    m_chunks.reset();
    switch (failure) {
    case ChunkedDeflate::Failure::Read:
        m_build.fail(ZIP_ERR_READ_SOURCE, m_path, ErrnoText(error));
        return fail(ZIP_ER_READ, error);
    case ChunkedDeflate::Failure::Shrank:
        unchanged();
        m_build.fail(ZIP_ERR_SOURCE_CHANGED, m_path, "it ended before its size was read");
        return fail(ZIP_ER_CHANGED);
    case ChunkedDeflate::Failure::Memory:
        m_build.fail(ZIP_ERR_MEMORY, m_path);
        return fail(ZIP_ER_MEMORY);
    case ChunkedDeflate::Failure::Stopped:
        m_build.shouldStop();
        return fail(ZIP_ER_CANCELLED);
    case ChunkedDeflate::Failure::Internal:
    case ChunkedDeflate::Failure::None:
        break;
    }
    m_build.fail(ZIP_ERR_INTERNAL, m_path, "the deflate data of its chunks could not be joined");
    return fail(ZIP_ER_INTERNAL);
}

zip_int64_t FileSource::stat(void *data, zip_uint64_t length)
{
    auto *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &m_error);
    if (!st)
        return -1;
    // libzip stats again after the last read, the last moment before it writes the header.
    if (m_finished && !unchanged())
        return fail(ZIP_ER_CHANGED);
    zip_stat_init(st);
    st->valid = ZIP_STAT_MTIME;
    // Told this one size before the read, libzip 1.7.3 writes an empty zip64 field into the
    // local header, where a reader looks for the size: untold, it writes both sizes there, as it
    // does for a size it does not know. After the read it wants the size told. The central
    // record is mended after the build (completeZip64Fields).
    if (m_finished || size() != 0xFFFFFFFFu) {
        st->valid |= ZIP_STAT_SIZE;
        st->size = size();
    }
    st->mtime = zipTime();
    if (ours()) {
        // Deflate data with its CRC: libzip copies it as it stands. Whether it was stored instead
        // is known after the read, and libzip takes the method for its headers from the stat
        // that follows the read.
        st->valid |= ZIP_STAT_COMP_METHOD;
        st->comp_method = m_packed && m_stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        if (m_packed) {
            st->valid |= ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
            st->comp_size = m_packedSize;
            st->crc = m_crc;
        }
    }
    return sizeof(zip_stat_t);
}

// The header's level hint, as libzip's own deflate sets it: fast below 3, maximum above 7.
zip_int64_t FileSource::fileAttributes(void *data, zip_uint64_t length)
{
    auto *attributes = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, length, &m_error);
    if (!attributes)
        return -1;
    zip_file_attributes_init(attributes);
    if (m_packed && m_stored) {
        // A stored entry carries no level hint; libzip fills in the version as for its own.
        attributes->valid = ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
        attributes->general_purpose_bit_mask = 0x0006;
        attributes->general_purpose_bit_flags = 0;
        return sizeof(zip_file_attributes_t);
    }
    attributes->valid =
        ZIP_FILE_ATTRIBUTES_VERSION_NEEDED | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
    attributes->version_needed = 20;
    attributes->general_purpose_bit_mask = 0x0006;
    const int level = m_buffers ? m_buffers->level() : m_chunkedLevel;
    attributes->general_purpose_bit_flags = level < 3 ? 0x0004 : level > 7 ? 0x0002 : 0;
    return sizeof(zip_file_attributes_t);
}

zip_int64_t FileSource::dispatch(void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    switch (command) {
    case ZIP_SOURCE_OPEN:
        return open();
    case ZIP_SOURCE_READ:
        return read(data, length);
    case ZIP_SOURCE_CLOSE:
        // libzip ignores what close returns; the failure recorded here still fails the build.
        if (m_reading && m_finished && m_build.failure() == ZIP_OK)
            unchanged();
        m_reading = false;
        m_packedData = nullptr;
        m_chunks.reset();
        return 0;
    case ZIP_SOURCE_STAT:
        return stat(data, length);
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES:
        return fileAttributes(data, length);
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&m_error, data, length);
    case ZIP_SOURCE_FREE:
        // The file stays open until the build ends: a second pass may read it again.
        return 0;
    case ZIP_SOURCE_SUPPORTS: {
        zip_int64_t supported = zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
        if (ours())
            supported |= ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_GET_FILE_ATTRIBUTES);
        return supported;
    }
    default:
        return fail(ZIP_ER_OPNOTSUPP);
    }
}

zip_int64_t FileSource::callback(void *state, void *data, zip_uint64_t length,
                                 zip_source_cmd_t command)
{
    auto *self = static_cast<FileSource *>(state);
    return guardedSourceCall([&] { return self->dispatch(data, length, command); },
                             [&](int error) { return self->fail(error); });
}

} // namespace zip32
