// SPDX-License-Identifier: MIT
#include "batch/partreports.h"

#include "batch/consolemessages.h"
#include "batch/consolestream.h"
#include "batch/list.h"
#include "batch/progress.h"
#include "batch/report.h"
#include "common/globals.h"
#include "common/shownnames.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QStringList>

#include <optional>

namespace {

// file is the name within the summarized folder, and index and count are read from the report's
// shard.
struct PartReport
{
    QString file;
    int index = 0;
    int count = 0;
    BatchReport report;
};

// "K/N" as the report says it; a report of the whole list is part 1 of 1.
std::optional<std::pair<int, int>> partOf(const QString &shard)
{
    if (shard.isEmpty())
        return std::pair{1, 1};
    bool indexRead = false;
    bool countRead = false;
    // "3/8" gives part 3 of 8. "0/8", "9/8" or a count that is not a number are refused. Anything
    // after a second slash is ignored, so "3/8/9" reads as 3 of 8.
    const int index = shard.section(u'/', 0, 0).toInt(&indexRead);
    const int count = shard.section(u'/', 1, 1).toInt(&countRead);
    if (!indexRead || !countRead || index < 1 || index > count)
        return std::nullopt;
    return std::pair{index, count};
}

// {2, 5} becomes "2, 5".
QString numbers(const QList<int> &parts)
{
    QStringList listed;
    for (const int part : parts)
        listed.append(QString::number(part));
    return listed.join(QStringLiteral(", "));
}

} // namespace

// A trailing slash decides alone, even when no such folder exists yet; "-" is never a folder.
bool IsReportFolder(const QString &report, const QString &workingFolder)
{
    if (report.endsWith(u'/'))
        return true;
    return report != u'-' && IsFolder(ListedPath(report, workingFolder));
}

QString PartReportPath(const QString &folder, int index, int count)
{
    QString path = folder;
    if (!path.endsWith(u'/'))
        path += u'/';
    return path + QStringLiteral("report-%1-of-%2.json").arg(index).arg(count);
}

// Files are read in name order. A file that cannot be read, or is no part's report, is warned
// about and marks the set as not whole, but does not stop the summary.
int SummarizePartReports(const QString &folder, FILE *out, const ConsoleMessages &messages)
{
    if (!IsFolder(folder))
        return messages.refuse(
            Refusal{QStringLiteral("--summary %1: no such folder").arg(ShownName(folder)),
                    QString(), true});
    const QStringList files =
        QDir(folder).entryList({QStringLiteral("report-*.json")}, QDir::Files, QDir::Name);
    bool whole = true;
    QList<PartReport> parts;
    for (const QString &name : files) {
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            messages.warn(
                QStringLiteral("cannot read %1: %2").arg(ShownName(path), file.errorString()));
            whole = false;
            continue;
        }
        Expected<BatchReport, QString> report = ReportFromJson(file.readAll());
        const std::optional<std::pair<int, int>> part =
            report ? partOf(report->shard) : std::nullopt;
        if (!part) {
            messages.warn(
                QStringLiteral("%1 is no report of a part: %2")
                    .arg(ShownName(path), report ? QStringLiteral("shard \"%1\"").arg(report->shard)
                                                 : report.error()));
            whole = false;
            continue;
        }
        parts.append(PartReport{name, part->first, part->second, std::move(*report)});
    }
    if (parts.isEmpty()) {
        messages.warn(QStringLiteral("%1 holds no report of a part (report-K-of-N.json)")
                          .arg(ShownName(folder)));
        return 1;
    }

    // The count most parts give is the split's; a report of another count is of another split.
    QMap<int, int> reportsOfCount;
    // The count most reports give wins. QMap walks the counts in ascending order and only a
    // strictly larger tally replaces the choice, so a tie goes to the smaller count: three reports
    // of 4 parts and three of 8 choose 4.
    for (const PartReport &part : std::as_const(parts))
        ++reportsOfCount[part.count];
    int count = 0;
    for (auto it = reportsOfCount.cbegin(); it != reportsOfCount.cend(); ++it) {
        if (count == 0 || it.value() > reportsOfCount.value(count))
            count = it.key();
    }

    QMap<int, QStringList> filesOfPart;
    QStringList otherCount;
    QList<int> unfinished;
    QList<ReportRecord> records;
    bool move = false;
    bool update = false;
    bool noClobber = false;
    bool encrypted = false;
    for (const PartReport &part : std::as_const(parts)) {
        // Reports of another split add nothing to the totals and are only named.
        if (part.count != count) {
            otherCount.append(QStringLiteral("%1 (part %2 of %3)")
                                  .arg(ShownName(part.file))
                                  .arg(part.index)
                                  .arg(part.count));
            continue;
        }
        filesOfPart[part.index].append(ShownName(part.file));
        if (part.report.interrupted)
            unfinished.append(part.index);
        records += part.report.records;
        // A mode shows in the summary when any counted part ran with it.
        move = move || part.report.move;
        update = update || part.report.update;
        noClobber = noClobber || part.report.noClobber;
        encrypted = encrypted || part.report.encrypted;
    }
    QList<int> missing;
    QStringList twice;
    // Parts are counted by index, so a part reported twice is one reported part, and only the
    // extra files are listed.
    for (int index = 1; index <= count; ++index) {
        const QStringList reported = filesOfPart.value(index);
        if (reported.isEmpty())
            missing.append(index);
        else if (reported.size() > 1)
            twice.append(
                QStringLiteral("%1 (%2)").arg(index).arg(reported.join(QStringLiteral(", "))));
    }

    const ReportTotals totals = TotalsOf(records);
    SummaryModes summary;
    summary.update = update;
    summary.noClobber = noClobber;
    summary.move = move;
    summary.encrypted = encrypted;
    // Interrupted and not-run rows are taken out of totals.failed for the line's failed count.
    summary.failed = totals.failed - totals.interrupted - totals.notRun;
    summary.skipped = totals.skipped;
    QString text =
        QStringLiteral("%1 of %2 parts reported: ").arg(count - missing.size()).arg(count) +
        SummaryLine(totals, summary) + u'\n';
    if (!missing.isEmpty())
        text += QStringLiteral("Never reported: part %1.\n").arg(numbers(missing));
    if (!unfinished.isEmpty())
        text +=
            QStringLiteral("Unfinished (stopped or killed): part %1.\n").arg(numbers(unfinished));
    if (!twice.isEmpty())
        text += QStringLiteral("Reported twice: part %1.\n").arg(twice.join(QStringLiteral("; ")));
    if (!otherCount.isEmpty())
        text += QStringLiteral("Reported twice, by a split of another count: %1.\n")
                    .arg(otherCount.join(QStringLiteral(", ")));
    WriteText(out, text);

    const bool finished = whole && missing.isEmpty() && unfinished.isEmpty() && twice.isEmpty() &&
                          otherCount.isEmpty();
    // Skipped and refused rows count as failures for the exit status too, even when every part
    // finished once.
    const bool failed = totals.failed > 0 || totals.refused > 0 || totals.skipped > 0;
    return finished && !failed ? 0 : 1;
}
