// SPDX-License-Identifier: MIT
#include "filelist/droppaths.h"

#include "common/errorreport.h"
#include "common/globals.h"
#include "filelist/addfolder.h"
#include "platform/failure.h"
#include "platform/fileattributes.h"
#include "platform/fileprobe.h"
#include "platform/pathbytes.h"
#include "platform/systemfailure.h"

#include <QFile>

#include <cerrno>

namespace {

// A path that names nothing is taken for a file, as it came; a path that
// cannot be looked up at all throws.
bool isDroppedFolder(const QString &path)
{
    try {
        return GetAttributes(path) & DirectoryAttribute;
    } catch (const SystemFailure &failure) {
        if (failure.error() == ENOENT || failure.error() == ENOTDIR)
            return false;
        throw;
    }
}

} // namespace

void DropPaths(const QStringList &paths, const AddPath &add, ErrorReport &report,
               const StopRequest &stop)
{
    for (const QString &path : paths) {
        if (StopRequested(stop))
            return;
        if (path.isEmpty())
            continue;
        try {
            if (isDroppedFolder(path))
                AddFilesInTree(path, QStringLiteral("*.*"), add, report, stop);
            else if (!IsSpecialFile(path))
                add(path);
            else
                report.leftOut(EncodePath(path),
                               QStringLiteral("not a regular file (a FIFO, socket or device)"));
        } catch (...) {
            // The drop has no report of its own: the item is left out and the
            // rest of the drop goes on.
            report.leftOut(EncodePath(path), describeCurrentException());
        }
    }
}

QStringList DroppedLocalPaths(const QList<QUrl> &urls)
{
    QStringList paths;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        // The encoded form keeps the bytes that are no UTF-8 as they came;
        // the decoded path has already turned them into replacement marks.
        const QByteArray bytes =
            QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        // ".." as the kernel reads it, never cleaned as text.
        const QString path = url.host().isEmpty() ? DecodePath(bytes) : url.toLocalFile();
        if (!path.isEmpty())
            paths.append(ResolvedPath(path, QStringLiteral("/")));
    }
    return paths;
}
