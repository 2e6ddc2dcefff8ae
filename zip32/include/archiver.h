// SPDX-License-Identifier: MIT
// The zip library's C++ face: an archiver that holds a run's options, its stop token, the folders
// it wrote into and its password, and builds one archive per call.
#ifndef PARCELWRIGHT_ZIP32_ARCHIVER_H
#define PARCELWRIGHT_ZIP32_ARCHIVER_H

#include "platform/base/expected.h"
#include "zip32/zip32.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zip32 {

class Secret;

// Paths are the bytes the system calls take.
struct BuildRequest
{
    std::string archive;
    std::vector<std::string> files;
    std::string root = "/"; // entry names are paths below it
    // Set: replace only this file at the path, or take the name only where nothing stands.
    std::optional<ZipStanding> replaceOnly;
};

struct ArchiveOptions
{
    std::optional<int> level; // none: the library's default, 6; 0 stores; up to 12
    bool verify = false;      // read the new archive back before it is put in place
    bool junkPaths = false;   // store the file's own name only
    bool noReplace = false;   // never put it over a file that stands at its path
    // The token that stops the archiver's builds, when its owner keeps one (a window that is
    // closing); else the archiver keeps its own, for stop().
    const std::atomic<bool> *stopToken = nullptr;
};

// The file a build put at the archive's path, as it stood then.
struct BuiltArchive
{
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    // The CRC-32 of what the build read of its first file, which an encrypted entry's headers
    // do not give away.
    uint32_t crc = 0;
    std::string lines; // the "adding:" lines, as the zip tool prints them
};

struct BuildError
{
    int result = ZIP_ERR_INTERNAL; // a ZipResult other than ZIP_OK
    std::string message;           // the library's lines as they came, "zip error: ..." first
    // The errno of the system call that failed to create, write, publish or flush the archive;
    // 0 where none did. A caller tells a full disk or a lost server from a refusal by it.
    int systemError = 0;
};

class Archiver
{
public:
    explicit Archiver(ArchiveOptions options = {});
    ~Archiver();
    Archiver(const Archiver &) = delete;
    Archiver &operator=(const Archiver &) = delete;

    // Every later build encrypts each entry with AES-256 under password (non-empty), copied into
    // locked memory of the archiver's own. Without such memory every build fails, saying why.
    void setPassword(const char *password);
    bool encrypts() const { return m_encrypts; }

    // Safe to call on several threads at once.
    Expected<BuiltArchive, BuildError> build(const BuildRequest &request);

    // Asks this archiver's builds under way to stop (when it keeps its own token); they fail
    // with ZIP_ERR_ABORTED and leave nothing behind. Every later build stops too.
    void stop() { m_stopped.store(true, std::memory_order_relaxed); }
    bool stopped() const { return m_stopToken->load(std::memory_order_relaxed); }
    // For every build of the process, from a signal handler too.
    static void stopAll() noexcept;

    // The folders this archiver put archives into, in the order of their first archive.
    std::vector<std::string> foldersWritten() const;
    // Makes every archive put into folder by this process safe from a crash or power cut.
    static Expected<void, BuildError> flushFolder(const std::string &folder);

private:
    ArchiveOptions m_options;
    std::unique_ptr<Secret> m_secret;
    bool m_encrypts = false;
    std::string m_noSecretBecause;
    std::atomic<bool> m_stopped{false};
    const std::atomic<bool> *m_stopToken;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_folders;
};

// Why every build refuses to start while SOURCE_DATE_EPOCH is as it is (set, but to no plain
// number of seconds), naming the variable and its value; empty when builds honour it or it is
// unset. A front end asks once, before its run writes anything.
std::string sourceDateEpochProblem();

// The words for a build that ran out of memory outside the library.
std::string outOfMemoryLine(const std::string &path);

} // namespace zip32

#endif
