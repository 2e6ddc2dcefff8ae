// SPDX-License-Identifier: MIT
// The C entry points: one archive per ZpArchive call, written by libzip to a file of our own
// beside the archive (target.h) and renamed into place only when it is complete.
#include "zip32/zip32.h"

#include "zip32/build.h"
#include "zip32/chunks.h"
#include "zip32/flush.h"
#include "zip32/layout.h"
#include "zip32/messages.h"
#include "zip32/names.h"
#include "zip32/pack.h"
#include "zip32/secret.h"
#include "zip32/source.h"
#include "zip32/target.h"
#include "zip32/verify.h"

#include <zip.h>
#include <zlib.h>

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace zip32 {

namespace {

// Per thread, so that a companion program can build archives on several threads at once.
thread_local ZipCallbacks t_callbacks{};
thread_local ZipOptions t_options{};
// Plain storage, not a string: a thread-local with a destructor has it registered at the thread's
// first build, and glibc aborts the program when that registration finds no memory.
thread_local char t_root[PATH_MAX] = "/";
thread_local ZipArchivedFile t_archived{};
thread_local ZipStanding t_replaceOnly{};
thread_local bool t_hasReplaceOnly = false;

// Above 9, libdeflate's slow, smaller levels.
constexpr unsigned char kMaxLevel = 12;

struct Compression
{
    zip_int32_t method;
    zip_uint32_t level;
};

Compression compressionFor(unsigned char level)
{
    if (level >= '0' && level <= '9')
        level = static_cast<unsigned char>(level - '0');
    else if (level == 0 || level > kMaxLevel)
        level = 6;
    if (level == 0)
        return {ZIP_CM_STORE, 0};
    return {ZIP_CM_DEFLATE, level};
}

std::string describe(const zip_error_t *error)
{
    const int system = zip_error_code_system(error);
    if (system != 0 && zip_error_system_type(error) == ZIP_ET_SYS)
        return systemFailureText(zip_error_code_zip(error), system);
    std::string text = libzipErrorText(zip_error_code_zip(error));
    if (system != 0 && zip_error_system_type(error) == ZIP_ET_ZLIB)
        text += " (zlib " + std::to_string(system) + ")";
    return text;
}

// The errno libzip kept, where a system call failed.
int systemErrorOf(const zip_error_t *error)
{
    return zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
}

int resultForLibzip(const zip_error_t *error)
{
    // zlib's own words for a failed allocation, as libzip passes them on.
    if (zip_error_code_zip(error) == ZIP_ER_ZLIB && zip_error_code_system(error) == Z_MEM_ERROR)
        return ZIP_ERR_MEMORY;
    // A call that failed without saying why: some of libzip 1.7.3's allocations fail silently,
    // seen only when memory runs short.
    if (zip_error_code_zip(error) == ZIP_ER_OK)
        return ZIP_ERR_MEMORY;
    switch (zip_error_code_zip(error)) {
    case ZIP_ER_CANCELLED:
        return abortRequested() ? ZIP_ERR_ABORTED : ZIP_ERR_INTERNAL;
    case ZIP_ER_OPEN:
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_RENAME:
    case ZIP_ER_EXISTS:
    case ZIP_ER_NOENT:
    case ZIP_ER_RDONLY:
        return ZIP_ERR_CREATE;
    case ZIP_ER_WRITE:
    case ZIP_ER_CLOSE:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
    case ZIP_ER_REMOVE:
        return ZIP_ERR_WRITE;
    case ZIP_ER_MEMORY:
        return ZIP_ERR_MEMORY;
    default:
        return ZIP_ERR_INTERNAL;
    }
}

void failFromLibzip(Build &build, zip_error_t *error)
{
    const int result = resultForLibzip(error);
    if (result == ZIP_ERR_MEMORY)
        build.fail(result, build.currentFile());
    else
        build.fail(result, build.archivePath(), describe(error),
                   result == ZIP_ERR_CREATE || result == ZIP_ERR_WRITE ? systemErrorOf(error) : 0);
}

struct Discard
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, Discard>;

struct Listed
{
    std::unique_ptr<FileSource> file;
    std::string name;
    Compression compression{};
    bool packed = false;  // read whole and deflated by libdeflate
    bool chunked = false; // to be deflated in chunks on every core, memory allowing
    uint32_t crc = 0;     // of what the build read
};

// An entry as it went into the archive, for its progress line.
struct Added
{
    zip_int32_t method = ZIP_CM_STORE;
    uint64_t compressedSize = 0;
    bool known = false;
};

// libzip reports the start and the end of every build, which for a small file come a few
// microseconds apart; a window that yields on each would spend more time yielding than zipping.
// Nothing may unwind through libzip's frames.
void progressCallback(zip_t *, double progress, void *state)
{
    try {
        if (progress > 0.0 && progress < 1.0)
            static_cast<Build *>(state)->heartbeat();
    } catch (...) {
    }
}

int cancelCallback(zip_t *, void *state)
{
    return static_cast<Build *>(state)->shouldStop() ? 1 : 0;
}

std::string addingLine(const std::string &name, const Added &added, uint64_t size)
{
    std::string line = "  adding: " + name;
    if (!added.known) {
        line += '\n';
        return line;
    }
    if (added.method == ZIP_CM_STORE || size == 0) {
        line += " (stored 0%)\n";
    } else {
        const double saved = 100.0 * (1.0 - double(added.compressedSize) / double(size));
        line += " (deflated " + std::to_string(std::lround(saved)) + "%)\n";
    }
    return line;
}

// How each entry went in. Only what libzip deflated needs a look into the written archive.
std::vector<Added> entriesAsWritten(const ArchiveTarget &target, const std::vector<Listed> &listed)
{
    std::vector<Added> added(listed.size());
    ArchivePtr written;
    bool opened = false;
    for (size_t i = 0; i < listed.size(); ++i) {
        const Listed &entry = listed[i];
        Added &result = added[i];
        if (entry.packed || entry.file->chunked()) {
            result.known = entry.file->packedSizeKnown();
            result.method = entry.file->packedStored() ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
            result.compressedSize = entry.file->packedSize();
            continue;
        }
        if (entry.compression.method == ZIP_CM_STORE || entry.file->size() == 0) {
            result.known = true;
            result.method = ZIP_CM_STORE;
            result.compressedSize = entry.file->size();
            continue;
        }
        if (!opened) {
            written.reset(target.openWritten());
            opened = true;
        }
        zip_stat_t st;
        zip_stat_init(&st);
        constexpr zip_uint64_t kNeeded = ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
        if (written && zip_stat(written.get(), entry.name.c_str(), ZIP_FL_ENC_RAW, &st) == 0 &&
            (st.valid & kNeeded) == kNeeded) {
            result.known = true;
            result.method = st.comp_method;
            result.compressedSize = st.comp_size;
        }
    }
    return added;
}

// libzip 1.7.3 deflates a streamed file even when that makes it larger, and a file deflated in
// chunks is known not to shrink only at its end. Such a file is stored instead, in a second
// build; true when there is one to make.
bool storeWhatDidNotShrink(std::vector<Listed> &listed, const std::vector<Added> &added)
{
    bool again = false;
    for (size_t i = 0; i < listed.size(); ++i) {
        Listed &entry = listed[i];
        if (!entry.packed && entry.compression.method != ZIP_CM_STORE && added[i].known &&
            added[i].method != ZIP_CM_STORE && added[i].compressedSize >= entry.file->size()) {
            entry.compression = {ZIP_CM_STORE, 0};
            entry.chunked = false;
            again = true;
        }
    }
    return again;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Everything up to zip_open happens before anything is opened for writing.
bool collect(Build &build, const std::vector<const char *> &names, const std::string &root,
             bool ignorePath, std::vector<Listed> &listed)
{
    const std::string &archivePath = build.archivePath();
    struct stat archiveStatus;
    const bool archiveExists = ::stat(archivePath.c_str(), &archiveStatus) == 0;
    std::set<std::string> entryNames;
    for (size_t i = 0; i < names.size(); ++i) {
        const char *name = names[i];
        if (!name || !*name) {
            build.fail(ZIP_ERR_ARGUMENTS, archivePath, "name " + std::to_string(i) + " is empty");
            return false;
        }
        const std::string path = name;
        if (path == archivePath) {
            build.fail(ZIP_ERR_SOURCE_IS_ARCHIVE, path);
            return false;
        }
        std::unique_ptr<FileSource> file = FileSource::open(build, path);
        if (!file)
            return false;
        if (archiveExists && sameFile(file->status(), archiveStatus)) {
            build.fail(ZIP_ERR_SOURCE_IS_ARCHIVE, path, "the archive is " + archivePath);
            return false;
        }
        std::string entry = entryName(path, root, ignorePath);
        if (entry.empty()) {
            build.fail(ZIP_ERR_ARGUMENTS, path, "it has no name to store");
            return false;
        }
        if (!entryNames.insert(entry).second) {
            build.fail(ZIP_ERR_DUPLICATE_NAME, path, entry);
            return false;
        }
        listed.push_back({std::move(file), std::move(entry)});
    }
    return true;
}

// One set of buffers serves the whole build, sized for its largest packed file. Without the
// memory for them every file streams, which needs next to none. Larger files are deflated in
// chunks on every core, each in memory bounded by the chunks, whatever its size.
std::unique_ptr<PackBuffers> choosePacking(std::vector<Listed> &listed, Compression compression)
{
    uint64_t largest = 0;
    for (Listed &entry : listed) {
        entry.compression = compression;
        entry.chunked = compression.method == ZIP_CM_DEFLATE && chunkedDeflate() &&
                        entry.file->size() > packLimit() && !entry.file->readAtOpening();
        entry.packed = compression.method == ZIP_CM_DEFLATE && entry.file->size() > 0 &&
                       entry.file->size() <= packLimit();
        if (entry.packed)
            largest = std::max(largest, entry.file->size());
    }
    if (largest == 0)
        return nullptr;
    try {
        auto buffers = std::make_unique<PackBuffers>();
        if (buffers->reserve(size_t(largest), int(compression.level)))
            return buffers;
    } catch (const std::bad_alloc &) {
    }
    for (Listed &entry : listed)
        entry.packed = false;
    return nullptr;
}

void failEntry(Build &build, const Listed &entry, zip_error_t *error)
{
    if (resultForLibzip(error) == ZIP_ERR_MEMORY)
        build.fail(ZIP_ERR_MEMORY, entry.file->path());
    else
        build.fail(ZIP_ERR_INTERNAL, entry.file->path(), describe(error));
}

bool setExtraField(zip_t *archive, zip_uint64_t at, zip_uint16_t id,
                   const std::vector<uint8_t> &field, zip_flags_t where)
{
    return field.empty() ||
           zip_file_extra_field_set(archive, at, id, ZIP_EXTRA_FIELD_NEW, field.data(),
                                    zip_uint16_t(field.size()), where) == 0;
}

// Times in UTC to the second and to 100 ns, and the owner, beside what the DOS header holds.
bool setExtraFields(zip_t *archive, zip_uint64_t at, const FileSource &file)
{
    const EntryTimes &times = file.times();
    const zip_flags_t both = ZIP_FL_LOCAL | ZIP_FL_CENTRAL;
    return setExtraField(archive, at, kExtendedTimestampId, extendedTimestamp(times, true),
                         ZIP_FL_LOCAL) &&
           setExtraField(archive, at, kExtendedTimestampId, extendedTimestamp(times, false),
                         ZIP_FL_CENTRAL) &&
           setExtraField(archive, at, kNtfsTimesId, ntfsTimes(times), both) &&
           setExtraField(archive, at, kUnixOwnerId,
                         unixOwner(file.status().st_uid, file.status().st_gid), both);
}

// The Unix mode in the high half, as zip keeps it; the DOS read-only bit for a file its owner
// may not write, which Windows tools read.
zip_uint32_t externalAttributes(mode_t mode)
{
    const zip_uint32_t readOnly = (mode & S_IWUSR) == 0 ? 0x01 : 0;
    return (zip_uint32_t(mode) << 16) | readOnly;
}

bool addEntry(Build &build, zip_t *archive, Listed &entry, PackBuffers *buffers,
              const char *password)
{
    // An empty file is stored, as every zipper stores it: deflate would only add two bytes.
    const Compression compression =
        entry.file->size() == 0 ? Compression{ZIP_CM_STORE, 0} : entry.compression;
    build.setCurrentFile(entry.file->path());
    zip_source_t *source = entry.file->makeSource(archive, entry.packed ? buffers : nullptr,
                                                  entry.chunked ? int(entry.compression.level) : 0);
    if (!source) {
        failFromLibzip(build, zip_get_error(archive));
        return false;
    }
    const zip_flags_t encoding = takesUtf8Flag(entry.name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_GUESS;
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, encoding);
    if (index < 0) {
        zip_source_free(source);
        if (zip_error_code_zip(zip_get_error(archive)) == ZIP_ER_EXISTS)
            build.fail(ZIP_ERR_DUPLICATE_NAME, entry.file->path(), entry.name);
        else
            failEntry(build, entry, zip_get_error(archive));
        return false;
    }
    const auto at = static_cast<zip_uint64_t>(index);
    const zip_uint32_t attributes = externalAttributes(entry.file->status().st_mode);
    // libzip's own default level is 9; the level must always be said. A packed or chunked entry
    // is deflate already, so libzip copies it instead of compressing it again; what libzip
    // deflates itself, with zlib, can go no higher than 9.
    const zip_uint32_t libzipLevel = std::min<zip_uint32_t>(compression.level, 9);
    if (zip_set_file_compression(archive, at, compression.method, libzipLevel) != 0 ||
        zip_file_set_mtime(archive, at, entry.file->zipTime(), 0) != 0 ||
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, attributes) != 0 ||
        !setExtraFields(archive, at, *entry.file)) {
        failEntry(build, entry, zip_get_error(archive));
        return false;
    }
    // Encryption is libzip's last layer, over whatever went before: our own deflate data, the
    // chunks, its zlib stream or the stored file alike.
    if (password && zip_file_set_encryption(archive, at, ZIP_EM_AES_256, password) != 0) {
        failEntry(build, entry, zip_get_error(archive));
        return false;
    }
    return true;
}

// The build's own copy of the password, asked for once, in locked pages of its own. Null after
// recording why in build.
std::unique_ptr<Secret> askPassword(Build &build, ZipPasswordCallback ask)
{
    const std::string &path = build.archivePath();
    if (zip_encryption_method_supported(ZIP_EM_AES_256, 1) == 0) {
        build.fail(ZIP_ERR_PASSWORD, path, "this libzip was built without AES-256");
        return nullptr;
    }
    auto secret = std::make_unique<Secret>(ZIP_PASSWORD_SIZE);
    if (!secret->data()) {
        build.fail(ZIP_ERR_PASSWORD, path, "no place for the password: " + secret->why());
        return nullptr;
    }
    if (!ask || ask(secret->data(), ZIP_PASSWORD_SIZE, "Enter password: ", path.c_str()) != 0) {
        build.fail(ZIP_ERR_PASSWORD, path, "no password was given");
        return nullptr;
    }
    secret->data()[ZIP_PASSWORD_SIZE - 1] = '\0';
    if (secret->data()[0] == '\0') {
        build.fail(ZIP_ERR_PASSWORD, path, "the password is empty");
        return nullptr;
    }
    return secret;
}

int finish(Build &build)
{
    build.say(failureLine(build.failure(), build.failurePath(), build.failureDetail()));
    if (build.failurePath() != build.archivePath() && !build.archivePath().empty())
        build.say("zip error: nothing written to " + build.archivePath() + "\n");
    return build.failure();
}

// One pass: libzip writes the whole archive to the target, which is not yet in place.
bool writeArchive(Build &build, ArchiveTarget &target, std::vector<Listed> &listed,
                  PackBuffers *buffers, const char *password)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = target.makeSource(&error);
    ArchivePtr zip(source ? zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error)
                          : nullptr);
    if (!zip) {
        if (source)
            zip_source_free(source);
        if (resultForLibzip(&error) == ZIP_ERR_MEMORY)
            build.fail(ZIP_ERR_MEMORY, build.currentFile());
        else
            build.fail(ZIP_ERR_CREATE, build.archivePath(), describe(&error),
                       systemErrorOf(&error));
        zip_error_fini(&error);
        return false;
    }
    zip_error_fini(&error);
    if (zip_register_progress_callback_with_state(zip.get(), 0.01, progressCallback, nullptr,
                                                  &build) != 0 ||
        zip_register_cancel_callback_with_state(zip.get(), cancelCallback, nullptr, &build) != 0) {
        failFromLibzip(build, zip_get_error(zip.get()));
        return false;
    }
    for (Listed &entry : listed) {
        if (!addEntry(build, zip.get(), entry, buffers, password))
            return false;
    }
    // zip_close reads every source and writes the archive; on failure it has already dropped
    // what it wrote.
    if (zip_close(zip.get()) != 0) {
        if (build.failure() == ZIP_OK)
            failFromLibzip(build, zip_get_error(zip.get()));
        return false;
    }
    zip.release();
    // A change seen only as libzip closed a source, or an abort since: the archive must not
    // stand, and the one at the path stays as it was.
    return !build.shouldStop();
}

// Only an archive with a name that is not UTF-8 is touched: every other stays as libzip wrote it.
bool completeZip64(Build &build, const ArchiveTarget &target)
{
    const Expected<void, std::string> completed = completeZip64Fields(target.writtenDescriptor());
    if (completed)
        return true;
    build.fail(ZIP_ERR_INTERNAL, build.archivePath(), completed.error());
    return false;
}

bool keepRawNamesRaw(Build &build, const ArchiveTarget &target, const std::vector<Listed> &listed)
{
    const bool raw = std::any_of(listed.begin(), listed.end(), [](const Listed &entry) {
        return !isAscii(entry.name) && !takesUtf8Flag(entry.name);
    });
    if (!raw)
        return true;
    const Expected<void, std::string> cleared = clearFlagOfRawNames(target.writtenDescriptor());
    if (cleared)
        return true;
    build.fail(ZIP_ERR_INTERNAL, build.archivePath(), cleared.error());
    return false;
}

// After the check: libzip 1.7.3 reads an AE-2 entry of 20 bytes or more as if its CRC were the 0
// in its headers, and fails it. What the bytes changed here may do is checked again.
bool hideCrcs(Build &build, const ArchiveTarget &target)
{
    Expected<void, std::string> hidden = hideCrcOfEncrypted(target.writtenDescriptor());
    if (hidden)
        hidden = checkZipLayout(target.writtenDescriptor());
    if (hidden)
        return true;
    build.fail(ZIP_ERR_INTERNAL, build.archivePath(), hidden.error());
    return false;
}

bool verifyBeforePublish(Build &build, const ArchiveTarget &target,
                         const std::vector<Listed> &listed, const char *password)
{
    std::vector<NewEntry> files;
    for (const Listed &entry : listed)
        files.push_back({entry.file->path(), entry.name, entry.crc});
    const Expected<void, std::string> verified =
        verifyNewArchive(target.writtenDescriptor(), files, password);
    if (verified)
        return true;
    build.fail(ZIP_ERR_VERIFY, build.archivePath(), verified.error());
    return false;
}

} // namespace

int finishFailed(Build &build)
{
    return finish(build);
}

ZipArchivedFile archivedOnThisThread()
{
    return t_archived;
}

int archive(Build &build, const BuildSettings &settings)
{
    t_archived = {};
    const char *const archivePath = settings.archivePath;
    if (!archivePath || !*archivePath) {
        build.fail(ZIP_ERR_ARGUMENTS, "(no archive path)");
        return finish(build);
    }
    if (settings.names.empty()) {
        build.fail(ZIP_ERR_ARGUMENTS, archivePath, "no files listed");
        return finish(build);
    }
    const Expected<std::optional<time_t>, std::string> epoch = sourceDateEpoch();
    if (!epoch) {
        build.fail(ZIP_ERR_SETTING, archivePath, epoch.error());
        return finish(build);
    }
    build.setEpoch(*epoch);
    if (build.shouldStop())
        return finish(build);

    const bool replace = !settings.noReplace;
    struct stat standing;
    // Spares the work of a build whose archive could not take its name; the link at the end
    // still decides.
    if (!replace && ::lstat(archivePath, &standing) == 0) {
        build.fail(ZIP_ERR_EXISTS, archivePath);
        return finish(build);
    }
    std::vector<Listed> listed;
    if (!collect(build, settings.names, settings.root, settings.junkPaths, listed))
        return finish(build);
    build.setCurrentFile(listed.front().file->path());
    std::unique_ptr<Secret> password;
    if (settings.encrypt && !settings.password) {
        password = askPassword(build, settings.askFor);
        if (!password)
            return finish(build);
    }
    if (settings.encrypt && settings.password &&
        zip_encryption_method_supported(ZIP_EM_AES_256, 1) == 0) {
        build.fail(ZIP_ERR_PASSWORD, archivePath, "this libzip was built without AES-256");
        return finish(build);
    }
    if (settings.encrypt && settings.password && !settings.password[0]) {
        build.fail(ZIP_ERR_PASSWORD, archivePath, "the password is empty");
        return finish(build);
    }
    const char *const key = password           ? password->data()
                            : settings.encrypt ? settings.password
                                               : nullptr;

    const std::unique_ptr<PackBuffers> buffers =
        choosePacking(listed, compressionFor(settings.level));

    for (int pass = 1;; ++pass) {
        ArchiveTarget target(build, archivePath);
        if (!writeArchive(build, target, listed, buffers.get(), key))
            return finish(build);
        const std::vector<Added> added = entriesAsWritten(target, listed);
        if (pass == 1 && storeWhatDidNotShrink(listed, added))
            continue;
        if (!completeZip64(build, target) || !keepRawNamesRaw(build, target, listed))
            return finish(build);
        for (Listed &entry : listed)
            entry.crc = entry.file->crcRead();
        // Read back before it replaces anything: one that does not verify never stands, and
        // what is at the path stays as it was.
        if (settings.verify && !verifyBeforePublish(build, target, listed, key))
            return finish(build);
        if (key && !hideCrcs(build, target))
            return finish(build);
        // The zip tool's familiar progress lines, made while a want of memory can still fail
        // the build: once the archive is in place, nothing may turn it into a failure.
        std::vector<std::string> lines;
        lines.reserve(listed.size());
        for (size_t i = 0; i < listed.size(); ++i)
            lines.push_back(addingLine(listed[i].name, added[i], listed[i].file->size()));
        if (!target.publish(replace, settings.replaceOnly))
            return finish(build);
        const struct stat &published = target.published();
        t_archived = {uint64_t(published.st_dev),
                      uint64_t(published.st_ino),
                      uint64_t(published.st_size),
                      int64_t(published.st_mtim.tv_sec),
                      int64_t(published.st_mtim.tv_nsec),
                      listed.front().crc,
                      1};
        for (const std::string &line : lines)
            build.say(line);
        return ZIP_OK;
    }
}

namespace {

// Without memory even for a message, what the caller reads comes from a fixed buffer.
void sayOutOfMemory(ZipMessageCallback callback, const char *path) noexcept
{
    if (!callback)
        return;
    // The table's sentence, put together in place: "zip error: " and it, path in its "{}".
    const std::string_view text = resultText(ZIP_ERR_MEMORY);
    const size_t slot = std::min(text.find("{}"), text.size());
    const std::string_view after = slot < text.size() ? text.substr(slot + 2) : std::string_view();
    char buffer[ZIP_MESSAGE_BUFFER_SIZE];
    std::snprintf(buffer, sizeof buffer, "zip error: %.*s%s%.*s\n", int(slot), text.data(),
                  path ? path : "", int(after.size()), after.data());
    callback(buffer, static_cast<unsigned long>(std::strlen(buffer)));
}

int syncFolder(ZipMessageCallback message, const char *folder, int *systemError)
{
    if (!folder || !*folder) {
        sendMessage(message, failureLine(ZIP_ERR_ARGUMENTS, "(no folder)"));
        return ZIP_ERR_ARGUMENTS;
    }
    int error = 0;
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
    } else {
        error = flushFolder(fd);
        ::close(fd);
    }
    if (error == 0)
        return ZIP_OK;
    if (systemError)
        *systemError = error;
    sendMessage(message, failureLine(ZIP_ERR_SYNC, folder, ErrnoText(error)));
    return ZIP_ERR_SYNC;
}

} // namespace

int flushFolderOf(ZipMessageCallback message, const char *folder, int *systemError)
{
    try {
        return syncFolder(message, folder, systemError);
    } catch (const std::bad_alloc &) {
        sayOutOfMemory(message, folder);
        return ZIP_ERR_MEMORY;
    }
}

} // namespace zip32

namespace zip32 {
namespace {

std::string folderOf(const char *archivePath)
{
    const std::string path = archivePath;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
}

} // namespace
} // namespace zip32

extern "C" {

int ZpInit(const ZipCallbacks *callbacks)
{
    zip32::t_callbacks = callbacks ? *callbacks : ZipCallbacks{};
    return callbacks ? ZIP_OK : ZIP_ERR_ARGUMENTS;
}

int ZpSetOptions(const ZipOptions *options)
{
    if (!options)
        return ZIP_ERR_ARGUMENTS;
    const char *root = options->rootDirectory ? options->rootDirectory : "/";
    const size_t length = std::strlen(root);
    if (length >= sizeof zip32::t_root)
        return ZIP_ERR_ARGUMENTS;
    zip32::t_options = *options;
    std::memcpy(zip32::t_root, root, length + 1);
    zip32::t_options.rootDirectory = nullptr;
    zip32::t_hasReplaceOnly = options->replaceOnly != nullptr;
    if (options->replaceOnly)
        zip32::t_replaceOnly = *options->replaceOnly;
    zip32::t_options.replaceOnly = nullptr;
    return ZIP_OK;
}

int ZpArchive(int32_t count, const char *archivePath, const ZipNameList *names)
{
    const ZipCallbacks callbacks = zip32::t_callbacks;
    zip32::t_archived = {};
    // The first listed file is what a failure for want of memory names until a build has one.
    const char *subject = names && count > 0 && names->names[0] ? names->names[0] : archivePath;
    try {
        // Copies: the message callback may yield to code that sets up a build of its own.
        const ZipOptions options = zip32::t_options;
        const ZipStanding replaceOnly = zip32::t_replaceOnly;
        zip32::BuildSettings settings;
        settings.archivePath = archivePath;
        settings.root = zip32::t_root;
        settings.junkPaths = options.flags[ZIP_FLAG_IGNORE_PATH] == 1;
        settings.verify = options.flags[ZIP_FLAG_TEST] == 1;
        settings.noReplace = options.flags[ZIP_FLAG_NO_REPLACE] == 1;
        settings.encrypt = options.flags[ZIP_FLAG_ENCRYPT] == 1;
        settings.level = options.level;
        settings.askFor = callbacks.password;
        settings.replaceOnly = zip32::t_hasReplaceOnly ? &replaceOnly : nullptr;
        zip32::Build build(callbacks.message, archivePath ? archivePath : "");
        build.setCurrentFile(subject ? subject : "");
        try {
            if (archivePath && *archivePath && (!names || count <= 0 || count > ZIP_NAME_SLOTS)) {
                build.fail(ZIP_ERR_ARGUMENTS, archivePath,
                           std::to_string(count) + " files listed, 1 to " +
                               std::to_string(ZIP_NAME_SLOTS) + " expected");
                return zip32::finish(build);
            }
            if (names)
                settings.names.assign(names->names, names->names + std::max(count, 0));
            return zip32::archive(build, settings);
        } catch (const std::bad_alloc &) {
            build.fail(ZIP_ERR_MEMORY, build.currentFile());
            return zip32::finish(build);
        }
    } catch (const std::bad_alloc &) {
        zip32::sayOutOfMemory(callbacks.message, subject);
        return ZIP_ERR_MEMORY;
    } catch (...) {
        zip32::sendMessage(zip32::t_callbacks.message,
                           zip32::failureLine(ZIP_ERR_INTERNAL, archivePath ? archivePath : ""));
        return ZIP_ERR_INTERNAL;
    }
}

int ZpArchivedFile(ZipArchivedFile *file)
{
    if (!file)
        return ZIP_ERR_ARGUMENTS;
    *file = zip32::t_archived;
    return ZIP_OK;
}

int ZpSyncFolder(const char *folder)
{
    return zip32::flushFolderOf(zip32::t_callbacks.message, folder);
}

int ZpEntryName(const char *path, const char *root, char *name, size_t size)
{
    if (!path || !name || size == 0)
        return ZIP_ERR_ARGUMENTS;
    try {
        const std::string entry = zip32::entryName(path, root ? root : "/", false);
        if (entry.empty() || entry.size() >= size)
            return ZIP_ERR_ARGUMENTS;
        std::memcpy(name, entry.c_str(), entry.size() + 1);
        return ZIP_OK;
    } catch (const std::bad_alloc &) {
        return ZIP_ERR_MEMORY;
    }
}

int ZpLookAtArchive(const char *archivePath, ZipSoleEntry *entry, char *why, size_t whySize)
{
    const auto tell = [&](const std::string &text) {
        if (why && whySize > 0)
            std::snprintf(why, whySize, "%s", text.c_str());
    };
    if (!archivePath || !entry) {
        tell("no archive to look at");
        return ZIP_ERR_ARGUMENTS;
    }
    try {
        const Expected<zip32::SoleEntry, std::string> sole = zip32::soleEntryOf(archivePath);
        if (!sole) {
            tell(sole.error());
            return ZIP_ERR_VERIFY;
        }
        if (sole->name.size() >= sizeof entry->name) {
            tell("its entry's name is too long");
            return ZIP_ERR_VERIFY;
        }
        std::memcpy(entry->name, sole->name.c_str(), sole->name.size() + 1);
        entry->size = sole->size;
        entry->encryption = sole->encryption;
        entry->crc = sole->crc;
        tell("");
        return ZIP_OK;
    } catch (const std::bad_alloc &) {
        tell("not enough memory to look at it");
        return ZIP_ERR_MEMORY;
    }
}

int ZpLockFolderOf(const char *archivePath)
{
    const int fd = ZpOpenFolderOf(archivePath);
    ZpLockFolderAt(fd);
    return fd;
}

void ZpUnlockFolder(int handle)
{
    zip32::unlockFolder(handle);
}

int ZpOpenFolderOf(const char *archivePath)
{
    if (!archivePath)
        return -1;
    try {
        return zip32::openFolderForLock(zip32::folderOf(archivePath));
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

void ZpLockFolderAt(int folderFd)
{
    zip32::lockFolderAt(folderFd);
}

void ZpUnlockFolderAt(int folderFd)
{
    zip32::unlockFolderAt(folderFd);
}

int ZpCrcOfDescriptor(int fd, uint32_t *crc, uint64_t *size, char *why, size_t whySize)
{
    if (fd < 0 || !crc || !size)
        return ZIP_ERR_ARGUMENTS;
    try {
        const Expected<zip32::FileCrc, std::string> read = zip32::crcOfFile(fd);
        if (!read) {
            if (why && whySize > 0)
                std::snprintf(why, whySize, "%s", read.error().c_str());
            return ZIP_ERR_READ_SOURCE;
        }
        *crc = read->crc;
        *size = read->size;
        return ZIP_OK;
    } catch (const std::bad_alloc &) {
        if (why && whySize > 0)
            std::snprintf(why, whySize, "not enough memory to read it");
        return ZIP_ERR_MEMORY;
    }
}

int ZpCheckPassword(const char *archivePath, const char *password, char *why, size_t whySize)
{
    const auto tell = [&](const std::string &text) {
        if (why && whySize > 0)
            std::snprintf(why, whySize, "%s", text.c_str());
    };
    if (!archivePath || !password) {
        tell("no archive or no password to try");
        return ZIP_ERR_ARGUMENTS;
    }
    try {
        const Expected<void, zip32::Refusal> opened = zip32::checkPassword(archivePath, password);
        tell(opened ? std::string() : opened.error().why);
        return opened ? ZIP_OK : opened.error().result;
    } catch (const std::bad_alloc &) {
        tell("not enough memory to try it");
        return ZIP_ERR_MEMORY;
    }
}

void *ZpAllocateSecret(size_t size, char *why, size_t whySize)
{
    try {
        const Expected<void *, std::string> secret = zip32::allocateSecret(size);
        if (!secret && why && whySize > 0)
            std::snprintf(why, whySize, "%s", secret.error().c_str());
        return secret.value_or(nullptr);
    } catch (const std::bad_alloc &) {
        if (why && whySize > 0)
            std::snprintf(why, whySize, "not enough memory");
        return nullptr;
    }
}

void ZpFreeSecret(void *secret, size_t size)
{
    zip32::freeSecret(secret, size);
}

int ZpUsableCores(void)
{
    return int(zip32::ChunkedDeflate::usableCores());
}

void ZpAbort(void)
{
    zip32::requestAbort();
}

void ZpResetAbort(void)
{
    zip32::resetAbort();
}
}
