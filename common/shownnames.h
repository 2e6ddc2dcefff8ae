// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_COMMON_SHOWNNAMES_H
#define PARCELWRIGHT_COMMON_SHOWNNAMES_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// A name as the terminal shows it: unchanged when it is printable UTF-8,
// otherwise quoted the way `ls` does, $'...' with \r, \n, \ooo escapes, so
// what is shown can be pasted back into a shell (a byte that is not UTF-8 as \ooo).
QString ShownName(const QByteArray &bytes);
QString ShownName(const QString &path);
// A message that may hold names: its control characters, and the bytes of its
// names that are not UTF-8, escaped as above.
QString ShownText(const QString &text);
// Lines for a box: the first few, then how many more there are, so the box fits on a screen.
QString ShownLines(const QStringList &lines);

#endif
