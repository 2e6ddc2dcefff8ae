// SPDX-License-Identifier: MIT
#include "batch/consolestream.h"

#include <QByteArray>

#include <cerrno>

namespace {

int g_outputError = 0;

} // namespace

bool FlushStream(FILE *stream)
{
    if (std::fflush(stream) == 0)
        return true;
    // Only a failure on standard output is recorded, and only the first one. Errors on standard
    // error return false and leave nothing behind.
    if (stream == stdout && g_outputError == 0)
        g_outputError = errno;
    return false;
}

void WriteText(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // The result of the flush is dropped here. A failure on standard output is still kept for
    // BatchOutputError.
    FlushStream(stream);
}

int BatchOutputError()
{
    return g_outputError;
}
