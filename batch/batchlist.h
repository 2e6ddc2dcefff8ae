#ifndef PARCELWRIGHT_BATCHLIST_H
#define PARCELWRIGHT_BATCHLIST_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// A path as the list holds it: a relative one is joined to the working
// folder and cleaned, as a file manager would deliver it; an absolute one
// stays exactly as given.
QString ListedPath(const QString &path, const QString &workingFolder);

// The paths of a list read from standard input: one per line, or ended by
// NUL; empty ones are skipped, nothing else is touched.
QStringList SplitPathList(const QByteArray &bytes, bool nulSeparated);

// Fills the batch's list with the window's own adders, so order and skip
// rules are the window's: a file as a dropped file, a folder as a dropped
// folder or, with an extension, as "Add All Files In Folder" with that answer.
// What the folder walk would report in its error box goes to warn.
class BatchLister
{
public:
    explicit BatchLister(std::function<void(const QString &)> warn);
    ~BatchLister();
    BatchLister(const BatchLister &) = delete;
    BatchLister &operator=(const BatchLister &) = delete;

    void add(const QString &path, const std::optional<QString> &extension);
    const QStringList &rows() const;

private:
    struct Window;
    std::unique_ptr<Window> m_window;
};

#endif
