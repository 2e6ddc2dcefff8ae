#ifndef PARCELWRIGHT_BATCHREPORT_H
#define PARCELWRIGHT_BATCHREPORT_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

enum class RowStatus {
    NotRun,      // a stop came before the row's turn
    Written,     // its archive is in place
    Replaced,    // written, then replaced by a later row's archive of the same name
    Failed,      // the zip library failed it; any earlier archive is untouched
    Refused,     // the archive would have been the listed file itself
    Interrupted, // a stop aborted its build; nothing of it is left
    Skipped,     // a path met while listing and not listed (row 0): the message says why
    UpToDate,    // --update: its archive already holds it and is newer; nothing was built
};

QString RowStatusName(RowStatus status);
std::optional<RowStatus> RowStatusFromName(const QString &name);
// True for the rows whose archive is not what the run was asked for (up-to-date rows got
// theirs in an earlier run).
bool RowStatusFailed(RowStatus status);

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
};

struct BatchReport
{
    QString output;
    std::optional<int> level;
    QString shard; // "K/N", or empty for the whole list
    bool interrupted = false;
    bool verify = false; // the run's --verify, --move and --update, which a retry keeps
    bool move = false;
    bool update = false;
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
// Empty with *error set when the text is not such a report.
std::optional<BatchReport> ReportFromJson(const QByteArray &json, QString *error);

// The indexes of the records to build again: those that did not get their
// archive, each followed by the later rows that share its archive, so that
// the last row of the list still has the last word. Skipped paths are no rows.
QList<qsizetype> RecordsToRetry(const QList<ReportRecord> &records);

// A journal line: one record as it ended, so a run killed before its final
// report still leaves what it did.
QByteArray JournalLine(const ReportRecord &record);
// Applies a journal's lines to the report's records by row; a torn last line
// (the write a kill cut short) is ignored. Returns how many rows it updated.
int ApplyJournal(BatchReport &report, const QByteArray &journal);
// True when the text is such a journal, or the start of one (its last line may be torn).
bool IsJournal(const QByteArray &text);

#endif
