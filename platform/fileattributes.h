// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_PLATFORM_FILEATTRIBUTES_H
#define PARCELWRIGHT_PLATFORM_FILEATTRIBUTES_H

#include <QString>

#include <optional>

// Linux keeps no attribute word, so we compute one with the values the
// commands test for.
enum FileAttribute {
    ReadOnlyAttribute = 1,   // the owner may not write
    HiddenAttribute = 2,     // the name begins with "."
    SystemAttribute = 4,     // the mount point of a kernel pseudo file system
    DirectoryAttribute = 16, // a folder, after following links
    ArchiveAttribute = 32,   // a regular file, after following links
    AliasAttribute = 1024,   // the path itself is a symbolic link
};

// The attribute word of a path. A pseudo file system's mount point reads as
// hidden + system + directory (22, or 1046 through a link), whatever its name
// and permissions, so that the folder walk stays out of /proc, /sys and /dev.
// Throws SystemFailure when the path cannot be examined.
int GetAttributes(const QString &path);

// False when GetAttributes(path) cannot be exactly this word whatever the
// file system holds, so that a caller can skip asking it: a word with the
// hidden flag and without the directory flag needs a name beginning with ".".
bool MayHaveAttributes(const QString &path, int attributes);

// True when a kernel pseudo file system (proc, sysfs, devtmpfs, ...) is
// mounted on the folder. Never throws.
bool IsPseudoFileSystemMountPoint(const QString &folder);

// The word a test fixture makes GetAttributes report for a path (trailing "/" removed by
// AttributeKey), for the cases Linux cannot make on an ordinary disk. The program's own
// definition injects nothing; tests link pw_testsupport's (ScopedAttributes).
std::optional<int> InjectedAttributes(const QString &key);
QString AttributeKey(const QString &path);

#endif
