// The C entry points: one archive per ZpArchive call, written by libzip to a temporary file
// beside the archive and renamed into place only when it is complete.
#include "zip32.h"

#include "zipmessages.h"
#include "zipnames.h"
#include "zippack.h"
#include "zipsource.h"
#include "zipverify.h"

#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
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
thread_local std::string t_root = "/";

// libzip 1.7.3 writes a corrupt archive for a file of exactly this size.
constexpr uint64_t kBrokenSize = 0xFFFFFFFFu;

struct Compression
{
    zip_int32_t method;
    zip_uint32_t level;
};

Compression compressionFor(unsigned char level)
{
    if (level >= '0' && level <= '9')
        level = static_cast<unsigned char>(level - '0');
    else if (level == 0 || level > 9)
        level = 6;
    if (level == 0)
        return {ZIP_CM_STORE, 0};
    return {ZIP_CM_DEFLATE, level};
}

std::string describe(const zip_error_t *error)
{
    std::string text = libzipErrorText(zip_error_code_zip(error));
    const int system = zip_error_code_system(error);
    if (system != 0 && zip_error_system_type(error) == ZIP_ET_SYS)
        text += ": " + systemText(system);
    else if (system != 0 && zip_error_system_type(error) == ZIP_ET_ZLIB)
        text += " (zlib " + std::to_string(system) + ")";
    return text;
}

int resultForLibzip(int zipErrorCode)
{
    switch (zipErrorCode) {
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
    build.fail(resultForLibzip(zip_error_code_zip(error)), build.archivePath(), describe(error));
}

// libzip's temporary files are "<archive>.XXXXXX"; one of ours that appeared since the build
// began is ours to remove. Listing the folder only on failure keeps a run into a folder of
// thousands of archives from listing it once per archive. File times come from the coarse
// clock (or a finer one), so a file made after `since` never carries an earlier time.
class TemporaryFiles
{
public:
    explicit TemporaryFiles(const std::string &archivePath)
    {
        const std::filesystem::path archive(archivePath);
        m_folder = archive.parent_path().empty() ? "." : archive.parent_path();
        m_prefix = archive.filename().string() + ".";
        clock_gettime(CLOCK_REALTIME_COARSE, &m_since);
    }

    void removeNew() const
    {
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(m_folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name.size() != m_prefix.size() + 6 || !name.starts_with(m_prefix))
                continue;
            struct stat status;
            if (::lstat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                status.st_uid == ::geteuid() && !before(status.st_ctim))
                ::unlink(entry.path().c_str());
        }
    }

private:
    bool before(const timespec &time) const
    {
        return time.tv_sec < m_since.tv_sec ||
               (time.tv_sec == m_since.tv_sec && time.tv_nsec < m_since.tv_nsec);
    }

    std::filesystem::path m_folder;
    std::string m_prefix;
    timespec m_since{};
};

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
    bool packed = false;
};

// libzip reports the start and the end of every build, which for a small file come a few
// microseconds apart; a window that yields on each would spend more time yielding than zipping.
void progressCallback(zip_t *, double progress, void *state)
{
    if (progress > 0.0 && progress < 1.0)
        static_cast<Build *>(state)->heartbeat();
}

int cancelCallback(zip_t *, void *state)
{
    return static_cast<Build *>(state)->shouldStop() ? 1 : 0;
}

std::string addingLine(const std::string &name, const zip_stat_t *st)
{
    std::string line = "  adding: " + name;
    if (!st) {
        line += '\n';
        return line;
    }
    if (st->comp_method == ZIP_CM_STORE || st->size == 0) {
        line += " (stored 0%)\n";
    } else {
        const double saved = 100.0 * (1.0 - double(st->comp_size) / double(st->size));
        line += " (deflated " + std::to_string(std::lround(saved)) + "%)\n";
    }
    return line;
}

// The archive is in place: the zip tool's familiar progress lines. Only what libzip deflated
// needs a look back into the archive for its size.
void reportAdded(Build &build, const std::string &archivePath, const std::vector<Listed> &listed)
{
    ArchivePtr written;
    for (const Listed &entry : listed) {
        zip_stat_t st;
        zip_stat_init(&st);
        st.size = entry.file->size();
        st.comp_method = entry.compression.method;
        bool known = true;
        if (entry.packed) {
            st.comp_size = entry.file->packedSize();
            known = entry.file->packedSizeKnown();
        } else if (entry.compression.method == ZIP_CM_STORE || st.size == 0) {
            st.comp_method = ZIP_CM_STORE;
        } else {
            if (!written) {
                int error = 0;
                written.reset(zip_open(archivePath.c_str(), ZIP_RDONLY, &error));
            }
            known = written &&
                    zip_stat(written.get(), entry.name.c_str(), ZIP_FL_ENC_RAW, &st) == 0 &&
                    (st.valid & (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD)) ==
                        (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD);
        }
        build.say(addingLine(entry.name, known ? &st : nullptr));
    }
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Everything up to zip_open happens before anything is opened for writing.
bool collect(Build &build, int32_t count, const ZipNameList *names, const std::string &root,
             bool ignorePath, std::vector<Listed> &listed)
{
    const std::string &archivePath = build.archivePath();
    struct stat archiveStatus;
    const bool archiveExists = ::stat(archivePath.c_str(), &archiveStatus) == 0;
    std::set<std::string> entryNames;
    for (int32_t i = 0; i < count; ++i) {
        const char *name = names->names[i];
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
        if (file->size() == kBrokenSize) {
            build.fail(ZIP_ERR_UNSUPPORTED_SIZE, path);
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
// memory for them every file streams, which needs next to none.
std::unique_ptr<PackBuffers> choosePacking(std::vector<Listed> &listed, Compression compression)
{
    uint64_t largest = 0;
    for (Listed &entry : listed) {
        entry.compression = compression;
        entry.packed = compression.method == ZIP_CM_DEFLATE && entry.file->size() > 0 &&
                       entry.file->size() <= packLimit();
        if (entry.packed)
            largest = std::max(largest, entry.file->size());
    }
    if (largest == 0)
        return nullptr;
    auto buffers = std::make_unique<PackBuffers>();
    if (buffers->reserve(size_t(largest), int(compression.level)))
        return buffers;
    for (Listed &entry : listed)
        entry.packed = false;
    return nullptr;
}

bool addEntry(Build &build, zip_t *archive, Listed &entry, PackBuffers *buffers)
{
    const Compression compression = entry.compression;
    zip_source_t *source = entry.file->makeSource(archive, entry.packed ? buffers : nullptr);
    if (!source) {
        failFromLibzip(build, zip_get_error(archive));
        return false;
    }
    const zip_flags_t encoding = isAscii(entry.name)       ? ZIP_FL_ENC_GUESS
                                 : isValidUtf8(entry.name) ? ZIP_FL_ENC_UTF_8
                                                           : ZIP_FL_ENC_GUESS;
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, encoding);
    if (index < 0) {
        zip_source_free(source);
        if (zip_error_code_zip(zip_get_error(archive)) == ZIP_ER_EXISTS)
            build.fail(ZIP_ERR_DUPLICATE_NAME, entry.file->path(), entry.name);
        else
            build.fail(ZIP_ERR_INTERNAL, entry.file->path(), describe(zip_get_error(archive)));
        return false;
    }
    const auto at = static_cast<zip_uint64_t>(index);
    const zip_uint32_t attributes = zip_uint32_t(entry.file->status().st_mode) << 16;
    // libzip's own default level is 9; the level must always be said. A packed entry is
    // deflate already, so libzip copies it instead of compressing it again.
    if (zip_set_file_compression(archive, at, compression.method, compression.level) != 0 ||
        zip_file_set_mtime(archive, at, entry.file->zipTime(), 0) != 0 ||
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, attributes) != 0) {
        build.fail(ZIP_ERR_INTERNAL, entry.file->path(), describe(zip_get_error(archive)));
        return false;
    }
    return true;
}

int finish(Build &build)
{
    build.say(failureLine(build.failure(), build.failurePath(), build.failureDetail()));
    if (build.failurePath() != build.archivePath() && !build.archivePath().empty())
        build.say("zip error: nothing written to " + build.archivePath() + "\n");
    return build.failure();
}

int archive(int32_t count, const char *archivePath, const ZipNameList *names)
{
    const ZipCallbacks callbacks = t_callbacks;
    // Copies: the message callback may yield to code that sets up a build of its own.
    const ZipOptions options = t_options;
    const std::string root = t_root;
    Build build(callbacks.message, archivePath ? archivePath : "");

    if (!archivePath || !*archivePath) {
        build.fail(ZIP_ERR_ARGUMENTS, "(no archive path)");
        return finish(build);
    }
    if (!names || count <= 0 || count > ZIP_NAME_SLOTS) {
        build.fail(ZIP_ERR_ARGUMENTS, archivePath,
                   std::to_string(count) + " files listed, 1 to " + std::to_string(ZIP_NAME_SLOTS) +
                       " expected");
        return finish(build);
    }
    if (build.shouldStop())
        return finish(build);

    std::vector<Listed> listed;
    if (!collect(build, count, names, root, options.flags[ZIP_FLAG_IGNORE_PATH] == 1, listed))
        return finish(build);

    const std::unique_ptr<PackBuffers> buffers =
        choosePacking(listed, compressionFor(options.level));

    // TRUNCATE: always a new archive; libzip leaves the old one alone until its rename.
    int openError = 0;
    ArchivePtr zip(zip_open(archivePath, ZIP_CREATE | ZIP_TRUNCATE, &openError));
    if (!zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        build.fail(ZIP_ERR_CREATE, archivePath, describe(&error));
        zip_error_fini(&error);
        return finish(build);
    }
    if (zip_register_progress_callback_with_state(zip.get(), 0.01, progressCallback, nullptr,
                                                  &build) != 0 ||
        zip_register_cancel_callback_with_state(zip.get(), cancelCallback, nullptr, &build) != 0) {
        failFromLibzip(build, zip_get_error(zip.get()));
        return finish(build);
    }
    for (Listed &entry : listed) {
        if (!addEntry(build, zip.get(), entry, buffers.get()))
            return finish(build);
    }

    const TemporaryFiles temporaries(archivePath);
    // zip_close writes the temporary file, reads every source and renames.
    if (zip_close(zip.get()) != 0) {
        if (build.failure() == ZIP_OK)
            failFromLibzip(build, zip_get_error(zip.get()));
        zip.reset();
        temporaries.removeNew();
        return finish(build);
    }
    zip.release();

    // A change seen only as libzip closed a source came too late to stop the rename: the entry
    // is torn, so the archive must not stand. An abort that came after the rename is too late to
    // matter: the archive is complete.
    if (build.failure() == ZIP_ERR_SOURCE_CHANGED) {
        ::unlink(archivePath);
        return finish(build);
    }
    reportAdded(build, archivePath, listed);
    return ZIP_OK;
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
    try {
        zip32::t_options = *options;
        zip32::t_root = options->rootDirectory ? options->rootDirectory : "/";
        zip32::t_options.rootDirectory = nullptr;
    } catch (const std::bad_alloc &) {
        return ZIP_ERR_MEMORY;
    }
    return ZIP_OK;
}

int ZpArchive(int32_t count, const char *archivePath, const ZipNameList *names)
{
    try {
        const bool verify = zip32::t_options.flags[ZIP_FLAG_TEST] == 1;
        const bool ignorePath = zip32::t_options.flags[ZIP_FLAG_IGNORE_PATH] == 1;
        const std::string root = zip32::t_root;
        const ZipMessageCallback message = zip32::t_callbacks.message;
        const int result = zip32::archive(count, archivePath, names);
        if (result != ZIP_OK || !verify)
            return result;
        // The one call point of ZIP_FLAG_TEST. It belongs in the build's commit, on the finished
        // file just before it is renamed over the archive, so that one that does not verify never
        // replaces anything; until that commit is ours, the archive is read back at its path.
        std::vector<std::string> files;
        for (int32_t i = 0; i < count; ++i)
            files.emplace_back(names->names[i]);
        return zip32::verifyInPlace(message, archivePath, files, root, ignorePath);
    } catch (const std::bad_alloc &) {
        zip32::sendMessage(zip32::t_callbacks.message,
                           zip32::failureLine(ZIP_ERR_MEMORY, archivePath ? archivePath : ""));
        return ZIP_ERR_MEMORY;
    } catch (...) {
        zip32::sendMessage(zip32::t_callbacks.message,
                           zip32::failureLine(ZIP_ERR_INTERNAL, archivePath ? archivePath : ""));
        return ZIP_ERR_INTERNAL;
    }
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
