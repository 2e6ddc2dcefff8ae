// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_PLATFORM_SYSTEMFAILURE_H
#define PARCELWRIGHT_PLATFORM_SYSTEMFAILURE_H

#include "platform/failure.h"

// A failed system call that keeps its errno, for callers that answer some
// causes themselves (a folder that vanished or may not be read).
class SystemFailure : public Failure
{
public:
    explicit SystemFailure(int error) : Failure(Failure::fromErrno(error)), m_error(error) {}

    int error() const noexcept { return m_error; }

private:
    int m_error;
};

#endif
