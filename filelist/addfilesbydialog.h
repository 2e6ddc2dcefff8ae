// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_FILELIST_ADDFILESBYDIALOG_H
#define PARCELWRIGHT_FILELIST_ADDFILESBYDIALOG_H

#include <QString>
#include <QStringList>

struct CommandContext;
class FileListModel;

// The most the open-file chooser's answer may hold, as one text: a single
// path, or the folder and each name, joined by NUL.
constexpr qsizetype kFileNameBufferSize = 30000;

// "Add File(s)": the open-file chooser, several files at once; adds each
// chosen file at the end of the list. A choice too long for the chooser's
// answer adds nothing and says so.
void AddFilesByDialog(CommandContext &context, FileListModel &list);

// The chooser's answer as one text, as the list is built from it: the path of
// a single file, or the files' common folder followed by each name relative
// to it, all joined by NUL; "" when nothing was chosen.
QString ChooserResultText(const QStringList &files);

#endif
