// SPDX-License-Identifier: MIT
#include "batch/watchnames.h"

#include "platform/pathbytes.h"

#include <fnmatch.h>

namespace {

// These patterns are always ignored, before any --ignore pattern. ".*" alone covers every hidden
// name.
const char *const kWritersNames[] = {"*.part", "*.tmp", "*.crdownload", "~$*", ".*"};

} // namespace

WatchNames::WatchNames(const QStringList &ignore, const QStringList &extensions)
{
    for (const char *pattern : kWritersNames)
        m_ignore.append(QByteArray(pattern));
    for (const QString &pattern : ignore)
        m_ignore.append(EncodePath(pattern));
    for (const QString &extension : extensions) {
        // A "*" extension adds no filter. With only "*", m_extensions stays empty and takes
        // accepts every name that is not ignored.
        if (extension != u'*')
            m_extensions.append('.' + EncodePath(extension).toLower());
    }
}

bool WatchNames::takes(const QByteArray &name) const
{
    for (const QByteArray &pattern : m_ignore) {
        // fnmatch with flags 0: a match with any pattern rejects the name at once.
        if (::fnmatch(pattern.constData(), name.constData(), 0) == 0)
            return false;
    }
    if (m_extensions.isEmpty())
        return true;
    const QByteArray lower = name.toLower();
    for (const QByteArray &extension : m_extensions) {
        // The name must be longer than the extension, so the extension alone is not a match.
        // "a.TXT" lowers to "a.txt", which ends with ".txt" and is taken.
        if (lower.size() > extension.size() && lower.endsWith(extension))
            return true;
    }
    return false;
}
