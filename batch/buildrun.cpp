// SPDX-License-Identifier: MIT
#include "batch/buildrun.h"

#include "batch/consolemessages.h"
#include "batch/consoleprogress.h"
#include "batch/journal.h"
#include "batch/options.h"
#include "batch/output.h"
#include "batch/reportwriter.h"
#include "batch/retrysource.h"
#include "batch/runner.h"
#include "batch/signals.h"
#include "common/shownnames.h"
#include "run/rowarchiver.h"
#include "zip32/zip32.h"

#include <QElapsedTimer>
#include <QHash>

#include <optional>

namespace {

// Each wait for the workers lasts at most this long, so the progress line is redrawn and finished
// rows are drained about five times a second.
constexpr int kRedrawMilliseconds = 200;
// Ended rows are gathered on every pass, but the journal is written at most about once a second,
// plus once when the run finishes.
constexpr int kJournalMilliseconds = 1000;

} // namespace

int DefaultBatchJobs()
{
    return ZpUsableCores();
}

BuildRun::BuildRun(const BatchOptions &options, const RunModes &modes, const BatchReport *retried,
                   const QList<ReportRecord> &skipped, const QString &run, ReportWriter &report,
                   const ConsoleMessages &messages, ConsoleProgress &progress)
    : m_options(options), m_modes(modes), m_retried(retried), m_skipped(skipped), m_run(run),
      m_report(report), m_messages(messages), m_progress(progress)
{}

// Every archive on disk before the summary: a folder that cannot be flushed is named.
void BuildRun::syncOutputFolders(QList<ReportRecord> &records, const QString &output) const
{
    for (const QString &failure : SyncWrittenFolders(records, output))
        m_messages.warn(failure);
}

BuildResult BuildRun::build(const ArchivePlan &plan, const QString &output,
                            std::unique_ptr<BatchPassword> &password)
{
    // The build gets only a plain pointer to the password, and the password is dropped as soon as
    // the build returns, whatever its result.
    BuildResult result = build(plan, output, static_cast<const BatchPassword *>(password.get()));
    password.reset();
    return result;
}

BuildResult BuildRun::build(const ArchivePlan &plan, const QString &output,
                            const BatchPassword *password)
{
    QElapsedTimer clock;
    clock.start();
    const int rows = int(plan.rows().size());

    // A worker loses a failed row's words only where memory ran out, even for them: here, on
    // this thread, they are made again.
    const auto messageOf = [&](qsizetype i, const RowOutcome &outcome) {
        return outcome.status == RowStatus::Failed && outcome.message.isEmpty()
                   ? OutOfMemoryOutcome(plan.rows()[i].source).message
                   : outcome.message;
    };
    const auto recordOf = [&](qsizetype i, const RowOutcome &outcome) {
        const PlannedRow &row = plan.rows()[i];
        // The row number, paths, folder and base come from the plan, and the status, figures and
        // move note come from the runner. The removal facts start empty.
        return ReportRecord{row.row,
                            row.source,
                            row.archive,
                            outcome.status,
                            outcome.bytesRead,
                            outcome.bytesWritten,
                            messageOf(i, outcome),
                            row.folder,
                            outcome.move,
                            row.base,
                            RemovalFacts{}};
    };
    // The report as it will stand: the retried one with these rows replaced, or these rows.
    const auto reportOf = [&](const QList<ReportRecord> &records) {
        BatchReport report;
        if (m_retried) {
            report = *m_retried;
            // Row numbers are mapped to the retried report's indexes. Skipped paths have row 0, so
            // they are left out of the map and no rebuilt row can overwrite them.
            QHash<int, qsizetype> recordOfRow;
            for (qsizetype i = 0; i < report.records.size(); ++i) {
                if (report.records[i].row > 0)
                    recordOfRow.insert(report.records[i].row, i);
            }
            for (const ReportRecord &record : records)
                report.records[recordOfRow.value(record.row)] = record;
            // Rows written by this pass can replace earlier written rows of the same archive, so
            // the marking is done again over the whole report.
            MarkReplacedRows(report.records);
        } else {
            // On a first run the skipped paths come first, then the rows. The shard is only
            // recorded, as K/N, when the list was sharded.
            report.records = m_skipped + records;
            if (m_options.shardCount > 0)
                report.shard =
                    QStringLiteral("%1/%2").arg(m_options.shardIndex).arg(m_options.shardCount);
        }
        report.run = m_run;
        report.output = output;
        // A level given now wins. Otherwise a retry keeps the level of the report it retries, and
        // a first run records none.
        report.level = m_options.level ? m_options.level : report.level;
        report.verify = verify();
        report.move = move();
        report.update = update();
        report.junkPaths = junkPaths();
        report.noClobber = noClobber();
        report.encrypted = encrypt();
        // Time is read when the report is made, so the journal's opening report shows almost none,
        // while the final report shows the whole run.
        report.seconds = double(clock.nsecsElapsed()) / 1e9;
        return report;
    };

    QList<ReportRecord> records;
    records.reserve(rows);
    // Every row starts as an empty NotRun outcome, so the journal opened below lists the whole run
    // before any build begins.
    for (qsizetype i = 0; i < rows; ++i)
        records.append(recordOf(i, RowOutcome{}));
    BuildResult result;
    // Whether the journal started is kept here. Later it is combined with whether the final report
    // was written.
    result.reported = m_report.startJournal(reportOf(records), m_run);
    QList<ReportRecord> unjournalled;
    QElapsedTimer sinceJournal;
    sinceJournal.start();

    // A retry builds at the level of the run it finishes, unless told otherwise.
    const std::optional<int> level = m_options.level ? m_options.level
                                     : m_retried     ? m_retried->level
                                                     : std::nullopt;
    RunnerSettings settings;
    // A jobs value of 0 or less means one job for each usable core.
    settings.jobs = m_options.jobs > 0 ? m_options.jobs : DefaultBatchJobs();
    settings.level = level;
    settings.output = output;
    settings.verify = verify();
    settings.move = move();
    settings.update = update();
    settings.junkPaths = junkPaths();
    settings.noClobber = noClobber();
    settings.password = password ? password->text() : nullptr;
    settings.journal = m_report.journal();
    settings.retriedEntries = RetriedEntries(m_retried);
    // The stop test only reads the recorded signal, so SIGINT or SIGTERM keeps new rows from
    // starting.
    BatchRunner runner(plan, settings, [] { return BatchStopSignal() != 0; });
    runner.start();
    bool finished = false;
    while (!finished) {
        // The pass on which the workers finish still drains, journals and warns before the loop
        // ends, so the last rows to end are not lost.
        finished = runner.wait(kRedrawMilliseconds);
        const QList<qsizetype> ended =
            m_report.journal() || m_rowEnded ? runner.takeNewlyEnded() : QList<qsizetype>();
        if (m_report.journal()) {
            for (const qsizetype index : ended)
                unjournalled.append(recordOf(index, runner.outcomes()[index]));
            if (finished || sinceJournal.hasExpired(kJournalMilliseconds)) {
                m_report.flushJournal(unjournalled, output, move());
                sinceJournal.start();
            }
        }
        const QList<qsizetype> failures = runner.takeNewFailures();
        for (const qsizetype index : failures) {
            const RowOutcome &outcome = runner.outcomes()[index];
            // A stop caused these rows, so they get no warning of their own.
            if (outcome.status == RowStatus::Interrupted)
                continue;
            m_progress.clear();
            const QString source = plan.rows()[index].source;
            // A failed journal write gets its own warning, and nothing more is said about the row.
            if (outcome.journalFailed) {
                m_report.warnJournalFailed(move());
                continue;
            }
            // Rows on the failure list that RowStatusFailed does not count as failed are reported
            // only by what became of their source.
            if (!RowStatusFailed(outcome.status)) {
                m_messages.warn(QStringLiteral("%1: source %2")
                                    .arg(ShownName(source), ShownText(outcome.move)));
                continue;
            }
            // The library names the files as they are; show them as they can be typed, before a
            // newline in a name could be taken for the end of a line of the message.
            QString message = messageOf(index, outcome);
            // The archive is replaced before the source: with a source a.txt and an archive
            // a.txt.zip, replacing the source first would change the text the archive name must
            // match.
            message.replace(plan.rows()[index].archive, ShownName(plan.rows()[index].archive));
            message.replace(source, ShownName(source));
            message.replace(u'\n', QStringLiteral("; "));
            m_messages.warn(message.isEmpty() ? ShownName(source) + QStringLiteral(": not written")
                                              : ShownText(message));
        }
        if (m_rowEnded) {
            for (const qsizetype index : ended)
                m_rowEnded(recordOf(index, runner.outcomes()[index]),
                           runner.outcomes()[index].retryMayMend);
        }
        // No progress is drawn after the last pass, and the line is cleared once the loop ends, so
        // the summary starts on a clean line.
        if (!finished)
            m_progress.draw(runner, rows, double(clock.nsecsElapsed()) / 1e9);
    }
    m_progress.clear();

    for (qsizetype i = 0; i < rows; ++i) {
        // The outcomes are complete now that wait() has returned true, so the final records are
        // made from them.
        records[i] = recordOf(i, runner.outcomes()[i]);
        // Rows a stop kept from their turn say so too: every row of a move tells its source's fate.
        if (move() && records[i].move.isEmpty())
            records[i].move = QStringLiteral("kept: the row did not run");
    }
    // The folders are synced before rows are marked Replaced and totalled, and always, even when
    // no report file was asked for.
    syncOutputFolders(records, output);
    MarkReplacedRows(records);
    result.totals = TotalsOf(records);

    if (!m_options.reportFile.isEmpty()) {
        BatchReport report = reportOf(records);
        // This reads the signal now, so a stop that came at any time during the run marks the
        // report as interrupted.
        report.interrupted = BatchStopSignal() != 0;
        const bool written = m_report.write(report);
        // reported stays true only if the journal started, the final report was written and the
        // journal never failed.
        result.reported =
            result.reported && written && !(m_report.journal() && m_report.journal()->failed());
        m_report.endJournal(!written);
    }
    // The counts cover every row: sources whose removal failed, and failed rows that a retry may
    // mend.
    for (const RowOutcome &outcome : runner.outcomes()) {
        result.moveFailures += outcome.moveFailed ? 1 : 0;
        result.mayMend += outcome.retryMayMend && RowStatusFailed(outcome.status) ? 1 : 0;
    }
    return result;
}
