// SPDX-License-Identifier: MIT
#include "zip32/secret.h"

#include "platform/base/errnotext.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zip32 {

namespace {

size_t pagesFor(size_t size)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    const size_t pageSize = page > 0 ? size_t(page) : 4096;
    return (size + pageSize - 1) / pageSize * pageSize;
}

} // namespace

Expected<void *, std::string> allocateSecret(size_t size)
{
    if (size == 0)
        return Unexpected(std::string("nothing to hold"));
    const size_t length = pagesFor(size);
    void *pages =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return Unexpected("no memory for it: " + ErrnoText(errno));
    // Both before a byte of the secret is written: locked, it never reaches swap; a core dump of
    // the process leaves these pages out.
    if (::mlock(pages, length) != 0) {
        const int error = errno;
        ::munmap(pages, length);
        return Unexpected("its memory cannot be locked (mlock: " + ErrnoText(error) +
                          "; ulimit -l says how much may be)");
    }
    if (::madvise(pages, length, MADV_DONTDUMP) != 0) {
        const int error = errno;
        ::munlock(pages, length);
        ::munmap(pages, length);
        return Unexpected(
            "its memory cannot be kept out of core dumps (madvise: " + ErrnoText(error) + ")");
    }
    return pages;
}

void freeSecret(void *secret, size_t size) noexcept
{
    if (!secret)
        return;
    const size_t length = pagesFor(size);
    // explicit_bzero: a clearing of memory about to be unmapped is what compilers drop.
    ::explicit_bzero(secret, length);
    ::munlock(secret, length);
    ::munmap(secret, length);
}

} // namespace zip32
