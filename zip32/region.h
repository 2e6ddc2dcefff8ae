// SPDX-License-Identifier: MIT
// Memory for file data and deflate output that goes back to the system when it is released.
#ifndef PARCELWRIGHT_ZIP32_REGION_H
#define PARCELWRIGHT_ZIP32_REGION_H

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zip32 {

constexpr size_t kRegionGranule = 64 * 1024;
constexpr size_t kHugePage = 2 * 1024 * 1024;

// Anonymous mappings rather than malloc: glibc keeps freed blocks of several megabytes for
// reuse, and the bound on memory must hold after a large file too.
class Region
{
public:
    Region() = default;
    Region(const Region &) = delete;
    Region &operator=(const Region &) = delete;
    ~Region() { release(); }

    bool ensure(size_t size)
    {
        if (size <= m_size)
            return true;
        release();
        const size_t rounded =
            (std::max<size_t>(size, 1) + kRegionGranule - 1) / kRegionGranule * kRegionGranule;
        void *mapped =
            mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return false;
        // A page fault per 4 KiB costs as much as reading the file; huge pages take 512 at once.
        if (rounded >= kHugePage)
            madvise(mapped, rounded, MADV_HUGEPAGE);
        m_data = static_cast<uint8_t *>(mapped);
        m_size = rounded;
        return true;
    }

    void shrinkTo(size_t kept)
    {
        if (m_size > kept)
            release();
    }

    uint8_t *data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    void release()
    {
        if (m_data)
            munmap(m_data, m_size);
        m_data = nullptr;
        m_size = 0;
    }

    uint8_t *m_data = nullptr;
    size_t m_size = 0;
};

} // namespace zip32

#endif
