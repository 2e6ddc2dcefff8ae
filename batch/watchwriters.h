// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_WATCHWRITERS_H
#define PARCELWRIGHT_BATCH_WATCHWRITERS_H

#include <QSet>
#include <QString>
#include <QtGlobal>

#include <utility>

using WatchedFileKey = std::pair<quint64, quint64>; // device, inode

// Which of files some process holds open for writing, as /proc shows it: each descriptor of
// each process leads to its file, and its fdinfo tells the mode it was opened in.
struct OpenWriters
{
    QSet<WatchedFileKey> files;
    // A process whose descriptors could not be looked at (another user's, when we are not
    // root): the first one's path and why, "" when every one could.
    QString blind;
};

OpenWriters FindOpenWriters(const QSet<WatchedFileKey> &files);

#endif
