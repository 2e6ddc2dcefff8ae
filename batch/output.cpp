// SPDX-License-Identifier: MIT
#include "batch/output.h"

#include "batch/list.h"
#include "common/archivenames.h"
#include "platform/failure.h"
#include "platform/pathbytes.h"
#include "run/rowarchiver.h"
#include "zip32/zip32.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Strictly later, comparing nanoseconds only when the seconds are equal: {5 s, 0 ns} against {5 s,
// 0 ns} is false, so an archive stamped the same instant as its source is not newer than it.
bool newer(const timespec &a, const timespec &b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// Opens path read-only, adding flags such as O_DIRECTORY for a folder, fsyncs the descriptor and
// closes it; the error text names the path and the step that failed.
Expected<void, QString> syncPath(const QString &path, int flags)
{
    const int fd = ::open(EncodePath(path).constData(), flags | O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Unexpected(
            QStringLiteral("cannot open %1 to sync it: %2").arg(path, SystemErrorText(errno)));
    const bool synced = ::fsync(fd) == 0;
    // Kept before close, which may set errno itself and hide why fsync failed.
    const int error = errno;
    ::close(fd);
    if (!synced)
        return Unexpected(QStringLiteral("cannot sync %1: %2").arg(path, SystemErrorText(error)));
    return {};
}

} // namespace

// Walks relative one level at a time, so "a/deep" tries output/a and then output/a/deep; doubled
// or leading slashes give empty parts, which are skipped. A level that already stands as a folder
// counts as made.
Expected<void, QString> MakeFoldersBelow(const QString &output, const QString &relative)
{
    QString folder = output;
    for (const QString &part : relative.split(u'/', Qt::SkipEmptyParts)) {
        folder += u'/' + part;
        const QByteArray name = EncodePath(folder);
        if (::mkdir(name.constData(), 0777) == 0)
            continue;
        const int error = errno;
        struct stat status;
        // Another worker may have made it a moment ago.
        if (error == EEXIST && ::stat(name.constData(), &status) == 0 && S_ISDIR(status.st_mode))
            continue;
        return Unexpected(QStringLiteral("cannot create the folder %1: %2")
                              .arg(folder, error == EEXIST
                                               ? QStringLiteral("a file of that name is in the way")
                                               : SystemErrorText(error)));
    }
    return {};
}

// The archive goes to disk first, then its folder and each parent in turn, so that no folder's
// entry is flushed before what it names.
Expected<void, QString> SyncArchive(const QString &archive, const QString &output)
{
    if (auto synced = syncPath(archive, 0); !synced)
        return synced;
    const QString root = QDir::cleanPath(output);
    QString folder = QDir::cleanPath(archive.left(archive.lastIndexOf(u'/')));
    // Folders --keep-tree created are entries of their parents: every one up to the output.
    for (;;) {
        if (auto synced = syncPath(folder.isEmpty() ? QStringLiteral("/") : folder, O_DIRECTORY);
            !synced)
            return synced;
        // Ends after the output itself, or at once for a folder outside it. For output /o and
        // archive /o/a/b/x.zip, this flushes /o/a/b, then /o/a, then /o. Output and archive must
        // be written the same way, both absolute or both relative, for the prefix test to see one
        // below the other.
        if (folder == root || !folder.startsWith(root + u'/'))
            return {};
        folder = folder.left(folder.lastIndexOf(u'/'));
    }
}

// Returns the held path only when it differs from source, shares its archive name part, and lstat
// reports ENOENT; an archive that cannot be read, or a held path that cannot be checked for
// another reason such as a denied permission, counts as no namesake.
std::optional<QString> MovedNamesake(const QString &source, const QString &archive)
{
    ZipSoleEntry entry;
    char why[ZIP_MESSAGE_BUFFER_SIZE] = {};
    if (ZpLookAtArchive(EncodePath(archive).constData(), &entry, why, sizeof why) != ZIP_OK)
        return std::nullopt;
    // --move stores paths below the root, so an entry names its file.
    const QString held = u'/' + DecodePath(entry.name);
    if (held == source || ArchiveNamePart(held) != ArchiveNamePart(source))
        return std::nullopt;
    struct stat status;
    if (::lstat(EncodePath(held).constData(), &status) == 0 || errno != ENOENT)
        return std::nullopt;
    return held;
}

// The checks run cheapest first: the two stats, then their kinds, the times, the archive's single
// entry, and last the password. The first that fails gives the reason, so a 1200-byte source
// against an entry of 1000 bytes reads "its entry has 1000 bytes, the file 1200".
Expected<void, QString> CheckUpToDate(const QString &source, const QString &archive, bool encrypted,
                                      const char *password)
{
    const auto notUpToDate = [](const QString &why) { return Unexpected(why); };
    const QByteArray sourceName = EncodePath(source);
    const QByteArray archiveName = EncodePath(archive);
    struct stat sourceStatus;
    struct stat archiveStatus;
    if (::stat(archiveName.constData(), &archiveStatus) != 0)
        return notUpToDate(QStringLiteral("no archive yet"));
    if (::stat(sourceName.constData(), &sourceStatus) != 0)
        return notUpToDate(QStringLiteral("the file cannot be looked at"));
    if (!S_ISREG(archiveStatus.st_mode) || !S_ISREG(sourceStatus.st_mode))
        return notUpToDate(QStringLiteral("not a regular file"));
    // The archive must be strictly newer, so equal times send the row to be built again.
    if (!newer(archiveStatus.st_mtim, sourceStatus.st_mtim))
        return notUpToDate(QStringLiteral("the file is newer than its archive"));
    ZipSoleEntry entry;
    char why[ZIP_MESSAGE_BUFFER_SIZE] = {};
    if (ZpLookAtArchive(archiveName.constData(), &entry, why, sizeof why) != ZIP_OK)
        return notUpToDate(DecodePath(why));
    const QString name = EntryNameOf(source);
    if (DecodePath(entry.name) != name)
        return notUpToDate(QStringLiteral("it holds ") + DecodePath(entry.name));
    if (entry.size != uint64_t(sourceStatus.st_size))
        return notUpToDate(QStringLiteral("its entry has %1 bytes, the file %2")
                               .arg(entry.size)
                               .arg(sourceStatus.st_size));
    // Only AES-256 counts; any other method gets its own wording, so the user can tell it apart
    // from no encryption at all.
    if (encrypted && entry.encryption != ZIP_ENCRYPTION_AES_256)
        return notUpToDate(entry.encryption == ZIP_ENCRYPTION_NONE
                               ? QStringLiteral("it is not encrypted")
                               : QStringLiteral("it is not encrypted with AES-256"));
    if (!encrypted && entry.encryption != ZIP_ENCRYPTION_NONE)
        return notUpToDate(QStringLiteral("it is encrypted"));
    // An archive of another password would leave the run's archives asking for two.
    if (password && ZpCheckPassword(archiveName.constData(), password, why, sizeof why) != ZIP_OK)
        return notUpToDate(QStringLiteral("it is encrypted with another password"));
    return {};
}

// Only the levels below base are looked at, not base itself; a level that does not exist makes
// lstat fail and is passed over, so only an existing link is ever returned.
std::optional<QString> LinkOnTheWay(const QString &base, const QString &path)
{
    QString folder = base;
    for (const QString &part : FolderBelow(base, path).split(u'/', Qt::SkipEmptyParts)) {
        folder += u'/' + part;
        struct stat status;
        if (::lstat(EncodePath(folder).constData(), &status) == 0 && S_ISLNK(status.st_mode))
            return folder;
    }
    return std::nullopt;
}

// The zip library names the entry relative to the root "/"; when it fails, an empty string comes
// back instead of an error.
QString EntryNameOf(const QString &source)
{
    char name[ZIP_MESSAGE_BUFFER_SIZE];
    if (ZpEntryName(EncodePath(source).constData(), "/", name, sizeof name) != ZIP_OK)
        return QString();
    return DecodePath(name);
}

// lstat does not follow links, so even a dangling link counts as standing there and goes on to be
// opened as an archive; only a failed lstat means nothing stands there.
Expected<QString, QString> CheckReplaceable(const QString &archive,
                                            const QStringList &entriesOfTheRun)
{
    struct stat status;
    if (::lstat(EncodePath(archive).constData(), &status) != 0)
        return QString();
    ZipSoleEntry entry;
    char why[ZIP_MESSAGE_BUFFER_SIZE] = {};
    if (ZpLookAtArchive(EncodePath(archive).constData(), &entry, why, sizeof why) != ZIP_OK)
        return Unexpected(DecodePath(why));
    const QString name = DecodePath(entry.name);
    if (entriesOfTheRun.contains(name))
        return name;
    return Unexpected(QStringLiteral("it holds /%1, which this run does not zip").arg(name));
}

// Each folder is flushed, then its parents up to the absolute output. The results of those parents
// are cached in ways, so for /o/a/x and /o/a/y the folders /o/a and /o are flushed only once, and
// a failure there is reused for every folder below. The walk for a folder stops at its first
// failure.
QHash<QString, QString> SyncArchiveFolders(const QStringList &folders, const QString &output)
{
    QHash<QString, QString> failures;
    const QString root = QDir::cleanPath(QFileInfo(output).absoluteFilePath());
    QHash<QString, Expected<void, QString>> ways; // a folder on the way, and whether it was flushed
    for (const QString &folder : folders) {
        Expected<void, QString> synced = SyncArchiveFolder(folder);
        QString way = QDir::cleanPath(folder);
        while (synced && way != root && way.startsWith(root + u'/')) {
            way = way.left(way.lastIndexOf(u'/'));
            const auto known = ways.constFind(way);
            synced =
                known != ways.constEnd() ? *known : *ways.insert(way, syncPath(way, O_DIRECTORY));
        }
        if (!synced)
            failures.insert(folder, synced.error());
    }
    return failures;
}

// Gathers the distinct folders of Written rows in the order they are first seen, flushes them
// together, then turns each failed folder into one line of the result.
QStringList SyncWrittenFolders(QList<ReportRecord> &records, const QString &output)
{
    QStringList folders;
    QSet<QString> seen;
    for (const ReportRecord &record : std::as_const(records)) {
        if (record.status != RowStatus::Written)
            continue;
        const QString folder = QFileInfo(record.archive).absolutePath();
        if (!seen.contains(folder)) {
            seen.insert(folder);
            folders.append(folder);
        }
    }
    QStringList failures;
    const QHash<QString, QString> failed = SyncArchiveFolders(folders, output);
    for (const QString &folder : std::as_const(folders)) {
        const auto found = failed.constFind(folder);
        if (found == failed.constEnd())
            continue;
        QString message = *found;
        // Each returned failure stays on one line, while the records keep the message whole.
        message.replace(u'\n', QStringLiteral("; "));
        failures.append(message);
        for (ReportRecord &record : records) {
            if (record.status == RowStatus::Written && record.move != QLatin1String("removed") &&
                QFileInfo(record.archive).absolutePath() == folder) {
                record.status = RowStatus::Failed;
                record.message = *found;
            }
        }
    }
    return failures;
}
