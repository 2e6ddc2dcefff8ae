// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_PLATFORM_PATHBYTES_H
#define PARCELWRIGHT_PLATFORM_PATHBYTES_H

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Linux names files with bytes, not text. A path travels through the program
// as a QString that gives back its very bytes: valid UTF-8 decodes as usual,
// and each byte that is not part of valid UTF-8 becomes a code of its own,
// U+DC80 to U+DCFF for the bytes 0x80 to 0xFF (the surrogate escapes Python
// uses for the same purpose). Such a code is half a surrogate pair, which no
// decoded text can hold, so the two never meet. Qt's own file classes encode
// names as UTF-8 and would turn these codes into "?": every call on a path
// goes through EncodePath and the POSIX call instead.

// The path of the bytes; a leading byte-order mark stays part of the name.
QString DecodePath(QByteArrayView bytes);
QString DecodePath(const QByteArray &bytes);
QString DecodePath(const char *bytes);
// The bytes of a path DecodePath gave, exactly; other text as UTF-8 (half a
// surrogate pair that is no escape code as U+FFFD, as Qt does).
QByteArray EncodePath(QStringView path);

// True when the path holds an escape code: a byte of its name is not UTF-8.
bool HoldsEscapedBytes(QStringView path);
// The escaped byte of a code, or -1 for any other code.
int EscapedByte(char16_t code);

// The path as text for a person where only text can be shown (the window's
// list, a box, a JSON string): each escape code as U+FFFD, the mark desktops
// show in such names. Several paths may show alike; their bytes stay apart.
QString ReadablePath(QStringView path);

// A path a file chooser gave back after decoding the system's bytes with
// replacement marks (Qt's dialogs do): when it names no file and holds U+FFFD,
// each such part is looked up in its folder among the names whose readable
// form is that part, and taken when exactly one is. Otherwise the path as it came.
QString RecoverChosenPath(const QString &path);

#endif
