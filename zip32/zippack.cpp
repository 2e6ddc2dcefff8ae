// SPDX-License-Identifier: MIT
#include "zippack.h"

#include "zipchunks.h"
#include "zipregion.h"

#include <libdeflate.h>

#include <sys/mman.h>

#include <algorithm>
#include <future>
#include <system_error>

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

thread_local std::unique_ptr<PackSet> t_spare;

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

PackBuffers::PackBuffers() : m_set(std::move(t_spare))
{
    if (!m_set)
        m_set = std::make_unique<PackSet>();
}

PackBuffers::~PackBuffers()
{
    m_set->input.shrinkTo(kKeptBytes);
    m_set->output.shrinkTo(kKeptBytes);
    if (!t_spare)
        t_spare = std::move(m_set);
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
