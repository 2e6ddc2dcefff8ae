// SPDX-License-Identifier: MIT
#include "zip32testing.h"

#include "zip32/chunks.h"
#include "zip32/pack.h"
#include "zip32/target.h"
#include "zip32/verify.h"

#include <atomic>

// One object file: a test that sets any of these links all of them in zip32's place.
namespace zip32 {

namespace {

// Each setting is atomic, so a read from any thread sees a whole value; relaxed order is enough
// because no other memory is handed over along with these values.
std::atomic<uint64_t> g_packLimit{kPackLimit};
std::atomic<bool> g_chunked{true};
std::atomic<size_t> g_chunkSize{0};
std::atomic<bool> g_unnamed{true};
std::atomic<BeforeVerifyHook> g_beforeVerify{nullptr};

} // namespace

uint64_t packLimit()
{
    return g_packLimit.load(std::memory_order_relaxed);
}

void setPackLimit(uint64_t limit)
{
    g_packLimit.store(limit, std::memory_order_relaxed);
}

bool chunkedDeflate()
{
    return g_chunked.load(std::memory_order_relaxed);
}

void setChunkedDeflate(bool on)
{
    g_chunked.store(on, std::memory_order_relaxed);
}

// 0 means unset and falls back to ChunkedDeflate::defaultChunkSize(), so setChunkSize(0) restores
// the default.
size_t chunkSize()
{
    const size_t set = g_chunkSize.load(std::memory_order_relaxed);
    return set > 0 ? set : ChunkedDeflate::defaultChunkSize();
}

void setChunkSize(size_t bytes)
{
    g_chunkSize.store(bytes, std::memory_order_relaxed);
}

bool unnamedTemporaryFiles()
{
    return g_unnamed.load(std::memory_order_relaxed);
}

void setUnnamedTemporaryFiles(bool allowed)
{
    g_unnamed.store(allowed, std::memory_order_relaxed);
}

// Calls the hook, if one is set, with the archive's descriptor; with none set it does nothing.
void beforeVerify(int archiveFd)
{
    if (const BeforeVerifyHook hook = g_beforeVerify.load())
        hook(archiveFd);
}

void setBeforeVerifyHook(BeforeVerifyHook hook)
{
    g_beforeVerify.store(hook);
}

} // namespace zip32
