// SPDX-License-Identifier: MIT
#include "batchprogram.h"

#include "batcharchiver.h"
#include "batchdryrun.h"
#include "batchfolderclaim.h"
#include "batchjournal.h"
#include "batchlist.h"
#include "batchmove.h"
#include "batchnames.h"
#include "batchoptions.h"
#include "batchoutput.h"
#include "batchpassword.h"
#include "batchplan.h"
#include "batchprogress.h"
#include "batchreport.h"
#include "batchrunner.h"
#include "batchsignals.h"
#include "batchuniquenames.h"
#include "failure.h"
#include "fileprobe.h"
#include "globals.h"
#include "pathbytes.h"
#include "settingsstore.h"
#include "zip32.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace {

constexpr int kUsage = 2;
constexpr int kRedrawMilliseconds = 200;
constexpr int kJournalMilliseconds = 1000;

const QString kProgram = QStringLiteral("parcelwright-batch");
// The window's own words for its two refusals.
const QString kNoFiles = QStringLiteral("No files added.");
const QString kNoFolder = QStringLiteral("Folder does not exist. Please select another folder.");

int g_outputError = 0;

// Flushed at once; the first error on standard output is kept, for the closing message to name.
bool flushed(FILE *stream)
{
    if (std::fflush(stream) == 0)
        return true;
    if (stream == stdout && g_outputError == 0)
        g_outputError = errno;
    return false;
}

void write(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    flushed(stream);
}

class Batch
{
public:
    Batch(const BatchOptions &options, BatchConsole &console)
        : m_options(options), m_console(console)
    {}
    ~Batch()
    {
        // A journal this run made for nothing (it was refused before it began) goes again.
        if (m_journal)
            m_journal->dropIfUnused();
    }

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
    // The usage line only where the command line itself was wrong: after any other refusal it
    // would send the reader looking for a mistake they did not make.
    int refuse(const QString &why, const QString &detail = QString(), bool usage = false) const
    {
        warn(why);
        if (!detail.isEmpty())
            write(m_console.err, QStringLiteral("  ") + detail + u'\n');
        if (usage)
            write(m_console.err, BatchUsageLine() + u'\n');
        return kUsage;
    }
    int stopped() const { return 128 + BatchStopSignal(); }
    QString ownArchivesNote() const
    {
        if (m_ownArchives == 0)
            return QString();
        return QStringLiteral(", %1 .ZIP %2 left alone")
            .arg(m_ownArchives)
            .arg(m_ownArchives == 1 ? QStringLiteral("file") : QStringLiteral("files"));
    }

    bool listFromArguments(QList<PlannedSource> &sources, int &status);
    bool listFromReport(QList<PlannedSource> &sources, int &status);
    // The retried run's modes hold for its retry, with what the command line adds.
    bool verify() const { return m_options.verify || move() || (m_retried && m_retried->verify); }
    bool move() const { return m_options.move || (m_retried && m_retried->move); }
    bool update() const { return m_options.update || (m_retried && m_retried->update); }
    bool junkPaths() const { return m_options.junkPaths || (m_retried && m_retried->junkPaths); }
    bool noClobber() const { return m_options.noClobber || (m_retried && m_retried->noClobber); }
    bool encrypt() const { return m_options.encrypt || (m_retried && m_retried->encrypted); }
    bool obtainPassword(int &status);
    std::optional<QString> outputFolder(int &status) const;
    bool prepareOutputFolder(const QString &output, int &status);
    void skip(const SkippedPath &skipped);
    int dryRun(const BatchPlan &plan, const QString &output) const;
    int build(const BatchPlan &plan, const QString &output);
    void drawProgress(const BatchRunner &runner, int rows, double seconds);
    void clearProgress();
    QString reportPath() const { return ListedPath(m_options.reportFile, m_console.workingFolder); }
    bool writeReport(const BatchReport &report) const;
    bool lockJournals(int &status);
    bool startJournal(BatchReport report);
    void warnJournalFailed();
    int nothingToRetry();
    QHash<QString, QStringList> retriedEntries() const;
    void flushJournal(QList<ReportRecord> &records, const QString &output);
    void endJournal(bool keep);
    void syncOutputFolders(QList<ReportRecord> &records, const QString &output) const;

    const BatchOptions &m_options;
    BatchConsole &m_console;
    std::optional<BatchReport> m_retried;
    QList<ReportRecord> m_skipped;
    bool m_progressShown = false;
    QString m_run = newRunName();
    // The report's journal, locked for the run's life; the retried report's, when it is another.
    std::unique_ptr<BatchJournal> m_journal;
    std::unique_ptr<BatchJournal> m_retriedJournal;
    bool m_retriedIsReport = false;
    bool m_outputToBeMade = false; // a dry run's -o folder, which the run would create
    int m_ownArchives = 0; // --no-clobber: listed files that are their own archive, left out
    bool m_journalWarned = false;
    // Asked for before the list is read (a retry's, once its report says the run encrypted), so
    // that no prompt comes after a long walk; gone as soon as the last archive is built.
    std::unique_ptr<BatchPassword> m_password;

    static QString newRunName()
    {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        QString name;
        for (const quint32 word : words)
            name += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
        return name;
    }
};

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

void Batch::skip(const SkippedPath &skipped)
{
    const QString shown = ShownName(skipped.path);
    // A path left out of the walk for one extension is left out of the next one's too.
    for (const ReportRecord &said : std::as_const(m_skipped)) {
        if (said.source == shown && said.message == skipped.reason)
            return;
    }
    clearProgress();
    warn(QStringLiteral("skipped %1: %2").arg(shown, ShownText(skipped.reason)));
    ReportRecord record;
    record.source = shown;
    record.status = RowStatus::Skipped;
    record.message = skipped.reason;
    m_skipped.append(record);
}

bool Batch::listFromArguments(QList<PlannedSource> &sources, int &status)
{
    BatchLister lister([this](const SkippedPath &skipped) { skip(skipped); });
    // One walk per extension; a file two of them match is one row, by the check below.
    const auto add = [&](const QString &path) {
        const QString listed = ListedPath(path, m_console.workingFolder);
        if (m_options.extensions.isEmpty())
            lister.add(listed, std::nullopt);
        for (const QString &extension : m_options.extensions)
            lister.add(listed, extension);
    };
    for (const QString &argument : m_options.paths) {
        if (BatchStopSignal())
            return false;
        if (argument != u'-') {
            add(argument);
            continue;
        }
        const Expected<QByteArray, QString> read =
            m_console.readStandardInput ? m_console.readStandardInput() : QByteArray();
        if (!read) {
            status =
                refuse(QStringLiteral("cannot read the paths on standard input: ") + read.error());
            return false;
        }
        const QByteArray &input = *read;
        // A NUL-separated list read by lines would zip one file under another's name.
        if (!m_options.nulSeparated && input.contains('\0')) {
            status = refuse(QStringLiteral("standard input holds NUL bytes: use -0"));
            return false;
        }
        for (const QString &path : SplitPathList(input, m_options.nulSeparated)) {
            if (BatchStopSignal())
                return false;
            add(path);
        }
    }
    // A file that overlapping arguments (d and d/sub) list twice is one row: two rows would give
    // it two archives, in two shards, and --move would remove what another host still reads.
    QSet<QString> listed;
    const QStringList &rows = lister.rows();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (listed.contains(rows[i]))
            continue;
        listed.insert(rows[i]);
        const QString base = lister.bases().value(i);
        sources.append({int(sources.size() + 1), rows[i],
                        m_options.keepTree ? FolderBelow(base, rows[i]) : QString(), base,
                        lister.looks().value(i), QString()});
    }
    return !BatchStopSignal();
}

bool Batch::listFromReport(QList<PlannedSource> &sources, int &status)
{
    QFile file(m_options.retryFile);
    if (!file.open(QIODevice::ReadOnly)) {
        status = refuse(QStringLiteral("cannot read the report %1: %2")
                            .arg(m_options.retryFile, file.errorString()));
        return false;
    }
    Expected<BatchReport, QString> retried = ReportFromJson(file.readAll());
    if (!retried) {
        status = refuse(QStringLiteral("%1 is no report to retry: %2")
                            .arg(m_options.retryFile, retried.error()));
        return false;
    }
    m_retried = std::move(*retried);
    // A run killed before its final report left its rows in the journal, locked by now.
    BatchJournal *journal = m_retriedIsReport ? m_journal.get() : m_retriedJournal.get();
    if (journal) {
        const QByteArray lines = journal->read();
        if (!lines.isEmpty()) {
            if (!IsJournal(lines.left(1 << 20))) {
                status = refuse(QStringLiteral("%1 is no journal of parcelwright-batch: move it "
                                               "away to retry from the report alone")
                                    .arg(ShownName(journal->path())));
                return false;
            }
            const Expected<int, QString> applied = ApplyJournal(*m_retried, lines);
            if (!applied) {
                status = refuse(QStringLiteral("%1 does not belong to %2: %3; nothing in it is "
                                               "acted on, move it away to retry from the report "
                                               "alone")
                                    .arg(ShownName(journal->path()), ShownName(m_options.retryFile),
                                         ShownText(applied.error())));
                return false;
            }
            say(QStringLiteral("%1: %2 taken from the journal of a run that did not finish.")
                    .arg(ShownName(journal->path()),
                         Counted(*applied, QStringLiteral("row"), QStringLiteral("rows"))));
        }
    }
    // A removal the journal announced: settled by what is on disk now.
    for (ReportRecord &record : m_retried->records) {
        if (record.move == QLatin1String(kMoveRemoving))
            record = SettleRemoval(record);
    }
    FileKeys keys;
    const RetryChoice choice =
        RecordsToRetry(m_retried->records, [&](const QString &path) { return keys.key(path); });
    for (const auto &[index, removed] : choice.held) {
        // Building it would put another file over the only copy of a removed source.
        ReportRecord &record = m_retried->records[index];
        const ReportRecord &holder = m_retried->records[removed];
        record.message = QStringLiteral("not built again: %1 holds row %2's file, whose source "
                                        "--move removed")
                             .arg(record.archive)
                             .arg(holder.row);
        if (record.row < holder.row) {
            // As in a whole run, where the later row's archive replaces this one.
            record.status = RowStatus::Replaced;
        } else {
            record.status = RowStatus::Failed;
        }
        if (m_retried->move)
            record.move =
                QStringLiteral("kept: row %1's archive holds a removed source").arg(holder.row);
        warn(ShownName(record.source) + QStringLiteral(": ") + ShownText(record.message));
    }
    for (const qsizetype index : choice.build) {
        const ReportRecord &record = m_retried->records[index];
        // Into the report's own folder a row keeps the archive it had (--unique-names may have
        // named it otherwise than the usual rule would).
        sources.append({record.row, record.source, record.folder, record.base, std::nullopt,
                        m_options.output ? QString() : record.archive});
    }
    return true;
}

// A name to paste into a shell as one word.
QString shellWord(const QString &path)
{
    const QString shown = ShownName(path);
    if (shown != path)
        return shown;
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+,:@%=-]+$"));
    if (plain.match(path).hasMatch())
        return path;
    return u'\'' + QString(path).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

// -o names the folder to zip into: one level missing is made, as rsync makes its destination;
// a deeper gap is more likely a typing mistake than a wish for a tree of folders.
bool Batch::prepareOutputFolder(const QString &output, int &status)
{
    if (!m_options.output || output.isEmpty())
        return true;
    const QByteArray name = EncodePath(output);
    struct stat look;
    if (::lstat(name.constData(), &look) == 0 || errno != ENOENT)
        return true;
    const QString parent = QFileInfo(output).absolutePath();
    if (!IsFolder(parent)) {
        status =
            refuse(kNoFolder, QStringLiteral("(output folder: %1; neither it nor %2 exists: "
                                             "mkdir -p %3 makes them)")
                                  .arg(ShownName(output), ShownName(parent), shellWord(output)));
        return false;
    }
    if (m_options.dryRun) {
        say(QStringLiteral("The output folder %1 does not exist; the run would create it.")
                .arg(ShownName(output)));
        m_outputToBeMade = true;
        return true;
    }
    if (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST) {
        status = refuse(QStringLiteral("cannot create the output folder %1: %2")
                            .arg(ShownName(output), SystemErrorText(errno)));
        return false;
    }
    say(QStringLiteral("Created the output folder %1.").arg(ShownName(output)));
    return true;
}

std::optional<QString> Batch::outputFolder(int &status) const
{
    // An empty -o is refused like an empty stored folder, not taken for the working folder.
    if (m_options.output)
        return m_options.output->isEmpty() ? QString()
                                           : ListedPath(*m_options.output, m_console.workingFolder);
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
        return SettingsStore().read(SettingsKey::OutputFolder, desktop);
    } catch (const Failure &failure) {
        status = refuse(QStringLiteral("cannot read Parcelwright's output folder: ") +
                        failure.description());
        return std::nullopt;
    }
}

bool Batch::lockJournals(int &status)
{
    if (!m_options.reportFile.isEmpty() && m_options.reportFile != u'-' && !m_options.dryRun) {
        const QFileInfo report(reportPath());
        if (!IsFolder(report.absolutePath())) {
            status = refuse(QStringLiteral("cannot write the report %1: folder %2 does not exist")
                                .arg(m_options.reportFile, report.absolutePath()));
            return false;
        }
        auto opened = BatchJournal::open(report.filePath() + QStringLiteral(".journal"), true);
        if (!opened) {
            status = refuse(opened.error());
            return false;
        }
        m_journal = std::move(*opened);
        // A journal a killed run left is ours to start again; a file of the user's by that name
        // is not.
        const QByteArray held = m_journal->read();
        if (!held.isEmpty() && !IsJournal(held.left(1 << 20))) {
            const QString name = m_journal->path();
            m_journal.reset();
            status = refuse(QStringLiteral("%1 is in the way of the report's journal and is no "
                                           "journal of parcelwright-batch: move it or choose "
                                           "another --report")
                                .arg(ShownName(name)));
            return false;
        }
    }
    if (!m_options.retryFile.isEmpty()) {
        const QString retried =
            ListedPath(m_options.retryFile, m_console.workingFolder) + QStringLiteral(".journal");
        if (m_journal && SameFile(retried, m_journal->path())) {
            m_retriedIsReport = true;
            return true;
        }
        auto opened = BatchJournal::open(retried, false);
        if (!opened) {
            status = refuse(opened.error());
            return false;
        }
        m_retriedJournal = std::move(*opened);
    }
    return true;
}

bool Batch::obtainPassword(int &status)
{
    // A dry run builds nothing, so it needs no password.
    if (!encrypt() || m_options.dryRun)
        return true;
    PasswordSource source;
    if (!m_options.passwordFile.isEmpty())
        source.file = ListedPath(m_options.passwordFile, m_console.workingFolder);
    source.fd = m_options.passwordFd;
    bool stop = false;
    auto obtained = BatchPassword::obtain(source, &stop);
    if (!obtained) {
        status = stop ? stopped() : refuse(obtained.error());
        return false;
    }
    m_password = std::move(*obtained);
    // A retry with another password than its run's would leave archives that ask for two: tried
    // on the first of the run's archives that is still there to try it on, of a few, so that a
    // report of many rows whose archives went elsewhere costs no time.
    if (!m_retried || !m_retried->encrypted)
        return true;
    int tries = 0;
    for (const ReportRecord &record : std::as_const(m_retried->records)) {
        if (record.status != RowStatus::Written)
            continue;
        if (++tries > 16)
            break;
        char tried[ZIP_MESSAGE_BUFFER_SIZE] = {};
        const QByteArray archive = EncodePath(record.archive);
        const int result =
            ZpCheckPassword(archive.constData(), m_password->text(), tried, sizeof tried);
        if (result == ZIP_OK)
            return true;
        if (result == ZIP_ERR_PASSWORD) {
            m_password.reset();
            status = refuse(QStringLiteral("the password does not open %1, which the run being "
                                           "retried wrote: give that run's password")
                                .arg(ShownName(record.archive)));
            return false;
        }
    }
    return true;
}

int Batch::run()
{
    QList<PlannedSource> numbered;
    int status = 0;
    if (const auto bad = undecodableValue(m_options))
        return refuse(*bad);
    // Before anything is read: a run using the same report must not be read half-written.
    if (!lockJournals(status))
        return status;
    if (!m_options.retryFile.isEmpty()) {
        if (!listFromReport(numbered, status))
            return status;
        if (numbered.isEmpty())
            return nothingToRetry();
        if (!obtainPassword(status))
            return status;
    } else {
        if (!obtainPassword(status))
            return status;
        if (!listFromArguments(numbered, status))
            return status != 0 ? status : stopped();
        if (numbered.isEmpty())
            return refuse(kNoFiles,
                          m_skipped.isEmpty()
                              ? QString()
                              : QStringLiteral("(%1 skipped, as said above)").arg(m_skipped.size()),
                          m_options.paths.isEmpty());
    }

    const std::optional<QString> output = outputFolder(status);
    if (!output)
        return status;
    if (!prepareOutputFolder(*output, status))
        return status;
    if (!m_outputToBeMade && !IsFolder(*output)) {
        QString detail = QStringLiteral("(no output folder: give one with -o DIR)");
        if (!output->isEmpty())
            detail =
                FileExists(*output)
                    ? QStringLiteral("(output folder: %1 is not a folder)").arg(ShownName(*output))
                    : QStringLiteral("(output folder: %1)").arg(ShownName(*output));
        return refuse(kNoFolder, detail);
    }
    // A report names where its archives went; say so, since that folder is not the user's word.
    if (m_retried && !m_options.output)
        write(m_console.err,
              QStringLiteral("Retrying %1 of %2 into %3 (the report's output folder; -o chooses "
                             "another).\n")
                  .arg(Counted(numbered.size(), QStringLiteral("row"), QStringLiteral("rows")),
                       ShownName(m_options.retryFile), ShownName(*output)));

    if (m_options.uniqueNames) {
        const QList<QString> archives = UniqueArchivePaths(numbered, *output, junkPaths());
        for (qsizetype i = 0; i < numbered.size(); ++i)
            numbered[i].archive = archives[i];
    }
    BatchPlan plan(numbered, *output);
    if (noClobber()) {
        // x.ZIP stands where its own archive would go: zipping it could only replace it, and it
        // would be counted as an archive already there of a file that is itself an archive.
        QList<PlannedSource> sources;
        for (qsizetype i = 0; i < numbered.size(); ++i) {
            if (plan.archiveIsFileOf(i) == i)
                ++m_ownArchives;
            else
                sources.append(numbered[i]);
        }
        if (m_ownArchives > 0)
            plan = BatchPlan(sources, *output);
    }
    if (m_options.shardCount > 0)
        plan = plan.shard(m_options.shardIndex, m_options.shardCount);
    if (m_options.dryRun)
        return dryRun(plan, *output);
    return build(plan, *output);
}

int Batch::dryRun(const BatchPlan &plan, const QString &output) const
{
    DryRunModes modes;
    modes.verify = verify();
    modes.move = move();
    modes.update = update();
    modes.noClobber = noClobber();
    modes.keepTree = m_options.keepTree;
    modes.encrypt = encrypt();
    modes.retriedEntries = retriedEntries();
    modes.skipped = int(m_skipped.size());
    modes.ownArchivesNote = ownArchivesNote();
    const DryRunText text = DescribeDryRun(plan, output, modes);
    for (const QString &line : text.lines)
        write(m_console.out, line + u'\n');
    say(text.summary);
    return m_skipped.isEmpty() ? 0 : 1;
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
        return flushed(m_console.out);
    }
    const Expected<void, QString> saved = SaveReport(reportPath(), json);
    if (saved)
        return true;
    warn(QStringLiteral("cannot write the report %1: %2")
             .arg(ShownName(m_options.reportFile), saved.error()));
    return false;
}

// The report with every row still to build, then a journal line per row as it
// ends: after kill -9 or a power cut, --retry finds what was done.
bool Batch::startJournal(BatchReport report)
{
    if (!m_journal)
        return true;
    report.interrupted = true;
    if (!writeReport(report)) {
        m_journal->abandon(QStringLiteral("the report could not be written first"));
        // Without its report a journal serves no retry: the one this run made goes again.
        m_journal->dropIfUnused();
        return false;
    }
    if (m_journal->start(JournalHeader(m_run)))
        return true;
    warnJournalFailed();
    return false;
}

// Rows held for a removed source's archive still change the report: it says what stands now.
int Batch::nothingToRetry()
{
    say(QStringLiteral("Nothing to retry: every row of %1 got its archive.")
            .arg(m_options.retryFile));
    if (m_options.dryRun || m_options.reportFile.isEmpty())
        return 0;
    BatchReport report = *m_retried;
    report.run = m_run;
    report.interrupted = false;
    MarkReplacedRows(report.records);
    const bool written = writeReport(report);
    endJournal(!written);
    const ReportTotals totals = TotalsOf(report.records);
    return written && totals.failed == 0 && totals.refused == 0 ? 0 : 1;
}

// What the run a retry finishes wrote is the retry's own: those archives may be built again.
QHash<QString, QStringList> Batch::retriedEntries() const
{
    QHash<QString, QStringList> entries;
    if (!m_retried)
        return entries;
    for (const ReportRecord &record : std::as_const(m_retried->records)) {
        if (record.status == RowStatus::Written || record.status == RowStatus::Replaced)
            entries[record.archive].append(EntryNameOf(record.source));
    }
    return entries;
}

// Once for the run, not once per source it keeps.
void Batch::warnJournalFailed()
{
    if (m_journalWarned)
        return;
    m_journalWarned = true;
    clearProgress();
    warn(QStringLiteral("cannot write the journal %1: %2%3")
             .arg(ShownName(m_journal->path()), m_journal->failure(),
                  move() ? QStringLiteral("; no more sources are removed") : QString()));
}

// A row goes into the journal as written only once its archive is on disk: after a power cut the
// journal never claims an archive the disk does not hold. One flush a second costs little.
void Batch::flushJournal(QList<ReportRecord> &records, const QString &output)
{
    QStringList folders;
    QSet<QString> seen;
    for (const ReportRecord &record : std::as_const(records)) {
        const QString folder = QFileInfo(record.archive).absolutePath();
        if (record.status == RowStatus::Written && !seen.contains(folder)) {
            seen.insert(folder);
            folders.append(folder);
        }
    }
    // A folder that cannot be flushed is named at the end; its rows wait for the final report.
    const QHash<QString, QString> failed = SyncArchiveFolders(folders, output);
    if (!failed.isEmpty()) {
        records.removeIf([&](const ReportRecord &record) {
            return record.status == RowStatus::Written &&
                   failed.contains(QFileInfo(record.archive).absolutePath());
        });
    }
    QByteArray lines;
    for (const ReportRecord &record : std::as_const(records)) {
        // A removed source's worker journalled its row before and after the removal.
        if (record.move != QLatin1String("removed"))
            lines += JournalLine(record);
    }
    records.clear();
    if (!lines.isEmpty() && !m_journal->append(lines, true))
        warnJournalFailed();
}

void Batch::endJournal(bool keep)
{
    if (!m_journal)
        return;
    // Once the final report stands, the journal says nothing more.
    if (!keep)
        m_journal->remove();
    else
        m_journal->dropIfRowless();
    m_journal.reset();
}

// Every archive on disk before the summary: a folder that cannot be flushed is named.
void Batch::syncOutputFolders(QList<ReportRecord> &records, const QString &output) const
{
    for (const QString &failure : SyncWrittenFolders(records, output))
        warn(failure);
}

int Batch::build(const BatchPlan &plan, const QString &output)
{
    QElapsedTimer clock;
    clock.start();
    const int rows = int(plan.rows().size());

    // Held until the run's last word is on disk; taken before anything is written.
    std::unique_ptr<OutputFolderClaim> claim;
    if (move() && IsSharedFileSystem(EncodePath(output))) {
        const QString shard =
            m_options.shardCount > 0
                ? QStringLiteral("%1/%2").arg(m_options.shardIndex).arg(m_options.shardCount)
                : (m_retried ? m_retried->shard : QString());
        auto taken = OutputFolderClaim::take(
            output, QString(shard).replace(u'/', QStringLiteral("-of-")), m_run);
        if (!taken) {
            warn(taken.error());
            return kUsage;
        }
        claim = std::move(*taken);
    }

    // A worker loses a failed row's words only where memory ran out, even for them: here, on
    // this thread, they are made again.
    const auto messageOf = [&](qsizetype i, const RowOutcome &outcome) {
        return outcome.status == RowStatus::Failed && outcome.message.isEmpty()
                   ? OutOfMemoryOutcome(plan.rows()[i].source).message
                   : outcome.message;
    };
    const auto recordOf = [&](qsizetype i, const RowOutcome &outcome) {
        const BatchRow &row = plan.rows()[i];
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
            QHash<int, qsizetype> recordOfRow;
            for (qsizetype i = 0; i < report.records.size(); ++i) {
                if (report.records[i].row > 0)
                    recordOfRow.insert(report.records[i].row, i);
            }
            for (const ReportRecord &record : records)
                report.records[recordOfRow.value(record.row)] = record;
            MarkReplacedRows(report.records);
        } else {
            report.records = m_skipped + records;
            if (m_options.shardCount > 0)
                report.shard =
                    QStringLiteral("%1/%2").arg(m_options.shardIndex).arg(m_options.shardCount);
        }
        report.run = m_run;
        report.output = output;
        report.level = m_options.level ? m_options.level : report.level;
        report.verify = verify();
        report.move = move();
        report.update = update();
        report.junkPaths = junkPaths();
        report.noClobber = noClobber();
        report.encrypted = encrypt();
        report.seconds = double(clock.nsecsElapsed()) / 1e9;
        return report;
    };

    QList<ReportRecord> records;
    records.reserve(rows);
    for (qsizetype i = 0; i < rows; ++i)
        records.append(recordOf(i, RowOutcome{}));
    bool reported = startJournal(reportOf(records));
    QList<ReportRecord> unjournalled;
    QElapsedTimer sinceJournal;
    sinceJournal.start();

    // A retry builds at the level of the run it finishes, unless told otherwise.
    const std::optional<int> level = m_options.level ? m_options.level
                                     : m_retried     ? m_retried->level
                                                     : std::nullopt;
    RunnerSettings settings;
    settings.jobs = m_options.jobs > 0 ? m_options.jobs : DefaultBatchJobs();
    settings.level = level;
    settings.output = output;
    settings.verify = verify();
    settings.move = move();
    settings.update = update();
    settings.junkPaths = junkPaths();
    settings.noClobber = noClobber();
    settings.password = m_password ? m_password->text() : nullptr;
    settings.journal = m_journal.get();
    settings.retriedEntries = retriedEntries();
    BatchRunner runner(plan, settings, [] { return BatchStopSignal() != 0; });
    runner.start();
    bool finished = false;
    while (!finished) {
        finished = runner.wait(kRedrawMilliseconds);
        if (m_journal) {
            for (const qsizetype index : runner.takeNewlyEnded())
                unjournalled.append(recordOf(index, runner.outcomes()[index]));
            if (finished || sinceJournal.hasExpired(kJournalMilliseconds)) {
                flushJournal(unjournalled, output);
                sinceJournal.start();
            }
        }
        const QList<qsizetype> failures = runner.takeNewFailures();
        for (const qsizetype index : failures) {
            const RowOutcome &outcome = runner.outcomes()[index];
            if (outcome.status == RowStatus::Interrupted)
                continue;
            clearProgress();
            const QString source = plan.rows()[index].source;
            if (outcome.journalFailed) {
                warnJournalFailed();
                continue;
            }
            if (!RowStatusFailed(outcome.status)) {
                warn(QStringLiteral("%1: source %2")
                         .arg(ShownName(source), ShownText(outcome.move)));
                continue;
            }
            // The library names the files as they are; show them as they can be typed, before a
            // newline in a name could be taken for the end of a line of the message.
            QString message = messageOf(index, outcome);
            message.replace(plan.rows()[index].archive, ShownName(plan.rows()[index].archive));
            message.replace(source, ShownName(source));
            message.replace(u'\n', QStringLiteral("; "));
            warn(message.isEmpty() ? ShownName(source) + QStringLiteral(": not written")
                                   : ShownText(message));
        }
        if (!finished)
            drawProgress(runner, rows, double(clock.nsecsElapsed()) / 1e9);
    }
    clearProgress();
    // Every build has ended: nothing reads the password any more.
    m_password.reset();

    for (qsizetype i = 0; i < rows; ++i) {
        records[i] = recordOf(i, runner.outcomes()[i]);
        // Rows a stop kept from their turn say so too: every row of a move tells its source's fate.
        if (move() && records[i].move.isEmpty())
            records[i].move = QStringLiteral("kept: the row did not run");
    }
    syncOutputFolders(records, output);
    MarkReplacedRows(records);
    const ReportTotals totals = TotalsOf(records);

    if (!m_options.reportFile.isEmpty()) {
        BatchReport report = reportOf(records);
        report.interrupted = BatchStopSignal() != 0;
        const bool written = writeReport(report);
        reported = reported && written && !(m_journal && m_journal->failed());
        endJournal(!written);
    }

    const int failed = totals.failed - totals.interrupted - totals.notRun;
    const int skipped = int(m_skipped.size());
    int moveFailures = 0;
    for (const RowOutcome &outcome : runner.outcomes())
        moveFailures += outcome.moveFailed ? 1 : 0;
    SummaryModes modes;
    modes.update = update();
    modes.noClobber = noClobber();
    modes.move = move();
    modes.stopped = BatchStopSignal() != 0;
    modes.encrypted = encrypt();
    modes.failed = failed;
    modes.skipped = skipped;
    modes.ownArchivesNote = ownArchivesNote();
    say(SummaryLine(totals, modes));

    if (BatchStopSignal())
        return stopped();
    return failed > 0 || totals.refused > 0 || skipped > 0 || moveFailures > 0 || !reported ? 1 : 0;
}

} // namespace

int BatchOutputError()
{
    return g_outputError;
}

int DefaultBatchJobs()
{
    return ZpUsableCores();
}

int RunBatch(const QStringList &arguments, BatchConsole &console)
{
    const Expected<BatchOptions, QString> parsed = ParseBatchArguments(arguments);
    if (!parsed) {
        write(console.err,
              kProgram + QStringLiteral(": ") + parsed.error() + u'\n' + BatchUsageLine() + u'\n');
        return kUsage;
    }
    if (parsed->help) {
        write(console.out, BatchHelpText());
        return 0;
    }
    if (parsed->version) {
        write(console.out, kProgram + u' ' + QStringLiteral(PW_VERSION) + u'\n');
        return 0;
    }
    Batch batch(*parsed, console);
    return batch.run();
}
