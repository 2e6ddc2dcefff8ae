// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_PLATFORM_DIRECTORYLISTING_H
#define PARCELWRIGHT_PLATFORM_DIRECTORYLISTING_H

#include "platform/fileprobe.h"

#include <QString>
#include <dirent.h>
#include <optional>

// One pass over a folder's entries with the POSIX calls. Qt's iterator skips
// an unreadable folder and undecodable names without a word; this one says
// why a listing failed, so the walk can tell "may not" from "broken".
class DirectoryListing
{
public:
    // Throws SystemFailure when the folder cannot be opened for listing.
    explicit DirectoryListing(const QString &folder);
    ~DirectoryListing();
    DirectoryListing(const DirectoryListing &) = delete;
    DirectoryListing &operator=(const DirectoryListing &) = delete;

    // Moves to the next entry, "." and ".." included, in the file system's
    // order; false at the end. Throws SystemFailure when reading fails.
    bool next();

    const char *nativeName() const;
    // The name as DecodePath gives it: bytes that are not UTF-8 kept as escape codes.
    QString name() const;

    // Whether the entry may be a folder once links are followed; entries the
    // listing already knows to be something else cost no call.
    bool mayBeFolder() const;
    // The folder the entry leads to, or nothing when it is no folder or a
    // link that leads nowhere. Throws SystemFailure for any other failure,
    // such as a folder that may be listed but not entered.
    std::optional<FileIdentity> folderIdentity() const;
    // ProbeExistingFile for the entry, without walking the folder's path again.
    bool isExistingFile() const;
    // The open folder, for looking at an entry by its name.
    int folderFd() const;

private:
    DIR *m_dir = nullptr;
    struct dirent *m_entry = nullptr;
};

#endif
