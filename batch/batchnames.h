// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCHNAMES_H
#define PARCELWRIGHT_BATCHNAMES_H

#include <QByteArray>
#include <QString>
#include <optional>

// A path from the command line or a list as the batch carries it: DecodePath,
// so a name that is not UTF-8 keeps its bytes and is zipped as it is.
QString PathFromBytes(const QByteArray &bytes);
// The bytes of any path, EncodePath.
QByteArray BytesOfPath(const QString &path);

// A name as the terminal shows it: unchanged when it is printable UTF-8,
// otherwise quoted the way `ls` does, $'...' with \r, \n, \ooo escapes, so
// what is shown can be pasted back into a shell (a byte that is not UTF-8 as \ooo).
QString ShownName(const QByteArray &bytes);
QString ShownName(const QString &path);
// A message that may hold names: its control characters, and the bytes of its
// names that are not UTF-8, escaped as above.
QString ShownText(const QString &text);

#endif
