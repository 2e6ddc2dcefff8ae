// SPDX-License-Identifier: MIT
#include "batch/names.h"

#include "platform/pathbytes.h"

QString PathFromBytes(const QByteArray &bytes)
{
    return DecodePath(bytes);
}

QByteArray BytesOfPath(const QString &path)
{
    return EncodePath(path);
}

QString Counted(qsizetype count, const QString &one, const QString &many)
{
    // Only a count of exactly 1 takes the singular: Counted(0, "row", "rows") gives "0 rows", and
    // Counted(1, "row", "rows") gives "1 row".
    return QString::number(count) + u' ' + (count == 1 ? one : many);
}
