// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_WINDOWWAIT_H
#define PARCELWRIGHT_WINDOWWAIT_H

#include "window/mainwindow.h"

#include <QCoreApplication>
#include <QEventLoop>

// Runs the window's event loop, as the program does, until the command under way has ended with
// its job on the other thread. A command that never ends is ctest's timeout to catch.
inline void waitForCommand(const MainWindow &form)
{
    while (form.commandUnderWay())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

#endif
