// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_GLOBALS_H
#define PARCELWRIGHT_GLOBALS_H

#include <QString>

// The program-wide routines every command may call. None shows a message.
// Path routines take the separator so that they serve Windows-style paths
// ("\") as well as ours ("/").

enum SpecialFolder { DesktopSpecialFolder = 0 };

// The folder's path, or "" when the desktop has no such folder.
QString GetSpecialFolder(int folder);
// The Desktop folder with a closing "/"; throws when it cannot be found.
QString DesktopFolder();
// True when the path's date and time can be read (folders too). Never throws.
bool FileExists(const QString &path);
// The text after the last separator; the whole text when there is none.
QString GetFileName(const QString &path, QChar separator = u'/');
// Deletes the file, retrying with ForceDeleteFile; never throws.
void KillFile(const QString &path);
// Deletes the file even when it is read-only; throws on failure.
void ForceDeleteFile(const QString &path);
// True when the path is a folder (after following links). Never throws.
bool IsFolder(const QString &path);
// Collapses doubled separators in one left-to-right pass. With "\" a leading
// run keeps exactly two (a network path); with "/" there is no such path and
// a leading run is collapsed like any other.
QString NormalizeSlashes(const QString &path, QChar separator = u'/');

// A path for the list as the file system reads it: a relative one joined to workingFolder, then
// "." parts and doubled "/" dropped. ".." is resolved through the real folders, as the kernel
// does, so "link/.." is the folder above the one the link leads to, never the link's own folder;
// the last part, a link or not, stays as named. Where the folders before a ".." cannot be
// resolved, the path keeps its ".." for the kernel: cleaning it as text could name another file.
QString ResolvedPath(const QString &path, const QString &workingFolder);

// Replaces each pair of separators by one, in one left-to-right pass.
QString CollapseDoubledSeparators(QStringView text, QChar separator = u'/');

// The platform's limit on a path's length.
constexpr int kMaxPathLength = 4096;

#endif
