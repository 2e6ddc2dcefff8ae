// SPDX-License-Identifier: MIT
#include "globals.h"

#include "failure.h"
#include "pathbytes.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

QString GetSpecialFolder(int folder)
{
    if (folder != DesktopSpecialFolder)
        return QString();
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString DesktopFolder()
{
    const QString folder = GetSpecialFolder(DesktopSpecialFolder);
    if (folder.isEmpty())
        throw Failure(QStringLiteral("Invalid procedure call or argument"));
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

bool FileExists(const QString &path)
{
    struct stat info;
    return !path.isEmpty() && ::stat(EncodePath(path).constData(), &info) == 0;
}

QString GetFileName(const QString &path, QChar separator)
{
    return path.mid(path.lastIndexOf(separator) + 1);
}

void ForceDeleteFile(const QString &path)
{
    // unlink ignores the file's own write permission; only the folder's counts.
    if (::unlink(EncodePath(path).constData()) != 0)
        throw Failure::fromErrno(errno);
}

void KillFile(const QString &path)
{
    // Never through QFile: it would remove the file whose UTF-8 name the path's escape codes
    // turn into, not the file itself.
    try {
        ForceDeleteFile(path);
    } catch (const Failure &) {
    }
}

bool IsFolder(const QString &path)
{
    struct stat info;
    return !path.isEmpty() && ::stat(EncodePath(path).constData(), &info) == 0 &&
           S_ISDIR(info.st_mode);
}

QString CollapseDoubledSeparators(QStringView text, QChar separator)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        result.append(text[i]);
        if (text[i] == separator && i + 1 < text.size() && text[i + 1] == separator)
            ++i;
    }
    return result;
}

QString ResolvedPath(const QString &path, const QString &workingFolder)
{
    const bool relative = !path.startsWith(u'/');
    const QString joined = relative ? workingFolder + u'/' + path : path;
    const QStringList parts = joined.split(u'/');
    const qsizetype up = parts.lastIndexOf(QStringLiteral(".."));
    if (up < 0)
        return QDir::cleanPath(joined);
    const QByteArray folder = EncodePath(parts.mid(0, up + 1).join(u'/'));
    char real[PATH_MAX];
    if (::realpath(folder.constData(), real) == nullptr)
        return joined;
    const QString rest = parts.mid(up + 1).join(u'/');
    return QDir::cleanPath(DecodePath(real) + u'/' + rest);
}

QString NormalizeSlashes(const QString &path, QChar separator)
{
    if (separator == u'/' || !path.startsWith(separator)) {
        // Most paths have no doubled separator: a walk of many files shares each, uncopied.
        const QChar doubled[] = {separator, separator};
        if (!path.contains(QStringView(doubled, 2)))
            return path;
        return CollapseDoubledSeparators(path, separator);
    }
    qsizetype first = 0;
    while (first < path.size() && path[first] == separator)
        ++first;
    return QString(2, separator) +
           CollapseDoubledSeparators(QStringView(path).mid(first), separator);
}
