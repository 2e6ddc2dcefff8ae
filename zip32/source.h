// SPDX-License-Identifier: MIT
// One ZpArchive call's shared state, and the libzip source that reads a listed file.
#ifndef PARCELWRIGHT_ZIP32_SOURCE_H
#define PARCELWRIGHT_ZIP32_SOURCE_H

#include "platform/base/errnotext.h"
#include "zip32/chunks.h"
#include "zip32/extras.h"
#include "zip32/pack.h"
#include "zip32/zip32.h"

#include <zip.h>

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace zip32 {

bool abortRequested();
// Two of a file's times to the nanosecond.
bool sameTime(const timespec &a, const timespec &b);
void requestAbort();
void resetAbort();

// What libzip calls our sources through. Nothing may unwind through libzip's C frames: an
// exception becomes the source's libzip error, and that the build's.
template <typename Dispatch, typename Fail>
zip_int64_t guardedSourceCall(Dispatch &&dispatch, Fail &&fail) noexcept
{
    try {
        return dispatch();
    } catch (const std::bad_alloc &) {
        return fail(ZIP_ER_MEMORY);
    } catch (...) {
        return fail(ZIP_ER_INTERNAL);
    }
}

// What one build shares with its sources and with libzip's callbacks. The first failure wins:
// what went wrong first is what the user needs to read.
class Build
{
public:
    Build(ZipMessageCallback message, std::string archivePath);

    // systemError: the errno of the call that failed, where the archive's file or folder said it.
    void fail(int result, std::string path, std::string detail = {}, int systemError = 0);
    int failure() const { return m_failure; }
    int failureSystemError() const { return m_failureSystemError; }
    const std::string &failurePath() const { return m_failurePath; }
    const std::string &failureDetail() const { return m_failureDetail; }
    const std::string &archivePath() const { return m_archivePath; }
    // The listed file being worked on, which a failure for want of memory names.
    void setCurrentFile(const std::string &path) { m_currentFile = path; }
    const std::string &currentFile() const
    {
        return m_currentFile.empty() ? m_archivePath : m_currentFile;
    }

    // SOURCE_DATE_EPOCH as the build read it once, for all its files.
    void setEpoch(std::optional<time_t> epoch) { m_epoch = epoch; }
    std::optional<time_t> epoch() const { return m_epoch; }

    // Stops reading and lets libzip's cancel callback end zip_close.
    bool shouldStop();
    void heartbeat();
    void say(const std::string &text);

private:
    ZipMessageCallback m_message;
    std::string m_archivePath;
    int m_failure = ZIP_OK;
    int m_failureSystemError = 0;
    std::string m_failurePath;
    std::string m_failureDetail;
    std::string m_currentFile;
    std::optional<time_t> m_epoch;
};

// Reads a listed file for libzip through a descriptor opened once, checked to be a regular file,
// and watched for changes: libzip 1.7.3 stores a file that shrinks while it is read truncated
// and reports success. A packed source reads the file whole and hands libzip finished deflate
// data with its CRC, or the file as it is, stored, when deflate would not make it smaller; the
// rest stream through libzip's own compression.
class FileSource
{
public:
    // Null after recording the failure in build.
    static std::unique_ptr<FileSource> open(Build &build, const std::string &path);
    ~FileSource();
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;

    // Hands a new libzip source over this file; libzip owns the source, we keep the file.
    // With buffers (reserved for at least this file) the file is packed whole; with a chunked
    // level (1 to 9) it is deflated in chunks on every core; else it streams through libzip.
    zip_source_t *makeSource(zip_t *archive, PackBuffers *buffers = nullptr, int chunkedLevel = 0);
    // Known once a packed source has been written: its size in the archive, and whether it
    // went in stored because deflate did not make it smaller.
    bool packedSizeKnown() const { return m_packed; }
    uint64_t packedSize() const { return m_packedSize; }
    bool packedStored() const { return m_stored; }
    // The CRC-32 of what the source handed libzip, once read to its end: the build's own, which
    // an encrypted entry's headers do not keep.
    uint32_t crcRead() const { return m_crc; }
    // Whether the last source made was deflated in chunks.
    bool chunked() const { return m_chunkedLevel > 0; }

    const std::string &path() const { return m_path; }
    const struct stat &status() const { return m_status; }
    // What the entry holds: for a file that reports no size, what was read of it at opening.
    uint64_t size() const { return m_content ? m_content->size() : uint64_t(m_status.st_size); }
    // A file that reports no size (an empty one, or one in /proc or /sys) is read to its end
    // when it is opened, and zipped as it was read then.
    bool readAtOpening() const { return m_content.has_value(); }
    const EntryTimes &times() const { return m_times; }
    // The DOS header's time.
    time_t zipTime() const { return m_zipTime; }

private:
    FileSource(Build &build, std::string path, int fd, const struct stat &status);
    static zip_int64_t callback(void *state, void *data, zip_uint64_t length,
                                zip_source_cmd_t command);
    zip_int64_t dispatch(void *data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t open();
    zip_int64_t read(void *data, zip_uint64_t length);
    zip_int64_t stat(void *data, zip_uint64_t length);
    zip_int64_t fileAttributes(void *data, zip_uint64_t length);
    zip_int64_t fail(int zipError, int systemError = 0);
    bool pack();
    bool startChunks();
    zip_int64_t readChunks(void *data, zip_uint64_t length);
    // Deflate data of our own making, packed whole or in chunks: libzip copies it as it is.
    bool ours() const { return m_buffers || m_chunkedLevel > 0; }
    bool readWhole(uint8_t *buffer);
    bool readContent();
    bool unchanged();
    void heartbeatAfter(uint64_t bytes);
    void closeFile();

    Build &m_build;
    std::string m_path;
    int m_fd;
    struct stat m_status;
    EntryTimes m_times;
    time_t m_zipTime = 0;
    std::optional<std::vector<uint8_t>> m_content;
    uint64_t m_bytesRead = 0;
    uint64_t m_sinceHeartbeat = 0;
    bool m_reading = false;
    bool m_finished = false;
    zip_error_t m_error;

    PackBuffers *m_buffers = nullptr;
    int m_chunkedLevel = 0;
    std::unique_ptr<ChunkedDeflate> m_chunks;
    const uint8_t *m_packedData = nullptr;
    uint64_t m_packedSize = 0;
    uint64_t m_handedOut = 0;
    uint32_t m_crc = 0;
    bool m_packed = false;
    bool m_stored = false;
};

} // namespace zip32

#endif
