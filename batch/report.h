// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_REPORT_H
#define PARCELWRIGHT_BATCH_REPORT_H

#include "platform/base/expected.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

enum class RowStatus {
    NotRun,      // a stop came before the row's turn
    Written,     // its archive is in place
    Replaced,    // written, then replaced by a later row's archive of the same name
    Failed,      // the zip library failed it; any earlier archive is untouched
    Refused,     // the archive would have been the listed file itself
    Interrupted, // a stop aborted its build; nothing of it is left
    Skipped,     // a path met while listing and not listed (row 0): the message says why
    UpToDate,    // --update: its archive already holds it and is newer; nothing was built
    Exists,      // --no-clobber: a file stood at its archive's path and was left as it was
};

QString RowStatusName(RowStatus status);
// A run's name, which its report and journal carry: random, so no two runs share one.
QString NewRunName();
std::optional<RowStatus> RowStatusFromName(const QString &name);
// True for the rows whose archive is not what the run was asked for (up-to-date rows got
// theirs in an earlier run).
bool RowStatusFailed(RowStatus status);

// --move's write-ahead facts, journalled and synced before a source is removed: the source as
// it was read and the archive as it was put in place, so that after a kill --retry can tell
// whether the removal happened and whether the archive that holds the file still stands.
struct RemovalFacts
{
    quint64 sourceDevice = 0;
    quint64 sourceInode = 0;
    qint64 sourceSize = 0;
    qint64 sourceSeconds = 0;
    qint64 sourceNanoseconds = 0;
    quint64 archiveDevice = 0;
    quint64 archiveInode = 0;
    qint64 archiveSize = 0;
};

// A record's move while its source is being removed: only ever in a journal.
inline constexpr char kMoveRemoving[] = "removing";

struct ReportRecord
{
    int row = 0; // 1-based place in the whole list; 0 for a skipped path
    QString source;
    QString archive;
    RowStatus status = RowStatus::NotRun;
    qint64 bytesRead = 0;
    qint64 bytesWritten = 0;
    QString message;
    QString folder; // --keep-tree: the archive's folder below the output, "" for none
    // --move: "removed" once the source is gone, else "kept: " and why; empty without --move.
    QString move;
    QString base;         // the folder argument the row was found under; "" for a named file
    RemovalFacts removal; // move "removing" only
};

struct BatchReport
{
    QString run; // this run's own name, which its journal carries too
    QString output;
    std::optional<int> level;
    QString shard; // "K/N", or empty for the whole list
    bool interrupted = false;
    bool verify = false; // the run's --verify, --move and --update, which a retry keeps
    bool move = false;
    bool update = false;
    bool junkPaths = false; // --junk-paths and --no-clobber, which a retry keeps too
    bool noClobber = false;
    bool encrypted = false; // --encrypt: a retry encrypts too, with the password asked again
    double seconds = 0;
    QList<ReportRecord> records; // in row order
};

struct ReportTotals
{
    int rows = 0;
    int written = 0; // replaced rows included: their archives were written
    int replaced = 0;
    int failed = 0;  // refused, interrupted and rows not run included
    int skipped = 0; // paths left out while listing: no rows, not in rows or failed
    int refused = 0;
    int interrupted = 0;
    int notRun = 0;
    int upToDate = 0; // not written and not failed
    int exists = 0;   // --no-clobber: not written, not failed
    int removed = 0;  // sources --move removed
    int kept = 0;     // sources --move kept, whatever the reason
    qint64 bytesRead = 0;
    qint64 bytesWritten = 0;
};

ReportTotals TotalsOf(const QList<ReportRecord> &records);

// Written rows whose archive a later written row of the same archive path
// replaced become Replaced.
void MarkReplacedRows(QList<ReportRecord> &records);

QByteArray ReportToJson(const BatchReport &report);

// Writes the report beside its place and renames it there once it is on disk, so a reader finds
// the old report or the new one; else what failed, with the system's reason.
Expected<void, QString> SaveReport(const QString &path, const QByteArray &json);
// Why not, when the text is not such a report.
Expected<BatchReport, QString> ReportFromJson(const QByteArray &json);

// What --retry builds again: the records that did not get their archive, each followed by the
// later rows that share its archive, so that the last row of the list still has the last word.
// A record whose source --move removed is never built again (its archive holds the file), and
// neither is a row that shares its archive: that row is held, by the index of the removed one.
// Skipped paths are no rows. keyOf tells archive paths apart as their file system does.
struct RetryChoice
{
    QList<qsizetype> build;
    QList<std::pair<qsizetype, qsizetype>> held; // (record, the removed record in its place)
};
RetryChoice RecordsToRetry(const QList<ReportRecord> &records,
                           const std::function<QString(const QString &)> &keyOf = {});

// A journal line: one record as it ended, so a run killed before its final
// report still leaves what it did.
QByteArray JournalLine(const ReportRecord &record);
// The first line of a run's journal, naming the run.
QByteArray JournalHeader(const QString &run);
// Applies a journal's lines to the report's records by row; a torn last line
// (the write a kill cut short) is ignored. A line that is not one of the report's rows (another
// row number, source or archive) or a journal of another run refuses the whole journal: why,
// and the report as it was. Else how many rows it updated. Records it leaves with move
// "removing" are for the caller to settle against the disk.
Expected<int, QString> ApplyJournal(BatchReport &report, const QByteArray &journal);
// True when the text is such a journal, or the start of one (its last line may be torn).
bool IsJournal(const QByteArray &text);

#endif
