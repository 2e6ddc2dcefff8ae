#ifndef PARCELWRIGHT_BATCHRUNNER_H
#define PARCELWRIGHT_BATCHRUNNER_H

#include "batchplan.h"
#include "batchreport.h"

#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct RowOutcome
{
    RowStatus status = RowStatus::NotRun;
    QString message;
    qint64 bytesRead = 0;
    qint64 bytesWritten = 0;
};

// Builds the archives of a plan on several threads. Each worker takes the
// next chain and builds its rows in list order; once a stop is asked for, no
// row starts and the builds under way are left to abort.
class BatchRunner
{
public:
    BatchRunner(const BatchPlan &plan, int jobs, std::optional<int> level,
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
    // Rows that did not get their archive since the last call, as they ended.
    QList<qsizetype> takeNewFailures();
    // Every row that ended since the last call, for the journal.
    QList<qsizetype> takeNewlyEnded();
    // Complete once wait() has returned true; indexed like the plan's rows.
    const QList<RowOutcome> &outcomes() const { return m_outcomes; }

private:
    void work();
    void build(qsizetype index);

    const BatchPlan &m_plan;
    int m_jobs;
    std::optional<int> m_level;
    std::function<bool()> m_stopRequested;
    QList<RowOutcome> m_outcomes;
    QList<qint64> m_sizes;
    qint64 m_bytesTotal = 0;

    std::atomic<qsizetype> m_nextChain{0};
    std::atomic<int> m_rowsDone{0};
    std::atomic<qint64> m_bytesDone{0};
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    int m_running = 0;
    QList<qsizetype> m_newFailures;
    QList<qsizetype> m_newlyEnded;
};

#endif
