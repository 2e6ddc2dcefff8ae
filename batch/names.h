// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_NAMES_H
#define PARCELWRIGHT_BATCH_NAMES_H

#include "common/shownnames.h"

#include <QByteArray>
#include <QString>
#include <optional>

// A path from the command line or a list as the batch carries it: DecodePath,
// so a name that is not UTF-8 keeps its bytes and is zipped as it is.
QString PathFromBytes(const QByteArray &bytes);
// The bytes of any path, EncodePath.
QByteArray BytesOfPath(const QString &path);

// "1 row", "2 rows": a count with its noun in the right number.
QString Counted(qsizetype count, const QString &one, const QString &many);

#endif
