// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_PLATFORM_BASE_ERRNOTEXT_H
#define PARCELWRIGHT_PLATFORM_BASE_ERRNOTEXT_H

#include <string.h>

#include <string>

// errno in the C library's words: the one place every layer turns an errno into text. The GNU
// strerror_r, since the batch and the zip library ask from several threads at once.
inline std::string ErrnoText(int error)
{
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

#endif
