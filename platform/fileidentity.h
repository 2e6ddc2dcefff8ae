// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_PLATFORM_FILEIDENTITY_H
#define PARCELWRIGHT_PLATFORM_FILEIDENTITY_H

#include <QHash>
#include <QHashFunctions>
#include <QString>

#include <optional>
#include <utility>

// What makes a folder the same folder whatever path leads to it.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

inline size_t qHash(const FileIdentity &identity, size_t seed = 0) noexcept
{
    return qHashMulti(seed, identity.device, identity.inode);
}

// The identity of what a path leads to (after following links).
// Throws SystemFailure when it cannot be examined.
FileIdentity IdentifyFile(const QString &path);

// What one look at a path saw: the file it leads to (after links) and its size. A listed file is
// looked at once, at its listing, and the look goes with it to the plan and the build.
struct FileLook
{
    FileIdentity file;
    qint64 size = 0;
    bool regular = false;
};
std::optional<FileLook> LookAt(const QString &path);
// True when both paths lead to one file.
bool SameFile(const QString &a, const QString &b);

// The archive path as the file system tells two names apart: the folders that exist resolved
// (so a linked folder that makes two paths one gives them one key), and what follows compared
// without regard to case where that folder's file system does so (FAT, exFAT, NTFS, SMB, or a
// folder with case folding on). Two paths with one key name one file.
// One object serves one plan: it asks once per folder.
class FileKeys
{
public:
    QString key(const QString &path);

private:
    QHash<QString, std::pair<QString, bool>> m_folders; // folder: its key, and whether case-blind
};
// True when names in folder are compared without regard to case.
bool FolderIgnoresCase(const QString &folder);

#endif
