// SPDX-License-Identifier: MIT
// The JSON report that --retry acts on.
#include "batch/names.h"
#include "batch/report.h"
#include "common/archivenames.h"
#include "common/globals.h"
#include "fuzzcheck.h"
#include "run/plan.h"

#include <QDir>
#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Expected<BatchReport, QString> report = ReportFromJson(fuzzInput(data, size));
    if (!report)
        return 0;
    QSet<int> rows;
    for (const ReportRecord &record : report->records) {
        FUZZ_CHECK(record.row >= 0, QString::number(record.row));
        // One row, one outcome.
        FUZZ_CHECK(record.row == 0 || !rows.contains(record.row), QString::number(record.row));
        rows.insert(record.row);
    }

    // What --retry builds: each source exactly as the report names it, each archive below the
    // output folder the report names, named by the rule.
    const QString output =
        report->output.isEmpty() ? QStringLiteral("/fuzz/out") : QDir::cleanPath(report->output);
    QList<PlannedSource> sources;
    const RetryChoice choice = RecordsToRetry(report->records);
    for (const qsizetype index : choice.build) {
        const ReportRecord &record = report->records[index];
        FUZZ_CHECK(record.status != RowStatus::Skipped, record.source);
        // A source --move removed lives on only in its archive: never built over.
        FUZZ_CHECK(record.move != QLatin1String("removed"), record.source);
        sources.append({record.row, record.source, record.folder, record.base, std::nullopt, {}});
    }
    const ArchivePlan plan(sources, output);
    FUZZ_CHECK(plan.rows().size() == sources.size(), QString());
    for (qsizetype i = 0; i < plan.rows().size(); ++i) {
        const PlannedRow &row = plan.rows()[i];
        const QByteArray native = BytesOfPath(row.source);
        // The system reads a path up to its first NUL: the bytes must name all of the source.
        FUZZ_CHECK(!native.contains('\0') && PathFromBytes(native) == row.source,
                   ShownName(row.source));
        FUZZ_CHECK(row.source.startsWith(u'/'), ShownName(row.source));
        const QString archive = QDir::cleanPath(row.archive);
        const QString below = output == u'/' ? output : output + u'/';
        FUZZ_CHECK(archive.startsWith(below), ShownName(row.archive));
        FUZZ_CHECK(!row.folder.split(u'/').contains(QStringLiteral("..")), ShownName(row.folder));
        FUZZ_CHECK(GetFileName(archive) == ArchiveNamePart(row.source), ShownName(row.archive));
    }

    // What the next report says of these rows is what this one said.
    const Expected<BatchReport, QString> again = ReportFromJson(ReportToJson(*report));
    FUZZ_CHECK(again && again->records.size() == report->records.size(), QString());
    for (qsizetype i = 0; i < report->records.size(); ++i) {
        const ReportRecord &a = report->records[i];
        const ReportRecord &b = again->records[i];
        FUZZ_CHECK(a.row == b.row && a.source == b.source && a.archive == b.archive &&
                       a.status == b.status && a.folder == b.folder && a.move == b.move,
                   ShownName(a.source));
    }
    return 0;
}
