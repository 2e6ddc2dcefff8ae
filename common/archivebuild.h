// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_ARCHIVEBUILD_H
#define PARCELWRIGHT_ARCHIVEBUILD_H

#include "zip32.h"

#include <QString>
#include <QStringList>

#include <optional>

// One archive as both programs ask the zip library for it. Everything that decides what the
// archive holds is here, so that the window's run and the batch cannot drift apart: the same
// request gives the same archive, byte for byte.
struct ArchiveRequest
{
    QString archive;
    QStringList files;                           // at most ZIP_NAME_SLOTS
    std::optional<int> level;                    // none: the library's default, 6
    QString rootDirectory = QStringLiteral("/"); // entry names are paths below it
    bool ignorePath = false;                     // store the file's own name only
    bool recurseFolders = false;
    bool updatingZip = false;
    bool verify = false;    // read the new archive back before it is put in place
    bool noReplace = false; // never put it over a file that stands at its path
    // Set: replace only this file at the path, or take the name only where nothing stands.
    std::optional<ZipStanding> replaceOnly;
    // Set: every entry AES-256 encrypted with it. The caller keeps it in locked memory; the
    // library copies it into its own for the build.
    const char *password = nullptr;
};

// Builds it on this thread with message as the library's message callback: the library's result
// (ZIP_OK once the archive stands), and with archived set, the file it put in place.
int BuildArchive(const ArchiveRequest &request, ZipMessageCallback message,
                 ZipArchivedFile *archived = nullptr);

#endif
