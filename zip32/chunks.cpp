// SPDX-License-Identifier: MIT
#include "zip32/chunks.h"

#include "zip32/region.h"
#include "zip32/source.h"

#include <libdeflate.h>
#include <zlib.h>

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>

namespace zip32 {

namespace {

// Large enough that losing the 32 KiB of history at each cut costs well under 0.1 % in size,
// small enough that a chunk takes a few tens of milliseconds: a stop is seen that soon.
constexpr size_t kDefaultChunk = 2 * 1024 * 1024;
constexpr size_t kWindow = 32 * 1024;
constexpr std::chrono::milliseconds kWaitInterval{50};

// Where the last block of a raw deflate stream begins and where its end-of-block code ends, in
// bits, found by letting zlib walk the blocks. False when the data is no complete deflate stream.
bool findLastBlock(const uint8_t *data, size_t size, uint64_t *lastHeaderBit, uint64_t *endBit)
{
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        return false;
    // The output goes nowhere: zlib keeps the window it needs for itself.
    static thread_local uint8_t sink[kWindow * 2];
    stream.next_in = const_cast<uint8_t *>(data);
    stream.avail_in = uInt(std::min<size_t>(size, 1u << 30));
    size_t fed = stream.avail_in;
    // The first block starts the stream; zlib does not stop before it.
    *lastHeaderBit = 0;
    bool ended = false;
    int status = Z_OK;
    while (status == Z_OK) {
        if (stream.avail_in == 0 && fed < size) {
            const size_t piece = std::min<size_t>(size - fed, 1u << 30);
            stream.next_in = const_cast<uint8_t *>(data + fed);
            stream.avail_in = uInt(piece);
            fed += piece;
        }
        stream.next_out = sink;
        stream.avail_out = sizeof sink;
        status = inflate(&stream, Z_BLOCK);
        // Stopped at a block boundary (128), the unused bits of the last byte taken (low three)
        // say where in the stream: before the next header, or after the last block's end (64),
        // before zlib skips the padding to the byte edge.
        if (status == Z_OK && (stream.data_type & 128)) {
            const uint64_t bit = uint64_t(stream.total_in) * 8 - uint64_t(stream.data_type & 7);
            if (stream.data_type & 64) {
                *endBit = bit;
                ended = true;
            } else {
                *lastHeaderBit = bit;
            }
        }
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END && ended;
}

// Room for the worst case of either compressor, and for the bytes that join two chunks.
size_t chunkBound(size_t length)
{
    return std::max<size_t>(libdeflate_deflate_compress_bound(nullptr, length),
                            deflateBound(nullptr, uLong(length))) +
           16;
}

} // namespace

struct ChunkedDeflate::Chunk
{
    size_t index = 0;
    bool ready = false;
    Region input;
    Region output;
    size_t inSize = 0;
    size_t outSize = 0;
    uint32_t crc = 0;
};

unsigned ChunkedDeflate::usableCores()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
        return unsigned(CPU_COUNT(&cpus));
    return std::max(1u, std::thread::hardware_concurrency());
}

size_t ChunkedDeflate::defaultChunkSize()
{
    return kDefaultChunk;
}

namespace {

unsigned workersFor(const ChunkedDeflate::Settings &settings)
{
    return settings.workers > 0 ? settings.workers : ChunkedDeflate::usableCores();
}

size_t slotsFor(const ChunkedDeflate::Settings &settings)
{
    return workersFor(settings) + (settings.chunksAhead > 0 ? settings.chunksAhead : 2);
}

size_t chunkSizeFor(const ChunkedDeflate::Settings &settings)
{
    return settings.chunkSize > 0 ? settings.chunkSize : kDefaultChunk;
}

} // namespace

uint64_t ChunkedDeflate::memoryBound(const Settings &settings)
{
    // Per slot: the chunk with the history before it, and its deflate data at worst.
    const uint64_t chunk = chunkSizeFor(settings);
    return uint64_t(slotsFor(settings)) * (2 * chunk + kWindow + chunk / 64 + 4096);
}

ChunkedDeflate::ChunkedDeflate(int fd, uint64_t size, const Settings &settings)
    : m_fd(fd), m_size(size), m_settings(settings), m_chunkSize(chunkSizeFor(settings)),
      m_chunks(size_t((size + m_chunkSize - 1) / m_chunkSize))
{
    // All the memory up front, so that a shortage shows now and not halfway through the file.
    // Fewer slots than asked for only mean less work ahead; one is enough to go on.
    const size_t slots = std::min(slotsFor(settings), std::max<size_t>(m_chunks, 1));
    const size_t bound = chunkBound(std::min<uint64_t>(m_chunkSize, size));
    try {
        while (m_slots.size() < slots) {
            auto slot = std::make_unique<Chunk>();
            if (!slot->input.ensure(std::min<uint64_t>(m_chunkSize, size) + kWindow) ||
                !slot->output.ensure(bound))
                break;
            m_slots.push_back(std::move(slot));
        }
    } catch (const std::bad_alloc &) {
    }
    if (m_slots.empty()) {
        fail(Failure::Memory);
        return;
    }
    const auto compressor = [&] { return libdeflate_alloc_compressor(m_settings.level); };
    // The reader's own, for when no thread can be had.
    m_inlineCompressor = compressor();
    if (!m_inlineCompressor) {
        fail(Failure::Memory);
        return;
    }
    // Without a thread of its own the reader makes each chunk as it needs it.
    const size_t workers = std::min<size_t>({settings.threads ? workersFor(settings) : 0, m_chunks,
                                             m_slots.size() > 1 ? m_slots.size() : 0});
    for (size_t i = 0; i < workers; ++i) {
        libdeflate_compressor *own = compressor();
        if (!own)
            break;
        try {
            m_threads.emplace_back([this, own] { work(own); });
        } catch (...) {
            libdeflate_free_compressor(own);
            break;
        }
    }
}

ChunkedDeflate::~ChunkedDeflate()
{
    stop();
    for (std::thread &thread : m_threads)
        thread.join();
    libdeflate_free_compressor(m_inlineCompressor);
}

void ChunkedDeflate::stop()
{
    fail(Failure::Stopped);
}

void ChunkedDeflate::fail(Failure failure, int systemError)
{
    std::lock_guard lock(m_mutex);
    if (m_failure == Failure::None) {
        m_failure = failure;
        m_systemError = systemError;
    }
    m_stopping = true;
    m_changed.notify_all();
}

void ChunkedDeflate::work(libdeflate_compressor *own)
{
    const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        own, libdeflate_free_compressor);
    for (;;) {
        size_t index = 0;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] {
                return m_stopping || m_nextToTake >= m_chunks ||
                       m_nextToTake < m_nextToRead + m_slots.size();
            });
            if (m_stopping || m_nextToTake >= m_chunks)
                return;
            index = m_nextToTake++;
        }
        if (abortRequested()) {
            fail(Failure::Stopped);
            return;
        }
        Chunk &chunk = *m_slots[index % m_slots.size()];
        if (!compress(chunk, index, compressor.get()))
            return;
        std::lock_guard lock(m_mutex);
        chunk.index = index;
        chunk.ready = true;
        m_changed.notify_all();
    }
}

bool ChunkedDeflate::compress(Chunk &chunk, size_t index, libdeflate_compressor *compressor)
{
    const uint64_t start = uint64_t(index) * m_chunkSize;
    const size_t length = size_t(std::min<uint64_t>(m_chunkSize, m_size - start));
    const bool last = index + 1 == m_chunks;

    const size_t bound = chunkBound(length);
    if (!chunk.input.ensure(length + kWindow) || !chunk.output.ensure(bound)) {
        fail(Failure::Memory);
        return false;
    }
    uint8_t *in = chunk.input.data();
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(m_fd, in + got, length - got, off_t(start + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fail(Failure::Read, errno);
            return false;
        }
        if (n == 0) {
            fail(Failure::Shrank);
            return false;
        }
        got += size_t(n);
    }
    const uint8_t *data = in;
    chunk.inSize = length;
    chunk.crc = libdeflate_crc32(0, data, length);

    uint8_t *out = chunk.output.data();
    chunk.outSize = libdeflate_deflate_compress(compressor, data, length, out, bound - 16);
    if (chunk.outSize == 0) {
        fail(Failure::Internal);
        return false;
    }
    if (last)
        return true;
    // Joined to the next chunk: this one's last block is no longer the last, and an empty stored
    // block brings the stream to a byte boundary, where the next chunk's first block begins.
    uint64_t header = 0;
    uint64_t end = 0;
    if (!findLastBlock(out, chunk.outSize, &header, &end)) {
        fail(Failure::Internal);
        return false;
    }
    out[header / 8] &= uint8_t(~(1u << (header % 8)));
    // The stored block's three header bits, all zero, then up to the byte edge.
    const size_t bytes = size_t((end + 3 + 7) / 8);
    for (size_t i = chunk.outSize; i < bytes; ++i)
        out[i] = 0;
    if (end % 8 != 0)
        out[end / 8] &= uint8_t((1u << (end % 8)) - 1);
    const uint8_t lengths[4] = {0x00, 0x00, 0xff, 0xff};
    std::copy(lengths, lengths + 4, out + bytes);
    chunk.outSize = bytes + 4;
    return true;
}

bool ChunkedDeflate::makeInline(std::unique_lock<std::mutex> &lock, Chunk &chunk)
{
    if (abortRequested()) {
        lock.unlock();
        fail(Failure::Stopped);
        lock.lock();
        return false;
    }
    const size_t index = m_nextToTake++;
    lock.unlock();
    const bool made = compress(chunk, index, m_inlineCompressor);
    lock.lock();
    if (!made)
        return false;
    chunk.index = index;
    chunk.ready = true;
    return true;
}

int64_t ChunkedDeflate::read(uint8_t *out, size_t length, const std::function<bool()> &waiting)
{
    std::unique_lock lock(m_mutex);
    size_t copied = 0;
    while (copied < length) {
        if (m_failure != Failure::None)
            return -1;
        if (m_nextToRead >= m_chunks)
            break;
        Chunk &chunk = *m_slots[m_nextToRead % m_slots.size()];
        if (m_threads.empty() && !(chunk.ready && chunk.index == m_nextToRead)) {
            if (copied > 0)
                break;
            if (!makeInline(lock, chunk))
                return -1;
            continue;
        }
        if (!chunk.ready || chunk.index != m_nextToRead) {
            // Whatever is copied already goes out first; the wait is for the next call.
            if (copied > 0)
                break;
            if (m_changed.wait_for(lock, kWaitInterval) == std::cv_status::timeout) {
                lock.unlock();
                const bool goOn = waiting();
                lock.lock();
                if (!goOn) {
                    if (m_failure == Failure::None)
                        m_failure = Failure::Stopped;
                    m_stopping = true;
                    m_changed.notify_all();
                    return -1;
                }
            }
            continue;
        }
        const size_t take = std::min(length - copied, chunk.outSize - m_readOffset);
        std::copy(chunk.output.data() + m_readOffset, chunk.output.data() + m_readOffset + take,
                  out + copied);
        copied += take;
        m_readOffset += take;
        if (m_readOffset == chunk.outSize) {
            m_crc = m_nextToRead == 0
                        ? chunk.crc
                        : uint32_t(crc32_combine(m_crc, chunk.crc, z_off_t(chunk.inSize)));
            m_compressed += chunk.outSize;
            m_bytesDone += chunk.inSize;
            chunk.ready = false;
            ++m_nextToRead;
            m_readOffset = 0;
            m_changed.notify_all();
        }
    }
    return int64_t(copied);
}

} // namespace zip32
