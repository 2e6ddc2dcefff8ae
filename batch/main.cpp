// SPDX-License-Identifier: MIT
#include "batch/names.h"
#include "batch/program.h"
#include "batch/signals.h"
#include "platform/base/errnotext.h"
#include "platform/failure.h"

#include <QCoreApplication>
#include <QDir>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace {

Expected<QByteArray, QString> readAllOfStandardInput()
{
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, got);
        } else if (got == 0 || BatchStopSignal()) {
            break;
        } else if (errno != EINTR) {
            // A folder on standard input reads as EISDIR, not as an empty list.
            return Unexpected(SystemErrorText(errno));
        }
    }
    return bytes;
}

// As GNU tools do: output that did not all reach its file (a full disk, a closed pipe) is a
// failure, whatever the run gave.
int closeStandardOutput(int status)
{
    const bool failed = std::ferror(stdout) != 0;
    errno = 0;
    const bool closeFailed = std::fclose(stdout) != 0;
    if (!failed && !closeFailed)
        return status;
    const int error = BatchOutputError() != 0 ? BatchOutputError() : errno;
    std::fprintf(stderr, "parcelwright-batch: write error on standard output%s%s\n",
                 error ? ": " : "", error ? ErrnoText(error).c_str() : "");
    return status == 0 ? 1 : status;
}

int terminalColumns()
{
    winsize size{};
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

} // namespace

int main(int argc, char *argv[])
{
    InstallBatchStopHandlers();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parcelwright-batch"));

    BatchConsole console;
    console.readStandardInput = readAllOfStandardInput;
    console.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    console.columns = terminalColumns();
    console.workingFolder = QDir::currentPath();
    try {
        // Qt decodes arguments with replacement characters; a name that is not
        // UTF-8 must reach the batch as its bytes, to be zipped as it is.
        QStringList arguments;
        for (int i = 1; i < argc; ++i)
            arguments.append(PathFromBytes(QByteArray(argv[i])));
        return closeStandardOutput(RunBatch(arguments, console));
    } catch (const std::bad_alloc &) {
        // Rows that run out of memory fail on their own; this is the list or the plan.
        std::fputs("parcelwright-batch: not enough memory to go on\n", stderr);
        return 1;
    }
}
