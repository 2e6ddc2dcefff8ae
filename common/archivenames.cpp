// SPDX-License-Identifier: MIT
#include "common/archivenames.h"

#include "common/globals.h"

QString ArchiveNamePart(const QString &path, QChar separator)
{
    const QString name = GetFileName(path, separator);
    // A leading "." starts a dot-file's name, not an extension.
    const qsizetype dot = name.lastIndexOf(u'.');
    // dot < 1 covers no dot (-1) and a leading one (0): ".bashrc" gives ".bashrc.ZIP".
    if (dot < 1)
        return name + QStringLiteral(".ZIP");
    // Keeps everything through the last dot: "a.tar.gz" gives "a.tar.ZIP".
    return name.left(dot + 1) + QStringLiteral("ZIP");
}

QString ArchivePath(const QString &outputFolder, const QString &namePart, QChar separator)
{
    // Doubled separators are collapsed: "/out/" plus "/" plus "x.ZIP" gives "/out/x.ZIP".
    return CollapseDoubledSeparators(outputFolder + separator + GetFileName(namePart, separator),
                                     separator);
}
