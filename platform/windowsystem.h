// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_WINDOWSYSTEM_H
#define PARCELWRIGHT_WINDOWSYSTEM_H

#include <functional>

// Lets the window system handle pending events, so the window repaints and
// other handlers can run in the middle of a long command.
void YieldToWindowSystem();

// Asked by a long command after it yielded: true once it is to end at once
// and quietly, because the window it works for is closing. Empty: never.
using StopRequest = std::function<bool()>;

inline bool StopRequested(const StopRequest &stop)
{
    return stop && stop();
}

#endif
