// SPDX-License-Identifier: MIT
#include "failure.h"

#include <cstring>
#include <new>

QString SystemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Failure Failure::fromErrno(int error)
{
    return Failure(SystemErrorText(error));
}

QString describeCurrentException()
{
    try {
        throw;
    } catch (const Failure &failure) {
        return failure.description();
    } catch (const std::bad_alloc &) {
        return QStringLiteral("Out of memory");
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown failure");
    }
}
