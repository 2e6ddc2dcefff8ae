// SPDX-License-Identifier: MIT
#include "common/startup.h"

#include "common/globals.h"
#include "platform/dialogs.h"
#include "platform/pathbytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTime>
#include <QUrl>
#include <random>

// The do-while always cuts at the last blank at least once, then keeps cutting while more than 40
// characters remain; it stops early when no blank is left. For example, "Parcelwright Archive
// Tool" becomes "Parcelwright Archive", and "Parcelwright" comes back unchanged.
QString SetApplicationTitle(const QString &productName)
{
    QString title = productName;
    do {
        const qsizetype blank = title.lastIndexOf(u' ');
        if (blank < 0)
            break;
        title.truncate(blank);
    } while (title.size() > 40);
    return title;
}

void OccasionalHomePage(Dialogs &dialogs, const QString &address, double draw)
{
    if (address.isEmpty())
        return;
    // This holds only when draw is in [0.06, 0.07), one hundredth of the range. For example, 0.065
    // times 100 truncates to 6, and 6 plus 1 is 7.
    if (int(draw * 100) + 1 == 7)
        dialogs.openUrl(QUrl(address));
}

double DrawFromTimeOfDay()
{
    // The seed is whole seconds since midnight, so two starts within the same second draw the same
    // number.
    std::mt19937 generator(QTime::currentTime().msecsSinceStartOfDay() / 1000);
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

QString InstallFolderOf(const QString &programFolder)
{
    // Any one resource beside the program marks the build tree's layout.
    const QDir beside(programFolder);
    // The first of these names found beside the program decides the result; the rest are not
    // looked at.
    for (const char *resource : {"HAND-M.CUR", "drag.ico", "x/o.cjs", "Samples"}) {
        if (beside.exists(QLatin1String(resource)))
            return programFolder;
    }
    // cleanPath folds the relative route's ".." parts into a plain path. When that is no folder,
    // the program's folder is used after all.
    const QString data = QDir::cleanPath(beside.filePath(QStringLiteral(PW_DATA_FROM_PROGRAM)));
    return QFileInfo(data).isDir() ? data : programFolder;
}

QString InstallFolder()
{
    return InstallFolderOf(QCoreApplication::applicationDirPath());
}

QStringList CommandLinePaths(const QStringList &arguments, const QString &workingFolder)
{
    QStringList paths;
    for (const QString &argument : arguments) {
        // Empty arguments name nothing and are skipped before any conversion.
        if (argument.isEmpty())
            continue;
        QString path = argument;
        if (argument.startsWith(QLatin1String("file://"))) {
            // The encoded form keeps bytes that are not UTF-8; the decoded one has marks instead.
            const QUrl url(argument);
            // Without a host, the raw percent-decoded bytes go to DecodePath. With a host,
            // QUrl::toLocalFile keeps the host in the path.
            path = url.host().isEmpty() ? DecodePath(QByteArray::fromPercentEncoding(
                                              url.path(QUrl::FullyEncoded).toLatin1()))
                                        : url.toLocalFile();
        }
        // An address that yields an empty path adds nothing; every other path is resolved against
        // workingFolder.
        if (!path.isEmpty())
            paths.append(ResolvedPath(path, workingFolder));
    }
    return paths;
}
