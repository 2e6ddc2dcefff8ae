// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_FILELIST_ADDALLFILESINFOLDER_H
#define PARCELWRIGHT_FILELIST_ADDALLFILESINFOLDER_H

#include "filelist/addfolder.h"

#include <QString>
#include <functional>
#include <optional>

struct CommandContext;
class ErrorReport;
class FileListModel;
class Procedure;

// The two answers "Add All Files In Folder" asks for before it walks.
struct FolderTreeQuestion
{
    QString folder; // no closing "/" but at the root
    QString extension;
};

// "Add All Files In Folder": asks for an extension and a folder, then adds
// every file of that folder's tree whose name ends in "." and the extension,
// folder by folder, breadth first. Names beginning with "~" and writable
// dot-files are left out. Shows the hourglass while it walks and adds. Ends at
// once, quietly, once stop says so. Runs on the calling thread.
void AddAllFilesInFolder(CommandContext &context, FileListModel &list,
                         const StopRequest &stop = {});

// The command's questions, with the answers stored for next time; nothing when either was
// cancelled. Failures are reported as the command's own.
std::optional<FolderTreeQuestion> AskForFolderTree(CommandContext &context);

// The command's work once both questions are answered: walks folder and hands on the files
// matching "*." + answer. Statements are numbered in proc as the command numbers them; the walk
// reports through report. Ends once stop says so. Calls nothing of the window's: it may run on
// any thread.
void AddFolderTree(Procedure &proc, const QString &folder, const QString &answer,
                   const AddPath &add, ErrorReport &report, const StopRequest &stop = {});
// The same for answers already given, numbered as the command numbers them.
void AddFolderTree(const FolderTreeQuestion &question, const AddPath &add, ErrorReport &report,
                   const StopRequest &stop = {});

#endif
