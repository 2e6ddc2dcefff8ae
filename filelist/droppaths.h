// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_FILELIST_DROPPATHS_H
#define PARCELWRIGHT_FILELIST_DROPPATHS_H

#include "filelist/addfolder.h"

#include <QList>
#include <QStringList>
#include <QUrl>
#include <functional>

class ErrorReport;

// What files and folders dropped onto the list add, item by item in the
// order of the drop: a file exactly as delivered; a folder every file of its
// tree, folder by folder as the walk finds them, without names beginning
// with "~" or writable dot-files. FIFOs, sockets and devices add nothing, and
// an item that cannot be examined is skipped. Only the walk reports. Ends
// once stop says so. Each path to add goes to add; nothing of the window's is
// called, so it may run on any thread.
void DropPaths(const QStringList &paths, const AddPath &add, ErrorReport &report,
               const StopRequest &stop = {});

// The local paths a drop carries, in the order of the drop, each with the
// bytes of its percent-encoded form (DecodePath), UTF-8 or not.
QStringList DroppedLocalPaths(const QList<QUrl> &urls);

#endif
