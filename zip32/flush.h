// SPDX-License-Identifier: MIT
// What a run owes the disk: the archives it put in place and has not flushed yet, kept by folder,
// so that the flush at the end waits for our own data and never for other programs' (a whole
// file system's flush can wait without bound on a machine that receives data).
#ifndef PARCELWRIGHT_ZIP32_FLUSH_H
#define PARCELWRIGHT_ZIP32_FLUSH_H

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace zip32 {

// Called as a new archive takes its name, with its descriptor still open: remembers it for the
// flush of its folder (or, without memory to remember it, flushes it at once).
void rememberPublished(int fd, int folderFd, const std::string &name, const struct stat &file);

// Flushes every remembered archive of the folder open at folderFd that still stands under its
// name (in parallel, so the file system commits them together), then the folder's own entries.
// 0, or the errno of the first failure.
int flushFolder(int folderFd);

// True when file is an archive this process put in place and has not flushed yet, unchanged.
bool unflushed(const struct stat &file);
// Called once such an archive has been replaced: its inode number may serve another file now.
void forgetReplaced(const struct stat &file);

// For tests: the archives remembered for the folder at folderFd and not flushed yet.
size_t pendingFlushes(int folderFd);

} // namespace zip32

#endif
