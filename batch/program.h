// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_PROGRAM_H
#define PARCELWRIGHT_BATCH_PROGRAM_H

#include "batch/consolestream.h"
#include "platform/base/expected.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>

// Where parcelwright-batch reads and writes, as its main() found them.
struct BatchConsole
{
    // All of it, once; else the system's words for why it cannot be read, as when it is a folder.
    std::function<Expected<QByteArray, QString>()> readStandardInput;
    FILE *out = stdout;
    FILE *err = stderr;
    bool errIsTerminal = false;
    int columns = 80;
    QString workingFolder;
};

// The whole program but for main(): lists, plans, builds and reports. Returns
// the exit status: 0 every archive written, 1 some failed, 2 refused or bad
// usage, 75 some failed for what a later run may not meet, 128 + the signal's number after
// SIGINT or SIGTERM.
int RunBatch(const QStringList &arguments, BatchConsole &console);

#endif
