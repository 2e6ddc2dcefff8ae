// SPDX-License-Identifier: MIT
// A password, in pages no swap file or core dump sees: the archiver's copy and the batch's own.
#ifndef PARCELWRIGHT_ZIP32_SECRET_H
#define PARCELWRIGHT_ZIP32_SECRET_H

#include "platform/base/expected.h"

#include <cstddef>
#include <string>

namespace zip32 {

// Whole pages, mapped for the secret alone: mlock and MADV_DONTDUMP act on pages, and a page
// shared with other data would be locked and hidden with it or, worse, released with it.
Expected<void *, std::string> allocateSecret(size_t size);
void freeSecret(void *secret, size_t size) noexcept;

class Secret
{
public:
    explicit Secret(size_t size) : m_size(size), m_data(allocateSecret(size)) {}
    ~Secret() { freeSecret(m_data.value_or(nullptr), m_size); }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;

    char *data() const { return static_cast<char *>(m_data.value_or(nullptr)); }
    size_t size() const { return m_size; }
    const std::string &why() const { return m_data.error(); } // why data() is null

private:
    size_t m_size;
    Expected<void *, std::string> m_data;
};

} // namespace zip32

#endif
