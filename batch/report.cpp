// SPDX-License-Identifier: MIT
#include "batch/report.h"

#include "platform/failure.h"
#include "platform/pathbytes.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Pairs a status with the text that stands for it in reports and journal lines.
struct StatusName
{
    RowStatus status;
    const char *name;
};

// Both RowStatusName and RowStatusFromName read this one table, so writing and reading always
// agree. Each of the nine statuses appears once. A status left out would be written as an empty
// name, and recordFrom would then refuse it.
constexpr StatusName kStatusNames[] = {
    {RowStatus::NotRun, "not-run"},    {RowStatus::Written, "written"},
    {RowStatus::Replaced, "replaced"}, {RowStatus::Failed, "failed"},
    {RowStatus::Refused, "refused"},   {RowStatus::Interrupted, "interrupted"},
    {RowStatus::Skipped, "skipped"},   {RowStatus::UpToDate, "up-to-date"},
    {RowStatus::Exists, "exists"},
};

// This is the default key when RecordsToRetry gets no keyOf. cleanPath and then case folding make
// "/out//A.ZIP" and "/out/a.zip" the same archive, as on a case-insensitive file system.
QString archiveKey(const QString &archive)
{
    return QDir::cleanPath(archive).toCaseFolded();
}

} // namespace

// Builds 128 bits from the system generator as 32 lowercase hex digits. Each word is padded to
// eight digits, so the name's length is fixed: a word of 0x1f becomes "0000001f".
QString NewRunName()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString name;
    for (const quint32 word : words)
        name += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    return name;
}

// A value missing from the table gives an empty string.
QString RowStatusName(RowStatus status)
{
    for (const StatusName &entry : kStatusNames) {
        if (entry.status == status)
            return QLatin1String(entry.name);
    }
    return QString();
}

// The match is exact and case-sensitive: "Written" gives nullopt, which recordFrom refuses as a
// missing status.
std::optional<RowStatus> RowStatusFromName(const QString &name)
{
    for (const StatusName &entry : kStatusNames) {
        if (name == QLatin1String(entry.name))
            return entry.status;
    }
    return std::nullopt;
}

// Only the four outcomes that leave the asked-for archive in place count as not failed. Skipped
// and NotRun both return true, so callers that must pass over skipped paths test for Skipped
// first.
bool RowStatusFailed(RowStatus status)
{
    return status != RowStatus::Written && status != RowStatus::Replaced &&
           status != RowStatus::UpToDate && status != RowStatus::Exists;
}

// A skipped record adds only to skipped. Every other record adds to rows and to both byte counts.
ReportTotals TotalsOf(const QList<ReportRecord> &records)
{
    ReportTotals totals;
    for (const ReportRecord &record : records) {
        if (record.status == RowStatus::Skipped) {
            ++totals.skipped;
            continue;
        }
        ++totals.rows;
        totals.bytesRead += record.bytesRead;
        totals.bytesWritten += record.bytesWritten;
        // Any non-empty move other than "removed" counts as kept, "kept: " texts included.
        if (record.move == QLatin1String("removed"))
            ++totals.removed;
        else if (!record.move.isEmpty())
            ++totals.kept;
        // Interrupted and NotRun add to failed as well as to their own count.
        switch (record.status) {
        // Written counts the archives that stand; a replaced row's archive does not.
        case RowStatus::Replaced:
            ++totals.replaced;
            break;
        case RowStatus::Written:
            ++totals.written;
            break;
        case RowStatus::Refused:
            ++totals.refused;
            break;
        case RowStatus::Interrupted:
            ++totals.interrupted;
            ++totals.failed;
            break;
        case RowStatus::NotRun:
            ++totals.notRun;
            ++totals.failed;
            break;
        case RowStatus::Failed:
            ++totals.failed;
            break;
        case RowStatus::UpToDate:
            ++totals.upToDate;
            break;
        case RowStatus::Exists:
            ++totals.exists;
            break;
        // Never reached, because skipped records leave the loop above; the case keeps the switch
        // exhaustive.
        case RowStatus::Skipped:
            break;
        }
    }
    return totals;
}

// Walks from the last record to the first, so the set holds the archives of later rows only.
// Example: rows 3 and 7 both Written to "/out/a.zip" leave row 7 Written and row 3 Replaced. The
// paths are compared as exact strings, not through archiveKey. Running it again recomputes both
// statuses, so a Replaced row whose later twin is no longer written becomes Written again.
void MarkReplacedRows(QList<ReportRecord> &records)
{
    QSet<QString> writtenLater;
    for (qsizetype i = records.size() - 1; i >= 0; --i) {
        ReportRecord &record = records[i];
        // A later row that failed or was skipped does not make an earlier row Replaced: only
        // Written and Replaced rows enter the set.
        if (record.status != RowStatus::Written && record.status != RowStatus::Replaced)
            continue;
        const bool replaced = writtenLater.contains(record.archive);
        record.status = replaced ? RowStatus::Replaced : RowStatus::Written;
        writtenLater.insert(record.archive);
    }
}

namespace {

// A path whose bytes are not all UTF-8 cannot be a JSON string as it is: the key holds it
// readable (ReadablePath), and the key with "Bytes" appended holds its exact bytes in base64.
// Valid UTF-8 paths are written as they always were, without the second key.
void insertPath(QJsonObject &object, const QString &key, const QString &path)
{
    // The readable form is always written, so a reader that ignores the Bytes keys still sees a
    // path.
    object.insert(key, ReadablePath(path));
    if (HoldsEscapedBytes(path))
        object.insert(key + QStringLiteral("Bytes"),
                      QString::fromLatin1(EncodePath(path).toBase64()));
}

// The path of the key, from its bytes when it has them. Refused when the bytes are no base64
// or do not read as the key's text: a line must not point a row at another file.
Expected<QString, QString> pathFrom(const QJsonObject &object, const QString &key)
{
    // With no Bytes key, the text is the path as it stands, and a missing key gives an empty
    // string.
    const QString text = object.value(key).toString();
    const QJsonValue bytes = object.value(key + QStringLiteral("Bytes"));
    if (bytes.isUndefined())
        return text;
    // Because decoding aborts on a bad character, stray text gives no bytes at all rather than
    // partial bytes.
    const auto decoded = QByteArray::fromBase64Encoding(bytes.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // A Bytes value that is not a string, or not base64, leaves the path empty, and the check
    // below refuses it.
    const QString path = bytes.isString() && decoded ? DecodePath(*decoded) : QString();
    // Requiring the decoded bytes to read back as the text ties the two keys together. A line that
    // edits one key but not the other is refused.
    if (path.isEmpty() || ReadablePath(path) != text)
        return Unexpected(
            QStringLiteral("holds %1Bytes that are not the bytes of its %1").arg(key));
    return path;
}

// The report and the journal lines share this shape, so recordFrom reads both. The message also
// goes through ReadablePath, so a non-UTF-8 path quoted inside it still makes a valid JSON string.
QJsonObject recordObject(const ReportRecord &record)
{
    QJsonObject object{
        {QStringLiteral("row"), record.row},
        {QStringLiteral("status"), RowStatusName(record.status)},
        {QStringLiteral("bytesRead"), record.bytesRead},
        {QStringLiteral("bytesWritten"), record.bytesWritten},
        {QStringLiteral("message"), ReadablePath(record.message)},
    };
    // Source and archive are always written, even when empty. Folder, move and base appear only
    // when set, and recordFrom reads their absence as "".
    insertPath(object, QStringLiteral("source"), record.source);
    insertPath(object, QStringLiteral("archive"), record.archive);
    if (!record.folder.isEmpty())
        insertPath(object, QStringLiteral("folder"), record.folder);
    if (!record.move.isEmpty())
        object.insert(QStringLiteral("move"), record.move);
    if (!record.base.isEmpty())
        insertPath(object, QStringLiteral("base"), record.base);
    // Only a journal line written while a source is being removed carries the file facts. In every
    // other record they are left out, and they read back as zeros.
    if (record.move == QLatin1String(kMoveRemoving)) {
        // Device and inode numbers as text: JSON numbers lose digits past 2^53.
        const RemovalFacts &facts = record.removal;
        object.insert(QStringLiteral("sourceFile"),
                      QJsonObject{{QStringLiteral("device"), QString::number(facts.sourceDevice)},
                                  {QStringLiteral("inode"), QString::number(facts.sourceInode)},
                                  {QStringLiteral("size"), facts.sourceSize},
                                  {QStringLiteral("seconds"), facts.sourceSeconds},
                                  {QStringLiteral("nanoseconds"), facts.sourceNanoseconds}});
        object.insert(QStringLiteral("archiveFile"),
                      QJsonObject{{QStringLiteral("device"), QString::number(facts.archiveDevice)},
                                  {QStringLiteral("inode"), QString::number(facts.archiveInode)},
                                  {QStringLiteral("size"), facts.archiveSize}});
    }
    return object;
}

// Why not, when the object is no usable record.
Expected<ReportRecord, QString> recordFrom(const QJsonObject &row)
{
    // Checks run in this order: the raw path texts, then the Bytes keys, then row, source and
    // status, then the removal facts, the folder, NULs in the decoded paths, and last an absolute
    // source.
    ReportRecord record;
    // A missing or non-numeric row reads as 0, which is accepted only for a skipped path.
    record.row = row.value(QStringLiteral("row")).toInt();
    // Half a surrogate pair in a path's text has no bytes of its own and would reach the system
    // as another character: bytes that are not UTF-8 come only from the path's Bytes key.
    for (const char *key : {"source", "archive", "folder", "base"}) {
        // This checks the readable keys before decoding, because text with a lone surrogate could
        // differ from its own bytes.
        const QString text = row.value(QLatin1String(key)).toString();
        if (text.contains(QChar(u'\0')))
            return Unexpected(QStringLiteral("holds a NUL character in a path"));
        if (!text.isValidUtf16())
            return Unexpected(QStringLiteral("holds half a surrogate pair in a path"));
    }
    // Each path comes from its Bytes key when it has one. The first path that fails refuses the
    // whole record with that key's reason.
    const auto source = pathFrom(row, QStringLiteral("source"));
    if (!source)
        return Unexpected(source.error());
    const auto archive = pathFrom(row, QStringLiteral("archive"));
    if (!archive)
        return Unexpected(archive.error());
    const auto folder = pathFrom(row, QStringLiteral("folder"));
    if (!folder)
        return Unexpected(folder.error());
    const auto base = pathFrom(row, QStringLiteral("base"));
    if (!base)
        return Unexpected(base.error());
    record.source = *source;
    record.archive = *archive;
    const std::optional<RowStatus> status =
        RowStatusFromName(row.value(QStringLiteral("status")).toString());
    // Every record needs a known status and a source. Every record except a skipped one needs a
    // row of 1 or more.
    const bool skipped = status == RowStatus::Skipped;
    if ((record.row < 1 && !skipped) || record.source.isEmpty() || !status)
        return Unexpected(QStringLiteral("lacks a row number, a source or a status"));
    record.status = *status;
    // A missing byte count reads as 0.
    record.bytesRead = row.value(QStringLiteral("bytesRead")).toInteger();
    record.bytesWritten = row.value(QStringLiteral("bytesWritten")).toInteger();
    record.message = row.value(QStringLiteral("message")).toString();
    record.folder = *folder;
    record.move = row.value(QStringLiteral("move")).toString();
    record.base = *base;
    // Device and inode must parse as unsigned decimal text. Size and times default to 0 when
    // missing, but the four identity numbers must all be present.
    if (record.move == QLatin1String(kMoveRemoving)) {
        const QJsonObject sourceFile = row.value(QStringLiteral("sourceFile")).toObject();
        const QJsonObject archiveFile = row.value(QStringLiteral("archiveFile")).toObject();
        // One flag for each identity number. A missing key gives "", which fails the parse and
        // leaves its flag false.
        bool ok[4] = {};
        RemovalFacts &facts = record.removal;
        facts.sourceDevice =
            sourceFile.value(QStringLiteral("device")).toString().toULongLong(&ok[0]);
        facts.sourceInode =
            sourceFile.value(QStringLiteral("inode")).toString().toULongLong(&ok[1]);
        facts.sourceSize = sourceFile.value(QStringLiteral("size")).toInteger();
        facts.sourceSeconds = sourceFile.value(QStringLiteral("seconds")).toInteger();
        facts.sourceNanoseconds = sourceFile.value(QStringLiteral("nanoseconds")).toInteger();
        facts.archiveDevice =
            archiveFile.value(QStringLiteral("device")).toString().toULongLong(&ok[2]);
        facts.archiveInode =
            archiveFile.value(QStringLiteral("inode")).toString().toULongLong(&ok[3]);
        facts.archiveSize = archiveFile.value(QStringLiteral("size")).toInteger();
        if (!ok[0] || !ok[1] || !ok[2] || !ok[3])
            return Unexpected(QStringLiteral("lacks the files of its removal"));
    }
    // A folder from a report is joined below the output: it must stay there.
    if (record.folder.startsWith(u'/') || record.folder.split(u'/').contains(QStringLiteral("..")))
        return Unexpected(QStringLiteral("names a folder outside the output"));
    // The system reads a path up to its first NUL: "a\u0000.txt" would zip "a" instead.
    for (const QString *text : {&record.source, &record.archive, &record.folder, &record.base}) {
        // This second NUL check sees the decoded paths: bytes from a Bytes key may hold a NUL that
        // the readable text did not.
        if (text->contains(QChar(u'\0')))
            return Unexpected(QStringLiteral("holds a NUL character in a path"));
    }
    // A row's source is what the run listed, always absolute: a relative one would be taken
    // from whatever folder the retry runs in.
    if (!skipped && !record.source.startsWith(u'/'))
        return Unexpected(QStringLiteral("names a source that is not an absolute path"));
    // Reaching here means the record passed every check above.
    return record;
}

} // namespace

// The totals are recomputed from the records on every write, so they always match the rows. On
// reading, only their seconds come back.
QByteArray ReportToJson(const BatchReport &report)
{
    QJsonArray rows;
    for (const ReportRecord &record : report.records)
        rows.append(recordObject(record));
    const ReportTotals totals = TotalsOf(report.records);
    const QJsonObject totalsObject{
        {QStringLiteral("rows"), totals.rows},
        {QStringLiteral("written"), totals.written},
        {QStringLiteral("replaced"), totals.replaced},
        {QStringLiteral("failed"), totals.failed},
        {QStringLiteral("skipped"), totals.skipped},
        {QStringLiteral("refused"), totals.refused},
        {QStringLiteral("interrupted"), totals.interrupted},
        {QStringLiteral("notRun"), totals.notRun},
        {QStringLiteral("upToDate"), totals.upToDate},
        {QStringLiteral("exists"), totals.exists},
        {QStringLiteral("removed"), totals.removed},
        {QStringLiteral("kept"), totals.kept},
        {QStringLiteral("bytesRead"), totals.bytesRead},
        {QStringLiteral("bytesWritten"), totals.bytesWritten},
        {QStringLiteral("seconds"), report.seconds},
    };
    // Level is null when unset and shard is null when empty. ReportFromJson reads these back as an
    // unset level and an empty shard.
    QJsonObject document{
        {QStringLiteral("program"), QStringLiteral("parcelwright-batch")},
        {QStringLiteral("run"), report.run},
        {QStringLiteral("level"), report.level ? QJsonValue(*report.level) : QJsonValue()},
        {QStringLiteral("shard"), report.shard.isEmpty() ? QJsonValue() : report.shard},
        {QStringLiteral("interrupted"), report.interrupted},
        {QStringLiteral("verify"), report.verify},
        {QStringLiteral("move"), report.move},
        {QStringLiteral("update"), report.update},
        {QStringLiteral("junkPaths"), report.junkPaths},
        {QStringLiteral("noClobber"), report.noClobber},
        {QStringLiteral("encrypted"), report.encrypted},
        {QStringLiteral("rows"), rows},
        {QStringLiteral("totals"), totalsObject},
    };
    // Inserted after the other keys because it may add an "outputBytes" key too.
    insertPath(document, QStringLiteral("output"), report.output);
    // Indented, unlike the one-line journal records.
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

// Refuses the whole report on the first problem, with the reason. Only "program" and an array of
// rows are required; the other header fields fall back to defaults.
Expected<BatchReport, QString> ReportFromJson(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    const auto refuse = [](const QString &why) { return Unexpected(why); };
    // A parse failure gives a null document. JSON that parses but is an array yields an empty
    // object here, and the program check then refuses it.
    if (document.isNull())
        return refuse(QStringLiteral("not JSON: ") + parseError.errorString());
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("program")).toString() != QLatin1String("parcelwright-batch") ||
        !object.value(QStringLiteral("rows")).isArray())
        return refuse(QStringLiteral("not a report of parcelwright-batch"));

    BatchReport report;
    report.run = object.value(QStringLiteral("run")).toString();
    const QString outputText = object.value(QStringLiteral("output")).toString();
    // Output text with half a surrogate pair bypasses pathFrom and is kept as it is, only so that
    // the output check below refuses it.
    const Expected<QString, QString> output =
        outputText.isValidUtf16() ? pathFrom(object, QStringLiteral("output")) : outputText;
    if (!output)
        return refuse(output.error());
    report.output = *output;
    const QJsonValue level = object.value(QStringLiteral("level"));
    // toInt(-1) gives -1 for non-integral numbers. A level that is not a whole number from 0 to 9
    // is left unset rather than refused.
    if (level.isDouble() && level.toInt(-1) >= 0 && level.toInt(-1) <= 9)
        report.level = level.toInt();
    report.shard = object.value(QStringLiteral("shard")).toString();
    report.interrupted = object.value(QStringLiteral("interrupted")).toBool();
    report.verify = object.value(QStringLiteral("verify")).toBool();
    report.move = object.value(QStringLiteral("move")).toBool();
    report.update = object.value(QStringLiteral("update")).toBool();
    report.junkPaths = object.value(QStringLiteral("junkPaths")).toBool();
    report.noClobber = object.value(QStringLiteral("noClobber")).toBool();
    report.encrypted = object.value(QStringLiteral("encrypted")).toBool();
    report.seconds = object.value(QStringLiteral("totals"))
                         .toObject()
                         .value(QStringLiteral("seconds"))
                         .toDouble();
    // An empty output is allowed; any other output must be absolute and free of NULs.
    if (report.output.contains(QChar(u'\0')) || !outputText.isValidUtf16() ||
        (!report.output.isEmpty() && !report.output.startsWith(u'/')))
        return refuse(QStringLiteral("its output folder is no absolute path"));
    const QJsonArray rows = object.value(QStringLiteral("rows")).toArray();
    QSet<int> rowNumbers;
    // Records are numbered from 1 in the reasons. The first bad record refuses the whole report.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Expected<ReportRecord, QString> record = recordFrom(rows[i].toObject());
        if (!record)
            return refuse(QStringLiteral("record %1 %2").arg(i + 1).arg(record.error()));
        // One row, one outcome: which of two records with its number would a retry believe?
        if (record->row > 0 && rowNumbers.contains(record->row))
            return refuse(QStringLiteral("record %1 repeats row %2").arg(i + 1).arg(record->row));
        // Row 0 belongs to skipped paths, which may repeat. The check above lets them through, and
        // inserting 0 here changes nothing.
        rowNumbers.insert(record->row);
        report.records.append(*record);
    }
    // Reports of several shards may have been joined in any order.
    std::stable_sort(report.records.begin(), report.records.end(),
                     [](const ReportRecord &a, const ReportRecord &b) { return a.row < b.row; });
    // The records now stand in row order, whatever order the joined shards came in.
    return report;
}

// Takes two passes. The first maps each archive key that a removed source went into to the last
// such record. The second walks the rows in order. A row that did not fail is passed over unless
// an earlier failed row shares its archive, and from then on every later row of that archive
// joins. Example: row 2 Failed to a.zip, row 5 Written to a.zip and row 6 Written to b.zip give
// build [2, 5] as indexes, while row 6 is left alone. If some row had removed its source into
// a.zip, rows 2 and 5 would be held instead.
RetryChoice RecordsToRetry(const QList<ReportRecord> &records,
                           const std::function<QString(const QString &)> &keyOf)
{
    // keyOf wins when given, so callers can match archive paths as the target file system does.
    const auto key = [&](const QString &archive) {
        return keyOf ? keyOf(archive) : archiveKey(archive);
    };
    // An archive that holds a file whose source is gone is never written again.
    QHash<QString, qsizetype> removedInto;
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (records[i].status != RowStatus::Skipped && records[i].move == QLatin1String("removed"))
            removedInto.insert(key(records[i].archive), i);
    }
    QSet<QString> failedArchives;
    RetryChoice choice;
    for (qsizetype i = 0; i < records.size(); ++i) {
        // A record whose source was removed is neither built nor held itself.
        if (records[i].status == RowStatus::Skipped || records[i].move == QLatin1String("removed"))
            continue;
        const QString archive = key(records[i].archive);
        const bool failed = RowStatusFailed(records[i].status);
        // Once an archive has a failing row, every later row of that archive goes with it, so that
        // the last row still writes last.
        if (!failed && !failedArchives.contains(archive))
            continue;
        failedArchives.insert(archive);
        // A removed record with the same key holds the row back and names itself as the archive's
        // owner.
        const auto removed = removedInto.constFind(archive);
        if (removed != removedInto.cend())
            choice.held.append({i, *removed});
        else
            choice.build.append(i);
    }
    return choice;
}

// Compact JSON keeps the record on one line, because control characters inside strings are
// escaped. ApplyJournal and IsJournal split on '\n' and rely on that.
QByteArray JournalLine(const ReportRecord &record)
{
    return QJsonDocument(recordObject(record)).toJson(QJsonDocument::Compact) + '\n';
}

// Records never carry a "journal" key, which is how readers tell this header apart from them.
QByteArray JournalHeader(const QString &run)
{
    const QJsonObject header{{QStringLiteral("journal"), QStringLiteral("parcelwright-batch")},
                             {QStringLiteral("run"), run}};
    return QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n';
}

// Works on a copy and assigns it back only after every line has passed. A refused journal
// therefore leaves the report as it was.
Expected<int, QString> ApplyJournal(BatchReport &report, const QByteArray &journal)
{
    // Rows below 1 are not indexed, so a journal line can only land on a listed row.
    QHash<int, qsizetype> recordOfRow;
    for (qsizetype i = 0; i < report.records.size(); ++i) {
        if (report.records[i].row > 0)
            recordOfRow.insert(report.records[i].row, i);
    }
    const auto refuse = [](const QString &why) { return Unexpected(why); };
    QList<ReportRecord> records = report.records;
    int applied = 0;
    // Text that ends in '\n' splits with an empty last piece. Dropping the last piece discards
    // either that empty piece or a torn line.
    const QList<QByteArray> lines = journal.split('\n');
    for (qsizetype at = 0; at < lines.size(); ++at) {
        const QByteArray &line = lines[at];
        // The last line has no newline only when a kill cut it short.
        if (at + 1 == lines.size())
            break;
        // A line that is not a JSON object gives an empty object. That empty object is refused
        // below, and so is an empty line in the middle.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // A header may appear anywhere. A header naming another run refuses everything, unless the
        // report has no run name.
        if (object.contains(QStringLiteral("journal"))) {
            const QString run = object.value(QStringLiteral("run")).toString();
            if (!report.run.isEmpty() && run != report.run)
                return refuse(QStringLiteral("it is the journal of another run than the report's"));
            continue;
        }
        // An empty object is turned into an error without calling recordFrom.
        const Expected<ReportRecord, QString> record =
            object.isEmpty() ? Expected<ReportRecord, QString>(Unexpected(QString()))
                             : recordFrom(object);
        // A skipped path is never a row: such a line would keep a row from every retry.
        if (!record || record->status == RowStatus::Skipped)
            return refuse(QStringLiteral("line %1 is no record of a row").arg(at + 1));
        // The line must match its row's source, archive and folder exactly as the report lists
        // them.
        const auto found = recordOfRow.constFind(record->row);
        if (found == recordOfRow.cend() || records[*found].source != record->source ||
            records[*found].archive != record->archive || records[*found].folder != record->folder)
            return refuse(QStringLiteral("line %1 names %2, which is not row %3 of the report")
                              .arg(at + 1)
                              .arg(record->source)
                              .arg(record->row));
        // A later line for the same row replaces an earlier one, so the last outcome journalled
        // wins.
        records[*found] = *record;
        ++applied;
    }
    report.records = records;
    // The journal may have changed which rows are Written, so replaced rows are marked again.
    if (applied > 0)
        MarkReplacedRows(report.records);
    return applied;
}

// Every complete line must be a header or a record with a row of 1 or more and a known status. An
// empty line in the middle parses to nothing and fails.
bool IsJournal(const QByteArray &text)
{
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QJsonObject record = QJsonDocument::fromJson(lines[i]).object();
        if (record.value(QStringLiteral("journal")) == QLatin1String("parcelwright-batch"))
            continue;
        if (record.value(QStringLiteral("row")).toInt() < 1 ||
            !RowStatusFromName(record.value(QStringLiteral("status")).toString()))
            return false;
    }
    // What a kill cut short is the start of a record, never a whole one: each line is written
    // with its newline in one go, so a lone complete object without one is not ours. After
    // whole lines it may be ours, read only up to a limit.
    const QByteArray &tail = lines.last();
    // Text that ends in a newline, or empty text, ends here with all lines checked.
    if (tail.isEmpty())
        return true;
    // A torn record still starts with its opening brace; any other tail is not a journal's.
    if (!tail.startsWith('{'))
        return false;
    QJsonParseError error;
    const QJsonObject last = QJsonDocument::fromJson(tail, &error).object();
    // A tail starting with '{' that does not parse is taken as a record cut short. This includes
    // one cut at the length limit a caller reads up to.
    if (error.error != QJsonParseError::NoError)
        return true;
    // A whole object with no newline counts only after at least one complete line, and only when
    // it looks like a record.
    return lines.size() > 1 && last.value(QStringLiteral("row")).toInt() >= 1 &&
           RowStatusFromName(last.value(QStringLiteral("status")).toString());
}

// Writes to a new file beside the report and renames it into place only after the data is synced.
// On any failure the temporary file is unlinked and the old report stays.
Expected<void, QString> SaveReport(const QString &path, const QByteArray &json)
{
    // A report reached through a link is written where the link leads, as before.
    QString target = path;
    // A dangling link has no canonical path. The path itself is then used, and the rename replaces
    // the link with the report.
    const QFileInfo info(path);
    if (info.isSymLink() && !info.canonicalFilePath().isEmpty())
        target = info.canonicalFilePath();
    // From here on the path is raw bytes, so names that are not UTF-8 reach the system unchanged.
    const QByteArray name = EncodePath(target);
    const qsizetype slash = name.lastIndexOf('/');
    // Examples: "b.json" gives folder "." and "a/b.json" gives folder "a". "/b.json" has its slash
    // at 0, and max(0, 1) keeps "/" rather than an empty folder.
    const QByteArray folder =
        slash < 0 ? QByteArray(".") : name.left(std::max<qsizetype>(slash, 1));
    const QByteArray base = name.mid(slash + 1);
    const auto failed = [](const char *what, int error) {
        return Unexpected(
            QStringLiteral("%1 (%2)").arg(SystemErrorText(error), QLatin1String(what)));
    };

    QByteArray temporary;
    int fd = -1;
    // Up to 16 random names are tried. O_EXCL never opens an existing file, and O_NOFOLLOW refuses
    // a link at the name. Only EEXIST moves on to the next try.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = folder + "/." + base + '.' +
                    QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
        if (fd < 0 && errno != EEXIST)
            return failed("creating a file beside it", errno);
    }
    // All 16 names were taken, so the failure is reported as EEXIST.
    if (fd < 0)
        return failed("creating a file beside it", EEXIST);
    // Only the file made here goes, by the name it was made under.
    const auto drop = [&](const char *what) {
        // errno is saved first, because close and unlink may change it.
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        return failed(what, error);
    };
    // A short write resumes from where it stopped, and EINTR retries.
    for (qsizetype done = 0; done < json.size();) {
        const ssize_t put = ::write(fd, json.constData() + done, size_t(json.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A write of zero bytes sets ENOSPC, so the message still gives a reason.
            if (put == 0)
                errno = ENOSPC;
            return drop("writing");
        }
        done += put;
    }
    // An existing regular report passes its mode bits to the new file, so replacing it keeps its
    // permissions. Without one, the file keeps 0666 less the umask.
    struct stat previous;
    if (::stat(name.constData(), &previous) == 0 && S_ISREG(previous.st_mode) &&
        ::fchmod(fd, previous.st_mode & 07777) != 0)
        return drop("giving it the old report's permissions");
    // Synced before the rename, so the name never points at a file whose data is not on disk yet.
    if (::fdatasync(fd) != 0)
        return drop("flushing it to disk");
    // The descriptor is gone after close whatever its result, so drop, which would close it again,
    // is not used.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return failed("writing", error);
    }
    // The temporary file is in the same folder, so the rename replaces the report in one step, and
    // a reader sees the old report or the new one.
    if (::rename(temporary.constData(), name.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return failed("renaming it into place", error);
    }
    // Success carries no value.
    return {};
}
