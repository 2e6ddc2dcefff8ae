// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_TREEFIXTURE_H
#define PARCELWRIGHT_TREEFIXTURE_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// A temporary folder tree for the tests that walk, list and add, made from
// one line per entry. Names are bytes, so names that are not UTF-8 can be
// made as well; the tree is removed whatever it holds (undecodable names,
// folders without permissions, paths beyond the platform's limit).
//   "a/b/"          a folder (with its parents)
//   "a/x.txt"       a file holding its own relative path
//   "a/x.txt 0444"  a file with that mode
//   "a/l -> ../b"   a symbolic link
//   "a/p |"         a FIFO
class TreeFixture
{
public:
    explicit TreeFixture(const QList<QByteArray> &entries = {});
    ~TreeFixture();
    TreeFixture(const TreeFixture &) = delete;
    TreeFixture &operator=(const TreeFixture &) = delete;

    // The tree's folder, without a closing "/".
    QString root() const;
    QString path(const QByteArray &relative) const;
    void make(const QList<QByteArray> &entries);
    void setMode(const QByteArray &relative, mode_t mode);
    // A chain of folders below relative whose deepest folder's path, with its
    // closing "/", is exactly length bytes long; returns its relative path.
    QByteArray makeFolderChain(const QByteArray &relative, int length);

private:
    QByteArray m_root;
};

// Removes a folder and everything in it without going by path, so no name
// or length stops it. Never throws.
void RemoveTree(const QByteArray &folder);

// The order the walk must give: the root, then its subfolders level by level,
// each level grouped by parent in the parents' order and siblings in the
// order the file system lists them; real folders only, each with a closing "/".
QStringList BreadthFirstFolders(const QString &root);
// The names of a folder's entries in the file system's order, "." and ".."
// left out.
QStringList NamesInListingOrder(const QString &folder);
// The paths made relative to root ("" for root itself).
QStringList RelativePaths(const QString &root, const QStringList &paths);
// Every file of the tree's folder whose relative path is named, in the order a drop of the
// folder must add them: breadth first, each folder in listing order.
QStringList DroppedTreeFiles(const TreeFixture &tree, const QByteArray &folder,
                             const QStringList &names);

#endif
