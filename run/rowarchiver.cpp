// SPDX-License-Identifier: MIT
#include "run/rowarchiver.h"

#include "platform/pathbytes.h"

#include <sys/stat.h>

#include <new>

namespace {

qint64 sizeOf(const QByteArray &path)
{
    struct stat status;
    // A source that cannot be statted counts as 0 bytes; stat follows a link to the file it names.
    return ::stat(path.constData(), &status) == 0 ? qint64(status.st_size) : 0;
}

} // namespace

// noexcept: if building the message throws, the outcome still says ZIP_ERR_MEMORY, only without
// its message.
ArchiveOutcome OutOfMemoryOutcome(const QString &source) noexcept
{
    ArchiveOutcome outcome;
    outcome.result = ZIP_ERR_MEMORY;
    try {
        outcome.message = DecodePath(
            QByteArray::fromStdString(zip32::outOfMemoryLine(EncodePath(source).toStdString())));
    } catch (...) {
    }
    return outcome;
}

Expected<void, QString> SyncArchiveFolder(const QString &folder)
{
    const Expected<void, zip32::BuildError> flushed =
        zip32::Archiver::flushFolder(EncodePath(folder).toStdString());
    // The library's words are decoded and trimmed for a caller to show as they are.
    if (!flushed)
        return Unexpected(DecodePath(QByteArray::fromStdString(flushed.error().message)).trimmed());
    return {};
}

ArchiveOutcome ArchiveOneFile(zip32::Archiver &archiver, const QString &source,
                              const QString &archive, std::optional<ZipStanding> replaceOnly)
{
    zip32::BuildRequest request;
    request.archive = EncodePath(archive).toStdString();
    // One source per archive: the request lists just this file.
    request.files.push_back(EncodePath(source).toStdString());
    request.replaceOnly = replaceOnly;

    // The library fails a build whose source changes while it is read, so a written archive
    // holds the size taken just before.
    const qint64 sourceSize = sizeOf(EncodePath(source));
    ArchiveOutcome outcome;
    const Expected<zip32::BuiltArchive, zip32::BuildError> built = archiver.build(request);
    // On failure the byte counts, identity and CRC stay at their defaults; only result, system
    // error and message are set.
    if (!built) {
        outcome.result = built.error().result;
        outcome.systemError = built.error().systemError;
        outcome.message = DecodePath(QByteArray::fromStdString(built.error().message)).trimmed();
        return outcome;
    }
    outcome.result = ZIP_OK;
    outcome.bytesRead = sourceSize;
    // bytesRead is the size taken before the build, not a count made while reading.
    outcome.bytesWritten = qint64(built->size);
    outcome.archiveDevice = built->device;
    outcome.archiveInode = built->inode;
    // Seconds and nanoseconds of the archive's modification time, as the library reports them.
    outcome.archiveModified = {time_t(built->modifiedSeconds), long(built->modifiedNanoseconds)};
    outcome.crc = built->crc;
    // The archive stands once written: a message that finds no memory is dropped, never
    // taken for a failed build.
    try {
        outcome.message = DecodePath(QByteArray::fromStdString(built->lines)).trimmed();
    } catch (const std::bad_alloc &) {
    }
    return outcome;
}
