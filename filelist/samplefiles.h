// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_FILELIST_SAMPLEFILES_H
#define PARCELWRIGHT_FILELIST_SAMPLEFILES_H

#include <QByteArray>
#include <QString>

struct CommandContext;
class FileListModel;

// The example files that come with the program, in "Samples" beside it, so
// that a new user can try it at once. Their paths are recorded once, at the
// first start, in the setting "Snapshot": joined with "|" and scrambled.

// Only keeps the stored paths from being read at a glance; no secret.
inline const QString kSampleListKey = QStringLiteral("mossgate");
// The longest text the scrambling takes: its count of characters is a signed
// 16-bit number. A longer text fails rather than being cut.
constexpr int kMaxScrambledLength = 32766;

// Each byte is added to the next key byte, wrapping past 255 to 1 and on;
// the key starts over when it runs out. Throws Failure for a text longer
// than kMaxScrambledLength, or a key that is empty while the text is not.
QByteArray ScrambleBytes(const QByteArray &bytes, const QByteArray &key);
QByteArray UnscrambleBytes(const QByteArray &bytes, const QByteArray &key);

// The text's bytes in the narrow encoding, scrambled; each resulting byte is
// one character (codes 1 to 255) of the stored text.
QString ScrambleText(const QString &text, const QString &key);
// The reverse; a character beyond code 255 reads as "?", as it would in a
// single-byte code page.
QString UnscrambleText(const QString &text, const QString &key);

// Stores the full paths of the files in the samples folder as the sample
// list. A folder that is missing or cannot be read gives an empty list.
// Throws Failure when the list is too long or cannot be stored; nothing is
// written then.
void RecordSampleList(CommandContext &context);

// Appends every recorded sample that still exists and is not listed yet
// (same text exactly), then offers to open the samples folder. A recorded
// path that is gone is looked for by its name in the samples folder of the
// program as it stands now. Throws
// Failure, and asks nothing, when the recorded list cannot be read.
void LoadSampleList(CommandContext &context, FileListModel &list);

// "Load Sample/Example Files".
void LoadSampleFiles(CommandContext &context, FileListModel &list);

#endif
