// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_BUILDRUN_H
#define PARCELWRIGHT_BATCH_BUILDRUN_H

#include "batch/password.h"
#include "batch/report.h"
#include "batch/runmodes.h"
#include "run/plan.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

struct BatchOptions;
class ConsoleMessages;
class ConsoleProgress;
class ReportWriter;

// How many archives to build at once when --jobs does not say.
int DefaultBatchJobs();

// How the builds of a run ended.
struct BuildResult
{
    ReportTotals totals;
    int moveFailures = 0; // rows whose source --move should have removed and could not
    bool reported = true; // the report and its journal say all that was done
    int mayMend = 0;      // failed rows that a later run may build (RowOutcome::retryMayMend)
};

// The builds of a plan on the runner's threads, with their progress, their failures as they
// come, the journal as rows end and the final report.
class BuildRun
{
public:
    // retried: the report a retry finishes, or null; skipped: the paths the listing left out.
    BuildRun(const BatchOptions &options, const RunModes &modes, const BatchReport *retried,
             const QList<ReportRecord> &skipped, const QString &run, ReportWriter &report,
             const ConsoleMessages &messages, ConsoleProgress &progress);

    // Builds every row of plan into output; password, null for none, goes once every build ended.
    BuildResult build(const ArchivePlan &plan, const QString &output,
                      std::unique_ptr<BatchPassword> &password);
    // The same, for a caller that keeps the password for later builds (--watch).
    BuildResult build(const ArchivePlan &plan, const QString &output,
                      const BatchPassword *password);

    // Told of each row as it ends, on the caller's thread, with RowOutcome::retryMayMend.
    void setRowEnded(std::function<void(const ReportRecord &, bool)> told)
    {
        m_rowEnded = std::move(told);
    }

private:
    bool verify() const { return m_modes.verify; }
    bool move() const { return m_modes.move; }
    bool update() const { return m_modes.update; }
    bool junkPaths() const { return m_modes.junkPaths; }
    bool noClobber() const { return m_modes.noClobber; }
    bool encrypt() const { return m_modes.encrypt; }
    void syncOutputFolders(QList<ReportRecord> &records, const QString &output) const;

    const BatchOptions &m_options;
    const RunModes m_modes;
    const BatchReport *m_retried;
    const QList<ReportRecord> &m_skipped;
    const QString m_run;
    ReportWriter &m_report;
    const ConsoleMessages &m_messages;
    ConsoleProgress &m_progress;
    std::function<void(const ReportRecord &, bool)> m_rowEnded;
};

#endif
