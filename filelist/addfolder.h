// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_FILELIST_ADDFOLDER_H
#define PARCELWRIGHT_FILELIST_ADDFOLDER_H

#include "filelist/namelist.h"
#include "platform/stoprequest.h"

#include <QString>
#include <QStringList>
#include <functional>

class ErrorReport;
class FileListModel;
class Procedure;

// Takes each path a listing finds, in the order it finds them. The window gathers them and adds
// them to its list on its own thread; the command line keeps them as rows.
using AddPath = std::function<void(const QString &path)>;
// Adds each path to list at once, on the caller's thread.
AddPath AddingTo(FileListModel &list);

// The folder walk. Each folder of the list ends with "/". Appends the
// subfolders of the listed folders, level by level (every level when recurse
// is true), each group in the order its parent lists them. Left out, with all
// below them: protected folders (hidden + system + directory, with or without
// alias) unless they are the root, names with odd characters, "." and "..",
// paths too long for the platform, and folders already walked through
// another path (a link back up the tree would never end). A folder whose
// subfolders may not be listed or that vanished is removed from the list;
// every other failure goes to the walk's own error report and the walk goes on.
// It never lets the window system in: a window runs it on a thread of its own.
// Once stop says so, the walk ends there; the list is then of no use.
void AppendSubfolders(QStringList &folders, bool recurse, ErrorReport &report,
                      const StopRequest &stop = {});

// The walk both "Add All Files In Folder" and a dropped folder make: hands on every file of the
// folder's tree that matches the pattern (see ListFiles), folder by folder in the order
// AppendSubfolders lists them, without names LeftOutByName or that are no ListedFromFolder, each
// with doubled "/" collapsed. A folder whose files cannot be listed is named in the report's
// left-out notice. With a procedure (the command's), the statements are numbered as the command
// numbers them and each failure is reported there, the listing's too when no one hears of
// left-out paths. Without one (a drop, which has no report of its own), a folder that cannot be
// listed costs only its own files and a file that cannot be looked at or taken is left out.
// Ends once stop says so. Calls nothing of the window's: it may run on any thread.
void AddFilesInTree(const QString &folder, const QString &pattern, const AddPath &add,
                    ErrorReport &report, const StopRequest &stop, Procedure *proc = nullptr);

// While a command goes through the names of large folders: asks after every so many names
// whether the command is to stop.
class NamePacer
{
public:
    static constexpr int kNamesBetweenStops = 2500;

    explicit NamePacer(const StopRequest &stop) : m_stop(stop) {}
    // Counts one name; false once the command is to stop.
    bool next();

private:
    const StopRequest &m_stop;
    int m_names = 0;
};

// The names of the folder's existing files matching the pattern (see
// FileNamePattern), hidden files included, in the file system's order. The
// folder may end with "/" or not; one that is not there has no files.
// Throws Failure when the folder cannot be listed. With a pacer, counts every
// name it looks at, and ends the listing early once the command is to stop.
// Matching entries that are no file to list (FIFOs, links that lead nowhere) go to the report's
// left-out notice, when it has one.
NameList ListFiles(const QString &folder, const QString &pattern, NamePacer *pacer = nullptr,
                   const ErrorReport *report = nullptr);

// True when the file's attribute word is exactly hidden + archive (34): a
// writable dot-file, which the adders leave out. Asks the file system only
// for names that can have that word. Throws Failure when it cannot tell.
bool IsHiddenArchiveFile(const QString &path);

// The listing's own rules, the same for the folder walk and a dropped folder: a name beginning
// with "~" (the owner file an office program leaves beside an open document) is left out by its
// name alone; a path that ListFiles found (an existing file, looked at as it was listed) is
// listed when it is no writable dot-file. The latter throws Failure when it cannot tell.
bool LeftOutByName(const QString &name);
bool ListedFromFolder(const QString &path);

// True when the name holds a control character (below 32 or from 127 to
// 159), a "?", or half a surrogate pair that is no escape code (DecodePath):
// a byte that is not UTF-8 is no odd character, it reaches the system as it came.
bool HasOddCharacters(const QString &name);

#endif
