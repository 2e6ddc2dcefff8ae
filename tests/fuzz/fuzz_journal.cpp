// SPDX-License-Identifier: MIT
// The journal a run keeps beside its report, which --retry reads after a kill and a new run with
// the same --report deletes.
#include "batch/names.h"
#include "batch/report.h"
#include "fuzzcheck.h"
#include "reportrecords.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSet>

namespace {

BatchReport reportOfARun()
{
    BatchReport report;
    report.output = QStringLiteral("/srv/out");
    report.interrupted = true;
    report.records = {
        recordOf(0, "$'bad\\r'", "", RowStatus::Skipped),
        recordOf(1, "/data/a.txt", "/srv/out/a.ZIP", RowStatus::NotRun),
        recordOf(2, "/data/sub/a.doc", "/srv/out/sub/a.ZIP", RowStatus::NotRun, "sub"),
        recordOf(3, "/data/b.csv", "/srv/out/b.ZIP", RowStatus::NotRun),
    };
    return report;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray journal = fuzzInput(data, size);
    const bool isJournal = IsJournal(journal);
    // Our own lines, whole or torn, are a journal, before and after whatever this is.
    if (isJournal && !journal.isEmpty() && journal.endsWith('\n')) {
        const ReportRecord ours = recordOf(1, "/data/a.txt", "/srv/out/a.ZIP", RowStatus::Written);
        FUZZ_CHECK(IsJournal(journal + JournalLine(ours)), QString());
        FUZZ_CHECK(IsJournal(journal + JournalLine(ours).left(7)), QString());
    }

    // A journal is what our writer leaves: whole lines, each a row's record, then perhaps the
    // start of one more that a kill cut short. A lone whole record without its newline is not
    // something a kill leaves; the user's file by that name would be deleted.
    if (isJournal && !journal.isEmpty()) {
        const QList<QByteArray> lines = journal.split('\n');
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QJsonObject record = QJsonDocument::fromJson(lines[i]).object();
            if (record.value(QStringLiteral("journal")) == QLatin1String("parcelwright-batch"))
                continue;
            FUZZ_CHECK(record.value(QStringLiteral("row")).toInt() >= 1 &&
                           RowStatusFromName(record.value(QStringLiteral("status")).toString()),
                       ShownName(lines[i]));
        }
        QJsonParseError error;
        QJsonDocument::fromJson(lines.last(), &error);
        FUZZ_CHECK(lines.last().isEmpty() || error.error != QJsonParseError::NoError ||
                       lines.size() > 1,
                   ShownName(lines.last()));
    }

    // The run's report holds the rows the journal's lines first name, as the run planned them,
    // so that lines apply; a later line naming such a row otherwise is the case to refuse.
    BatchReport report = reportOfARun();
    QSet<int> rows{1, 2, 3};
    for (const QByteArray &line : journal.split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const int row = object.value(QStringLiteral("row")).toInt();
        if (row < 1 || rows.contains(row) || rows.size() > 64)
            continue;
        rows.insert(row);
        ReportRecord planned;
        planned.row = row;
        planned.source = object.value(QStringLiteral("source")).toString();
        planned.archive = object.value(QStringLiteral("archive")).toString();
        planned.folder = object.value(QStringLiteral("folder")).toString();
        report.records.append(planned);
    }
    const BatchReport before = report;
    const Expected<int, QString> applied = ApplyJournal(report, journal);
    FUZZ_CHECK(!applied || *applied >= 0, QString::number(*applied));
    // A journal refused is refused whole: the report stays as it was.
    const QString error = applied ? QString() : applied.error();
    FUZZ_CHECK(applied || (!error.isEmpty() && report.records.size() == before.records.size()),
               error);
    // A journal tells how rows ended; it never adds, drops or retargets one.
    FUZZ_CHECK(report.records.size() == before.records.size(), QString());
    for (qsizetype i = 0; i < report.records.size(); ++i) {
        const ReportRecord &a = before.records[i];
        const ReportRecord &b = report.records[i];
        FUZZ_CHECK(a.row == b.row && a.source == b.source && a.archive == b.archive &&
                       a.folder == b.folder,
                   ShownName(b.source));
        FUZZ_CHECK(!RowStatusName(b.status).isEmpty(), QString());
        FUZZ_CHECK(b.row > 0 || b.status == RowStatus::Skipped, QString());
    }
    return 0;
}
