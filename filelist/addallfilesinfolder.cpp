// SPDX-License-Identifier: MIT
#include "addallfilesinfolder.h"

#include "addfolder.h"
#include "commandcontext.h"
#include "dialogs.h"
#include "errorreport.h"
#include "failure.h"
#include "filelistmodel.h"
#include "folderpicker.h"
#include "globals.h"
#include "pathbytes.h"
#include "settingsstore.h"

#include <QFile>

namespace {
const QString kLocation = QStringLiteral("in Parcelwright2021/08/31.Form1.PushButton1_Click ");
const QString kPrompt = QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for "
                                       "all txt files, doc for all doc files, etc.)");
const QString kPickerTitle = QStringLiteral("Please select folder:");
} // namespace

std::optional<FolderTreeQuestion> AskForFolderTree(CommandContext &context)
{
    Procedure proc(context.report, kLocation);
    SettingsStore &settings = context.settings;

    QString answer;
    proc.step(100, [&] {
        answer = context.dialogs.inputBox(kPrompt, context.applicationTitle,
                                          settings.read(SettingsKey::Extension, QStringLiteral("*")));
    });
    if (proc.test(102, [&] { return answer.isEmpty(); }))
        return std::nullopt;
    proc.step(104, [&] { settings.write(SettingsKey::Extension, answer); });

    QString picked;
    proc.step(106, [&] {
        picked =
            PickFolder(context.dialogs, kPickerTitle, settings.read(SettingsKey::LastFolder, QString()));
    });
    if (proc.test(108, [&] { return picked.isEmpty(); }))
        return std::nullopt;
    if (proc.step(333, [&] { settings.write(SettingsKey::LastFolder, picked); })) {
        // A store that takes a value without keeping it would open the
        // picker somewhere else next time without a word.
        proc.step(334, [&] {
            if (settings.read(SettingsKey::LastFolder, QString()) != picked)
                throw Failure(QStringLiteral("The settings file %1 did not keep the folder %2")
                                  .arg(settings.path(), picked));
        });
    }
    return FolderTreeQuestion{picked, answer};
}

void AddAllFilesInFolder(CommandContext &context, FileListModel &list, const StopRequest &stop)
{
    const std::optional<FolderTreeQuestion> question = AskForFolderTree(context);
    if (!question)
        return;
    Procedure proc(context.report, kLocation);
    proc.step(110, [&] { context.pointer.setMousePointer(HourglassPointer); });
    AddFolderTree(proc, question->folder, question->extension,
                  AddingTo(list), context.report, stop);
    if (StopRequested(stop))
        return;
    proc.step(132, [&] { context.pointer.setMousePointer(DefaultPointer); });
}

void AddFolderTree(Procedure &proc, const QString &folder, const QString &answer,
                   const AddPath &add, ErrorReport &report, const StopRequest &stop)
{
    QStringList folders;
    proc.step(112, [&] { folders = QStringList{folder + u'/'}; });
    proc.step(114, [&] { GetSubDirectories2016(folders, true, report, stop); });
    if (StopRequested(stop))
        return;
    const QString pattern = QStringLiteral("*.") + answer;
    NamePacer pacer(stop);
    for (QString f : std::as_const(folders)) {
        proc.step(118, [&] { f.chop(1); });
        NameList names;
        proc.step(120, [&] {
            try {
                names = ListFiles(f, pattern, &pacer, &report);
            } catch (const Failure &failure) {
                if (!report.leftOut(EncodePath(f), QStringLiteral("folder cannot be read: ") +
                                                       failure.description()))
                    throw;
            }
        });
        if (StopRequested(stop))
            return;
        for (int i = 1; i <= names.lastNumber(); ++i) {
            if (!pacer.next())
                return;
            const QString &name = names.name(i);
            if (!proc.test(124, [&] { return !LeftOutByName(name); }))
                continue;
            QString path;
            proc.step(126, [&] { path = f + u'/' + name; });
            if (proc.test(128, [&] { return ListedFromFolder(path); }))
                proc.step(128, [&] { add(NormalizeSlashes(path)); });
        }
    }
}

void AddFolderTree(const FolderTreeQuestion &question, const AddPath &add, ErrorReport &report,
                   const StopRequest &stop)
{
    Procedure proc(report, kLocation);
    AddFolderTree(proc, question.folder, question.extension, add, report, stop);
}
