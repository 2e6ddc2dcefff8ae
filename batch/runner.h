// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_RUNNER_H
#define PARCELWRIGHT_BATCH_RUNNER_H

#include "batch/move.h"
#include "batch/report.h"
#include "platform/base/expected.h"
#include "run/plan.h"
#include "zip32/archiver.h"
#include "zip32/zip32.h"

#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

class BatchJournal;
class SourceClaim;

struct RowOutcome
{
    RowStatus status = RowStatus::NotRun;
    QString message;
    qint64 bytesRead = 0;
    qint64 bytesWritten = 0;
    QString move;            // --move: "removed" or "kept: " and why
    bool moveFailed = false; // written, but its source stayed for a reason the list does not give
    bool journalFailed = false; // ... because its removal could not be journalled first
    // Failed or refused for what a later run may not meet: a full disk, an output folder out
    // of reach, a source another run holds.
    bool retryMayMend = false;
};

// What the runner does besides building: the options that change a row's work.
struct RunnerSettings
{
    int jobs = 1;
    std::optional<int> level;
    QString output; // the output folder, where --keep-tree's folders begin
    bool verify = false;
    bool move = false;
    bool update = false;
    bool junkPaths = false;
    bool noClobber = false;
    // --encrypt: the password, in locked memory the caller keeps until the runner is gone.
    const char *password = nullptr;
    // --move with a report: every removal is recorded here, synced, before the source goes.
    BatchJournal *journal = nullptr;
    // --retry: per archive path, the entries the retried run wrote there, which are its own.
    QHash<QString, QStringList> retriedEntries;
};

// Builds the archives of a plan on several threads. Each worker takes the
// next chain and builds its rows in list order; once a stop is asked for, no
// row starts and the builds under way are left to abort.
class BatchRunner
{
public:
    BatchRunner(const ArchivePlan &plan, RunnerSettings settings,
                std::function<bool()> stopRequested);
    ~BatchRunner();
    BatchRunner(const BatchRunner &) = delete;
    BatchRunner &operator=(const BatchRunner &) = delete;

    void start();
    // True once every worker has ended; waits at most milliseconds for it.
    bool wait(int milliseconds);

    int rowsDone() const { return m_rowsDone.load(); }
    qint64 bytesDone() const { return m_bytesDone.load(); }
    qint64 bytesTotal() const { return m_bytesTotal; }
    // Rows that did not get their archive, or whose source --move had to keep, since the last
    // call, as they ended.
    QList<qsizetype> takeNewFailures();
    // Every row that ended since the last call, for the journal.
    QList<qsizetype> takeNewlyEnded();
    // Complete once wait() has returned true; indexed like the plan's rows.
    const QList<RowOutcome> &outcomes() const { return m_outcomes; }

private:
    void work();
    void build(qsizetype index, ArchiveFolders &folders);
    void buildRow(qsizetype index, RowOutcome &outcome, ArchiveFolders &folders);
    void moveSource(qsizetype index, const SourceState &read, const ArchivedFile &archived,
                    const SourceClaim &claim, ArchiveFolders &folders, RowOutcome &outcome);
    // What stands at the row's archive path, which its build may replace, and the file that
    // archive holds (empty for none or one of this run's); else why not.
    Expected<std::pair<ZipStanding, QString>, QString> checkReplace(qsizetype index) const;

    const ArchivePlan &m_plan;
    RunnerSettings m_settings;
    std::function<bool()> m_stopRequested;
    zip32::Archiver m_archiver;
    QList<RowOutcome> m_outcomes;
    QList<qint64> m_sizes;
    qint64 m_bytesTotal = 0;

    std::atomic<qsizetype> m_nextChain{0};
    std::atomic<int> m_rowsDone{0};
    std::atomic<qint64> m_bytesDone{0};
    std::vector<std::thread> m_workers;
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    int m_running = 0;
    QList<qsizetype> m_newFailures;
    QList<qsizetype> m_newlyEnded;
    void holdOwnArchive(qsizetype index, const ArchivedFile &archived);
    void letGoOwnArchive(qsizetype index);

    // --move: per group of rows sharing an archive (by its last row), a descriptor of the archive
    // this run put there last. Held open, its inode number cannot serve another file, so a later
    // row tells this run's own archive for sure.
    std::map<qsizetype, int> m_ownArchives;
};

// --no-clobber: true when anything, a dangling link included, has the archive's name.
bool ExistsAtArchivePath(const QString &archive);
QString AlreadyThereMessage(const QString &archive);

// --move: row index may replace what stands at its archive path before the run when that is
// nothing, its own earlier archive, one a later row rebuilds from a file still there, or one
// holding an entry of alsoOwn (what the run a retry finishes wrote there), whose file is still
// there. The file the archive there holds, which must stay until the replacement is done (empty
// for nothing); else why not, for the user.
Expected<QString, QString> CheckReplaceArchive(const ArchivePlan &plan, qsizetype index,
                                               const QStringList &alsoOwn = QStringList());

#endif
