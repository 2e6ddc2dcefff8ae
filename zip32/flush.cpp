// SPDX-License-Identifier: MIT
#include "zip32/flush.h"

#include "zip32/source.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace zip32 {

namespace {

struct Pending
{
    std::string name;
    dev_t device;
    ino_t inode;
    // A flush that failed once stays failed: the kernel reports a lost write to one descriptor
    // only, so a second fdatasync would claim data the disk may not hold.
    int error = 0;
};

using FolderKey = std::pair<dev_t, ino_t>;

std::mutex g_lock;
std::map<FolderKey, std::vector<Pending>> g_pending;
// The same archives by the file they are, whatever their folder, with what tells them from a
// later file that got the inode number of one removed since: its size and times.
struct Stamp
{
    off_t size;
    struct timespec modified;
    struct timespec changed;
};

std::map<std::pair<dev_t, ino_t>, Stamp> g_unflushed;
// The errno of an archive flushed on its own, without a folder to report it with; every later
// folder flush reports it, as the archive's folder is not known any more.
std::atomic<int> g_lostFlush{0};

// Flushes waiting at once are committed together by the file system: one at a time, 5,000
// small archives took two seconds here; 32 at once, a tenth of one.
constexpr size_t kFlushThreads = 32;
constexpr size_t kFlushesPerThread = 16;
constexpr size_t kHelperStack = 256 * 1024;

// What became of one remembered archive.
enum class Fate { Flushed, Gone, Unopenable, Failed };

struct Outcome
{
    Fate fate = Fate::Flushed;
    int error = 0;
};

int openOwn(int folderFd, const Pending &pending)
{
    // Never follows a link nor blocks on a FIFO that took the name since.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(folderFd, pending.name.c_str(), O_RDONLY | kFlags);
    // A umask can leave the archive writable and not readable.
    if (fd < 0 && errno == EACCES)
        fd = ::openat(folderFd, pending.name.c_str(), O_WRONLY | kFlags);
    return fd;
}

Outcome flushOne(int folderFd, const Pending &pending)
{
    const int fd = openOwn(folderFd, pending);
    if (fd < 0) {
        switch (errno) {
        case ENOENT:
        case ELOOP:
        case ENXIO:
        case EISDIR:
        case ENOTDIR:
            // Another file has the name now, or none does: ours was replaced or removed.
            return {Fate::Gone, 0};
        default:
            return {Fate::Unopenable, errno};
        }
    }
    Outcome outcome;
    struct stat now;
    if (::fstat(fd, &now) != 0) {
        outcome = {Fate::Unopenable, errno};
    } else if (now.st_dev != pending.device || now.st_ino != pending.inode ||
               !S_ISREG(now.st_mode)) {
        // The inode number of ours, removed, may serve a FIFO made since.
        outcome = {Fate::Gone, 0};
    } else if (pending.error != 0) {
        outcome = {Fate::Failed, pending.error};
    } else if (::fdatasync(fd) != 0) {
        outcome = {Fate::Failed, errno};
    }
    ::close(fd);
    return outcome;
}

struct FlushWork
{
    int folderFd;
    const std::vector<Pending> *pending;
    std::vector<Outcome> *outcomes;
    std::atomic<size_t> nextWriteOut{0};
    std::atomic<size_t> next{0};
};

// Starts writing one archive's data out, waiting for nothing.
void startWriteOut(int folderFd, const Pending &pending)
{
    if (pending.error != 0)
        return;
    const int fd = openOwn(folderFd, pending);
    if (fd < 0)
        return;
    struct stat now;
    if (::fstat(fd, &now) == 0 && now.st_dev == pending.device && now.st_ino == pending.inode &&
        S_ISREG(now.st_mode))
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
}

// Every archive's write-out is started first, so the disk has them all in hand when the flushes
// wait: they then wait together, about half as long as flushes that each start their own.
void *flushSome(void *argument)
{
    auto *work = static_cast<FlushWork *>(argument);
    const std::vector<Pending> &pending = *work->pending;
    for (size_t i = work->nextWriteOut++; i < pending.size(); i = work->nextWriteOut++)
        startWriteOut(work->folderFd, pending[i]);
    for (size_t i = work->next++; i < pending.size(); i = work->next++)
        (*work->outcomes)[i] = flushOne(work->folderFd, pending[i]);
    return nullptr;
}

void flushAll(int folderFd, const std::vector<Pending> &pending, std::vector<Outcome> &outcomes)
{
    FlushWork work;
    work.folderFd = folderFd;
    work.pending = &pending;
    work.outcomes = &outcomes;
    // Helpers with small stacks: they only wait on the disk, and a run short of address space
    // (ulimit -v) must not lose a build to them.
    pthread_attr_t attributes;
    const bool small = ::pthread_attr_init(&attributes) == 0;
    if (small)
        ::pthread_attr_setstacksize(&attributes, kHelperStack);
    pthread_t helpers[kFlushThreads];
    size_t started = 0;
    const size_t wanted = std::min(kFlushThreads, pending.size() / kFlushesPerThread);
    bool useSmall = small;
    while (started < wanted) {
        const int failed =
            ::pthread_create(&helpers[started], useSmall ? &attributes : nullptr, flushSome, &work);
        // The stack also holds the threads' static storage, which a program can make larger.
        if (failed == EINVAL && useSmall) {
            useSmall = false;
            continue;
        }
        if (failed != 0)
            break;
        ++started;
    }
    if (small)
        ::pthread_attr_destroy(&attributes);
    // Without helpers, or with fewer than wanted, this thread does the rest.
    flushSome(&work);
    for (size_t i = 0; i < started; ++i)
        ::pthread_join(helpers[i], nullptr);
}

} // namespace

void rememberPublished(int fd, int folderFd, const std::string &name, const struct stat &file)
{
    // No write-out is started here: each start costs the build a request to the disk of its
    // own (on a virtual disk, dearly); the flush starts them all at once instead.
    struct stat folder;
    if (::fstat(folderFd, &folder) == 0) {
        const std::lock_guard<std::mutex> lock(g_lock);
        try {
            const auto known = g_unflushed.insert_or_assign(
                {file.st_dev, file.st_ino}, Stamp{file.st_size, file.st_mtim, file.st_ctim});
            try {
                g_pending[{folder.st_dev, folder.st_ino}].push_back(
                    Pending{name, file.st_dev, file.st_ino});
                return;
            } catch (const std::bad_alloc &) {
                // Flushed at once below: never taken for one still to flush.
                g_unflushed.erase(known.first);
            }
        } catch (const std::bad_alloc &) {
        }
    }
    // Not remembered: flushed now, at the cost of a wait.
    if (::fdatasync(fd) != 0) {
        int none = 0;
        g_lostFlush.compare_exchange_strong(none, errno);
    }
}

int flushFolder(int folderFd)
{
    struct stat folder;
    if (::fstat(folderFd, &folder) != 0)
        return errno;
    std::vector<Pending> pending;
    {
        const std::lock_guard<std::mutex> lock(g_lock);
        const auto found = g_pending.find({folder.st_dev, folder.st_ino});
        if (found != g_pending.end()) {
            pending.swap(found->second);
            g_pending.erase(found);
        }
        for (const Pending &archive : pending)
            g_unflushed.erase({archive.device, archive.inode});
    }
    std::vector<Outcome> outcomes;
    try {
        outcomes.resize(pending.size());
    } catch (const std::bad_alloc &) {
        // Without room to track them one by one, the whole file system is flushed, as it was.
        pending.clear();
        return ::syncfs(folderFd) != 0 ? errno : ::fsync(folderFd) != 0 ? errno : 0;
    }
    flushAll(folderFd, pending, outcomes);

    int error = 0;
    bool wholeFileSystem = false;
    std::vector<Pending> failed;
    for (size_t i = 0; i < pending.size(); ++i) {
        const Outcome &outcome = outcomes[i];
        if (outcome.fate == Fate::Unopenable)
            wholeFileSystem = true;
        if (outcome.fate != Fate::Failed)
            continue;
        if (error == 0)
            error = outcome.error;
        pending[i].error = outcome.error;
        try {
            failed.push_back(std::move(pending[i]));
        } catch (const std::bad_alloc &) {
            g_lostFlush.store(outcome.error);
        }
    }
    // An archive of ours that cannot be opened now (no descriptor left, an odd mode) is still
    // flushed, the costly way.
    if (wholeFileSystem && ::syncfs(folderFd) != 0 && error == 0)
        error = errno;
    // The names: new archives' links and replacing renames. Some file systems cannot flush a
    // folder at all (EINVAL); their entries go with the data.
    if (::fsync(folderFd) != 0 && errno != EINVAL && error == 0)
        error = errno;
    if (!failed.empty()) {
        try {
            const std::lock_guard<std::mutex> lock(g_lock);
            auto &again = g_pending[{folder.st_dev, folder.st_ino}];
            again.insert(again.end(), std::make_move_iterator(failed.begin()),
                         std::make_move_iterator(failed.end()));
        } catch (const std::bad_alloc &) {
            g_lostFlush.store(error);
        }
    }
    const int lost = g_lostFlush.load();
    return error != 0 ? error : lost;
}

bool unflushed(const struct stat &file)
{
    const std::lock_guard<std::mutex> lock(g_lock);
    const auto found = g_unflushed.find({file.st_dev, file.st_ino});
    return found != g_unflushed.end() && found->second.size == file.st_size &&
           sameTime(found->second.modified, file.st_mtim) &&
           sameTime(found->second.changed, file.st_ctim);
}

void forgetReplaced(const struct stat &file)
{
    const std::lock_guard<std::mutex> lock(g_lock);
    g_unflushed.erase({file.st_dev, file.st_ino});
}

size_t pendingFlushes(int folderFd)
{
    struct stat folder;
    if (::fstat(folderFd, &folder) != 0)
        return 0;
    const std::lock_guard<std::mutex> lock(g_lock);
    const auto found = g_pending.find({folder.st_dev, folder.st_ino});
    return found == g_pending.end() ? 0 : found->second.size();
}

} // namespace zip32
