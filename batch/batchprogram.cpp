#include "batchprogram.h"

#include "batcharchiver.h"
#include "batchlist.h"
#include "batchoptions.h"
#include "batchplan.h"
#include "batchprogress.h"
#include "batchreport.h"
#include "batchrunner.h"
#include "batchsignals.h"
#include "failure.h"
#include "globals.h"
#include "settingsstore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QThread>

#include <sched.h>

#include <optional>

namespace {

constexpr int kUsage = 2;
constexpr int kRedrawMilliseconds = 200;

const QString kProgram = QStringLiteral("parcelwright-batch");
// The window's own words for its two refusals.
const QString kNoFiles = QStringLiteral("No files added.");
const QString kNoFolder = QStringLiteral("Folder does not exist. Please select another folder.");

void write(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

class Batch
{
public:
    Batch(const BatchOptions &options, BatchConsole &console)
        : m_options(options), m_console(console)
    {}

    int run();

private:
    void say(const QString &line) const
    {
        if (!m_options.quiet)
            write(m_console.err, line + u'\n');
    }
    void warn(const QString &line) const
    {
        write(m_console.err, kProgram + QStringLiteral(": ") + line + u'\n');
    }
    int refuse(const QString &why, const QString &detail = QString()) const
    {
        warn(why);
        if (!detail.isEmpty())
            write(m_console.err, QStringLiteral("  ") + detail + u'\n');
        write(m_console.err, BatchUsageLine() + u'\n');
        return kUsage;
    }
    int stopped() const { return 128 + BatchStopSignal(); }

    bool listFromArguments(QStringList &sources);
    bool listFromReport(QList<QPair<int, QString>> &sources, int &status);
    std::optional<QString> outputFolder(int &status) const;
    int dryRun(const BatchPlan &plan) const;
    int build(const BatchPlan &plan, const QString &output);
    void drawProgress(const BatchRunner &runner, int rows, double seconds);
    void clearProgress();
    bool writeReport(const BatchReport &report) const;
    void syncOutputFolders(QList<ReportRecord> &records) const;

    const BatchOptions &m_options;
    BatchConsole &m_console;
    std::optional<BatchReport> m_retried;
    bool m_progressShown = false;
};

bool Batch::listFromArguments(QStringList &sources)
{
    BatchLister lister([this](const QString &text) { warn(text); });
    for (const QString &argument : m_options.paths) {
        if (BatchStopSignal())
            return false;
        if (argument != u'-') {
            lister.add(ListedPath(argument, m_console.workingFolder), m_options.extension);
            continue;
        }
        const QByteArray input =
            m_console.readStandardInput ? m_console.readStandardInput() : QByteArray();
        for (const QString &path : SplitPathList(input, m_options.nulSeparated)) {
            if (BatchStopSignal())
                return false;
            lister.add(ListedPath(path, m_console.workingFolder), m_options.extension);
        }
    }
    sources = lister.rows();
    return !BatchStopSignal();
}

bool Batch::listFromReport(QList<QPair<int, QString>> &sources, int &status)
{
    QFile file(m_options.retryFile);
    if (!file.open(QIODevice::ReadOnly)) {
        status = refuse(QStringLiteral("cannot read the report %1: %2")
                            .arg(m_options.retryFile, file.errorString()));
        return false;
    }
    QString error;
    m_retried = ReportFromJson(file.readAll(), &error);
    if (!m_retried) {
        status =
            refuse(QStringLiteral("%1 is no report to retry: %2").arg(m_options.retryFile, error));
        return false;
    }
    for (const qsizetype index : RecordsToRetry(m_retried->records)) {
        const ReportRecord &record = m_retried->records[index];
        sources.append({record.row, record.source});
    }
    return true;
}

std::optional<QString> Batch::outputFolder(int &status) const
{
    if (m_options.output)
        return ListedPath(*m_options.output, m_console.workingFolder);
    if (m_retried)
        return m_retried->output;
    // The window's field starts from the stored text, or the Desktop when none
    // is stored; without a Desktop the field is empty and refused below.
    QString desktop;
    try {
        desktop = DesktopFolder();
    } catch (const Failure &) {
    }
    try {
        return SettingsStore().read(QStringLiteral("Text1"), desktop);
    } catch (const Failure &failure) {
        status = refuse(QStringLiteral("cannot read Parcelwright's output folder: ") +
                        failure.description());
        return std::nullopt;
    }
}

int Batch::run()
{
    QStringList listed;
    QList<QPair<int, QString>> numbered;
    int status = 0;
    if (!m_options.retryFile.isEmpty()) {
        if (!listFromReport(numbered, status))
            return status;
        if (numbered.isEmpty()) {
            say(QStringLiteral("Nothing to retry: every row of %1 got its archive.")
                    .arg(m_options.retryFile));
            return 0;
        }
    } else {
        if (!listFromArguments(listed))
            return stopped();
        if (listed.isEmpty())
            return refuse(kNoFiles);
    }

    const std::optional<QString> output = outputFolder(status);
    if (!output)
        return status;
    if (!IsFolder(*output))
        return refuse(kNoFolder, output->isEmpty()
                                     ? QStringLiteral("(no output folder: give one with -o DIR)")
                                     : QStringLiteral("(output folder: %1)").arg(*output));

    BatchPlan plan =
        m_retried ? BatchPlan(numbered, *output) : BatchPlan::fromList(listed, *output);
    if (m_options.shardCount > 0)
        plan = plan.shard(m_options.shardIndex, m_options.shardCount);
    if (m_options.dryRun)
        return dryRun(plan);

    if (!m_options.reportFile.isEmpty() && m_options.reportFile != u'-') {
        const QFileInfo report(ListedPath(m_options.reportFile, m_console.workingFolder));
        if (!IsFolder(report.absolutePath()))
            return refuse(QStringLiteral("cannot write the report %1: folder %2 does not exist")
                              .arg(m_options.reportFile, report.absolutePath()));
    }
    return build(plan, *output);
}

int Batch::dryRun(const BatchPlan &plan) const
{
    int replaced = 0;
    int refused = 0;
    for (qsizetype i = 0; i < plan.rows().size(); ++i) {
        const BatchRow &row = plan.rows()[i];
        QString line = row.source + QStringLiteral(" -> ") + row.archive;
        if (ArchiveWouldBeSource(row.source, row.archive)) {
            line += QStringLiteral("  [refused: the archive would be the file itself]");
            ++refused;
        } else if (plan.replacedBy(i) >= 0) {
            line +=
                QStringLiteral("  [replaced by row %1]").arg(plan.rows()[plan.replacedBy(i)].row);
            ++replaced;
        }
        write(m_console.out, line + u'\n');
    }
    say(QStringLiteral("Dry run, nothing written: %1 rows, %2 replaced by a later row, "
                       "%3 refused.")
            .arg(plan.rows().size())
            .arg(replaced)
            .arg(refused));
    return 0;
}

void Batch::drawProgress(const BatchRunner &runner, int rows, double seconds)
{
    if (m_options.quiet || !m_console.errIsTerminal)
        return;
    QString line =
        ProgressLine(runner.rowsDone(), rows, runner.bytesDone(), runner.bytesTotal(), seconds);
    // A line that wraps cannot be drawn over in place.
    line.truncate(std::max(1, m_console.columns - 1));
    write(m_console.err, u'\r' + line + QStringLiteral("\x1b[K"));
    m_progressShown = true;
}

void Batch::clearProgress()
{
    if (m_progressShown)
        write(m_console.err, QStringLiteral("\r\x1b[K"));
    m_progressShown = false;
}

bool Batch::writeReport(const BatchReport &report) const
{
    const QByteArray json = ReportToJson(report);
    if (m_options.reportFile == u'-') {
        std::fwrite(json.constData(), 1, size_t(json.size()), m_console.out);
        return std::fflush(m_console.out) == 0;
    }
    QSaveFile file(ListedPath(m_options.reportFile, m_console.workingFolder));
    if (file.open(QIODevice::WriteOnly) && file.write(json) == json.size() && file.commit())
        return true;
    warn(QStringLiteral("cannot write the report %1: %2")
             .arg(m_options.reportFile, file.errorString()));
    return false;
}

// Archives stand in their folder once renamed there, but a crash or power cut could still take
// them until the file system has them on disk: once per folder, at the end rather than once per
// archive. A folder that cannot be flushed fails its rows, so that --retry builds them again.
void Batch::syncOutputFolders(QList<ReportRecord> &records) const
{
    QStringList folders;
    for (const ReportRecord &record : std::as_const(records)) {
        if (record.status != RowStatus::Written)
            continue;
        const QString folder = QFileInfo(record.archive).absolutePath();
        if (!folders.contains(folder))
            folders.append(folder);
    }
    for (const QString &folder : std::as_const(folders)) {
        const ArchiveOutcome synced = SyncArchiveFolder(folder);
        if (synced.result == 0)
            continue;
        QString message = synced.message;
        message.replace(u'\n', QStringLiteral("; "));
        warn(message);
        for (ReportRecord &record : records) {
            if (record.status == RowStatus::Written &&
                QFileInfo(record.archive).absolutePath() == folder) {
                record.status = RowStatus::Failed;
                record.message = synced.message;
            }
        }
    }
}

int Batch::build(const BatchPlan &plan, const QString &output)
{
    QElapsedTimer clock;
    clock.start();
    const int rows = int(plan.rows().size());
    BatchRunner runner(plan, m_options.jobs > 0 ? m_options.jobs : DefaultBatchJobs(),
                       m_options.level, [] { return BatchStopSignal() != 0; });
    runner.start();
    bool finished = false;
    while (!finished) {
        finished = runner.wait(kRedrawMilliseconds);
        const QList<qsizetype> failures = runner.takeNewFailures();
        for (const qsizetype index : failures) {
            const RowOutcome &outcome = runner.outcomes()[index];
            if (outcome.status == RowStatus::Interrupted)
                continue;
            clearProgress();
            QString message = outcome.message;
            message.replace(u'\n', QStringLiteral("; "));
            warn(message.isEmpty() ? plan.rows()[index].source + QStringLiteral(": not written")
                                   : message);
        }
        if (!finished)
            drawProgress(runner, rows, double(clock.nsecsElapsed()) / 1e9);
    }
    clearProgress();

    QList<ReportRecord> records;
    records.reserve(rows);
    for (qsizetype i = 0; i < rows; ++i) {
        const BatchRow &row = plan.rows()[i];
        const RowOutcome &outcome = runner.outcomes()[i];
        records.append({row.row, row.source, row.archive, outcome.status, outcome.bytesRead,
                        outcome.bytesWritten, outcome.message});
    }
    syncOutputFolders(records);
    MarkReplacedRows(records);
    const ReportTotals totals = TotalsOf(records);

    bool reported = true;
    if (!m_options.reportFile.isEmpty()) {
        BatchReport report;
        if (m_retried) {
            report = *m_retried;
            QHash<int, qsizetype> recordOfRow;
            for (qsizetype i = 0; i < report.records.size(); ++i)
                recordOfRow.insert(report.records[i].row, i);
            for (const ReportRecord &record : std::as_const(records))
                report.records[recordOfRow.value(record.row)] = record;
            MarkReplacedRows(report.records);
        } else {
            report.records = records;
            if (m_options.shardCount > 0)
                report.shard =
                    QStringLiteral("%1/%2").arg(m_options.shardIndex).arg(m_options.shardCount);
        }
        report.output = output;
        report.level = m_options.level ? m_options.level : report.level;
        report.interrupted = BatchStopSignal() != 0;
        report.seconds = double(clock.nsecsElapsed()) / 1e9;
        reported = writeReport(report);
    }

    const int failed = totals.failed - totals.interrupted - totals.notRun;
    QString summary =
        QStringLiteral("%1 %2 written, %3 failed")
            .arg(totals.written)
            .arg(totals.written == 1 ? QStringLiteral("archive") : QStringLiteral("archives"))
            .arg(failed);
    if (totals.replaced > 0)
        summary += QStringLiteral(" (%1 replaced by a later row's archive of the same name)")
                       .arg(totals.replaced);
    if (BatchStopSignal()) {
        summary = QStringLiteral("Stopped: ") + summary +
                  QStringLiteral(", %1 not built").arg(totals.interrupted + totals.notRun);
    }
    say(summary + u'.');

    if (BatchStopSignal())
        return stopped();
    return failed > 0 || !reported ? 1 : 0;
}

} // namespace

int DefaultBatchJobs()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
        return CPU_COUNT(&cpus);
    return std::max(1, QThread::idealThreadCount());
}

int RunBatch(const QStringList &arguments, BatchConsole &console)
{
    const ParsedArguments parsed = ParseBatchArguments(arguments);
    if (!parsed.error.isEmpty()) {
        write(console.err,
              kProgram + QStringLiteral(": ") + parsed.error + u'\n' + BatchUsageLine() + u'\n');
        return kUsage;
    }
    if (parsed.options.help) {
        write(console.out, BatchHelpText());
        return 0;
    }
    if (parsed.options.version) {
        write(console.out, kProgram + u' ' + QStringLiteral(PW_VERSION) + u'\n');
        return 0;
    }
    Batch batch(parsed.options, console);
    return batch.run();
}
