// SPDX-License-Identifier: MIT
#include "batch/program.h"

#include "batch/argumentsource.h"
#include "batch/buildrun.h"
#include "batch/consolemessages.h"
#include "batch/consoleprogress.h"
#include "batch/consolestream.h"
#include "batch/dryrun.h"
#include "batch/folderclaim.h"
#include "batch/journal.h"
#include "batch/list.h"
#include "batch/names.h"
#include "batch/options.h"
#include "batch/outputfolder.h"
#include "batch/partreports.h"
#include "batch/progress.h"
#include "batch/report.h"
#include "batch/reportwriter.h"
#include "batch/retrysource.h"
#include "batch/runmodes.h"
#include "batch/runpassword.h"
#include "batch/runplan.h"
#include "batch/shardsource.h"
#include "batch/signals.h"
#include "batch/watch.h"
#include "common/shownnames.h"
#include "platform/fileprobe.h"
#include "platform/pathbytes.h"
#include "run/plan.h"
#include "zip32/archiver.h"

#include <QRandomGenerator>

#include <optional>

namespace {

// The window's own words.
const QString kNoFiles = QStringLiteral("No files added.");

// The report is read and written through Qt's files, which take names as UTF-8 only; the
// files it names may be any bytes.
std::optional<QString> undecodableValue(const BatchOptions &options)
{
    const QList<std::pair<QString, std::optional<QString>>> values = {
        {QStringLiteral("--report"), options.reportFile},
        {QStringLiteral("--retry"), options.retryFile},
        {QStringLiteral("--password-file"), options.passwordFile},
    };
    for (const auto &[name, value] : values) {
        if (value && HoldsEscapedBytes(*value))
            return QStringLiteral("%1 %2: the name is not valid UTF-8")
                .arg(name, ShownName(*value));
    }
    return std::nullopt;
}

// One run, refused or carried out: the order of its steps and its exit status.
class Batch
{
public:
    // Members are built in declaration order, so m_messages and m_progress exist before m_report,
    // which is handed both. Progress is drawn only when not quiet and standard error is a
    // terminal.
    Batch(const BatchOptions &options, BatchConsole &console)
        : m_options(options), m_console(console), m_messages(console.err, options.quiet),
          m_progress(console.err, !options.quiet && console.errIsTerminal, console.columns),
          m_report(options.reportFile, ListedPath(options.reportFile, console.workingFolder),
                   console.out, m_messages, m_progress)
    {}

    int run();

private:
    // Exit status after a stop signal, as program.h lists it: SIGINT (2) gives 130, SIGTERM (15)
    // gives 143.
    int stopped() const { return 128 + BatchStopSignal(); }
    // Null when this run retries nothing; every helper given retried() takes null as "no retried
    // report".
    const BatchReport *retried() const { return m_retried ? &*m_retried : nullptr; }
    // Worked out anew on each call, so it takes in the retried report once run() has read it;
    // before that it comes from the options alone.
    RunModes modes() const { return MergedModes(m_options, retried()); }

    bool lockJournals(int &status);
    bool obtainPassword(int &status);
    int nothingToRetry();
    int dryRun(const ArchivePlan &plan, const QString &output) const;
    int build(const ArchivePlan &plan, const QString &output);

    // Held by reference: the options and console must outlive the Batch.
    const BatchOptions &m_options;
    BatchConsole &m_console;
    ConsoleMessages m_messages;
    ConsoleProgress m_progress;
    // The report's journal, locked for the run's life; the retried report's, when it is another.
    ReportWriter m_report;
    std::unique_ptr<BatchJournal> m_retriedJournal;
    std::optional<BatchReport> m_retried;
    QList<ReportRecord> m_skipped;
    // Each Batch gets a new name, used for the rewritten report in nothingToRetry and the
    // output-folder claim in build.
    QString m_run = NewRunName();
    int m_ownArchives = 0; // --no-clobber: listed files that are their own archive, left out
    // Asked for before the list is read, gone as soon as the last archive is built.
    std::unique_ptr<BatchPassword> m_password;
};

// Returns false with status set when the run must end. A refusal gives the refusal's status; a
// journal held by another process gives kRetryLaterStatus (75 in program.h's list) instead, since
// a later run may find it free.
bool Batch::lockJournals(int &status)
{
    // A report named "-", a dry run, or no report at all has no journal to lock.
    if (!m_options.reportFile.isEmpty() && m_options.reportFile != u'-' && !m_options.dryRun) {
        if (const Expected<void, QString> locked = m_report.lockJournal(); !locked) {
            status = m_messages.refuse(locked.error());
            if (m_report.journalHeldByAnother())
                status = kRetryLaterStatus;
            return false;
        }
    }
    // The retried report's journal is checked as the report's path plus ".journal" when deciding
    // whether another process holds it.
    if (!m_options.retryFile.isEmpty()) {
        auto locked = LockRetriedJournal(ListedPath(m_options.retryFile, m_console.workingFolder),
                                         m_report.journal());
        if (!locked) {
            status = m_messages.refuse(locked.error());
            if (BatchJournal::heldByAnother(
                    ListedPath(m_options.retryFile, m_console.workingFolder) +
                    QStringLiteral(".journal")))
                status = kRetryLaterStatus;
            return false;
        }
        // May hold null, and run() then reads the retry's rows through the report's own journal.
        m_retriedJournal = std::move(*locked);
    }
    return true;
}

// Encryption is judged by modes(), so a retried report's mode counts once m_retried is set. A stop
// while the terminal was asked ends the run with 128 + the signal, not a refusal.
bool Batch::obtainPassword(int &status)
{
    bool stop = false;
    auto obtained =
        ObtainRunPassword(m_options, m_console.workingFolder, modes().encrypt, retried(), &stop);
    if (!obtained) {
        status = stop ? stopped() : m_messages.refuse(obtained.error());
        return false;
    }
    m_password = std::move(*obtained);
    return true;
}

// Rows held for a removed source's archive still change the report: it says what stands now.
int Batch::nothingToRetry()
{
    m_messages.say(QStringLiteral("Nothing to retry: every row of %1 got its archive.")
                       .arg(m_options.retryFile));
    // With no report to write, or in a dry run, the message is all and the status is 0.
    if (m_options.dryRun || m_options.reportFile.isEmpty())
        return 0;
    // A copy, so m_retried is left as read; only the run name, the interrupted flag and the
    // replaced rows change.
    BatchReport report = *m_retried;
    report.run = m_run;
    report.interrupted = false;
    MarkReplacedRows(report.records);
    const bool written = m_report.write(report);
    // Passes true only when the write failed.
    m_report.endJournal(!written);
    const ReportTotals totals = TotalsOf(report.records);
    // Status 1 when the report could not be written or still holds failed or refused rows, though
    // none of them needs retrying.
    return written && totals.failed == 0 && totals.refused == 0 ? 0 : 1;
}

// Steps run in this order: names checked, journals locked, sources read (from the retried report
// or the arguments), password obtained, output folder chosen and prepared, plan made, then a dry
// run or a build. Any refusal returns at once.
int Batch::run()
{
    QList<PlannedSource> numbered;
    int status = 0;
    if (const auto bad = undecodableValue(m_options))
        return m_messages.refuse(*bad);
    // Before anything is read: a run using the same report must not be read half-written.
    if (!lockJournals(status))
        return status;
    if (!m_options.retryFile.isEmpty()) {
        // A killed run's rows are in the retried report's journal, or in the run's own when the
        // retry writes the same report.
        Expected<RetrySource, QString> retry = ReadRetrySource(
            m_options.retryFile, m_retriedJournal ? m_retriedJournal.get() : m_report.journal(),
            !m_options.output, m_messages);
        if (!retry)
            return m_messages.refuse(retry.error());
        m_retried = std::move(retry->report);
        numbered = std::move(retry->sources);
        if (numbered.isEmpty())
            return nothingToRetry();
        // Asked only after the retried report is read, since ObtainRunPassword and modes() both
        // take retried(), which is null before.
        if (!obtainPassword(status))
            return status;
    } else {
        // Asked before the arguments are listed, so a refused or stopped password ends the run
        // before any source is read.
        if (!obtainPassword(status))
            return status;
        ArgumentSource arguments(m_options, m_console.workingFolder, m_console.readStandardInput,
                                 m_messages, m_progress);
        Expected<QList<PlannedSource>, QString> listed = arguments.list();
        m_skipped = arguments.skipped();
        if (!listed)
            return listed.error().isEmpty() ? stopped() : m_messages.refuse(listed.error());
        numbered = std::move(*listed);
        // The refusal names how many arguments were skipped; its last flag is set only when no
        // paths were given at all.
        if (numbered.isEmpty())
            return m_messages.refuse(
                Refusal{kNoFiles,
                        m_skipped.isEmpty()
                            ? QString()
                            : QStringLiteral("(%1 skipped, as said above)").arg(m_skipped.size()),
                        m_options.paths.isEmpty()});
    }

    const Expected<QString, QString> output =
        ChooseOutputFolder(m_options.output, m_console.workingFolder, retried());
    if (!output)
        return m_messages.refuse(output.error());
    // Told whether -o was given and whether this is a dry run.
    if (const Expected<void, Refusal> prepared = PrepareOutputFolder(
            *output, m_options.output.has_value(), m_options.dryRun, m_messages);
        !prepared)
        return m_messages.refuse(prepared.error());
    // A report names where its archives went; say so, since that folder is not the user's word.
    if (m_retried && !m_options.output)
        WriteText(m_console.err,
                  QStringLiteral("Retrying %1 of %2 into %3 (the report's output folder; -o "
                                 "chooses another).\n")
                      .arg(Counted(numbered.size(), QStringLiteral("row"), QStringLiteral("rows")),
                           ShownName(m_options.retryFile), ShownName(*output)));

    // PlanRun also counts, into m_ownArchives, the files left out for being their own archive,
    // which both summaries then mention.
    const ArchivePlan plan = PlanRun(numbered, *output, m_options, modes(), &m_ownArchives);
    if (m_options.dryRun)
        return dryRun(plan, *output);
    return build(plan, *output);
}

// Modes come from modes(), except keepTree, which is taken from the options alone. Plan lines go
// to standard output and the summary through the messages. Status is 1 whenever any argument was
// skipped, else 0.
int Batch::dryRun(const ArchivePlan &plan, const QString &output) const
{
    const RunModes run = modes();
    DryRunModes described;
    described.verify = run.verify;
    described.move = run.move;
    described.update = run.update;
    described.noClobber = run.noClobber;
    described.keepTree = m_options.keepTree;
    described.encrypt = run.encrypt;
    described.retriedEntries = RetriedEntries(retried());
    described.skipped = int(m_skipped.size());
    described.ownArchivesNote = OwnArchivesNote(m_ownArchives);
    // Printed only when the shard came from somewhere named, as when ShardFromEngine filled it in
    // RunBatch.
    if (!m_options.shardSource.isEmpty())
        m_messages.say(QStringLiteral("Part %1 of %2, from %3.")
                           .arg(m_options.shardIndex)
                           .arg(m_options.shardCount)
                           .arg(m_options.shardSource));
    const DryRunText text = DescribeDryRun(plan, output, described);
    for (const QString &line : text.lines)
        WriteText(m_console.out, line + u'\n');
    m_messages.say(text.summary);
    return m_skipped.isEmpty() ? 0 : 1;
}

int Batch::build(const ArchivePlan &plan, const QString &output)
{
    const RunModes run = modes();
    // Held until the run's last word is on disk; taken before anything is written.
    std::unique_ptr<OutputFolderClaim> claim;
    // A move run on a shared file system claims the output folder before anything is written; if
    // the claim fails, the run ends with kRefusedStatus and builds nothing.
    if (run.move && IsSharedFileSystem(EncodePath(output))) {
        // The shard label comes from the options when sharding, else from the retried report. With
        // its "/" turned into "-of-", part 2 of 5 becomes "2-of-5".
        const QString shard =
            m_options.shardCount > 0
                ? QStringLiteral("%1/%2").arg(m_options.shardIndex).arg(m_options.shardCount)
                : (m_retried ? m_retried->shard : QString());
        auto taken = OutputFolderClaim::take(
            output, QString(shard).replace(u'/', QStringLiteral("-of-")), m_run);
        if (!taken) {
            m_messages.warn(taken.error());
            return kRefusedStatus;
        }
        claim = std::move(*taken);
    }

    BuildRun builds(m_options, run, retried(), m_skipped, m_run, m_report, m_messages, m_progress);
    const BuildResult result = builds.build(plan, output, m_password);
    const ReportTotals &totals = result.totals;

    // Interrupted and never-run rows are taken out of the failures and shown as "not built" when
    // stopped. For example, 5 failed with 2 interrupted and 1 not run gives 2 failed.
    const int failed = totals.failed - totals.interrupted - totals.notRun;
    const int skipped = int(m_skipped.size());
    SummaryModes summary;
    summary.update = run.update;
    summary.noClobber = run.noClobber;
    summary.move = run.move;
    summary.stopped = BatchStopSignal() != 0;
    summary.encrypted = run.encrypt;
    summary.failed = failed;
    summary.skipped = skipped;
    summary.ownArchivesNote = OwnArchivesNote(m_ownArchives);
    m_messages.say(SummaryLine(totals, summary));

    // Precedence: a stop signal, then rows that a later run may mend (75), then 1 for any failure,
    // refusal, skip, failed move or unwritten report.
    if (BatchStopSignal())
        return stopped();
    if (result.mayMend > 0)
        return kRetryLaterStatus;
    return failed > 0 || totals.refused > 0 || skipped > 0 || result.moveFailures > 0 ||
                   !result.reported
               ? 1
               : 0;
}

} // namespace

// Runs before any options are known, so these messages are never quiet. The modes are taken in
// order: help, version, part-report summary, then a run, which may be watch mode.
int RunBatch(const QStringList &arguments, BatchConsole &console)
{
    const ConsoleMessages messages(console.err, false);
    const Expected<BatchOptions, QString> parsed = ParseBatchArguments(arguments);
    if (!parsed)
        return messages.refuse(Refusal{parsed.error(), QString(), true});
    // Help and version go to standard output and exit 0, ahead of every other check.
    if (parsed->help) {
        WriteText(console.out, BatchHelpText());
        return 0;
    }
    if (parsed->version) {
        WriteText(console.out, BatchProgramName() + u' ' + QStringLiteral(PW_VERSION) + u'\n');
        return 0;
    }
    if (!parsed->summaryFolder.isEmpty())
        return SummarizePartReports(ListedPath(parsed->summaryFolder, console.workingFolder),
                                    console.out, messages);
    // Archives that ignored it would not be the bytes the caller asked for.
    if (const std::string epoch = zip32::sourceDateEpochProblem(); !epoch.empty())
        return messages.refuse(QString::fromLocal8Bit(epoch));
    BatchOptions options = *parsed;
    if (options.shardAuto) {
        const Expected<ShardChoice, QString> part =
            ShardFromEngine(QProcessEnvironment::systemEnvironment(), options.shards);
        if (!part)
            return messages.refuse(part.error());
        options.shardIndex = part->index;
        options.shardCount = part->count;
        options.shardSource = part->source;
    }
    // A report naming a folder becomes that folder's part report. Shard index and count below 1
    // are raised to 1, so a run without shards writes part 1 of 1.
    if (!options.reportFile.isEmpty() && IsReportFolder(options.reportFile, console.workingFolder))
        options.reportFile = PartReportPath(options.reportFile, std::max(options.shardIndex, 1),
                                            std::max(options.shardCount, 1));
    if (options.watch)
        return RunWatch(options, console);
    Batch batch(options, console);
    return batch.run();
}
