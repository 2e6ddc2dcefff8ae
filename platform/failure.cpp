// SPDX-License-Identifier: MIT
#include "platform/failure.h"

#include "platform/base/errnotext.h"

#include <new>

QString SystemErrorText(int error)
{
    const std::string text = ErrnoText(error);
    return QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
}

Failure Failure::fromErrno(int error)
{
    return Failure(SystemErrorText(error));
}

QString describeCurrentException()
{
    // A bare throw rethrows the exception now being handled, so this may only be called inside a
    // catch handler; with none active, std::terminate is called.
    try {
        throw;
    } catch (const Failure &failure) {
        // Failure is caught before std::exception, from which it derives, so its QString
        // description comes back instead of the 8-bit copy that what() gives.
        return failure.description();
    } catch (const std::bad_alloc &) {
        return QStringLiteral("Out of memory");
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown failure");
    }
}
