/*
 * Prepares and checks batch output on disk. MakeFoldersBelow builds a relative folder tree under
 * the output folder, SyncArchive fsyncs an archive and each folder above it up to the output, and
 * WhyNotUpToDate decides whether --update may skip a row. Each returns "" on success, else a
 * readable reason.
 */
#include "batchoutput.h"

#include "zipnames.h"
#include "zipverify.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Strictly later by seconds, then nanoseconds; equal times are not newer, so an archive stamped at
// the same instant as its source is built again.
bool newer(const timespec &a, const timespec &b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

QString syncPath(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("cannot open %1 to sync it: %2").arg(path, systemError(errno));
    const bool synced = ::fsync(fd) == 0;
    // errno is saved before close, which may overwrite it.
    const int error = errno;
    ::close(fd);
    return synced ? QString() : QStringLiteral("cannot sync %1: %2").arg(path, systemError(error));
}

} // namespace

QString MakeFoldersBelow(const QString &output, const QString &relative)
{
    QString folder = output;
    for (const QString &part : relative.split(u'/', Qt::SkipEmptyParts)) {
        folder += u'/' + part;
        const QByteArray name = QFile::encodeName(folder);
        if (::mkdir(name.constData(), 0777) == 0)
            continue;
        const int error = errno;
        struct stat status;
        // Another worker may have made it a moment ago.
        if (error == EEXIST && ::stat(name.constData(), &status) == 0 && S_ISDIR(status.st_mode))
            continue;
        return QStringLiteral("cannot create the folder %1: %2")
            .arg(folder, error == EEXIST ? QStringLiteral("a file of that name is in the way")
                                         : systemError(error));
    }
    return QString();
}

QString SyncArchive(const QString &archive, const QString &output)
{
    QString failed = syncPath(archive, 0);
    if (!failed.isEmpty())
        return failed;
    const QString root = QDir::cleanPath(output);
    // Example: archive /out/a/b/x.zip with output /out syncs /out/a/b, then /out/a, then /out, and
    // stops; an archive right under "/" gives an empty folder, synced as "/".
    QString folder = QDir::cleanPath(archive.left(archive.lastIndexOf(u'/')));
    // Folders --keep-tree created are entries of their parents: every one up to the output.
    for (;;) {
        failed = syncPath(folder.isEmpty() ? QStringLiteral("/") : folder, O_DIRECTORY);
        if (!failed.isEmpty())
            return failed;
        // Stops at the output, or after the first folder when that folder is not below the output,
        // so nothing above the output is synced.
        if (folder == root || !folder.startsWith(root + u'/'))
            return QString();
        folder = folder.left(folder.lastIndexOf(u'/'));
    }
}

QString WhyNotUpToDate(const QString &source, const QString &archive)
{
    const QByteArray sourceName = QFile::encodeName(source);
    const QByteArray archiveName = QFile::encodeName(archive);
    struct stat sourceStatus;
    struct stat archiveStatus;
    if (::stat(archiveName.constData(), &archiveStatus) != 0)
        return QStringLiteral("no archive yet");
    if (::stat(sourceName.constData(), &sourceStatus) != 0)
        return QStringLiteral("the file cannot be looked at");
    if (!S_ISREG(archiveStatus.st_mode) || !S_ISREG(sourceStatus.st_mode))
        return QStringLiteral("not a regular file");
    if (!newer(archiveStatus.st_mtim, sourceStatus.st_mtim))
        return QStringLiteral("the file is newer than its archive");
    // The expected entry name comes from zip32::entryName on the source path, and
    // archiveHoldsOnly's text, "" or a reason, is returned as it is.
    const std::string wrong = zip32::archiveHoldsOnly(
        archiveName.toStdString(), zip32::entryName(sourceName.toStdString(), "/", false),
        uint64_t(sourceStatus.st_size));
    return QString::fromStdString(wrong);
}
