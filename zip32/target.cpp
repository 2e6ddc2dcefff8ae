// SPDX-License-Identifier: MIT
#include "zip32/target.h"

#include "zip32/flush.h"
#include "zip32/messages.h"
#include "zip32/source.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace zip32 {

namespace {

// Enough to take a central directory or a header rewrite in one write, small enough not to matter.
constexpr size_t kBufferBytes = 256 * 1024;
constexpr int kNameAttempts = 100;

// ".pw" and eight letters or digits: short, so that an archive name of 255 bytes still leaves
// room for it, and hidden, so that a file manager does not show it for the moment it exists.
std::string temporaryName()
{
    static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[8];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t mix = uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 20) ^
                       (uint64_t(::getpid()) << 40) ^ uint64_t(reinterpret_cast<uintptr_t>(&now));
        for (unsigned char &byte : random) {
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            byte = static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string name = ".pw";
    for (const unsigned char byte : random)
        name += kDigits[byte % (sizeof kDigits - 1)];
    return name;
}

bool writeAll(int fd, const uint8_t *data, size_t length, uint64_t at)
{
    while (length > 0) {
        const ssize_t written = pwrite(fd, data, length, off_t(at));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        length -= size_t(written);
        at += uint64_t(written);
    }
    return true;
}

} // namespace

// A folder we may not read is looked at and renamed into without it.
int openFolderForLock(const std::string &folder)
{
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void lockFolderAt(int fd)
{
    while (fd >= 0 && ::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void unlockFolderAt(int fd)
{
    if (fd >= 0)
        ::flock(fd, LOCK_UN);
}

int lockFolder(const std::string &folder)
{
    const int fd = openFolderForLock(folder);
    lockFolderAt(fd);
    return fd;
}

void unlockFolder(int handle)
{
    if (handle >= 0)
        ::close(handle);
}

__attribute__((weak)) bool unnamedTemporaryFiles()
{
    return true;
}

ArchiveTarget::ArchiveTarget(Build &build, std::string archivePath)
    : m_build(build), m_archivePath(std::move(archivePath))
{
    zip_error_init(&m_error);
    const size_t slash = m_archivePath.rfind('/');
    if (slash == std::string::npos) {
        m_folder = ".";
        m_name = m_archivePath;
    } else {
        m_folder = slash == 0 ? "/" : m_archivePath.substr(0, slash);
        m_name = m_archivePath.substr(slash + 1);
    }
}

ArchiveTarget::~ArchiveTarget()
{
    discard();
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    zip_error_fini(&m_error);
}

zip_source_t *ArchiveTarget::makeSource(zip_error_t *error)
{
    return zip_source_function_create(&ArchiveTarget::callback, this, error);
}

// Removes exactly what is ours: the one name we created, and the descriptor.
void ArchiveTarget::discard()
{
    if (!m_temporaryName.empty() && m_folderFd >= 0)
        ::unlinkat(m_folderFd, m_temporaryName.c_str(), 0);
    m_temporaryName.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_finished = false;
    m_buffer.clear();
}

zip_int64_t ArchiveTarget::fail(int zipError, int systemError)
{
    zip_error_set(&m_error, zipError, systemError);
    return -1;
}

bool ArchiveTarget::openFolder()
{
    if (m_folderFd >= 0)
        return true;
    if (m_name.empty() || m_name == "." || m_name == "..") {
        fail(ZIP_ER_TMPOPEN, EISDIR);
        return false;
    }
    m_folderFd = ::open(m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0) {
        fail(ZIP_ER_TMPOPEN, errno);
        return false;
    }
    return true;
}

bool ArchiveTarget::createNamed()
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = temporaryName();
        const int fd =
            ::openat(m_folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_temporaryName = name;
            return true;
        }
        if (errno != EEXIST) {
            fail(ZIP_ER_TMPOPEN, errno);
            return false;
        }
    }
    fail(ZIP_ER_TMPOPEN, EEXIST);
    return false;
}

zip_int64_t ArchiveTarget::beginWrite()
{
    discard();
    if (!openFolder())
        return -1;
    if (unnamedTemporaryFiles()) {
        // The mode is 0666 less the umask, as for any new file.
        m_fd = ::openat(m_folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (m_fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return fail(ZIP_ER_TMPOPEN, errno);
    }
    if (m_fd < 0 && !createNamed())
        return -1;
    m_bufferAt = 0;
    m_position = 0;
    m_size = 0;
    return 0;
}

bool ArchiveTarget::flush()
{
    if (m_buffer.empty())
        return true;
    if (!writeAll(m_fd, m_buffer.data(), m_buffer.size(), m_bufferAt)) {
        fail(ZIP_ER_WRITE, errno);
        return false;
    }
    m_buffer.clear();
    return true;
}

// libzip writes headers and data in small pieces and seeks back once per entry to finish its
// header: the pieces gather here and reach the file in large writes.
zip_int64_t ArchiveTarget::write(const void *data, zip_uint64_t length)
{
    if (m_fd < 0)
        return fail(ZIP_ER_INTERNAL);
    if (m_position != m_bufferAt + m_buffer.size() || m_buffer.size() + length > kBufferBytes) {
        if (!flush())
            return -1;
        m_bufferAt = m_position;
    }
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (length >= kBufferBytes) {
        if (!writeAll(m_fd, bytes, size_t(length), m_position))
            return fail(ZIP_ER_WRITE, errno);
        m_bufferAt = m_position + length;
    } else {
        m_buffer.insert(m_buffer.end(), bytes, bytes + length);
    }
    m_position += length;
    if (m_position > m_size)
        m_size = m_position;
    return zip_int64_t(length);
}

zip_int64_t ArchiveTarget::seekWrite(void *data, zip_uint64_t length)
{
    const zip_int64_t at =
        zip_source_seek_compute_offset(m_position, m_size, data, length, &m_error);
    if (at < 0)
        return -1;
    m_position = uint64_t(at);
    return 0;
}

zip_int64_t ArchiveTarget::dispatch(void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    switch (command) {
    case ZIP_SOURCE_STAT:
        // "No archive here": libzip starts a new one without opening what is at the path.
        return fail(ZIP_ER_READ, ENOENT);
    case ZIP_SOURCE_BEGIN_WRITE:
        return beginWrite();
    case ZIP_SOURCE_WRITE:
        return write(data, length);
    case ZIP_SOURCE_SEEK_WRITE:
        return seekWrite(data, length);
    case ZIP_SOURCE_TELL_WRITE:
        return zip_int64_t(m_position);
    case ZIP_SOURCE_COMMIT_WRITE:
        if (!flush())
            return -1;
        m_finished = true;
        return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
        discard();
        return 0;
    case ZIP_SOURCE_REMOVE:
        // libzip removes an archive left without entries; ours always has one, and what stands
        // at the path is never libzip's to remove.
        return 0;
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&m_error, data, length);
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
        // Reading: there is never an archive to read.
        return fail(ZIP_ER_OPNOTSUPP);
    }
}

zip_int64_t ArchiveTarget::callback(void *state, void *data, zip_uint64_t length,
                                    zip_source_cmd_t command)
{
    auto *self = static_cast<ArchiveTarget *>(state);
    return guardedSourceCall([&] { return self->dispatch(data, length, command); },
                             [&](int error) { return self->fail(error); });
}

zip_t *ArchiveTarget::openWritten() const
{
    if (!m_finished || m_fd < 0)
        return nullptr;
    const int copy = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return nullptr;
    FILE *file = ::fdopen(copy, "rb");
    if (!file) {
        ::close(copy);
        return nullptr;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_filep_create(file, 0, -1, &error);
    if (!source) {
        std::fclose(file);
        zip_error_fini(&error);
        return nullptr;
    }
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive)
        zip_source_free(source);
    zip_error_fini(&error);
    return archive;
}

// An unnamed file gets a name by a hard link, which cannot replace one: a hidden name of our own
// first, then the rename over the archive.
bool ArchiveTarget::linkTo(const std::string &name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    int linked = ::linkat(AT_FDCWD, self.c_str(), m_folderFd, name.c_str(), AT_SYMLINK_FOLLOW);
    // Without /proc, or where it will not serve, the file itself (allowed for root, and for
    // anyone from Linux 6.10 on).
    if (linked != 0 && errno != EEXIST) {
        const int first = errno;
        linked = ::linkat(m_fd, "", m_folderFd, name.c_str(), AT_EMPTY_PATH);
        if (linked != 0 && errno != EEXIST)
            errno = first;
    }
    return linked == 0;
}

bool ArchiveTarget::linkUnnamed()
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = temporaryName();
        if (linkTo(name)) {
            m_temporaryName = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

// A link never replaces a name, so no file can be lost between a look at the folder and the
// archive taking its place.
bool ArchiveTarget::publishBesideNothing(int takenResult)
{
    const bool linked = m_temporaryName.empty() ? linkTo(m_name)
                                                : ::linkat(m_folderFd, m_temporaryName.c_str(),
                                                           m_folderFd, m_name.c_str(), 0) == 0;
    if (!linked) {
        struct stat standing;
        if (errno == EEXIST && takenResult == ZIP_ERR_CONFLICT &&
            ::fstatat(m_folderFd, m_name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0)
            return failTaken(standing);
        if (errno != EEXIST)
            return failSystem(ZIP_ERR_CREATE, ZIP_ER_TMPOPEN);
        m_build.fail(takenResult, m_archivePath);
        discard();
        return false;
    }
    notePublished();
    rememberPublished(m_fd, m_folderFd, m_name, m_published);
    // The hidden name goes; the file keeps the archive's.
    discard();
    return true;
}

namespace {

bool sameStanding(const struct stat &file, const ZipStanding &only)
{
    return uint64_t(file.st_dev) == only.device && uint64_t(file.st_ino) == only.inode &&
           uint64_t(file.st_size) == only.size &&
           int64_t(file.st_ctim.tv_sec) == only.changedSeconds &&
           int64_t(file.st_ctim.tv_nsec) == only.changedNanoseconds;
}

std::string describeStanding(const struct stat &file)
{
    if (!S_ISREG(file.st_mode))
        return "it stays as it is (not a regular file)";
    char when[64] = "at an unknown time";
    struct tm local;
    if (localtime_r(&file.st_mtim.tv_sec, &local))
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    return "it stays as it is (" + std::to_string(file.st_size) + " bytes, written " + when + ")";
}

// Held around the look at an archive's path and the rename over it, so that no other build of
// ours on this host puts its archive there in between.
class FolderLock
{
public:
    explicit FolderLock(const std::string &folder) : m_fd(lockFolder(folder)) {}
    ~FolderLock() { unlockFolder(m_fd); }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    int m_fd;
};

} // namespace

// What stands under the name now, where it is this file: a shared folder's client can number a
// file by the name it is reached by (sshfs gives a new link a number of its own), and what is
// checked later goes by the name.
void ArchiveTarget::notePublished()
{
    struct stat own;
    struct stat named;
    ::fstat(m_fd, &own);
    m_published = own;
    if (::fstatat(m_folderFd, m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode))
        return;
    const bool sameNumber = named.st_dev == own.st_dev && named.st_ino == own.st_ino;
    const bool sameLook =
        named.st_size == own.st_size && named.st_mtim.tv_sec == own.st_mtim.tv_sec;
    if (sameNumber || sameLook)
        m_published = named;
}

// Fails the build with what the system said, errno as it stands, and leaves nothing behind.
bool ArchiveTarget::failSystem(int result, int libzipError)
{
    const int error = errno;
    m_build.fail(result, m_archivePath, systemFailureText(libzipError, error), error);
    discard();
    return false;
}

bool ArchiveTarget::failTaken(const struct stat &standing)
{
    m_build.fail(ZIP_ERR_CONFLICT, m_archivePath, describeStanding(standing));
    discard();
    return false;
}

// The look that decided the replacement and the rename are one step: whatever another writer
// put there since is never replaced.
bool ArchiveTarget::replaceOnly(const ZipStanding &only)
{
    struct stat previous;
    const bool seen = ::fstatat(m_folderFd, m_name.c_str(), &previous, AT_SYMLINK_NOFOLLOW) == 0;
    if (!seen)
        return publishBesideNothing(ZIP_ERR_CONFLICT);
    if (!sameStanding(previous, only))
        return failTaken(previous);
    const bool replacingOwn = S_ISREG(previous.st_mode) && unflushed(previous);
    if (S_ISREG(previous.st_mode))
        ::fchmod(m_fd, previous.st_mode & 0777);
    if (!replacingOwn && ::fsync(m_fd) != 0)
        return failSystem(ZIP_ERR_WRITE, ZIP_ER_WRITE);
    if (m_temporaryName.empty() && !linkUnnamed())
        return failSystem(ZIP_ERR_CREATE, ZIP_ER_TMPOPEN);
    {
        const FolderLock lock(m_folder);
        struct stat now;
        if (::fstatat(m_folderFd, m_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since: the name is free, and a link takes it only while it is.
            if (::linkat(m_folderFd, m_temporaryName.c_str(), m_folderFd, m_name.c_str(), 0) != 0) {
                if (errno == EEXIST &&
                    ::fstatat(m_folderFd, m_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0)
                    return failTaken(now);
                return failSystem(ZIP_ERR_CREATE, ZIP_ER_TMPOPEN);
            }
            notePublished();
            rememberPublished(m_fd, m_folderFd, m_name, m_published);
            discard();
            return true;
        }
        if (!sameStanding(now, only))
            return failTaken(now);
        if (::renameat(m_folderFd, m_temporaryName.c_str(), m_folderFd, m_name.c_str()) != 0)
            return failSystem(ZIP_ERR_CREATE, ZIP_ER_RENAME);
        m_temporaryName.clear();
        notePublished();
    }
    if (replacingOwn) {
        forgetReplaced(previous);
        rememberPublished(m_fd, m_folderFd, m_name, m_published);
    }
    discard();
    return true;
}

bool ArchiveTarget::publish(bool replace, const ZipStanding *only)
{
    if (!m_finished || m_fd < 0) {
        m_build.fail(ZIP_ERR_INTERNAL, m_archivePath, "the archive was not finished");
        return false;
    }
    if (!replace)
        return publishBesideNothing();
    if (only)
        return only->exists ? replaceOnly(*only) : publishBesideNothing(ZIP_ERR_CONFLICT);
    struct stat previous;
    const bool seen = ::fstatat(m_folderFd, m_name.c_str(), &previous, AT_SYMLINK_NOFOLLOW) == 0;
    bool replacing = seen;
    // Nothing stands at the path: the unnamed file takes the name in one step, as a link never
    // replaces anything. Should something take the name meanwhile, it is replaced as any other.
    if (!replacing && m_temporaryName.empty()) {
        if (linkTo(m_name)) {
            notePublished();
            rememberPublished(m_fd, m_folderFd, m_name, m_published);
            discard();
            return true;
        }
        if (errno != EEXIST)
            return failSystem(ZIP_ERR_CREATE, ZIP_ER_TMPOPEN);
        replacing = true;
    }
    // An archive of this run that a later one replaces, as x.txt's x.ZIP by x.doc's, is not on
    // disk yet itself: the rename risks nothing a crash would not take anyway, and the new one
    // goes with the folder's flush.
    const bool replacingOwn = seen && S_ISREG(previous.st_mode) && unflushed(previous);
    if (replacing) {
        // A replaced archive keeps its permissions, and the new one must be on disk before the
        // rename, or a crash could leave neither.
        struct stat target;
        if (::fstatat(m_folderFd, m_name.c_str(), &target, 0) == 0 && S_ISREG(target.st_mode))
            ::fchmod(m_fd, target.st_mode & 0777);
    }
    if (replacing && !replacingOwn) {
        if (::fsync(m_fd) != 0)
            return failSystem(ZIP_ERR_WRITE, ZIP_ER_WRITE);
    }
    if (m_temporaryName.empty() && !linkUnnamed())
        return failSystem(ZIP_ERR_CREATE, ZIP_ER_TMPOPEN);
    if (::renameat(m_folderFd, m_temporaryName.c_str(), m_folderFd, m_name.c_str()) != 0)
        return failSystem(ZIP_ERR_CREATE, ZIP_ER_RENAME);
    m_temporaryName.clear();
    notePublished();
    if (replacingOwn)
        forgetReplaced(previous);
    // A replacing archive went to disk before the rename; a new one goes with its folder's flush.
    if (!replacing || replacingOwn)
        rememberPublished(m_fd, m_folderFd, m_name, m_published);
    discard();
    return true;
}

} // namespace zip32
