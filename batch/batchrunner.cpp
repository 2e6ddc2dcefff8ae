/*
 * Builds a plan's archives on a pool of threads and keeps each row's outcome where the caller can
 * poll for it. The constructor sizes each row's source for progress, and start() launches the
 * workers. Each worker claims whole chains through an atomic counter, so the rows of one chain are
 * built in order by one thread. build() fills the row's own outcome slot, which only the thread
 * building that row writes, and then adds the index under the mutex to the lists that the two take
 * methods empty. wait() reports when the last worker has ended and then joins them all.
 */
#include "batchrunner.h"

#include "batcharchiver.h"
#include "zip32.h"

#include <QFile>

#include <sys/stat.h>

#include <chrono>

BatchRunner::BatchRunner(const BatchPlan &plan, int jobs, std::optional<int> level,
                         std::function<bool()> stopRequested)
    : m_plan(plan), m_jobs(jobs), m_level(level), m_stopRequested(std::move(stopRequested)),
      m_outcomes(plan.rows().size()), m_sizes(plan.rows().size(), 0)
{
    // Sizes only drive the progress line; a file that cannot be looked at counts nothing.
    for (qsizetype i = 0; i < plan.rows().size(); ++i) {
        struct stat status;
        if (::stat(QFile::encodeName(plan.rows()[i].source).constData(), &status) == 0 &&
            S_ISREG(status.st_mode))
            m_sizes[i] = qint64(status.st_size);
        m_bytesTotal += m_sizes[i];
    }
}

BatchRunner::~BatchRunner()
{
    for (std::thread &worker : m_workers) {
        if (worker.joinable())
            worker.join();
    }
}

void BatchRunner::start()
{
    // No more threads than chains: with 8 jobs and 3 chains, 3 start. With no chains none start,
    // m_running is 0, and wait() returns true at once.
    const int workers = int(std::min<qsizetype>(m_jobs, m_plan.chains().size()));
    m_running = workers;
    m_workers.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i)
        m_workers.emplace_back([this] { work(); });
}

bool BatchRunner::wait(int milliseconds)
{
    {
        std::unique_lock lock(m_mutex);
        if (!m_ended.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [this] { return m_running == 0; }))
            return false;
    }
    for (std::thread &worker : m_workers) {
        if (worker.joinable())
            worker.join();
    }
    return true;
}

QList<qsizetype> BatchRunner::takeNewFailures()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_newFailures, {});
}

QList<qsizetype> BatchRunner::takeNewlyEnded()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_newlyEnded, {});
}

void BatchRunner::work()
{
    const QList<QList<qsizetype>> &chains = m_plan.chains();
    // A stop is checked before each chain is claimed and before each row, so a chain cut short
    // leaves its remaining rows NotRun.
    while (!m_stopRequested()) {
        const qsizetype chain = m_nextChain.fetch_add(1);
        if (chain >= chains.size())
            break;
        for (const qsizetype index : chains[chain]) {
            if (m_stopRequested())
                break;
            build(index);
        }
    }
    // The count drops under the mutex that wait() holds while it tests it, so the last worker's
    // wake-up cannot be missed.
    std::lock_guard lock(m_mutex);
    if (--m_running == 0)
        m_ended.notify_all();
}

void BatchRunner::build(qsizetype index)
{
    const BatchRow &row = m_plan.rows()[index];
    const ArchiveOutcome built = ArchiveOneFile(row.source, row.archive, m_level);
    RowOutcome &outcome = m_outcomes[index];
    outcome.message = built.message;
    outcome.bytesRead = built.bytesRead;
    outcome.bytesWritten = built.bytesWritten;
    switch (built.result) {
    case ZIP_OK:
        outcome.status = RowStatus::Written;
        break;
    case ZIP_ERR_SOURCE_IS_ARCHIVE:
        outcome.status = RowStatus::Refused;
        break;
    case ZIP_ERR_ABORTED:
        outcome.status = RowStatus::Interrupted;
        break;
    default:
        outcome.status = RowStatus::Failed;
        break;
    }
    // These counters grow for every status, so progress also counts rows that failed. The bytes
    // are the sizes taken at construction, not what the build read.
    m_bytesDone += m_sizes[index];
    ++m_rowsDone;
    std::lock_guard lock(m_mutex);
    m_newlyEnded.append(index);
    // Every status other than Written goes on this list, Interrupted and Refused included.
    if (outcome.status != RowStatus::Written)
        m_newFailures.append(index);
}
