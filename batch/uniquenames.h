// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_UNIQUENAMES_H
#define PARCELWRIGHT_BATCH_UNIQUENAMES_H

#include "run/plan.h"

#include <QList>
#include <QString>

// --unique-names, made for the file managers' action, which zips each file beside itself: for
// each source, the archive path to use, or "" where the usual one does. A file keeps the usual
// name (r.doc gives r.ZIP) unless another file of the run takes it or a file that is not its
// archive stands there; then it is named after the whole file name (r.pdf gives r.pdf.ZIP), or
// "r.pdf (2).ZIP" and on where that is taken too. An archive already there that holds the file
// under its entry name is its own, so the next run finds every file's archive again.
QList<QString> UniqueArchivePaths(const QList<PlannedSource> &sources, const QString &output,
                                  bool junkPaths);

#endif
