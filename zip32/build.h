// SPDX-License-Identifier: MIT
// One build as both faces of the library ask for it.
#ifndef PARCELWRIGHT_ZIP32_BUILD_H
#define PARCELWRIGHT_ZIP32_BUILD_H

#include "zip32/zip32.h"

#include <atomic>
#include <string>
#include <vector>

namespace zip32 {

class Build;

struct BuildSettings
{
    const char *archivePath = nullptr;
    std::vector<const char *> names;
    std::string root = "/";
    bool junkPaths = false;
    bool verify = false;
    bool noReplace = false;
    bool encrypt = false;
    unsigned char level = 0; // 0: the default; '0'..'9' or 1..9: that level
    // With encrypt: the password in the caller's locked memory, or, when null, asked of askFor.
    const char *password = nullptr;
    ZipPasswordCallback askFor = nullptr;
    const ZipStanding *replaceOnly = nullptr;
};

// The library's result; its words went to build's message callback.
int archive(Build &build, const BuildSettings &settings);

// Tells the failure recorded in build, as a build that ends with it does; its result.
int finishFailed(Build &build);

// ZpSyncFolder with its words to message; the errno of a failed flush to systemError, when given.
int flushFolderOf(ZipMessageCallback message, const char *folder, int *systemError = nullptr);

// What the last successful build on this thread put in place; all zero after a failed one.
ZipArchivedFile archivedOnThisThread();

// The stop token of the builds on this thread, besides the process-wide one.
void setThreadStopToken(const std::atomic<bool> *token);

} // namespace zip32

#endif
