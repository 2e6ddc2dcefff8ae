// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_OUTPUT_H
#define PARCELWRIGHT_BATCH_OUTPUT_H

#include "batch/report.h"
#include "platform/base/expected.h"
#include "platform/fileidentity.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// Creates the folders of relative (a/deep) below output that are missing, with the mode the
// umask leaves. Else which folder could not be made, and why.
Expected<void, QString> MakeFoldersBelow(const QString &output, const QString &relative);

// Puts the archive and every folder from its own up to output on disk, so that a source removed
// after it can never be gone while its archive is not. Else what failed.
Expected<void, QString> SyncArchive(const QString &archive, const QString &output);

// --move removed, in an earlier run, the last file of an archive's name (x.doc of x.txt and
// x.doc, both x.ZIP), so a rerun finds that file's archive where the other one's would go: the
// removed file the archive holds, which only that archive keeps; nullopt for anything else.
std::optional<QString> MovedNamesake(const QString &source, const QString &archive);

// --update: the archive is up to date when it exists, is newer than the source and holds exactly
// one entry, the source's as it would be stored, of the source's size, encrypted with AES-256
// when encrypted says so (with password, when one is given) and not encrypted otherwise; else
// why the row is built again.
Expected<void, QString> CheckUpToDate(const QString &source, const QString &archive,
                                      bool encrypted = false, const char *password = nullptr);

// The folder below base, on the way to path, that is a symbolic link, if one is. --move removes
// nothing reached through a link to a folder: rm -r does not follow one either.
std::optional<QString> LinkOnTheWay(const QString &base, const QString &path);

// --move: the file at archive may be replaced by row's build when nothing stands there, or an
// archive of one entry named one of entriesOfTheRun (this source's, or one a later row of the
// run builds again from a file that is still there): the entry it holds, empty for nothing.
// Else why not, for the user.
Expected<QString, QString> CheckReplaceable(const QString &archive,
                                            const QStringList &entriesOfTheRun);

// The entry name the build gives a source.
QString EntryNameOf(const QString &source);

// Puts on disk what the run wrote into each folder (the archives not flushed yet and the
// folder's entries) and, for a folder below output, the entries of the folders on the way to
// it, which --keep-tree may have made: each folder once, and nothing of other programs'.
// Returns the folders that could not be flushed, with the line that says why.
QHash<QString, QString> SyncArchiveFolders(const QStringList &folders, const QString &output);

// Archives stand in their folder once renamed there, but a crash or power cut could still take
// them until the file system has them on disk: each folder written rows' archives went to is
// flushed once, at the end rather than once per archive. A folder that cannot be flushed fails
// its rows, so that --retry builds them again, except rows whose source --move removed: their
// archive was flushed on its own before the source went. Returns what failed, a line each.
QStringList SyncWrittenFolders(QList<ReportRecord> &records, const QString &output);

#endif
