// SPDX-License-Identifier: MIT
#include "common/globals.h"

#include "platform/failure.h"
#include "platform/pathbytes.h"

#include <QDir>
#include <QStandardPaths>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

QString GetSpecialFolder(int folder)
{
    // Only the desktop is known; any other number yields "", which DesktopFolder turns into a
    // throw.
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
    // stat follows links, so a link to nothing counts as absent; an empty path is false without a
    // system call.
    return !path.isEmpty() && ::stat(EncodePath(path).constData(), &info) == 0;
}

QString GetFileName(const QString &path, QChar separator)
{
    // With no separator lastIndexOf gives -1, so the slice starts at 0 and the whole text comes
    // back.
    return path.mid(path.lastIndexOf(separator) + 1);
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
        // Only the second of each pair is skipped, so "a///b" becomes "a//b", not "a/b".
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
    // Everything up to and including the last ".." is resolved by realpath; the parts after it are
    // cleaned as text.
    const qsizetype up = parts.lastIndexOf(QStringLiteral(".."));
    if (up < 0)
        return QDir::cleanPath(joined);
    const QByteArray folder = EncodePath(parts.mid(0, up + 1).join(u'/'));
    char real[PATH_MAX];
    // Unresolvable folders: the joined path is returned uncleaned, its ".." left for the kernel.
    if (::realpath(folder.constData(), real) == nullptr)
        return joined;
    const QString rest = parts.mid(up + 1).join(u'/');
    return QDir::cleanPath(DecodePath(real) + u'/' + rest);
}

QString NormalizeSlashes(const QString &path)
{
    // Most paths have no doubled separator: a walk of many files shares each, uncopied.
    if (!path.contains(QStringLiteral("//")))
        return path;
    return CollapseDoubledSeparators(path);
}
