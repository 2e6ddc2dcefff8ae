// SPDX-License-Identifier: MIT
#include "batch/retrysource.h"

#include "batch/consolemessages.h"
#include "batch/journal.h"
#include "batch/move.h"
#include "batch/names.h"
#include "batch/output.h"
#include "common/shownnames.h"
#include "platform/fileidentity.h"

#include <QFile>

Expected<std::unique_ptr<BatchJournal>, QString>
LockRetriedJournal(const QString &report, const BatchJournal *reportJournal)
{
    const QString retried = report + QStringLiteral(".journal");
    if (reportJournal && SameFile(retried, reportJournal->path()))
        return std::unique_ptr<BatchJournal>();
    return BatchJournal::open(retried, false);
}

Expected<RetrySource, QString> ReadRetrySource(const QString &reportFile, BatchJournal *journal,
                                               bool keepArchives, const ConsoleMessages &messages)
{
    QFile file(reportFile);
    if (!file.open(QIODevice::ReadOnly))
        return Unexpected(
            QStringLiteral("cannot read the report %1: %2").arg(reportFile, file.errorString()));
    Expected<BatchReport, QString> read = ReportFromJson(file.readAll());
    if (!read)
        return Unexpected(
            QStringLiteral("%1 is no report to retry: %2").arg(reportFile, read.error()));
    RetrySource retry;
    BatchReport &retried = retry.report;
    retried = std::move(*read);
    // A run killed before its final report left its rows in the journal, locked by now.
    if (journal) {
        const QByteArray lines = journal->read();
        if (!lines.isEmpty()) {
            if (!IsJournal(lines.left(1 << 20)))
                return Unexpected(QStringLiteral("%1 is no journal of parcelwright-batch: move it "
                                                 "away to retry from the report alone")
                                      .arg(ShownName(journal->path())));
            const Expected<int, QString> applied = ApplyJournal(retried, lines);
            if (!applied)
                return Unexpected(QStringLiteral("%1 does not belong to %2: %3; nothing in it is "
                                                 "acted on, move it away to retry from the report "
                                                 "alone")
                                      .arg(ShownName(journal->path()), ShownName(reportFile),
                                           ShownText(applied.error())));
            messages.say(
                QStringLiteral("%1: %2 taken from the journal of a run that did not finish.")
                    .arg(ShownName(journal->path()),
                         Counted(*applied, QStringLiteral("row"), QStringLiteral("rows"))));
        }
    }
    // A removal the journal announced: settled by what is on disk now.
    for (ReportRecord &record : retried.records) {
        if (record.move == QLatin1String(kMoveRemoving))
            record = SettleRemoval(record);
    }
    FileKeys keys;
    const RetryChoice choice =
        RecordsToRetry(retried.records, [&](const QString &path) { return keys.key(path); });
    for (const auto &[index, removed] : choice.held) {
        // Building it would put another file over the only copy of a removed source.
        ReportRecord &record = retried.records[index];
        const ReportRecord &holder = retried.records[removed];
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
        if (retried.move)
            record.move =
                QStringLiteral("kept: row %1's archive holds a removed source").arg(holder.row);
        messages.warn(ShownName(record.source) + QStringLiteral(": ") + ShownText(record.message));
    }
    for (const qsizetype index : choice.build) {
        const ReportRecord &record = retried.records[index];
        // Into the report's own folder a row keeps the archive it had (--unique-names may have
        // named it otherwise than the usual rule would).
        retry.sources.append({record.row, record.source, record.folder, record.base, std::nullopt,
                              keepArchives ? record.archive : QString()});
    }
    return retry;
}

// What the run a retry finishes wrote is the retry's own: those archives may be built again.
QHash<QString, QStringList> RetriedEntries(const BatchReport *retried)
{
    QHash<QString, QStringList> entries;
    if (!retried)
        return entries;
    for (const ReportRecord &record : std::as_const(retried->records)) {
        if (record.status == RowStatus::Written || record.status == RowStatus::Replaced)
            entries[record.archive].append(EntryNameOf(record.source));
    }
    return entries;
}
