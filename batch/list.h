// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_LIST_H
#define PARCELWRIGHT_BATCH_LIST_H

#include "platform/fileidentity.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// A path as the list holds it: ResolvedPath, so ".." climbs out of the folder a link leads to,
// as the kernel reads the path.
QString ListedPath(const QString &path, const QString &workingFolder);

// The paths of a list read from standard input: one per line, or ended by
// NUL; empty ones are skipped, nothing else is touched. Lines that are not
// UTF-8 come as PathFromBytes gives them.
QStringList SplitPathList(const QByteArray &bytes, bool nulSeparated);

// A path the batch met and did not list, and why.
struct SkippedPath
{
    QByteArray path;
    QString reason;
};

// Fills the batch's list with the window's own adders, so order and filter
// rules are the window's: a file as a dropped file, a folder as a dropped
// folder or, with an extension, as "Add All Files In Folder" with that answer.
// Where the window leaves a path out without a word (it cannot be read, is
// too long, not UTF-8, not a regular file), skipped is told.
class BatchLister
{
public:
    explicit BatchLister(std::function<void(const SkippedPath &)> skipped);
    ~BatchLister();
    BatchLister(const BatchLister &) = delete;
    BatchLister &operator=(const BatchLister &) = delete;

    void add(const QString &path, const std::optional<QString> &extension);
    const QStringList &rows() const;
    // Per row, the folder argument it was found under; empty for a file argument.
    const QStringList &bases() const { return m_bases; }
    // Per row, what the listing saw of the file, when it looked at it.
    const QList<std::optional<FileLook>> &looks() const { return m_looks; }

private:
    struct Window;
    std::unique_ptr<Window> m_window;
    QStringList m_bases;
    QList<std::optional<FileLook>> m_looks;
};

// The folder of row below base, "" when it lies right in base or base is empty:
// "src" and "src/a/deep/r.doc" give "a/deep".
QString FolderBelow(const QString &base, const QString &row);

#endif
