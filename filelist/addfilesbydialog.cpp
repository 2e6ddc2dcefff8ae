// SPDX-License-Identifier: MIT
#include "filelist/addfilesbydialog.h"

#include "common/commandcontext.h"
#include "common/errorreport.h"
#include "common/globals.h"
#include "filelist/filelistmodel.h"
#include "platform/dialogs.h"

namespace {
const QString kLocation = QStringLiteral("in Parcelwright2021/08/31.Form1.PushButton4_Click ");
const QString kTitle = QStringLiteral("Add File(s) - Hold Ctrl or Shift to select multiple files");
// "*" rather than "*.*": on Linux many files have no dot in their names.
const QString kFilter = QStringLiteral("All Files (*)");
const QString kTooMany = QStringLiteral("You've selected too many files to add.\r\rPlease try "
                                        "adding via the \"Add All\" button.");

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    // A slash at index 0, or no slash at all, gives the root. For example, "/home/u/a.txt" gives
    // "/home/u" and "/a.txt" gives "/".
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool isInside(const QString &path, const QString &folder)
{
    // The root holds every absolute path. Any other folder needs its text followed by a "/", so
    // "/home/ux" is not inside "/home/u".
    return folder == u"/" ? path.startsWith(u'/')
                          : path.startsWith(folder) && path.size() > folder.size() &&
                                path.at(folder.size()) == u'/';
}
} // namespace

QString ChooserResultText(const QStringList &files)
{
    // No files gives "" through value(0); one file gives its own path with no folder part.
    if (files.size() <= 1)
        return files.value(0);
    // The chooser picks from one folder; should it ever hand over files from
    // several, their common folder keeps every path whole.
    QString folder = parentOf(files.first());
    for (const QString &file : files) {
        // The folder climbs until it holds each file. For example, "/a/b/x" then "/a/c/y" takes
        // "/a/b" up to "/a".
        while (folder != u"/" && !isInside(file, folder))
            folder = parentOf(folder);
    }
    QString text = folder;
    // The cut skips the folder and its slash, so with "/a" the path "/a/b/x" becomes "b/x"; at the
    // root only the leading "/" goes.
    const qsizetype cut = folder == u"/" ? 1 : folder.size() + 1;
    for (const QString &file : files) {
        // Each name follows a NUL, so the text reads "/a", NUL, "b/x", NUL, "c/y" and the first
        // part is always the folder.
        text += QChar(0);
        text += QStringView(file).mid(cut);
    }
    return text;
}

void AddFilesByDialog(CommandContext &context, FileListModel &list)
{
    Procedure proc(context.report, kLocation);
    QString fileName;
    bool tooMany = false;
    proc.step(110, [&] {
        fileName = ChooserResultText(context.dialogs.openFiles(kTitle, kFilter));
        // The limit applies to the whole joined text, folder and separators included, not to the
        // count of files.
        tooMany = fileName.size() > kFileNameBufferSize;
    });
    // The box is shown outside the procedure and the function returns before anything is added.
    if (tooMany) {
        context.dialogs.messageBox(kTooMany, context.applicationTitle, MessageButtons::Ok,
                                   MessageIcon::None);
        return;
    }
    if (proc.test(112, [&] { return fileName.isEmpty(); }))
        return;
    QStringList parts;
    proc.step(114, [&] { parts = fileName.split(QChar(0)); });
    // A single part means one chosen file whose path is whole; there is no folder to join.
    if (proc.test(116, [&] { return parts.size() == 1; })) {
        QString path;
        proc.step(118, [&] { path = parts.at(0); });
        proc.step(120, [&] { list.add(path); });
        return;
    }
    QString folder;
    proc.step(122, [&] { folder = parts.at(0); });
    for (qsizetype i = 1; i < parts.size(); ++i) {
        QString path;
        // A root folder gives a doubled slash, such as "//x", before the next step passes the path
        // through NormalizeSlashes.
        proc.step(130, [&] { path = folder + u'/' + parts.at(i); });
        proc.step(132, [&] { path = NormalizeSlashes(path); });
        proc.step(134, [&] { list.add(path); });
    }
}
