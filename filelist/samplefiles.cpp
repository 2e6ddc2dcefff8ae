// SPDX-License-Identifier: MIT
#include "filelist/samplefiles.h"

#include "common/commandcontext.h"
#include "common/errorreport.h"
#include "common/globals.h"
#include "common/settingsstore.h"
#include "filelist/addfolder.h"
#include "filelist/filelistmodel.h"
#include "platform/dialogs.h"
#include "platform/failure.h"

#include <QUrl>

namespace {

const QString kOpenFolderQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?");

QString samplesFolder(const CommandContext &context)
{
    return context.installFolder + QStringLiteral("/Samples");
}

template <typename Combine>
QByteArray combineWithKey(const QByteArray &bytes, const QByteArray &key, Combine combine)
{
    // The length is checked before the key. An over-long text fails with "Overflow" even when the
    // key is empty, and an empty text comes back empty whatever the key.
    if (bytes.size() > kMaxScrambledLength)
        throw Failure(QStringLiteral("Overflow"));
    if (bytes.isEmpty())
        return QByteArray();
    if (key.isEmpty())
        throw Failure(QStringLiteral("Invalid procedure call or argument"));
    QByteArray result(bytes.size(), Qt::Uninitialized);
    qsizetype keyPosition = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        result[i] = char(combine(uchar(bytes[i]), uchar(key[keyPosition])));
        // The key repeats: with a 3-byte key, byte 4 of the text is combined with key byte 1
        // again.
        keyPosition = (keyPosition + 1) % key.size();
    }
    return result;
}

} // namespace

QByteArray ScrambleBytes(const QByteArray &bytes, const QByteArray &key)
{
    return combineWithKey(bytes, key, [](int c, int k) {
        const int v = c + k;
        // For example, 200 + 100 = 300 becomes 45, while sums up to 255 are kept as they are.
        return v > 255 ? v - 255 : v;
    });
}

QByteArray UnscrambleBytes(const QByteArray &bytes, const QByteArray &key)
{
    return combineWithKey(bytes, key, [](int c, int k) {
        const int v = c - k;
        // Undoes the sum: 45 - 100 = -55 becomes 200, the byte scrambled in the example above.
        return v < 1 ? v + 255 : v;
    });
}

QString ScrambleText(const QString &text, const QString &key)
{
    // Latin-1 gives each scrambled byte exactly one character of the same code.
    return QString::fromLatin1(ScrambleBytes(text.toLocal8Bit(), key.toLocal8Bit()));
}

QString UnscrambleText(const QString &text, const QString &key)
{
    // toLatin1 reads each stored character back as the byte it came from.
    return QString::fromLocal8Bit(UnscrambleBytes(text.toLatin1(), key.toLocal8Bit()));
}

void RecordSampleList(CommandContext &context)
{
    const QString folder = samplesFolder(context);
    NameList names;
    try {
        // Called without a report, so entries that are no file to list give no left-out notice.
        names = ListFiles(folder, QStringLiteral("*.*"));
    } catch (const Failure &) {
        // A samples folder we may not read has nothing to offer; the list
        // stays empty and the next start looks again.
    }
    QStringList paths;
    for (int number = 1; number <= names.lastNumber(); ++number)
        paths.append(folder + u'/' + names.name(number));
    // An empty or missing folder stores an empty text, which LoadSampleList takes as having no
    // samples.
    context.settings.write(SettingsKey::Snapshot, ScrambleText(paths.join(u'|'), kSampleListKey));
}

void LoadSampleList(CommandContext &context, FileListModel &list)
{
    const QString text =
        UnscrambleText(context.settings.read(SettingsKey::Snapshot, QString()), kSampleListKey);
    // Splitting an empty text would give one empty path rather than none.
    if (!text.isEmpty()) {
        const QString folder = samplesFolder(context);
        for (QString path : text.split(u'|')) {
            // The recorded paths are where the program stood at its first start; once it has
            // moved, its samples are where it stands now.
            if (!FileExists(path))
                path = folder + u'/' + GetFileName(path);
            // The rebuilt path is checked too. ListContains keeps a second load from doubling
            // entries that are already listed.
            if (FileExists(path) && !ListContains(list, path))
                list.add(path);
        }
    }
    // The question is asked whether or not anything was added.
    const MessageAnswer answer = context.dialogs.messageBox(
        kOpenFolderQuestion, context.applicationTitle, MessageButtons::YesNo, MessageIcon::None);
    if (answer == MessageAnswer::Yes)
        context.dialogs.openUrl(QUrl::fromLocalFile(samplesFolder(context) + u'/'));
}

void LoadSampleFiles(CommandContext &context, FileListModel &list)
{
    Procedure proc(context.report,
                   QStringLiteral("in Parcelwright2021/08/31.Form1.PushButton9_Click "));
    // LoadSampleList runs as the procedure's statement 100, so a failure it throws goes to
    // context.report under that number.
    proc.step(100, [&] { LoadSampleList(context, list); });
}
