// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_PLATFORM_STOPREQUEST_H
#define PARCELWRIGHT_PLATFORM_STOPREQUEST_H

#include <functional>

// Asked by a long command as it goes: true once it is to end at once and quietly, because the
// window it works for is closing. It may be asked from any thread. Empty: never.
using StopRequest = std::function<bool()>;

inline bool StopRequested(const StopRequest &stop)
{
    return stop && stop();
}

#endif
