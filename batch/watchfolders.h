// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_WATCHFOLDERS_H
#define PARCELWRIGHT_BATCH_WATCHFOLDERS_H

#include "batch/watchnames.h"
#include "batch/watchwriters.h"
#include "platform/base/expected.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// A file of a watched folder, with the watched folder it lies under.
struct WatchedFile
{
    QString path;
    QString base;
};

// What the kernel told since the last read.
struct FolderEvents
{
    QList<WatchedFile> complete; // closed after writing, or moved in
    QList<WatchedFile> found;    // in folders that came meanwhile (--keep-tree)
    bool overflowed = false;     // the queue lost events: only a scan tells what came
    QStringList lost;            // watched folders that were removed or moved away
};

// The spools: watched through inotify, or polled where the file system is shared and other
// hosts' writes raise no event here. With the tree, every folder below too, new ones included.
class WatchFolders
{
public:
    // leftOut: folders never looked into (the output and --failed folders, when below a root).
    WatchFolders(const QStringList &roots, bool tree, const QSet<WatchedFileKey> &leftOut,
                 const WatchNames &names);
    ~WatchFolders();
    WatchFolders(const WatchFolders &) = delete;
    WatchFolders &operator=(const WatchFolders &) = delete;

    // Starts watching every root not on a shared file system; else why not.
    Expected<void, QString> start();
    int descriptor() const { return m_inotify; }
    const QStringList &polledRoots() const { return m_polled; }

    // Every file to take under roots now; folders met are watched, when they are not polled.
    // What could not be looked into or watched, each said once, goes to problems.
    QList<WatchedFile> scan(const QStringList &roots, QStringList &problems);
    FolderEvents read(QStringList &problems);

private:
    void walk(const QByteArray &folder, const QString &base, bool watch, int depth,
              QList<WatchedFile> &files, QStringList &problems);
    void watchFolder(const QByteArray &folder, const QString &base, QStringList &problems);

    QStringList m_roots;
    bool m_tree;
    QSet<WatchedFileKey> m_leftOut;
    const WatchNames &m_names;
    QStringList m_polled;
    int m_inotify = -1;
    struct Watched
    {
        QByteArray folder;
        QString base;
    };
    QHash<int, Watched> m_watched;
    QSet<QString> m_said;
};

#endif
