// SPDX-License-Identifier: MIT
#include "ziprun.h"

#include "cgzipfiles.h"
#include "codemodule.h"
#include "commandcontext.h"
#include "dialogs.h"
#include "errorreport.h"
#include "filelistmodel.h"
#include "globals.h"
#include "windowsystem.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QtMath>
#include <memory>

namespace {

bool stopping(const ZipRunWindow &window)
{
    return window.stopRequested && window.stopRequested();
}

void showMessage(CommandContext &context, const QString &text)
{
    context.dialogs.messageBox(text, context.applicationTitle, MessageButtons::Ok,
                               MessageIcon::None);
}

} // namespace

QString ZipFolder(CommandContext &context, const ZipRunWindow &window, const QString &path)
{
    QString written;
    Procedure proc(context.report, QStringLiteral("in Parcelwright2021/08/31.Form1.ZipFolder "));
    QString namePart;
    // The name comes from the file's own name, never from its folders: cut
    // from the whole path, every name without a "." shared one archive.
    proc.step(100, [&] { namePart = ArchiveNamePart(path); });
    // The old archive is not deleted first: the library replaces it only once
    // the new one is complete, so a failed build leaves it as it was.

    std::unique_ptr<CGZipFiles> zip;
    proc.step(116, [&] { zip = std::make_unique<CGZipFiles>(window.outputFolder); });
    proc.step(118, [&] { zip->setZipFileName(namePart); });
    proc.step(120, [&] { zip->setUpdatingZip(false); });
    proc.step(124, [&] { zip->AddFile(path); });
    if (proc.test(126, [&] { return zip->MakeZipFile() != 0; })) {
        if (!stopping(window))
            proc.step(128, [&] { showMessage(context, zip ? zip->GetLastMessage() : QString()); });
    } else if (zip) {
        written = zip->ZipFileName();
    }
    proc.step(130, [&] { zip.reset(); });
    return written;
}

void StartZipping(CommandContext &context, FileListModel &list, const ZipRunWindow &window)
{
    Procedure proc(context.report,
                   QStringLiteral("in Parcelwright2021/08/31.Form1.PushButton2_Click "));
    if (proc.test(100, [&] { return list.count() == 0; })) {
        proc.step(138, [&] { showMessage(context, QStringLiteral("No files added.")); });
        return;
    }
    if (proc.test(102, [&] { return !IsFolder(window.outputFolder()); })) {
        proc.step(136, [&] {
            showMessage(context,
                        QStringLiteral("Folder does not exist. Please select another folder."));
        });
        return;
    }
    proc.step(104, [&] { context.pointer.setMousePointer(HourglassPointer); });

    int rows = 0;
    // The folders archives went to: the field is read for each archive and may change.
    QStringList folders;
    proc.step(112, [&] { rows = list.count(); });
    // An archive is never written over another listed file: that file is the user's to zip.
    QSet<QString> listed;
    proc.step(112, [&] {
        for (int i = 1; i <= rows; ++i)
            listed.insert(QDir::cleanPath(list.text(i)));
    });
    for (int i = 1; i <= rows; ++i) {
        QString path;
        // An entry that cannot be read has nothing to zip.
        if (!proc.step(120, [&] { path = list.text(i); }))
            continue;
        proc.step(118, [&] {
            const double percent = double(i) / double(list.count()) * 100.0;
            window.progress.setProgressValue(qBound(0, qRound(percent), 100));
        });
        proc.step(118, [&] {
            window.progress.setProgressCaption(QStringLiteral("Processing: ") + GetFileName(path));
        });
        proc.step(116, [&] { YieldToWindowSystem(); });
        if (stopping(window))
            return;
        proc.step(116, [&] { context.pointer.setMousePointer(HourglassPointer); });
        proc.step(122, [&] {
            const QString target =
                QDir::cleanPath(ArchivePath(window.outputFolder(), ArchiveNamePart(path)));
            if (target != QDir::cleanPath(path) && listed.contains(target) && FileExists(target)) {
                showMessage(context, QStringLiteral("zip error: %1 is both the archive of %2 "
                                                    "and a file to add; nothing written")
                                         .arg(target, path));
                return;
            }
            const QString archive = ZipFolder(context, window, path);
            if (!archive.isEmpty()) {
                const QString folder = QFileInfo(archive).absolutePath();
                if (!folders.contains(folder))
                    folders.append(folder);
            }
        });
        if (stopping(window))
            return;
    }
    // Once per folder rather than once per archive: a crash or power cut after "Done." must not
    // take what the run wrote. A folder that cannot be flushed says why.
    for (const QString &folder : std::as_const(folders)) {
        if (proc.test(130, [&] { return SyncFolderWithLibrary(folder) != 0; }))
            proc.step(132, [&] { showMessage(context, ZipMessages()); });
    }
    proc.step(128, [&] { context.pointer.setMousePointer(DefaultPointer); });
    proc.step(126, [&] { window.progress.setProgressValue(0); });
    proc.step(126, [&] { window.progress.setProgressCaption(QStringLiteral("Progress Bar")); });
    proc.step(134, [&] { showMessage(context, QStringLiteral("Done.")); });
}
