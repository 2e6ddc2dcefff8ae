// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_COMMON_GLOBALS_H
#define PARCELWRIGHT_COMMON_GLOBALS_H

#include <QString>

// The program-wide routines every command may call. None shows a message.

enum SpecialFolder { DesktopSpecialFolder = 0 };

// The folder's path, or "" when the desktop has no such folder.
QString GetSpecialFolder(int folder);
// The Desktop folder with a closing "/"; throws when it cannot be found.
QString DesktopFolder();
// True when the path's date and time can be read (folders too). Never throws.
bool FileExists(const QString &path);
// The text after the last separator; the whole text when there is none.
QString GetFileName(const QString &path, QChar separator = u'/');
// True when the path is a folder (after following links). Never throws.
bool IsFolder(const QString &path);
// Collapses doubled "/" in one left-to-right pass, a leading run like any other.
QString NormalizeSlashes(const QString &path);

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
