// SPDX-License-Identifier: MIT
#include "batcharchiver.h"

#include "archivebuild.h"
#include "pathbytes.h"
#include "zip32.h"

#include <QFile>

#include <sys/stat.h>

#include <cstring>
#include <new>

namespace {

// Where the build under way on this thread collects its texts. A pointer to the caller's own: a
// thread-local with a destructor has it registered at the thread's first build, and glibc
// aborts the program when that registration finds no memory.
thread_local QByteArray *t_messages = nullptr;

struct CollectInto
{
    explicit CollectInto(QByteArray &messages) { t_messages = &messages; }
    ~CollectInto() { t_messages = nullptr; }
    CollectInto(const CollectInto &) = delete;
    CollectInto &operator=(const CollectInto &) = delete;
};

// No window to keep alive: heartbeats are dropped, texts kept. Nothing may unwind into the
// library: a text that finds no memory is lost, and the build's result still tells.
extern "C" int collectMessage(char *buffer, unsigned long length)
{
    try {
        if (buffer && length > 0 && t_messages)
            t_messages->append(buffer, qsizetype(strnlen(buffer, ZIP_MESSAGE_BUFFER_SIZE - 1)));
    } catch (...) {
    }
    return 0;
}

extern "C" int refusePassword(char *, int, const char *, const char *)
{
    return 1;
}

extern "C" char *keepComment(char *buffer)
{
    return buffer;
}

qint64 sizeOf(const QByteArray &path)
{
    struct stat status;
    return ::stat(path.constData(), &status) == 0 ? qint64(status.st_size) : 0;
}

} // namespace

ArchiveOutcome OutOfMemoryOutcome(const QString &source) noexcept
{
    ArchiveOutcome outcome;
    outcome.result = ZIP_ERR_MEMORY;
    try {
        outcome.message = QStringLiteral("zip error: not enough memory to zip ") + source;
    } catch (...) {
    }
    return outcome;
}

Expected<void, QString> SyncArchiveFolder(const QString &folder)
{
    QByteArray messages;
    const ZipCallbacks callbacks{collectMessage, refusePassword, keepComment, nullptr};
    ZpInit(&callbacks);
    int result = 0;
    {
        const CollectInto collect(messages);
        result = ZpSyncFolder(EncodePath(folder).constData());
    }
    if (result != 0)
        return Unexpected(DecodePath(messages).trimmed());
    return {};
}

ArchiveOutcome ArchiveOneFile(const QString &source, const QString &archive,
                              std::optional<int> level, bool verify, ArchiveNaming naming,
                              const char *password, std::optional<ZipStanding> replaceOnly)
{
    ArchiveRequest request;
    request.archive = archive;
    // Appended, not listed at construction: Qt checks an append's allocation (std::bad_alloc)
    // but not an initializer list's, which writes through a null pointer when memory is short.
    request.files.append(source);
    request.level = level;
    request.verify = verify;
    request.ignorePath = naming.junkPaths;
    request.noReplace = naming.noReplace;
    request.password = password;
    request.replaceOnly = replaceOnly;

    // The library fails a build whose source changes while it is read, so a
    // written archive holds the size taken just before.
    const qint64 sourceSize = sizeOf(EncodePath(source));
    ArchiveOutcome outcome;
    ZipArchivedFile archived{};
    QByteArray messages;
    {
        const CollectInto collect(messages);
        outcome.result = BuildArchive(request, collectMessage, &archived);
    }
    if (outcome.result == ZIP_OK) {
        outcome.bytesRead = sourceSize;
        outcome.bytesWritten = qint64(archived.size);
        outcome.archiveDevice = archived.device;
        outcome.archiveInode = archived.inode;
        outcome.archiveModified = {time_t(archived.modifiedSeconds),
                                   long(archived.modifiedNanoseconds)};
        if (archived.crcKnown)
            outcome.crc = archived.crc;
    }
    // The archive stands once written: a message that finds no memory is dropped, never
    // taken for a failed build.
    try {
        outcome.message = DecodePath(messages).trimmed();
    } catch (const std::bad_alloc &) {
        if (outcome.result != ZIP_OK)
            throw;
    }
    return outcome;
}
