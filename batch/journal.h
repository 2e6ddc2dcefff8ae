// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_JOURNAL_H
#define PARCELWRIGHT_BATCH_JOURNAL_H

#include "platform/base/expected.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

// The journal beside a report: what a run killed before its final report leaves for --retry.
// It is locked for the run's life, so a second run naming the same report is refused instead of
// truncating it; workers append to it at once, a --move removal's write-ahead line synced before
// the source goes.
class BatchJournal
{
public:
    // Opens the journal at path and locks it; create makes it when it is not there, else none
    // there is a null journal. Why not, for the user, when it cannot be opened or another run
    // holds it.
    static Expected<std::unique_ptr<BatchJournal>, QString> open(const QString &path, bool create);
    // True when another process holds the journal's lock now: a run that met it may simply come
    // again later.
    static bool heldByAnother(const QString &path);
    ~BatchJournal();
    BatchJournal(const BatchJournal &) = delete;
    BatchJournal &operator=(const BatchJournal &) = delete;

    const QString &path() const { return m_path; }
    // What the journal holds now: the lines of a run that did not finish, or nothing.
    QByteArray read() const;
    // Starts this run's journal: emptied, then the header naming the run.
    bool start(const QByteArray &header);
    // Appends whole lines; with sync they are on disk when it returns. False, and failed() from
    // then on, when the journal could not be written: nothing may rest on it after that.
    bool append(const QByteArray &lines, bool sync);
    bool failed() const { return m_failed.load(); }
    // Nothing may rest on the journal from now on: why says what went wrong.
    void abandon(const QString &why);
    QString failure() const;
    // Removes the journal by the name it was opened at, when that still names this very file.
    void remove();
    // Removes it only when this run made it and wrote nothing to it.
    void dropIfUnused();
    // Removes it only when this run made it and it holds no row, at most the run's header: what
    // a report that could not be written leaves, of no use to --retry.
    void dropIfRowless();

private:
    BatchJournal(QString path, int fd, bool created);
    bool fail(int error);
    bool write(const QByteArray &lines);

    QString m_path;
    int m_fd = -1;
    bool m_created = false;
    bool m_started = false;
    mutable std::mutex m_mutex;
    std::atomic<bool> m_failed{false};
    QString m_failure;
};

#endif
