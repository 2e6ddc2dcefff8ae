// SPDX-License-Identifier: MIT
#include "zip32/archiver.h"

#include "zip32/build.h"
#include "zip32/messages.h"
#include "zip32/secret.h"
#include "zip32/source.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zip32 {

namespace {

// Where the build under way on this thread collects its words. A pointer to the caller's own: a
// thread-local with a destructor has it registered at the thread's first build, and glibc
// aborts the program when that registration finds no memory.
thread_local std::string *t_words = nullptr;

// Heartbeats are dropped: an archiver's caller watches its own thread. Nothing may unwind into
// the library: a text that finds no memory is lost, and the build's result still tells.
extern "C" int collectWords(char *buffer, unsigned long length)
{
    try {
        if (buffer && length > 0 && t_words)
            t_words->append(buffer, strnlen(buffer, ZIP_MESSAGE_BUFFER_SIZE - 1));
    } catch (...) {
    }
    return 0;
}

struct CollectOnThisThread
{
    CollectOnThisThread(std::string &words, const std::atomic<bool> &stop)
    {
        t_words = &words;
        setThreadStopToken(&stop);
    }
    ~CollectOnThisThread()
    {
        t_words = nullptr;
        setThreadStopToken(nullptr);
    }
    CollectOnThisThread(const CollectOnThisThread &) = delete;
    CollectOnThisThread &operator=(const CollectOnThisThread &) = delete;
};

std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
}

} // namespace

std::string outOfMemoryLine(const std::string &path)
{
    std::string line = failureLine(ZIP_ERR_MEMORY, path);
    line.pop_back();
    return line;
}

Archiver::Archiver(ArchiveOptions options)
    : m_options(options), m_stopToken(options.stopToken ? options.stopToken : &m_stopped)
{}

Archiver::~Archiver() = default;

void Archiver::setPassword(const char *password)
{
    m_encrypts = true;
    m_secret = std::make_unique<Secret>(ZIP_PASSWORD_SIZE);
    if (!m_secret->data()) {
        m_noSecretBecause = m_secret->why();
        m_secret.reset();
        return;
    }
    const size_t length = password ? strnlen(password, ZIP_PASSWORD_SIZE - 1) : 0;
    std::memcpy(m_secret->data(), password ? password : "", length);
    m_secret->data()[length] = '\0';
}

Expected<BuiltArchive, BuildError> Archiver::build(const BuildRequest &request)
{
    std::string words;
    int result = ZIP_ERR_INTERNAL;
    int systemError = 0;
    ZipArchivedFile archived{};
    try {
        BuildSettings settings;
        settings.archivePath = request.archive.c_str();
        settings.names.reserve(request.files.size());
        for (const std::string &file : request.files)
            settings.names.push_back(file.c_str());
        settings.root = request.root;
        settings.junkPaths = m_options.junkPaths;
        settings.verify = m_options.verify;
        settings.noReplace = m_options.noReplace;
        // Past 9 there is no digit: the level itself, as the C face takes it.
        if (m_options.level)
            settings.level = static_cast<unsigned char>(
                *m_options.level <= 9 ? '0' + *m_options.level : *m_options.level);
        else
            settings.level = 0;
        settings.encrypt = m_encrypts;
        settings.password = m_secret ? m_secret->data() : nullptr;
        settings.replaceOnly = request.replaceOnly ? &*request.replaceOnly : nullptr;
        const CollectOnThisThread collect(words, *m_stopToken);
        Build build(collectWords, request.archive);
        build.setCurrentFile(request.files.empty() ? request.archive : request.files.front());
        try {
            if (m_encrypts && !m_secret) {
                build.fail(ZIP_ERR_PASSWORD, request.archive,
                           "no place for the password: " + m_noSecretBecause);
                result = finishFailed(build);
            } else {
                result = archive(build, settings);
            }
        } catch (const std::bad_alloc &) {
            build.fail(ZIP_ERR_MEMORY, build.currentFile());
            result = finishFailed(build);
        }
        archived = archivedOnThisThread();
        systemError = build.failureSystemError();
    } catch (const std::bad_alloc &) {
        return Unexpected(BuildError{
            ZIP_ERR_MEMORY,
            outOfMemoryLine(request.files.empty() ? request.archive : request.files.front())});
    }
    if (result != ZIP_OK)
        return Unexpected(BuildError{result, std::move(words), systemError});
    try {
        const std::string folder = folderOf(request.archive);
        const std::lock_guard lock(m_mutex);
        if (std::find(m_folders.begin(), m_folders.end(), folder) == m_folders.end())
            m_folders.push_back(folder);
    } catch (const std::bad_alloc &) {
        // The archive stands: only its flush at the end is lost, which flushFolder's caller
        // does for the output folder anyway.
    }
    BuiltArchive built;
    built.device = archived.device;
    built.inode = archived.inode;
    built.size = archived.size;
    built.modifiedSeconds = archived.modifiedSeconds;
    built.modifiedNanoseconds = archived.modifiedNanoseconds;
    built.crc = archived.crc;
    // The archive stands once written: words that find no memory are dropped, never taken for
    // a failed build.
    try {
        built.lines = std::move(words);
    } catch (const std::bad_alloc &) {
    }
    return built;
}

std::string sourceDateEpochProblem()
{
    const Expected<std::optional<time_t>, std::string> epoch = sourceDateEpoch();
    return epoch ? std::string() : epoch.error();
}

void Archiver::stopAll() noexcept
{
    requestAbort();
}

std::vector<std::string> Archiver::foldersWritten() const
{
    const std::lock_guard lock(m_mutex);
    return m_folders;
}

Expected<void, BuildError> Archiver::flushFolder(const std::string &folder)
{
    std::string words;
    const std::atomic<bool> never{false};
    int result = ZIP_OK;
    int systemError = 0;
    {
        const CollectOnThisThread collect(words, never);
        result = flushFolderOf(collectWords, folder.c_str(), &systemError);
    }
    if (result != ZIP_OK)
        return Unexpected(BuildError{result, std::move(words), systemError});
    return {};
}

} // namespace zip32
