// SPDX-License-Identifier: MIT
#include "zip32/pack.h"

#include "zip32/chunks.h"
#include "zip32/region.h"

#include <libdeflate.h>

#include <sys/mman.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace zip32 {

namespace {

// What a thread keeps between entries; a larger buffer goes back to the system after its entry.
constexpr size_t kKeptBytes = 1024 * 1024;
// Below this, compressing takes less time than starting a thread; above it, long enough for a
// window to notice.
constexpr size_t kHelperBytes = 1024 * 1024;

} // namespace

struct PackSet
{
    PackSet() = default;
    PackSet(const PackSet &) = delete;
    PackSet &operator=(const PackSet &) = delete;
    ~PackSet() { libdeflate_free_compressor(compressor); }

    Region input;
    Region output;
    libdeflate_compressor *compressor = nullptr;
    int level = 0;
};

namespace {

// Buffer sets a finished build left for the next one, on any thread: at most one per build that
// ran at once. Not one per thread: a thread's own would need a destructor registered at its
// first build, and glibc aborts the program when that registration finds no memory. Never
// destroyed, so a build still ending on another thread at exit finds them.
struct Spares
{
    std::mutex lock;
    std::vector<std::unique_ptr<PackSet>> sets;
};
Spares &g_spares = *new Spares;

std::unique_ptr<PackSet> takeSpare()
{
    const std::lock_guard<std::mutex> lock(g_spares.lock);
    if (g_spares.sets.empty())
        return nullptr;
    std::unique_ptr<PackSet> set = std::move(g_spares.sets.back());
    g_spares.sets.pop_back();
    return set;
}

} // namespace

__attribute__((weak)) uint64_t packLimit()
{
    return kPackLimit;
}

__attribute__((weak)) bool chunkedDeflate()
{
    return true;
}

__attribute__((weak)) size_t chunkSize()
{
    return ChunkedDeflate::defaultChunkSize();
}

PackBuffers::PackBuffers() : m_set(takeSpare())
{
    if (!m_set)
        m_set = std::make_unique<PackSet>();
}

PackBuffers::~PackBuffers()
{
    m_set->input.shrinkTo(kKeptBytes);
    m_set->output.shrinkTo(kKeptBytes);
    try {
        const std::lock_guard<std::mutex> lock(g_spares.lock);
        g_spares.sets.push_back(std::move(m_set));
    } catch (const std::bad_alloc &) {
        // Without room to keep it, the set goes with this build.
    }
}

bool PackBuffers::reserve(size_t size, int level)
{
    PackSet &set = *m_set;
    if (!set.compressor || set.level != level) {
        libdeflate_free_compressor(set.compressor);
        set.compressor = libdeflate_alloc_compressor(level);
        set.level = set.compressor ? level : 0;
        if (!set.compressor)
            return false;
    }
    return set.input.ensure(size) &&
           set.output.ensure(libdeflate_deflate_compress_bound(set.compressor, size));
}

int PackBuffers::level() const
{
    return m_set->level;
}

uint8_t *PackBuffers::input()
{
    return m_set->input.data();
}

PackBuffers::Packed PackBuffers::pack(size_t size, const std::function<void()> &waiting)
{
    PackSet &set = *m_set;
    auto work = [&set, size] {
        Packed packed{set.output.data(), 0, 0};
        // Room for one byte less than the file: libdeflate returns 0 when its deflate data
        // would not be smaller.
        packed.size = size < 2 ? 0
                               : libdeflate_deflate_compress(set.compressor, set.input.data(), size,
                                                             set.output.data(), size - 1);
        packed.crc = libdeflate_crc32(0, set.input.data(), size);
        return packed;
    };
    if (size < kHelperBytes)
        return work();
    std::future<Packed> done;
    try {
        done = std::async(std::launch::async, work);
    } catch (const std::system_error &) {
        return work();
    }
    while (done.wait_for(kPackHeartbeatInterval) != std::future_status::ready)
        waiting();
    return done.get();
}

} // namespace zip32
