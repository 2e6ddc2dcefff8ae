// SPDX-License-Identifier: MIT
// What parcelwright-batch reads that others write: command lines, lists, reports and journals.
// The parsers on their own, and the program where a bad input used to reach the disk.
#include "batch/list.h"
#include "batch/names.h"
#include "batch/options.h"
#include "batch/report.h"
#include "batchscript.h"
#include "common/settingsstore.h"
#include "reportrecords.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace {

// The three bytes these tests call the byte order mark. They are put in front of names and list
// lines to check that they stay part of the name and are never stripped.
const QByteArray kBom = "\xEF\xBB\xBF";

// Yields an empty array when the file cannot be opened. A missing file therefore compares equal to
// an empty one, so checks built on this helper test contents, not existence.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The QVERIFY and QCOMPARE here return only from this helper on failure. The failure is still
// recorded against the running test, but the caller goes on past the call.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Builds a QString with a NUL character inside it. For example, withNul("/data/b", ".doc") is
// "/data/b", then one NUL, then ".doc": twelve characters that a C string would end after seven.
QString withNul(const char *before, const char *after)
{
    return QLatin1String(before) + QChar(0) + QLatin1String(after);
}

// Three records numbered 1, 2 and 0. The tests below rely on records[1] being row 2 with source
// /data/b.doc and status Failed. The skipped row carries a source written in shell quoting and an
// empty archive.
BatchReport sampleReport()
{
    BatchReport report;
    report.output = QStringLiteral("/srv/out");
    report.level = 6;
    report.records = {
        recordOf(1, "/data/a.txt", "/srv/out/a.ZIP", RowStatus::Written),
        recordOf(2, "/data/b.doc", "/srv/out/b.ZIP", RowStatus::Failed),
        recordOf(0, "$'c\\r'", "", RowStatus::Skipped),
    };
    return report;
}

} // namespace

class TestBatchInputs : public QObject
{
    Q_OBJECT

private slots:
    // Qt runs init and cleanup around every test function and every data row, so each run gets its
    // own TempConfig and settings never carry over.
    void init() { m_config = std::make_unique<TempConfig>(); }
    void cleanup() { m_config.reset(); }

    void reportARetryCannotTrustIsRefused_data();
    void reportARetryCannotTrustIsRefused();
    void retryOfASourceWithANulTouchesNothing();
    void journalIsTellFromAUsersFile_data();
    void journalIsTellFromAUsersFile();
    void usersFileWhereTheJournalGoesStays();
    void journalThatIsALinkIsNeverFollowed_data();
    void journalThatIsALinkIsNeverFollowed();
    void journalLineNeverPointsARowElsewhere();
    void listLinesKeepEveryByte_data();
    void listLinesKeepEveryByte();
    void nameBeginningWithAByteOrderMarkIsItsOwnFile();
    void optionsInEveryEncoding_data();
    void optionsInEveryEncoding();
    void attachedValueThatIsNotUtf8IsRefused_data();
    void attachedValueThatIsNotUtf8IsRefused();
    void outputFolderAndExtensionInAnyBytes();
    void shownNamesTellNamesApart_data();
    void shownNamesTellNamesApart();
    void folderBelowDoubledSlashes_data();
    void folderBelowDoubledSlashes();
    void keepTreeUnderADoubledSlash();

private:
    std::unique_ptr<TempConfig> m_config;
};

// The field column edits one value of the written JSON before it is read back. In "rows/1/source",
// the 1 is a zero-based index into the rows array, while refusals count records from 1, so that
// edit is reported as record 2.
void TestBatchInputs::reportARetryCannotTrustIsRefused_data()
{
    QTest::addColumn<QString>("field"); // "rows/N/key" or a top-level key
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    QTest::newRow("as written") << "" << QJsonValue() << "";
    QTest::newRow("NUL in a source") << "rows/1/source" << QJsonValue(withNul("/data/b", ".doc"))
                                     << "record 2 holds a NUL character";
    QTest::newRow("NUL in an archive")
        << "rows/0/archive" << QJsonValue(withNul("/srv/out/a", ".ZIP"))
        << "record 1 holds a NUL character";
    QTest::newRow("NUL in a folder")
        << "rows/1/folder" << QJsonValue(withNul("sub", "")) << "record 2 holds a NUL character";
    QTest::newRow("relative source") << "rows/1/source" << QJsonValue("data/b.doc")
                                     << "record 2 names a source that is not an absolute path";
    // Setting the second row's number to 1 leaves two rows numbered 1.
    QTest::newRow("row number repeated") << "rows/1/row" << QJsonValue(1) << "repeats row 1";
    QTest::newRow("relative output")
        << "output" << QJsonValue("out") << "its output folder is no absolute path";
    // A NUL in the output folder is refused with the same words as a relative one.
    QTest::newRow("NUL in the output") << "output" << QJsonValue(withNul("/srv/out", "x"))
                                       << "its output folder is no absolute path";
}

void TestBatchInputs::reportARetryCannotTrustIsRefused()
{
    QFETCH(QString, field);
    QFETCH(QJsonValue, value);
    QFETCH(QString, refusal);

    const BatchReport written = sampleReport();
    QJsonObject document = QJsonDocument::fromJson(ReportToJson(written)).object();
    // "rows/1/source" splits into three parts and goes to the row branch. "output" gives one part.
    // The empty field of the unedited row also gives one empty part, and the isEmpty check then
    // leaves the document as written.
    const QStringList path = field.split(u'/');
    if (path.size() == 3) {
        QJsonArray rows = document.value(QStringLiteral("rows")).toArray();
        // QJsonArray and QJsonObject are values. The edited row must be stored back into the array
        // and the array back into the document, or the edit is lost.
        QJsonObject row = rows[path[1].toInt()].toObject();
        row.insert(path[2], value);
        rows[path[1].toInt()] = row;
        document.insert(QStringLiteral("rows"), rows);
    } else if (!field.isEmpty()) {
        document.insert(field, value);
    }
    const Expected<BatchReport, QString> read = ReportFromJson(QJsonDocument(document).toJson());
    const QString error = read ? QString() : read.error();
    // Acceptance must match an empty refusal. The next check only matters for refused rows,
    // because contains() of an empty string is true for any error.
    QVERIFY2(read.has_value() == refusal.isEmpty(), qPrintable(error));
    QVERIFY2(error.contains(refusal), qPrintable(error));
    if (read) {
        QCOMPARE(read->records.size(), written.records.size());
        QCOMPARE(read->records.last().source, QStringLiteral("/data/b.doc"));
    }
}

// A source cut at its NUL would have zipped another file over a file of the user's.
void TestBatchInputs::retryOfASourceWithANulTouchesNothing()
{
    // The first run writes a real report for src/notes.txt. Its row is then edited and handed to
    // --retry.
    TempTree tree;
    const QString out = tree.folder(QStringLiteral("out"));
    tree.file(QStringLiteral("src/notes"), "a file called notes");
    tree.file(QStringLiteral("src/notes.txt"), "notes");
    tree.file(QStringLiteral("out/notes"), "the user's own file, no archive");
    const QString report = tree.path(QStringLiteral("run.json"));
    Run run =
        runScript(tree.path(), QStringLiteral("\"$B\" -q -o out --report run.json src/notes.txt"));
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));

    QJsonObject document = QJsonDocument::fromJson(readAll(report)).object();
    QJsonArray rows = document.value(QStringLiteral("rows")).toArray();
    QJsonObject row = rows[0].toObject();
    // tree.path gives an absolute path, so only the NUL can cause the refusal. A relative source
    // would be refused with its own message.
    row.insert(QStringLiteral("source"),
               tree.path(QStringLiteral("src/notes")) + QChar(0) + ".txt");
    // The first run finished the row. Marking it failed makes it a row the retry has to act on.
    row.insert(QStringLiteral("status"), QStringLiteral("failed"));
    rows[0] = row;
    document.insert(QStringLiteral("rows"), rows);
    writeAll(report, QJsonDocument(document).toJson());

    run = runScript(tree.path(), QStringLiteral("\"$B\" --retry run.json"));
    QVERIFY2(run.exitCode == 2, qPrintable(describe(run)));
    QVERIFY2(run.err.contains("holds a NUL character"), qPrintable(describe(run)));
    // Exit code 2 with the NUL message, and out/notes keeps its exact bytes: the retry wrote
    // nothing over it.
    QCOMPARE(readAll(tree.path(QStringLiteral("out/notes"))),
             QByteArray("the user's own file, no archive"));
}

// JournalLine ends in a newline, as the chopped(1) row shows. A torn last line is accepted after
// whole lines or on its own: the first 20 bytes of a line pass. Yet a whole line without its
// newline is refused, as are row 0, an unknown status and plain text.
void TestBatchInputs::journalIsTellFromAUsersFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("journal");
    const ReportRecord record = recordOf(2, "/data/b.doc", "/srv/out/b.ZIP", RowStatus::Written);
    const QByteArray line = JournalLine(record);
    QTest::newRow("empty: a run killed before its first row") << QByteArray() << true;
    QTest::newRow("whole lines") << line + line << true;
    QTest::newRow("a header and a line") << JournalHeader(QStringLiteral("run-1")) + line << true;
    QTest::newRow("a line torn by a kill") << line + line.left(20) << true;
    QTest::newRow("only a torn line") << line.left(20) << true;
    QTest::newRow("a user's JSON line without a newline")
        << QByteArray("{\"row\": 1, \"status\": \"written\"}") << false;
    QTest::newRow("one of our lines without its newline") << line.chopped(1) << false;
    QTest::newRow("a user's JSON lines")
        << QByteArray("{\"row\": 1, \"status\": \"fine\"}\n") << false;
    QTest::newRow("row 0") << QByteArray("{\"row\": 0, \"status\": \"written\"}\n") << false;
    QTest::newRow("plain text") << QByteArray("my notes\n") << false;
}

void TestBatchInputs::journalIsTellFromAUsersFile()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, journal);
    // IsJournal decides from the bytes alone.
    QCOMPARE(IsJournal(text), journal);
}

// A file already sits at the report's name plus ".journal". Its content is a JSON line without a
// newline, which IsJournal does not take for a journal.
void TestBatchInputs::usersFileWhereTheJournalGoesStays()
{
    TempTree tree;
    tree.folder(QStringLiteral("out"));
    tree.file(QStringLiteral("src/a.txt"), "a");
    const QByteArray users = "{\"row\": 1, \"status\": \"written\"}";
    tree.file(QStringLiteral("run.json.journal"), users);
    const Run run =
        runScript(tree.path(), QStringLiteral("\"$B\" -q -o out --report run.json src/a.txt"));
    QVERIFY2(run.exitCode == 2, qPrintable(describe(run)));
    QVERIFY2(run.err.contains("is in the way of the report's journal"), qPrintable(describe(run)));
    // The run stops with exit code 2, and the user's file keeps its exact bytes.
    QCOMPARE(readAll(tree.path(QStringLiteral("run.json.journal"))), users);
}

// The link is made before the run in the first row. In the second row it is made between a first
// run and its retry. ln -s resolves the relative target from the link's folder, the tree root.
void TestBatchInputs::journalThatIsALinkIsNeverFollowed_data()
{
    QTest::addColumn<QString>("command");
    const QString link = QStringLiteral("ln -s elsewhere/empty.log run.json.journal; ");
    QTest::newRow("a run") << link + QStringLiteral(
                                         "\"$B\" -q --move -o out --report run.json src/a.txt");
    QTest::newRow("a retry")
        << QStringLiteral("\"$B\" -q --move -o out --report run.json src/b.txt; ") + link +
               QStringLiteral("\"$B\" -q --move --retry run.json --report run.json");
}

// An empty file passes for the journal of a run killed before its first row: through a link, a
// run would lock it, empty it and write its own lines there.
void TestBatchInputs::journalThatIsALinkIsNeverFollowed()
{
    QFETCH(QString, command);
    TempTree tree;
    tree.folder(QStringLiteral("out"));
    tree.file(QStringLiteral("src/a.txt"), "a");
    tree.file(QStringLiteral("src/b.txt"), "b");
    tree.file(QStringLiteral("elsewhere/empty.log"), "");
    // Each command is a shell script run from the tree's root, with $B naming the program.
    const Run run = runScript(tree.path(), command);
    QVERIFY2(run.exitCode == 2, qPrintable(describe(run)));
    QVERIFY2(run.err.contains("is a symbolic link"), qPrintable(describe(run)));
    // The link's target must still be empty. In the first row, src/a.txt still existing shows that
    // the --move run stopped before moving anything.
    QCOMPARE(readAll(tree.path(QStringLiteral("elsewhere/empty.log"))), QByteArray());
    QVERIFY(QFile::exists(tree.path(QStringLiteral("src/a.txt"))));
}

// The journal holds two lines for row 2. The first names another source; the second only ends the
// row.
void TestBatchInputs::journalLineNeverPointsARowElsewhere()
{
    BatchReport report = sampleReport();
    ReportRecord elsewhere = report.records[1];
    elsewhere.source = QStringLiteral("/etc/passwd");
    elsewhere.status = RowStatus::NotRun;
    ReportRecord ended = report.records[1];
    ended.status = RowStatus::Written;
    const Expected<int, QString> refused =
        ApplyJournal(report, JournalLine(elsewhere) + JournalLine(ended));
    // One bad line refuses the whole journal. The valid line after it is not applied either, and
    // row 2 keeps its source and its Failed status.
    QVERIFY(!refused);
    QVERIFY2(refused.error().contains("which is not row 2 of the report"),
             qPrintable(refused.error()));
    QCOMPARE(report.records[1].source, QStringLiteral("/data/b.doc"));
    QCOMPARE(report.records[1].status, RowStatus::Failed);
    // The valid line given alone is applied. The returned value is 1 here, for that single line.
    const Expected<int, QString> applied = ApplyJournal(report, JournalLine(ended));
    QVERIFY(applied);
    QCOMPARE(*applied, 1);
    QCOMPARE(report.records[1].status, RowStatus::Written);
}

// nul picks NUL-separated input over newline-separated. Every byte of a name is kept: a leading
// mark, bytes that are not UTF-8 and a carriage return. An empty line gives no path, so "a\r\n\n"
// yields the single path "a\r", and a line of only the mark yields the mark itself.
void TestBatchInputs::listLinesKeepEveryByte_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("nul");
    QTest::addColumn<QList<QByteArray>>("paths");
    QTest::newRow("a BOM that begins a name") << kBom + "bom.txt\n"
                                              << false << QList<QByteArray>{kBom + "bom.txt"};
    QTest::newRow("a line of only a BOM") << kBom + "\n/a\n"
                                          << false << QList<QByteArray>{kBom, "/a"};
    QTest::newRow("NUL-separated, with a BOM")
        << QByteArray("/a\0", 3) + kBom + QByteArray("b\0", 2) << true
        << QList<QByteArray>{"/a", kBom + "b"};
    QTest::newRow("not UTF-8 and a BOM") << kBom + "\xff\n"
                                         << false << QList<QByteArray>{kBom + "\xff"};
    QTest::newRow("carriage return stays")
        << QByteArray("a\r\n\n") << false << QList<QByteArray>{"a\r"};
}

// SplitPathList hands back QStrings, and BytesOfPath turns each back into bytes. The comparison
// therefore also proves the round trip loses nothing, \xff included.
void TestBatchInputs::listLinesKeepEveryByte()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, nul);
    QFETCH(QList<QByteArray>, paths);
    QList<QByteArray> got;
    for (const QString &path : SplitPathList(input, nul)) {
        got.append(BytesOfPath(path));
        // Nothing a list holds lists the working folder itself.
        QVERIFY(ListedPath(path, QStringLiteral("/work")) != QStringLiteral("/work"));
    }
    QCOMPARE(got, paths);
}

// Listed from a folder, from a list or as an argument, the file is the one with the mark.
void TestBatchInputs::nameBeginningWithAByteOrderMarkIsItsOwnFile()
{
    // Two files differ only by the leading mark, with the contents "without" and "with". Each must
    // get its own archive.
    TempTree tree;
    tree.folder(QStringLiteral("out"));
    tree.file(QStringLiteral("in/bom.txt"), "without");
    tree.file(QStringLiteral("in/") + QString::fromUtf8(kBom) + QStringLiteral("bom.txt"), "with");
    // The && chain starts the list run only if the folder run succeeded. The echo after ";" writes
    // that second run's exit status to stderr, so the script's own exit code 0 comes from the
    // echo, and the run's status is checked through "status 1".
    const Run run = runScript(
        tree.path(), QStringLiteral("\"$B\" -q -o out in && cd in && printf '\\xef\\xbb\\xbf\\n' | "
                                    "\"$B\" -q -o ../out -; echo \"status $?\" >&2"));
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    // A list line of only the mark names a file that is not there, not the working folder.
    QVERIFY2(run.err.contains("status 1") && run.err.contains("in/\\357\\273\\277'"),
             qPrintable(describe(run)));
    // QDir's listing would drop the mark as well: the names are looked up as they are.
    QVERIFY(QFile::exists(tree.path(QStringLiteral("out/bom.ZIP"))));
    QVERIFY(QFile::exists(
        tree.path(QStringLiteral("out/") + QString::fromUtf8(kBom) + QStringLiteral("bom.ZIP"))));
}

// Each argument is raw bytes. error is a substring the refusal must contain, and output, when not
// empty, is the exact byte value -o must end with.
void TestBatchInputs::optionsInEveryEncoding_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments"); // bytes, as main() hands them on
    QTest::addColumn<QString>("error");               // empty: parsed
    QTest::addColumn<QByteArray>("output");           // the bytes -o was given
    QTest::newRow("-o with an attached value not UTF-8")
        << QList<QByteArray>{"-oout\xe9", "a"} << "" << QByteArray("out\xe9");
    QTest::newRow("-o with a separate value not UTF-8")
        << QList<QByteArray>{"-o", "out\xe9", "a"} << "" << QByteArray("out\xe9");
    QTest::newRow("bundled flags before such a value")
        << QList<QByteArray>{"-nqoout\xe9", "a"} << "" << QByteArray("out\xe9");
    // --ext accepts a value that is not UTF-8. After "--", "-o\xe9" is a path and not an option.
    QTest::newRow("--ext= not UTF-8")
        << QList<QByteArray>{"--ext=t\xe9", "a"} << "" << QByteArray();
    QTest::newRow("a path not UTF-8 after --")
        << QList<QByteArray>{"--", "-o\xe9"} << "" << QByteArray();
    // Refusals show bad bytes in shell quoting with octal escapes: byte 0x1b shows as \033, 0xe9
    // as \351 and 0xff as \377.
    QTest::newRow("unknown option with an escape sequence")
        << QList<QByteArray>{"--x\x1b[31m"} << "unknown option $'--x\\033[31m'" << QByteArray();
    QTest::newRow("unknown short option not UTF-8")
        << QList<QByteArray>{"-\xe9"} << "unknown option $'-\\351'" << QByteArray();
    QTest::newRow("--jobs not UTF-8")
        << QList<QByteArray>{"--jobs=\xff"} << "--jobs wants a number from 1 to 1024, not $'\\377'"
        << QByteArray();
    // A printable value is shown in double quotes. --jobs takes 1 to 1024 and --level 0 to 12.
    // Leading spaces, signs, trailing newlines and non-ASCII digits are all refused.
    QTest::newRow("--jobs with a space")
        << QList<QByteArray>{"-j", " 4"} << "--jobs wants a number from 1 to 1024, not \" 4\""
        << QByteArray();
    QTest::newRow("--jobs with a sign")
        << QList<QByteArray>{"-j+4"} << "--jobs wants a number" << QByteArray();
    QTest::newRow("--level in Arabic-Indic digits")
        << QList<QByteArray>{"-l\xd9\xa3"} << "--level wants a number from 0 to 12" << QByteArray();
    QTest::newRow("--level with a newline")
        << QList<QByteArray>{"--level", "3\n"} << "not $'3\\n'" << QByteArray();
    QTest::newRow("--shard with a newline")
        << QList<QByteArray>{"--shard", "1/1\n"} << "--shard wants K/N" << QByteArray();
    QTest::newRow("--shard in Arabic-Indic digits")
        << QList<QByteArray>{"--shard=\xd9\xa1/\xd9\xa2"} << "--shard wants K/N" << QByteArray();
    QTest::newRow("--shard 2/3") << QList<QByteArray>{"--shard=2/3", "a"} << "" << QByteArray();
}

void TestBatchInputs::optionsInEveryEncoding()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QString, error);
    QFETCH(QByteArray, output);
    QStringList given;
    // Arguments reach the parser as main() would pass them, each converted through PathFromBytes.
    for (const QByteArray &argument : arguments)
        given.append(PathFromBytes(argument));
    const Expected<BatchOptions, QString> parsed = ParseBatchArguments(given);
    const QString refusal = parsed ? QString() : parsed.error();
    QVERIFY2(refusal.contains(error), qPrintable(refusal));
    // Needed as well as the contains() check above, because contains("") holds for any refusal.
    QCOMPARE(refusal.isEmpty(), error.isEmpty());
    // No character below 0x20 and no DEL, so a refusal can never carry a raw escape sequence or
    // newline to the terminal.
    for (const QChar c : refusal)
        QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7f, qPrintable(refusal));
    if (!parsed)
        return;
    if (!output.isEmpty())
        QCOMPARE(BytesOfPath(parsed->output.value_or(QString())), output);
    // Only "-" and what follows "--" are paths among arguments that begin with "-".
    for (const QString &path : parsed->paths)
        QVERIFY(!BytesOfPath(path).startsWith('-') || arguments.contains("--") || path == u'-');
}

void TestBatchInputs::attachedValueThatIsNotUtf8IsRefused_data()
{
    // Each row is a string of bash words. $'r\xe9.json' makes bash pass the single byte 0xe9.
    QTest::addColumn<QString>("arguments"); // bash words
    QTest::addColumn<QString>("refusal");
    QTest::newRow("--report attached") << "-o out --report=$'r\\xe9.json' a.txt"
                                       << "--report $'r\\351.json': the name is not valid UTF-8";
    QTest::newRow("--report separate") << "-o out --report $'r\\xe9.json' a.txt"
                                       << "--report $'r\\351.json'";
    QTest::newRow("--retry") << "--retry $'r\\xe9.json'"
                             << "--retry $'r\\351.json'";
}

// The report is read and written through Qt's files, which name files in UTF-8 only.
void TestBatchInputs::attachedValueThatIsNotUtf8IsRefused()
{
    QFETCH(QString, arguments);
    QFETCH(QString, refusal);
    TempTree tree;
    const QString stored = tree.folder(QStringLiteral("stored"));
    tree.folder(QStringLiteral("out"));
    tree.file(QStringLiteral("a.txt"), "a");
    // A folder is stored in the settings under Text1. Finding it empty afterwards shows the
    // refused run wrote nothing there either.
    SettingsStore(m_config->settingsPath()).write(QStringLiteral("Text1"), stored);
    const Run run = runScript(tree.path(), QStringLiteral("\"$B\" ") + arguments);
    QVERIFY2(run.exitCode == 2, qPrintable(describe(run)));
    // run.err holds bytes, so the expected text is compared in UTF-8.
    QVERIFY2(run.err.contains(refusal.toUtf8()), qPrintable(describe(run)));
    QCOMPARE(QDir(stored).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    QCOMPARE(
        QDir(tree.path(QStringLiteral("out"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList());
}

// An output folder and an extension are bytes like any name: -o $'out\xe9' is that folder.
void TestBatchInputs::outputFolderAndExtensionInAnyBytes()
{
    TempTree tree;
    // The --ext value selects only a.t\xe9, so a.ZIP must appear and b.ZIP must not. The check
    // that no plain out folder exists shows the byte was not dropped from the folder name.
    // "checked" is printed only if every step of the && chain passed.
    const Run run =
        runScript(tree.path(),
                  QStringLiteral(
                      "mkdir $'out\\xe9' in && printf a > in/$'a.t\\xe9' && printf b > in/b.txt && "
                      "\"$B\" -q -o $'out\\xe9' --ext=$'t\\xe9' in && test -e $'out\\xe9/a.ZIP' && "
                      "test ! -e $'out\\xe9/b.ZIP' && test ! -e out && echo checked >&2"));
    QVERIFY2(run.exitCode == 0 && run.err.contains("checked"), qPrintable(describe(run)));
}

void TestBatchInputs::shownNamesTellNamesApart_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    // Each pair is two different names whose shown forms could be mistaken for each other, such as
    // a name that is literally shell-quoted text and the byte it quotes, or a name with a hidden
    // writing-direction change and the name it mimics.
    QTest::newRow("a name that looks quoted") << QByteArray("$'a\\001'") << QByteArray("a\x01");
    QTest::newRow("a BOM before the name") << kBom + "x" << QByteArray("x");
    QTest::newRow("an escape and its text") << QByteArray("\x1b") << QByteArray("\\033");
    QTest::newRow("a change of writing direction")
        << QByteArray("report\xe2\x80\xaetxt.exe") << QByteArray("reportexe.txt");
    QTest::newRow("a quote inside") << QByteArray("$'it'\n") << QByteArray("$\\'it\\'\n");
}

void TestBatchInputs::shownNamesTellNamesApart()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    const QString shownA = ShownName(a);
    QVERIFY2(shownA != ShownName(b), qPrintable(shownA));
    for (const QString &shown : {shownA, ShownName(b)}) {
        // Every code point of both shown forms must be at least 0x20, outside 0x7f to 0x9f and not
        // a format character. No control or invisible direction mark may reach the output.
        for (const char32_t c : shown.toUcs4())
            QVERIFY2(c >= 0x20 && (c < 0x7f || c > 0x9f) &&
                         QChar::category(c) != QChar::Other_Format,
                     qPrintable(shown));
    }
}

void TestBatchInputs::folderBelowDoubledSlashes_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("folder");
    // Runs of slashes in either path count as one. For example, base "/data///src/" with row
    // "/data/src/a/b/f" gives "a/b".
    QTest::newRow("plain") << "/data/src"
                           << "/data/src/sub/f.txt"
                           << "sub";
    QTest::newRow("doubled in the argument") << "/data//src"
                                             << "/data/src/sub/f.txt"
                                             << "sub";
    QTest::newRow("tripled in the argument") << "/data///src/"
                                             << "/data/src/a/b/f"
                                             << "a/b";
    QTest::newRow("doubled in the row") << "/data/src"
                                        << "/data/src//sub/f.txt"
                                        << "sub";
    // The result is empty in three cases: when the file lies directly in the base, when the row
    // climbs above the root, and when the row lies in a sibling such as /data/srcx that only
    // shares the base's leading characters.
    QTest::newRow("right in the folder") << "/data//src"
                                         << "/data/src/f.txt"
                                         << "";
    QTest::newRow("a row that climbs above the root") << "/"
                                                      << "/../sv/f"
                                                      << "";
    QTest::newRow("a sibling with the same start") << "/data/src"
                                                   << "/data/srcx/f.txt"
                                                   << "";
}

void TestBatchInputs::folderBelowDoubledSlashes()
{
    QFETCH(QString, base);
    QFETCH(QString, row);
    QFETCH(QString, folder);
    QCOMPARE(FolderBelow(base, row), folder);
}

// Two files of one name in different folders keep an archive each.
void TestBatchInputs::keepTreeUnderADoubledSlash()
{
    TempTree tree;
    tree.folder(QStringLiteral("out"));
    tree.file(QStringLiteral("data/src/file1.txt"), "top");
    tree.file(QStringLiteral("data/src/sub/file1.doc"), "below");
    const Run run =
        runScript(tree.path(), QStringLiteral("\"$B\" -q --keep-tree -o out \"$PWD/data//src\""));
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QVERIFY(QFile::exists(tree.path(QStringLiteral("out/file1.ZIP"))));
    QVERIFY(QFile::exists(tree.path(QStringLiteral("out/sub/file1.ZIP"))));
}

// Qt's main for tests that need no GUI. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestBatchInputs)
#include "tst_batchinputs.moc"
