// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_PLATFORM_FILEPROBE_H
#define PARCELWRIGHT_PLATFORM_FILEPROBE_H

#include "platform/fileidentity.h"

#include <QByteArray>
#include <QString>

// True for a regular file (after following links) that can be opened
// without reading, writing or waiting: folders, FIFOs, sockets, devices and
// missing paths are not. Never throws.
bool ProbeExistingFile(const QByteArray &nativePath) noexcept;
// The same for a name inside an open folder.
bool ProbeExistingFileAt(int folderFd, const char *name) noexcept;

// True for a FIFO, socket or device (after following links): things the
// program never opens to read, since reading them may wait for ever or
// never end. Never throws.
bool IsSpecialFile(const QString &path);

// True when path lies on a file system that other machines may change too (NFS, SMB, FUSE mounts
// such as sshfs, 9p, Ceph, AFS, ...): there, locks and leases taken here need not reach the other
// writers, and what is looked at can lag behind what they did. False where it cannot be told.
bool IsSharedFileSystem(const QByteArray &nativePath) noexcept;
// The same for the file open at fd.
bool IsSharedFileSystemAt(int fd) noexcept;

#endif
