// SPDX-License-Identifier: MIT
#include "filelist/addallfilesinfolder.h"

#include "common/commandcontext.h"
#include "common/errorreport.h"
#include "common/folderpicker.h"
#include "common/settingsstore.h"
#include "filelist/addfolder.h"
#include "filelist/filelistmodel.h"
#include "platform/dialogs.h"
#include "platform/failure.h"

namespace {
const QString kLocation = QStringLiteral("in Parcelwright2021/08/31.Form1.PushButton1_Click ");
const QString kPrompt = QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for "
                                       "all txt files, doc for all doc files, etc.)");
const QString kPickerTitle = QStringLiteral("Please select folder:");
} // namespace

std::optional<FolderTreeQuestion> AskForFolderTree(CommandContext &context)
{
    // Each numbered step and test runs under this procedure, so a failure is reported with
    // kLocation and the step's number.
    Procedure proc(context.report, kLocation);
    SettingsStore &settings = context.settings;

    QString answer;
    proc.step(100, [&] {
        // The box starts with the last stored extension, or "*" when none was stored.
        answer =
            context.dialogs.inputBox(kPrompt, context.applicationTitle,
                                     settings.read(SettingsKey::Extension, QStringLiteral("*")));
    });
    // An empty answer counts as a cancel: the function returns before anything is stored or the
    // folder is asked for.
    if (proc.test(102, [&] { return answer.isEmpty(); }))
        return std::nullopt;
    // The extension is stored before the folder is picked, so it is remembered even when the
    // picker is then cancelled.
    proc.step(104, [&] { settings.write(SettingsKey::Extension, answer); });

    QString picked;
    proc.step(106, [&] {
        picked = PickFolder(context.dialogs, kPickerTitle,
                            settings.read(SettingsKey::LastFolder, QString()));
    });
    if (proc.test(108, [&] { return picked.isEmpty(); }))
        return std::nullopt;
    // The check that reads the folder back runs only when step 333 returns true.
    if (proc.step(333, [&] { settings.write(SettingsKey::LastFolder, picked); })) {
        // A store that takes a value without keeping it would open the
        // picker somewhere else next time without a word.
        proc.step(334, [&] {
            if (settings.read(SettingsKey::LastFolder, QString()) != picked)
                throw Failure(QStringLiteral("The settings file %1 did not keep the folder %2")
                                  .arg(settings.path(), picked));
        });
    }
    // The extension is returned as typed; the pattern is built from it only in AddFolderTree.
    return FolderTreeQuestion{picked, answer};
}

void AddAllFilesInFolder(CommandContext &context, FileListModel &list, const StopRequest &stop)
{
    const std::optional<FolderTreeQuestion> question = AskForFolderTree(context);
    if (!question)
        return;
    Procedure proc(context.report, kLocation);
    // The hourglass goes up before the walk begins, because the walk runs on the calling thread.
    proc.step(110, [&] { context.pointer.setMousePointer(HourglassPointer); });
    AddFolderTree(proc, question->folder, question->extension, AddingTo(list), context.report,
                  stop);
    if (StopRequested(stop))
        return;
    proc.step(132, [&] { context.pointer.setMousePointer(DefaultPointer); });
}

void AddFolderTree(Procedure &proc, const QString &folder, const QString &answer,
                   const AddPath &add, ErrorReport &report, const StopRequest &stop)
{
    // The pattern is "*." followed by the answer, so "txt" gives "*.txt" and "*" gives "*.*".
    // Passing proc makes the walk's statements numbered and reported as this command's own.
    AddFilesInTree(folder, QStringLiteral("*.") + answer, add, report, stop, &proc);
}

void AddFolderTree(const FolderTreeQuestion &question, const AddPath &add, ErrorReport &report,
                   const StopRequest &stop)
{
    // A fresh procedure with the command's location, so failures read as the command's even
    // without its questions.
    Procedure proc(report, kLocation);
    AddFolderTree(proc, question.folder, question.extension, add, report, stop);
}
