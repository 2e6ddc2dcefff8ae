#ifndef PARCELWRIGHT_ADDALLFILESINFOLDER_H
#define PARCELWRIGHT_ADDALLFILESINFOLDER_H

struct CommandContext;
class FileListModel;

// "Add All Files In Folder": asks for an extension and a folder, then adds
// every file of that folder's tree whose name ends in "." and the extension,
// folder by folder, breadth first. Names beginning with "~" and writable
// dot-files are left out. Shows the hourglass while it walks and adds.
void AddAllFilesInFolder(CommandContext &context, FileListModel &list);

#endif
