// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCHNAMES_H
#define PARCELWRIGHT_BATCHNAMES_H

#include <QByteArray>
#include <QString>
#include <optional>

// A path from the command line or a list as the batch carries it: the text
// when its bytes are UTF-8; otherwise a marker no real path can hold (it
// begins with NUL) around the bytes, so the batch can name it and leave it
// out instead of zipping a mangled name.
QString PathFromBytes(const QByteArray &bytes);
// The bytes of a path that PathFromBytes could not decode, or nothing.
std::optional<QByteArray> UndecodedBytes(const QString &path);
// The bytes of any path PathFromBytes gave.
QByteArray BytesOfPath(const QString &path);

// A name as the terminal shows it: unchanged when it is printable UTF-8,
// otherwise quoted the way `ls` does, $'...' with \r, \n, \ooo escapes, so
// what is shown can be pasted back into a shell.
QString ShownName(const QByteArray &bytes);
QString ShownName(const QString &path);
// A message that may hold names: its control characters escaped as above.
QString ShownText(const QString &text);

#endif
