// SPDX-License-Identifier: MIT
#include "windowsystem.h"

#include <QCoreApplication>

void YieldToWindowSystem()
{
    // Skipped before the application object exists or once it is gone.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}
