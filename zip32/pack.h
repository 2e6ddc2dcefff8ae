// SPDX-License-Identifier: MIT
// Whole-file deflate with libdeflate, for the files small enough to hold in memory: it compresses
// about twice as fast as zlib, but only a whole buffer at a time.
#ifndef PARCELWRIGHT_ZIP32_PACK_H
#define PARCELWRIGHT_ZIP32_PACK_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zip32 {

// Files up to this size are read whole and packed on the build's own thread; larger ones are
// deflated in chunks on every core (or, without chunks, stream through libzip's zlib). A
// packed file needs its own size in memory twice (the file and its deflate data): at most 8 MiB.
constexpr uint64_t kPackLimit = 4 * 1024 * 1024;
// How often a build waiting for a large file's compression sends a heartbeat.
constexpr std::chrono::milliseconds kPackHeartbeatInterval{50};

// The build's settings that tests change: the program's definitions give what the comments
// say, and the test fixtures (zip32testing) link definitions of their own in their place.
// kPackLimit; tests lower it to run both paths on small files.
uint64_t packLimit();
// Whether files above the limit are deflated in chunks (yes) or stream through zlib.
bool chunkedDeflate();
// The chunk size of chunked files, ChunkedDeflate's default; tests make it small to have many
// chunks in a small file.
size_t chunkSize();

struct PackSet;

// The buffers and compressor of one build's packed entries. Each thread keeps one set between
// builds, as allocating them costs more than compressing a small file; a build that starts
// while the thread's set is in use (a message callback may start one) gets a new one.
class PackBuffers
{
public:
    PackBuffers();
    // Gives the set back to the thread, without what a large file made it grow to.
    ~PackBuffers();
    PackBuffers(const PackBuffers &) = delete;
    PackBuffers &operator=(const PackBuffers &) = delete;

    // Room for `size` bytes of file and their deflate data at `level` (1 to 9); false when the
    // memory cannot be had.
    bool reserve(size_t size, int level);
    int level() const;
    uint8_t *input();

    struct Packed
    {
        const uint8_t *data;
        size_t size;
        uint32_t crc;
    };
    // Deflates the first `size` bytes of input(); a size of 0 means deflate would not make them
    // smaller, and the CRC is there either way. A large file is compressed on a helper thread
    // while this one calls `waiting` now and then, so that a window stays alive meanwhile.
    Packed pack(size_t size, const std::function<void()> &waiting);

private:
    std::unique_ptr<PackSet> m_set;
};

} // namespace zip32

#endif
