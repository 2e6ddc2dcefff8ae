// SPDX-License-Identifier: MIT
#include "batchnames.h"
#include "batchprogram.h"
#include "batchsignals.h"

#include <QCoreApplication>
#include <QDir>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace {

QByteArray readAllOfStandardInput()
{
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0)
            bytes.append(buffer, got);
        else if (got == 0 || errno != EINTR || BatchStopSignal())
            break;
    }
    return bytes;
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
        // UTF-8 must reach the batch as its bytes, to be named and left out.
        QStringList arguments;
        for (int i = 1; i < argc; ++i)
            arguments.append(PathFromBytes(QByteArray(argv[i])));
        return RunBatch(arguments, console);
    } catch (const std::bad_alloc &) {
        // Rows that run out of memory fail on their own; this is the list or the plan.
        std::fputs("parcelwright-batch: not enough memory to go on\n", stderr);
        return 1;
    }
}
