// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_COMMON_ARCHIVENAMES_H
#define PARCELWRIGHT_COMMON_ARCHIVENAMES_H

#include <QChar>
#include <QString>

// The archive name of a listed file, from the file's own name: cut after its
// last "." with "ZIP" appended (report.doc gives report.ZIP); a name without
// a "." after its first character keeps its whole name and gets ".ZIP"
// (README gives README.ZIP, .bashrc gives .bashrc.ZIP). The window's run and
// the batch both name archives by it.
QString ArchiveNamePart(const QString &path, QChar separator = u'/');
// The archive path: the output folder, the separator, and the name part's
// file name; doubled separators collapsed.
QString ArchivePath(const QString &outputFolder, const QString &namePart, QChar separator = u'/');

#endif
