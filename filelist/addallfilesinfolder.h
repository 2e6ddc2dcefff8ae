// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_ADDALLFILESINFOLDER_H
#define PARCELWRIGHT_ADDALLFILESINFOLDER_H

#include "windowsystem.h"

#include <QString>

struct CommandContext;
class ErrorReport;
class FileListModel;
class Procedure;

// "Add All Files In Folder": asks for an extension and a folder, then adds
// every file of that folder's tree whose name ends in "." and the extension,
// folder by folder, breadth first. Names beginning with "~" and writable
// dot-files are left out. Shows the hourglass while it walks and adds. Ends at
// once, quietly, at the first yield after stop says so.
void AddAllFilesInFolder(CommandContext &context, FileListModel &list,
                         const StopRequest &stop = {});

// The command's work once both questions are answered: walks folder (no
// closing "/" but at the root) and adds the files matching "*." + answer.
// Statements are numbered in proc as the command numbers them; the walk
// reports through report. Ends at the first yield after stop says so.
void AddFolderTree(Procedure &proc, const QString &folder, const QString &answer,
                   FileListModel &list, ErrorReport &report, const StopRequest &stop = {});

#endif
