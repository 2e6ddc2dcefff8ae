// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_WINDOW_CURSORFILE_H
#define PARCELWRIGHT_WINDOW_CURSORFILE_H

#include <QCursor>
#include <QString>

// Reads a Windows cursor file (.cur) with its hot spot. Throws Failure when
// the file cannot be read or holds no image.
QCursor LoadCursorFile(const QString &path);

#endif
