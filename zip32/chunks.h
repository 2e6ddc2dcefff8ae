// SPDX-License-Identifier: MIT
// One large file deflated in chunks on every core, joined into one ordinary deflate stream, so
// that a single big file is no slower to zip than many small ones.
#ifndef PARCELWRIGHT_ZIP32_CHUNKS_H
#define PARCELWRIGHT_ZIP32_CHUNKS_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct libdeflate_compressor;

namespace zip32 {

class ChunkedDeflate
{
public:
    struct Settings
    {
        int level = 6;            // 1 to 9
        unsigned workers = 0;     // 0: one per core this process may use
        size_t chunkSize = 0;     // 0: the default
        unsigned chunksAhead = 0; // chunks a worker may finish before the reader takes them; 0: 2
        bool threads = true;      // false: the reader makes every chunk itself, as when none start
    };

    enum class Failure { None, Read, Shrank, Memory, Internal, Stopped };

    // Starts compressing `size` bytes of the open file `fd` (read with pread, never moved). The
    // caller keeps the descriptor open until this object is gone.
    ChunkedDeflate(int fd, uint64_t size, const Settings &settings);
    ~ChunkedDeflate();
    ChunkedDeflate(const ChunkedDeflate &) = delete;
    ChunkedDeflate &operator=(const ChunkedDeflate &) = delete;

    // Copies the next bytes of the stream into out: how many, 0 at its end, -1 on failure. While
    // the next chunk is not ready, calls `waiting` about every interval; false from it stops.
    int64_t read(uint8_t *out, size_t length, const std::function<bool()> &waiting);

    // Asks the workers to stop at their next chunk.
    void stop();

    Failure failure() const { return m_failure; }
    int systemError() const { return m_systemError; }
    // Complete once read() has returned 0.
    uint32_t crc() const { return m_crc; }
    uint64_t compressedSize() const { return m_compressed; }
    uint64_t bytesRead() const { return m_bytesDone; }
    unsigned workers() const { return unsigned(m_threads.size()); }

    static size_t defaultChunkSize();
    // The most memory one build holds for its chunks.
    static uint64_t memoryBound(const Settings &settings);
    static unsigned usableCores();

private:
    struct Chunk;
    void work(libdeflate_compressor *own);
    bool compress(Chunk &chunk, size_t index, libdeflate_compressor *compressor);
    void fail(Failure failure, int systemError = 0);
    bool makeInline(std::unique_lock<std::mutex> &lock, Chunk &chunk);

    int m_fd;
    uint64_t m_size;
    Settings m_settings;
    size_t m_chunkSize;
    size_t m_chunks;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<Chunk>> m_slots; // by index % slots
    size_t m_nextToTake = 0;                     // next chunk a worker starts
    size_t m_nextToRead = 0;                     // chunk the reader is in
    size_t m_readOffset = 0;                     // within that chunk's output
    bool m_stopping = false;
    Failure m_failure = Failure::None;
    int m_systemError = 0;

    uint32_t m_crc = 0;
    uint64_t m_compressed = 0;
    uint64_t m_bytesDone = 0;
    std::vector<std::thread> m_threads;
    libdeflate_compressor *m_inlineCompressor = nullptr;
};

} // namespace zip32

#endif
