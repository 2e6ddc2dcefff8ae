// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_DROPPATHS_H
#define PARCELWRIGHT_DROPPATHS_H

#include "windowsystem.h"

#include <QList>
#include <QStringList>
#include <QUrl>

class ErrorReport;
class FileListModel;

// What files and folders dropped onto the list add, item by item in the
// order of the drop: a file exactly as delivered; a folder every file of its
// tree, folder by folder as the walk finds them, without names beginning
// with "~" or writable dot-files. FIFOs, sockets and devices add nothing, and
// an item that cannot be examined is skipped. Only the walk reports. Ends at
// the first yield after stop says so.
void DropPaths(const QStringList &paths, FileListModel &list, ErrorReport &report,
               const StopRequest &stop = {});

// The local paths a drop carries, in the order of the drop, each with the
// bytes of its percent-encoded form (DecodePath), UTF-8 or not.
QStringList DroppedLocalPaths(const QList<QUrl> &urls);

#endif
