// SPDX-License-Identifier: MIT
#include "window/cursorfile.h"

#include "platform/failure.h"

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QtEndian>

QCursor LoadCursorFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(file.errorString());
    const QByteArray bytes = file.readAll();
    QImage image;
    // Qt's icon reader knows the format; the hot spot is ours to find: the
    // first directory entry keeps it where an icon keeps planes and bit count.
    if (bytes.size() < 22 || !image.loadFromData(bytes, "CUR") || image.isNull())
        throw Failure(QStringLiteral("Invalid picture"));
    const auto *raw = reinterpret_cast<const uchar *>(bytes.constData());
    const int hotX = qFromLittleEndian<quint16>(raw + 10);
    const int hotY = qFromLittleEndian<quint16>(raw + 12);
    return QCursor(QPixmap::fromImage(image), qMin(hotX, image.width() - 1),
                   qMin(hotY, image.height() - 1));
}
