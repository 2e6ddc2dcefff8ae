// SPDX-License-Identifier: MIT
#include "batch/move.h"
#include "batch/runner.h"
#include "batchscript.h"
#include "commandharness.h"
#include "common/settingsstore.h"
#include "filelist/addallfilesinfolder.h"
#include "filelist/droppaths.h"
#include "filelist/filelistmodel.h"
#include "platform/pathbytes.h"
#include "platform/scripteddialogs.h"
#include "run/listrun.h"
#include "run/plan.h"
#include "run/rowarchiver.h"
#include "testsupport.h"
#include "treefixture.h"
#include "zip32/verify.h"
#include "zip32testing.h"
#include "zip32testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// Lets ZipListedFiles run the window's own path inside a test. It drops every progress value and
// caption, so nothing is drawn and nothing needs a window.
struct IgnoredProgress : RunProgress
{
    void setProgressValue(int) override {}
    void setProgressCaption(const QString &) override {}
};

// Returns the report's "rows" array. If the text is not JSON, QJsonDocument gives a null document,
// and the chain of lookups then ends in an empty array. The comparison that follows then fails on
// its contents, and nothing crashes.
QJsonArray reportRows(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object().value(QStringLiteral("rows")).toArray();
}

// Works like reportRows but returns the "totals" object. A missing or unparsable report gives an
// empty object, whose counts read as 0.
QJsonObject reportTotals(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object().value(QStringLiteral("totals")).toObject();
}

// Collects one key from every row, in row order, each as a string through QVariant. A numeric row
// field such as 1 then compares as "1". A row without the key gives an empty string, so the list
// always has one value per row.
QStringList column(const QJsonArray &rows, const QString &key)
{
    QStringList values;
    for (const QJsonValue &row : rows)
        values.append(row.toObject().value(key).toVariant().toString());
    return values;
}

// Every file of a folder with its bytes: two runs gave the same archives
// when these agree.
QMap<QString, QByteArray> archivesIn(const QString &folder)
{
    // QMap keeps the names sorted, so two folders compare key by key in the same order, whatever
    // order folderEntries lists them in.
    QMap<QString, QByteArray> archives;
    for (const QString &name : folderEntries(folder))
        archives.insert(name, readFile(folder + u'/' + name));
    return archives;
}

// Returns the single entry's name, or "unreadable: " followed by the reader's error. A QCOMPARE of
// the name then shows why an archive failed in its diff. An archive with zero entries or with more
// than one counts as unreadable too.
QString entryOf(const QString &archive)
{
    const Checked checked = readWithZipfile(archive);
    if (!checked.ok || checked.entries.size() != 1)
        return QStringLiteral("unreadable: ") + checked.error;
    return checked.entries.first().toObject().value(QStringLiteral("name")).toString();
}

// A zip of one entry, as another tool or an earlier run made it.
void writeZip(const QString &archive, const QString &entry, const QByteArray &content)
{
    // Python's zipfile module writes the archive, so it comes from a writer other than the
    // program. The content goes through standard input, so any bytes reach the entry unchanged.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {"-c",
                  "import sys, zipfile\n"
                  "with zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr(sys.argv[2], "
                  "sys.stdin.buffer.read())\n",
                  archive, entry});
    python.write(content);
    python.closeWriteChannel();
    python.waitForFinished();
    // Python's standard error becomes the failure message when the script exits non-zero, for
    // example when python3 cannot write at the archive path.
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
}

// Every path below root with what it is: type, inode, mode and content (a link's target), so that
// a path a run replaced, changed or removed shows.
QMap<QString, QString> treeState(const QString &root)
{
    // Each key is the full path and each value is the text that identifies what stands there. Two
    // snapshots that differ at one key show which path a run replaced, changed or removed.
    QMap<QString, QString> state;
    // QDirIterator follows the whole tree, including hidden and system entries, so dot-files and
    // links are part of the snapshot too.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status;
        // lstat, not stat, so a link is recorded as itself and never as its target. A path removed
        // between the listing and the lstat is marked rather than skipped, so its loss still shows
        // as a difference.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            state.insert(path, QStringLiteral("gone while looked at"));
            continue;
        }
        // The mode is written in octal, followed by the inode and the size. A run that put a new
        // file at the same path and gave it the same bytes still differs, because the inode
        // differs.
        QString what = QStringLiteral("%1 %2 %3 ")
                           .arg(status.st_mode, 0, 8)
                           .arg(status.st_ino)
                           .arg(status.st_size);
        // A link adds its target, and a regular file adds its SHA-256. A folder carries only mode,
        // inode and size, because its entries are keys of their own.
        if (S_ISLNK(status.st_mode))
            what += QFile::symLinkTarget(path);
        else if (S_ISREG(status.st_mode))
            what += QString::fromLatin1(sha256OfFile(path));
        state.insert(path, what);
    }
    return state;
}

// The dry run prints one line per row on standard output. Splitting it with SkipEmptyParts drops
// the final newline, so the list has exactly one element per row.
QStringList dryRunLines(const Run &run)
{
    return QString::fromLocal8Bit(run.out).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// Most tests run the batch program as a child process and judge it by its exit code, its two
// output streams, its JSON report and the files it leaves. A few call library pieces directly
// instead: ArchiveOneFile, RemoveMovedSource and BatchRunner.
class TestBatch : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls init before every test function, and before every row of a data-driven one, so
    // each row starts with a fresh configuration.
    void init();
    void cleanup();

    // Each _data slot fills the table that its test of the same name reads with QFETCH. QTest then
    // runs that test once per row.
    void refusalsAndUsage_data();
    void refusalsAndUsage();
    void listsWhatTheWindowAdds_data();
    void listsWhatTheWindowAdds();
    void sameArchivesAsTheWindow();
    void levelReachesTheLibrary();
    void rowsSharingAnArchiveKeepListOrder();
    void dryRunWritesNothing();
    void reportThenRetryAfterTheFix();
    void stopLeavesNoPartialArchive_data();
    void stopLeavesNoPartialArchive();
    void shardsSplitTheListOnce_data();
    void shardsSplitTheListOnce();
    void shardsUnderGnuParallelMatchOneRun();
    void messagesOnStderr_data();
    void messagesOnStderr();
    void nothingLeftOutWithoutAWord_data();
    void nothingLeftOutWithoutAWord();
    void dryRunTellsWhatTheRunDoes();
    void killedRunThenRetryMatchesACleanRun();
    void flushesItsOwnFilesOnly_data();
    void flushesItsOwnFilesOnly();
    void moveRemovesOnlyWhatIsSafe_data();
    void moveRemovesOnlyWhatIsSafe();
    void movedSourceMustBeUnchanged_data();
    void movedSourceMustBeUnchanged();
    void verifyFailsTheRowAndKeepsTheSource();
    void updateRebuildsOnlyWhatChanged_data();
    void updateRebuildsOnlyWhatChanged();
    void keepTreeMirrorsFolders_data();
    void keepTreeMirrorsFolders();
    void shortOfMemoryRowsFailAndTheRunGoesOn();
    void withoutThreadsTheRunBuildsOnItsOwn();
    void everyByteSurvives_data();
    void everyByteSurvives();
    void noClobberReplacesNothing_data();
    void noClobberReplacesNothing();
    void namesKeepTheirBytes_data();
    void namesKeepTheirBytes();
    void junkPathsStoresTheOwnName_data();
    void junkPathsStoresTheOwnName();
    void standardStreamsThatFailAreNamed_data();
    void standardStreamsThatFailAreNamed();

private:
    // Each test gets its own TempConfig, made in init and dropped in cleanup. Settings that one
    // row writes therefore never reach the next row or the real user.
    std::unique_ptr<TempConfig> m_config;
};

void TestBatch::init()
{
    // The program reads the window's settings: never the real user's.
    m_config = std::make_unique<TempConfig>();
}

void TestBatch::cleanup()
{
    // Ends this test's TempConfig before the next init makes a new one.
    m_config.reset();
}

void TestBatch::refusalsAndUsage_data()
{
    // In every argument list, fill replaces each braced name such as {out} or {file} with a path
    // in the test's tree before the program runs.
    QTest::addColumn<QStringList>("arguments");
    // A null QVariant means no Text1 is written. A QVariant holding a string, even an empty one,
    // is written to the settings first.
    QTest::addColumn<QVariant>("storedOutput"); // null: no Text1 stored
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stderrHas");
    QTest::addColumn<QString>("stdoutHas");
    // The number of entries expected in the out folder afterwards. Only the row that writes an
    // archive expects one.
    QTest::addColumn<int>("archives");
    QTest::addColumn<bool>("usage"); // a mistake on the command line, so the usage line follows

    const QString noFiles = QStringLiteral("parcelwright-batch: No files added.");
    const QString noFolder =
        QStringLiteral("parcelwright-batch: Folder does not exist. Please select another folder.");
    const QVariant none;
    const QString out = QStringLiteral("{out}");
    // Returns the QTestData by reference so that each row's chain of << continues on the new row.
    // It keeps the long rows below readable.
    auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };

    // The only row without -o, with the stored Text1 naming out. The program takes its output
    // folder from the window's settings and writes one archive.
    row("stored output folder is the default")
        << QStringList{"{file}"} << QVariant(out) << 0 << "1 archive written, 0 failed, 0 skipped."
        << "" << 1 << false;
    // No PATH at all is a command-line mistake: the run exits 2, says no files were added and
    // prints the usage line.
    row("no path") << QStringList{} << QVariant(out) << 2 << noFiles << "" << 0 << true;
    row("empty folder") << QStringList{"-o", out, "{empty}"} << none << 2 << noFiles << "" << 0
                        << false;
    row("folder of ~ and dot-files only")
        << QStringList{"-o", out, "{clutter}"} << none << 2 << noFiles << "" << 0 << false;
    row("--ext that matches nothing") << QStringList{"-o", out, "--ext", "doc", "{in}"} << none << 2
                                      << noFiles << "" << 0 << false;
    // Both problems exist here, the list is empty and the -o folder is missing. The message is the
    // empty list's, so the empty list is checked first.
    row("empty list is refused before a missing folder")
        << QStringList{"-o", "{missing}", "{empty}"} << none << 2 << noFiles << "" << 0 << false;
    // A missing -o folder whose parent exists is created, and the run succeeds. The archive then
    // goes into that new folder, not into out, which is why the archives column is 0.
    row("-o missing is made") << QStringList{"-o", "{missing}", "{file}"} << none << 0
                              << "Created the output folder"
                              << "" << 0 << false;
    // Only the last level is created. A missing folder below another missing folder is refused as
    // a folder that does not exist.
    row("-o missing below a missing folder") << QStringList{"-o", "{missing}/deeper", "{file}"}
                                             << none << 2 << noFolder << "" << 0 << false;
    // -o naming a regular file is refused with the same message as a missing folder.
    row("-o names a file") << QStringList{"-o", "{file}", "{file}"} << none << 2 << noFolder << ""
                           << 0 << false;
    row("stored output folder missing")
        << QStringList{"{file}"} << QVariant(QStringLiteral("{missing}")) << 2 << noFolder << ""
        << 0 << false;
    // A stored empty Text1 is refused like a missing folder. It is not read as the working folder.
    row("stored output folder empty")
        << QStringList{"{file}"} << QVariant(QString()) << 2 << noFolder << "" << 0 << false;
    row("unknown option") << QStringList{"--frobnicate", "{file}"} << none << 2
                          << "unknown option --frobnicate"
                          << "" << 0 << true;
    // Short options are read one letter at a time. -n is known, so the message names z alone.
    row("unknown short option") << QStringList{"-nz", "{file}"} << none << 2 << "unknown option -z"
                                << "" << 0 << true;
    // -o given last has no value after it. This is reported as a usage mistake, not as a missing
    // folder.
    row("-o without a value") << QStringList{"{file}", "-o"} << none << 2 << "-o wants a value"
                              << "" << 0 << true;
    // -j0 is out of the accepted range of 1 to 1024 jobs. The message states that range.
    row("--jobs 0") << QStringList{"-j0", "-o", out, "{file}"} << none << 2
                    << "--jobs wants a number from 1 to 1024"
                    << "" << 0 << true;
    row("--jobs not a number") << QStringList{"--jobs=many", "-o", out, "{file}"} << none << 2
                               << "--jobs wants a number"
                               << "" << 0 << true;
    row("--level 13") << QStringList{"--level", "13", "-o", out, "{file}"} << none << 2
                      << "--level wants a number from 0 to 12"
                      << "" << 0 << true;
    // K must run from 1 to N. Both 0/2 and 3/2 fall outside, and a value without /N has no N at
    // all.
    row("--shard 0/2") << QStringList{"--shard", "0/2", "-o", out, "{file}"} << none << 2
                       << "--shard wants K/N"
                       << "" << 0 << true;
    row("--shard 3/2") << QStringList{"--shard", "3/2", "-o", out, "{file}"} << none << 2
                       << "--shard wants K/N"
                       << "" << 0 << true;
    row("--shard without /N") << QStringList{"--shard=2", "-o", out, "{file}"} << none << 2
                              << "--shard wants K/N"
                              << "" << 0 << true;
    row("--ext empty") << QStringList{"--ext=", "-o", out, "{in}"} << none << 2
                       << "--ext wants an extension"
                       << "" << 0 << true;
    row("flag with a value") << QStringList{"--dry-run=yes", "{file}"} << none << 2
                             << "--dry-run takes no value"
                             << "" << 0 << true;
    // --retry takes its rows from the report, so a PATH given with it is a mistake.
    row("--retry with a path") << QStringList{"--retry", "{file}", "{file}"} << none << 2
                               << "give no PATH with it"
                               << "" << 0 << true;
    row("--retry with --shard") << QStringList{"--retry", "{file}", "--shard", "1/2"} << none << 2
                                << "no --shard"
                                << "" << 0 << true;
    // -n writes nothing, a report file included, so asking for both is refused. It is a usage
    // mistake.
    row("--dry-run with --report") << QStringList{"-n", "--report", "{out}/r.json", "{file}"}
                                   << none << 2 << "--dry-run writes nothing"
                                   << "" << 0 << true;
    row("--retry of a missing report")
        << QStringList{"--retry", "{missing}/r.json"} << none << 2 << "cannot read the report"
        << "" << 0 << false;
    row("--retry of a file that is no report")
        << QStringList{"--retry", "{file}"} << none << 2 << "is no report to retry"
        << "" << 0 << false;
    row("--report into a missing folder")
        << QStringList{"-o", out, "--report", "{missing}/r.json", "{file}"} << none << 2
        << "cannot write the report"
        << "" << 0 << false;
    // The report's journal is the report's path with ".journal" appended. A file of that name
    // already in the folder is refused rather than written over, and the run stops before building
    // anything.
    row("a file of the user's where the journal goes")
        << QStringList{"-o", out, "--report", "{in}/r.json", "{file}"} << none << 2
        << "r.json.journal is in the way of the report's journal"
        << "" << 0 << false;
    row("--retry with --keep-tree")
        << QStringList{"--retry", "{file}", "--keep-tree"} << none << 2 << "no --keep-tree"
        << "" << 0 << true;
    row("--junk-paths with --update")
        << QStringList{"--junk-paths", "--update", "-o", out, "{file}"} << none << 2
        << "--junk-paths stores names that --update and --move cannot tell apart"
        << "" << 0 << true;
    row("--junk-paths with --move")
        << QStringList{"--move", "--junk-paths", "-o", out, "{file}"} << none << 2
        << "--junk-paths stores names that --update and --move cannot tell apart"
        << "" << 0 << true;
    // Help and version go to standard output with exit 0. Without a mistake, no usage line reaches
    // standard error.
    row("--help") << QStringList{"--help"} << none << 0 << ""
                  << "usage: parcelwright-batch [OPTIONS] PATH..." << 0 << false;
    row("--help shows --move with an example")
        << QStringList{"-h"} << none << 0 << ""
        << "parcelwright-batch --move -o /srv/out /data/spool  # zip, then remove the files" << 0
        << false;
    row("--version") << QStringList{"-V"} << none << 0 << ""
                     << "parcelwright-batch 1.0.0" << 0 << false;
}

void TestBatch::refusalsAndUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QVariant, storedOutput);
    QFETCH(int, exitCode);
    QFETCH(QString, stderrHas);
    QFETCH(QString, stdoutHas);
    QFETCH(int, archives);
    QFETCH(bool, usage);

    TempTree tree;
    const QString out = tree.folder(QStringLiteral("out"));
    tree.file(QStringLiteral("in/notes.txt"), "notes");
    tree.file(QStringLiteral("in/r.json.journal"), "the user's own notes");
    tree.folder(QStringLiteral("empty"));
    tree.file(QStringLiteral("clutter/~$notes.txt"), "owner file");
    tree.file(QStringLiteral("clutter/deeper/.directory"), "desktop clutter");
    const QString file = tree.path(QStringLiteral("in/notes.txt"));
    // Takes the text by value, so each call edits its own copy and the data rows themselves stay
    // unchanged.
    const auto fill = [&](QString text) {
        return text.replace(QLatin1String("{out}"), out)
            .replace(QLatin1String("{file}"), file)
            .replace(QLatin1String("{in}"), tree.path(QStringLiteral("in")))
            .replace(QLatin1String("{empty}"), tree.path(QStringLiteral("empty")))
            .replace(QLatin1String("{clutter}"), tree.path(QStringLiteral("clutter")))
            .replace(QLatin1String("{missing}"), tree.path(QStringLiteral("missing")));
    };
    for (QString &argument : arguments)
        argument = fill(argument);
    // In Qt 6 a QVariant holding an empty QString is not null. The "stored output folder empty"
    // row therefore writes an empty Text1, while rows with an invalid QVariant write nothing.
    if (!storedOutput.isNull())
        SettingsStore(m_config->settingsPath())
            .write(QStringLiteral("Text1"), fill(storedOutput.toString()));

    // Every check below prints the whole run, exit code and both streams, when it fails.
    const Run run = runBatch(arguments);
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(stderrHas.toLocal8Bit()), qPrintable(describe(run)));
    QVERIFY2(run.out.contains(stdoutHas.toLocal8Bit()), qPrintable(describe(run)));
    // The usage line appears on standard error exactly when the row is a command-line mistake, and
    // never otherwise.
    QVERIFY2(run.err.contains("usage: parcelwright-batch [OPTIONS] PATH...") == usage,
             qPrintable(describe(run)));
    // Counts what stands in out, so a refused row that wrote anything there would show.
    QCOMPARE(folderEntries(out).size(), archives);
    // Only the window changes its settings.
    if (storedOutput.isNull())
        QVERIFY(!QFile::exists(m_config->settingsPath()));
}

void TestBatch::listsWhatTheWindowAdds_data()
{
    // Each row names one of three ways to build the expected list. The first is what a drop of
    // these paths adds in the window. The second is the window's "Add All" of {in} with an
    // extension. The third is an explicit list.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("dropped"); // what a drop of these gives, in order
    QTest::addColumn<QString>("extension");   // with dropped empty: "Add All" of {in}
    QTest::addColumn<QStringList>("exactly"); // when neither applies

    const QStringList none;
    QTest::newRow("folder as a drop")
        << QStringList{"{in}"} << QByteArray() << QStringList{"{in}"} << "" << none;
    QTest::newRow("--ext txt as Add All Files In Folder")
        << QStringList{"--ext", "txt", "{in}"} << QByteArray() << none << "txt" << none;
    // --ext=* takes every file, and a trailing slash on the folder argument makes no difference to
    // the listing.
    QTest::newRow("--ext * takes every file")
        << QStringList{"--ext=*", "{in}/"} << QByteArray() << none << "*" << none;
    // Arguments keep their order, and a folder's files are listed at the folder's place among
    // them, just as a drop of the same three paths gives.
    QTest::newRow("file, folder, file in their order")
        << QStringList{"{in}/a.txt", "{in}/sub", "{in}/b.TXT"} << QByteArray()
        << QStringList{"{in}/a.txt", "{in}/sub", "{in}/b.TXT"} << "" << none;
    // Files named on their own are kept even if their names are of the kinds a folder listing
    // leaves out.
    QTest::newRow("files as given, ~ and dot-files too")
        << QStringList{"{in}/~$a.txt", "{in}/.hidden.txt"} << QByteArray()
        << QStringList{"{in}/~$a.txt", "{in}/.hidden.txt"} << "" << none;
    // --ext filters only what folders list. The file named here is a .txt with --ext doc and is
    // still kept.
    QTest::newRow("--ext leaves file arguments alone")
        << QStringList{"--ext", "doc", "{in}/a.txt"} << QByteArray() << none << ""
        << QStringList{"{in}/a.txt"};
    // Relative paths resolve against the working folder, which the test sets to the tree. The ".",
    // ".." and doubled slashes are normalised away, so the report shows the same absolute paths
    // the drop gives.
    QTest::newRow("relative paths from the working folder")
        << QStringList{"in/./sub/../a.txt", "in//sub"} << QByteArray()
        << QStringList{"{in}/a.txt", "{in}/sub"} << "" << none;
    // "-" reads paths from standard input, one per line, and blank lines are skipped. They join
    // the list at the place of the "-", so b.TXT comes first.
    QTest::newRow("standard input, one per line, blank lines skipped")
        << QStringList{"{in}/b.TXT", "-"} << QByteArray("in/a.txt\n\n{in}/sub\n")
        << QStringList{"{in}/b.TXT", "{in}/a.txt", "{in}/sub"} << "" << none;
    // With -0 the paths are separated by NUL bytes, so a newline can be part of a name.
    QTest::newRow("standard input, NUL-separated, a newline in a name")
        << QStringList{"-0", "-"} << QByteArray("{in}/new\nline.txt") + '\0' + "in/a.txt" + '\0'
        << QStringList{"{in}/new\nline.txt", "{in}/a.txt"} << "" << none;
}

void TestBatch::listsWhatTheWindowAdds()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QStringList, dropped);
    QFETCH(QString, extension);
    QFETCH(QStringList, exactly);

    TempTree tree;
    const QString out = tree.folder(QStringLiteral("out"));
    const QString in = tree.path(QStringLiteral("in"));
    // The tree holds names that a folder listing drops: the ~$ owner file, dot-files and a
    // dot-folder. Their absence from the expected list is what the folder rows check.
    for (const char *name :
         {"a.txt", "b.TXT", "c.doc", "~$a.txt", ".hidden.txt", "new\nline.txt", "sub/d.txt",
          "sub/e.dat", "sub/deeper/f.txt", "sub/~g.txt", "sub2/h.txt", "sub2/.config/i.txt"})
        tree.file(QStringLiteral("in/") + QString::fromUtf8(name), name);
    tree.folder(QStringLiteral("in/empty"));
    const auto fill = [&](QString text) { return text.replace(QLatin1String("{in}"), in); };

    QStringList expected;
    CommandHarness harness;
    FileListModel list;
    // The window's own code produces the expected list, so the program must list exactly what the
    // window lists, in the same order.
    if (!dropped.isEmpty()) {
        for (QString &path : dropped)
            path = fill(path);
        DropPaths(dropped, AddingTo(list), harness.report);
        expected = list.entries();
    } else if (!extension.isEmpty()) {
        // The scripted dialogs answer the input prompt with the extension and the folder prompt
        // with in, so AddAllFilesInFolder runs without a user.
        harness.dialogs.answerInput(extension);
        harness.dialogs.answerFolder(in);
        AddAllFilesInFolder(harness.context, list);
        expected = list.entries();
    } else {
        for (const QString &path : exactly)
            expected.append(fill(path));
    }
    QVERIFY(!expected.isEmpty());
    // A drop or Add All that reported an error would make the expected list untrustworthy, so none
    // may have been reported.
    QVERIFY(harness.errorReports().isEmpty());

    for (QString &argument : arguments)
        argument = fill(argument);
    // -q keeps standard error quiet, and "--report -" prints the JSON report on standard output.
    // The tree is the working folder, so the relative "in/..." paths resolve.
    const Run run = runBatch(QStringList{"-q", "-o", out, "--report", "-"} + arguments,
                             fill(QString::fromUtf8(input)).toUtf8(), tree.path());
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    // The report's source column, in row order, must equal the window's list exactly.
    QCOMPARE(column(reportRows(run.out), QStringLiteral("source")), expected);
}

void TestBatch::sameArchivesAsTheWindow()
{
    TempTree tree;
    QStringList files;
    // The names cover several cases: several dots, non-ASCII characters, a percent sign, no dot at
    // all, two files in different folders that share a base name, an empty file and a large file
    // of random bytes.
    const struct
    {
        const char *name;
        QByteArray content;
    } listed[] = {
        {"in/report.final.docx", mixedContent(300000, 3)},
        {"in/résumé ☂.txt", "unicode in the name"},
        {"in/50% off.txt", "a percent sign"},
        {"in/README", "no dot anywhere"},
        {"in/A/x.txt", "first of two x archives"},
        {"in/B/x.doc", "second of two x archives"},
        {"in/empty.dat", QByteArray()},
        {"in/noise.bin", randomContent(200000, 4)},
    };
    for (const auto &file : listed)
        files.append(tree.file(QString::fromUtf8(file.name), file.content));
    // The same file listed a second time is built a second time. It writes the same archive again
    // and adds no file.
    files.append(files.first()); // listed twice, built twice

    const QString byWindow = tree.folder(QStringLiteral("window"));
    {
        // The window's own run, as "Start Zipping" starts it.
        CommandHarness harness;
        FileListModel list;
        for (const QString &file : files)
            list.add(file);
        IgnoredProgress progress;
        // The window's run gets a progress sink, an output folder given with a trailing slash, and
        // a callback that always answers false.
        const RunWindow window{progress, [&] { return byWindow + u'/'; }, [] { return false; }};
        ZipListedFiles(harness.context, list, window);
        // The window's run ends with a single "Done." message and no error dialogs.
        QCOMPARE(harness.dialogs.messageTexts(), QStringList{QStringLiteral("Done.")});
    }

    const QString byBatch = tree.folder(QStringLiteral("batch"));
    // Two jobs build rows side by side, yet the archives must still match the window's byte for
    // byte.
    const Run run = runBatch(QStringList{"-q", "--jobs", "2", "-o", byBatch} + files);
    QVERIFY2(run.exitCode == 0 && run.err.isEmpty(), qPrintable(describe(run)));

    const QMap<QString, QByteArray> expected = archivesIn(byWindow);
    // Each archive is named after the source's name up to its last dot, plus ".ZIP":
    // "report.final.docx" becomes "report.final.ZIP". A/x.txt and B/x.doc share x.ZIP, so nine
    // listed rows give seven archives.
    QCOMPARE(expected.keys(), QStringList({"50% off.ZIP", "README.ZIP", "empty.ZIP", "noise.ZIP",
                                           "report.final.ZIP", "résumé ☂.ZIP", "x.ZIP"}));
    const QMap<QString, QByteArray> actual = archivesIn(byBatch);
    QCOMPARE(actual.keys(), expected.keys());
    // Reading every archive back changes none of them.
    const QString verified = tree.folder(QStringLiteral("verified"));
    // Reading back each new archive with --verify must leave its bytes exactly as a run without it
    // writes them.
    const Run checked =
        runBatch(QStringList{"-q", "--verify", "--jobs", "2", "-o", verified} + files);
    QVERIFY2(checked.exitCode == 0 && checked.err.isEmpty(), qPrintable(describe(checked)));
    QVERIFY(archivesIn(verified) == expected);
    for (const QString &name : expected.keys()) {
        QVERIFY2(actual.value(name) == expected.value(name), qPrintable(name));
        // Beyond matching the window's archives, each archive must also pass the unzip tool's own
        // test.
        QCOMPARE(unzipTest(byBatch + u'/' + name), 0);
    }
}

void TestBatch::levelReachesTheLibrary()
{
    TempTree tree;
    const QString file = tree.file(QStringLiteral("in/text.txt"), mixedContent(200000, 5));
    QMap<QString, QByteArray> byLevel;
    // The empty level means no -l option, so the run falls back to the program's default.
    for (const QString level : {"", "0", "6", "9", "12"}) {
        const QString out = tree.folder(QStringLiteral("out") + level);
        const QStringList levelArguments =
            level.isEmpty() ? QStringList() : QStringList{QStringLiteral("-l") + level};
        const Run run = runBatch(levelArguments + QStringList{"-q", "-o", out, file});
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        const QString archive = out + QStringLiteral("/text.ZIP");
        QCOMPARE(unzipTest(archive), 0);
        const Checked checked = readWithZipfile(archive);
        QVERIFY2(checked.ok, qPrintable(checked.error));
        const QJsonObject entry = checked.entries.first().toObject();
        // In a zip entry, method 0 means stored and 8 means deflated. Only -l0 stores the data
        // uncompressed.
        QCOMPARE(entry.value(QStringLiteral("method")).toInt(), level == u'0' ? 0 : 8);
        byLevel.insert(level, readFile(archive));
    }
    // The library's default is level 6; 9 squeezes harder, and 12 harder still.
    QCOMPARE(byLevel.value(QString()), byLevel.value(QStringLiteral("6")));
    QVERIFY(byLevel.value(QStringLiteral("9")) != byLevel.value(QStringLiteral("6")));
    // A strictly smaller archive shows that level 12 reaches the library and is not clamped to 9.
    QVERIFY(byLevel.value(QStringLiteral("12")).size() < byLevel.value(QStringLiteral("9")).size());
}

void TestBatch::rowsSharingAnArchiveKeepListOrder()
{
    // A slow first row and a quick second one per archive: built side by
    // side, the quick one would finish first and lose its archive.
    TempTree tree;
    QStringList files;
    QStringList winners;
    // Each group lists three files. First is a slow 3 MiB file of random bytes (3 << 20 bytes) in
    // slow/, then an unrelated file, then a quick file in quick/ with the same base name. The slow
    // and quick files share x<group>.ZIP, and the quick one, listed later, must own it.
    for (int group = 0; group < 6; ++group) {
        files.append(tree.file(QStringLiteral("slow/x%1.bin").arg(group),
                               randomContent(3 << 20, quint32(group))));
        files.append(tree.file(QStringLiteral("other/u%1.txt").arg(group), "unrelated"));
        files.append(tree.file(QStringLiteral("quick/x%1.txt").arg(group), "quick"));
        winners.append(files.last());
    }
    const QString out = tree.folder(QStringLiteral("out"));
    const Run run = runBatch(QStringList{"-q", "--jobs", "2", "-o", out, "--report", "-"} + files);
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    for (int group = 0; group < 6; ++group)
        QCOMPARE(entryOf(out + QStringLiteral("/x%1.ZIP").arg(group)), winners[group].mid(1));
    QStringList statuses;
    // Per group, in list order: the slow row's archive is replaced by the quick row, the unrelated
    // row is written, and the quick row is written.
    for (int group = 0; group < 6; ++group)
        statuses << "replaced"
                 << "written"
                 << "written";
    QCOMPARE(column(reportRows(run.out), QStringLiteral("status")), statuses);
    // Six shared x archives and six unrelated u archives give 12 files, and no temporary file may
    // remain.
    QCOMPARE(folderEntries(out).size(), 12);
}

void TestBatch::dryRunWritesNothing()
{
    TempTree tree;
    const QString out = tree.folder(QStringLiteral("out"));
    // A stale archive from an earlier run. A dry run must leave it alone, and the real run
    // replaces it.
    writeFile(out + QStringLiteral("/x.ZIP"), "an archive of an earlier run");
    // A listed file inside the output whose archive path would be the file itself, so its row must
    // be refused.
    const QString self = tree.file(QStringLiteral("out/self.ZIP"), "a listed file in the output");
    const QString first = tree.file(QStringLiteral("A/x.txt"), "first");
    const QString second = tree.file(QStringLiteral("B/x.doc"), "second");
    const QString missing = tree.path(QStringLiteral("gone.txt"));
    const QStringList arguments{"-o", out, first, self, missing, second};
    const QMap<QString, QByteArray> before = archivesIn(out);

    // Rows are numbered from 1 in list order. x.txt's archive is taken over by row 4, x.doc. The
    // missing file still gets a line, because the dry run does not open sources.
    const QStringList expected{
        first + " -> " + out + "/x.ZIP  [replaced by row 4]",
        self + " -> " + out + "/self.ZIP  [refused: the archive would be the file itself]",
        missing + " -> " + out + "/gone.ZIP",
        second + " -> " + out + "/x.ZIP",
    };
    const Run loud = runBatch(QStringList{"-n"} + arguments);
    QVERIFY2(loud.exitCode == 0, qPrintable(describe(loud)));
    QCOMPARE(dryRunLines(loud), expected);
    // The dry run's summary goes to standard error, while the per-row lines go to standard output.
    QVERIFY(loud.err.contains("4 rows, 1 replaced by a later row, 1 refused"));
    // -q silences standard error only. The per-row lines, which are the dry run's answer, are
    // printed exactly as without it.
    const Run quiet = runBatch(QStringList{"--dry-run", "-q"} + arguments);
    QCOMPARE(quiet.out, loud.out);
    QVERIFY2(quiet.err.isEmpty(), qPrintable(describe(quiet)));
    QCOMPARE(archivesIn(out), before);

    // What the dry run foretold is what a run does.
    const Run real = runBatch(QStringList{"-q", "--report", "-"} + arguments);
    // The real run exits 1 because the missing file's row fails. The report's statuses match the
    // dry run's marks row for row.
    QCOMPARE(real.exitCode, 1);
    QCOMPARE(column(reportRows(real.out), QStringLiteral("status")),
             QStringList({"replaced", "refused", "failed", "written"}));
    QCOMPARE(readFile(self), QByteArray("a listed file in the output"));
}

void TestBatch::reportThenRetryAfterTheFix()
{
    TempTree tree;
    const QString out = tree.folder(QStringLiteral("out"));
    // ok.txt exists from the start. late.txt and A/x.txt are only paths for now, and B/x.doc
    // exists.
    const QString ok = tree.file(QStringLiteral("in/ok.txt"), "fine from the start");
    const QString late = tree.path(QStringLiteral("in/late.txt"));
    const QString firstX = tree.path(QStringLiteral("in/A/x.txt"));
    const QString secondX = tree.file(QStringLiteral("in/B/x.doc"), "the last x");
    const QString report = tree.path(QStringLiteral("run.json"));

    const Run first =
        runBatch({"-q", "-j2", "-o", out, "--report", report, ok, late, firstX, secondX});
    QVERIFY2(first.exitCode == 1, qPrintable(describe(first)));
    QByteArray json = readFile(report);
    QJsonArray rows = reportRows(json);
    // Rows keep list order and are numbered from 1, and both x rows name the same x.ZIP.
    QCOMPARE(column(rows, QStringLiteral("row")), QStringList({"1", "2", "3", "4"}));
    QCOMPARE(column(rows, QStringLiteral("source")), QStringList({ok, late, firstX, secondX}));
    QCOMPARE(column(rows, QStringLiteral("archive")),
             QStringList({out + "/ok.ZIP", out + "/late.ZIP", out + "/x.ZIP", out + "/x.ZIP"}));
    QCOMPARE(column(rows, QStringLiteral("status")),
             QStringList({"written", "failed", "failed", "written"}));
    const QJsonObject written = rows[0].toObject();
    // "fine from the start" is 19 bytes. bytesWritten is the size of the archive that now stands.
    QCOMPARE(written.value(QStringLiteral("bytesRead")).toInteger(), 19);
    QCOMPARE(written.value(QStringLiteral("bytesWritten")).toInteger(),
             QFileInfo(out + QStringLiteral("/ok.ZIP")).size());
    const QString message = rows[1].toObject().value(QStringLiteral("message")).toString();
    // A failed row carries the library's message, which names the source it could not open, and it
    // has written nothing.
    QVERIFY2(message.contains(QStringLiteral("could not open ") + late), qPrintable(message));
    QCOMPARE(rows[1].toObject().value(QStringLiteral("bytesWritten")).toInteger(), 0);
    QJsonObject totals = reportTotals(json);
    QCOMPARE(totals.value(QStringLiteral("rows")).toInt(), 4);
    QCOMPARE(totals.value(QStringLiteral("written")).toInt(), 2);
    QCOMPARE(totals.value(QStringLiteral("failed")).toInt(), 2);
    // Only written rows count toward bytesRead: 19 for ok.txt plus 10 for "the last x".
    QCOMPARE(totals.value(QStringLiteral("bytesRead")).toInteger(), 19 + 10);
    // With -q the summary is dropped, so each of the two failed rows is one line on standard error
    // and nothing else is printed.
    QCOMPARE(first.err.count('\n'), 2); // one line per failed row
    QVERIFY2(first.err.contains(late.toUtf8()), qPrintable(describe(first)));

    // The fix; a sentinel shows which archives the retry leaves alone.
    tree.file(QStringLiteral("in/late.txt"), "here now");
    tree.file(QStringLiteral("in/A/x.txt"), "the first x");
    writeFile(out + QStringLiteral("/ok.ZIP"), "sentinel");

    // The retry reads its rows from the report and writes its outcome back into the same file.
    const Run retry = runBatch({"-q", "--retry", report, "--report", report});
    QVERIFY2(retry.exitCode == 0, qPrintable(describe(retry)));
    QCOMPARE(readFile(out + QStringLiteral("/ok.ZIP")), QByteArray("sentinel"));
    QCOMPARE(entryOf(out + QStringLiteral("/late.ZIP")), late.mid(1));
    // The row that failed is built again before the row that replaces it.
    QCOMPARE(entryOf(out + QStringLiteral("/x.ZIP")), secondX.mid(1));
    json = readFile(report);
    rows = reportRows(json);
    // Row 3 is now "replaced", because its archive was rebuilt and then taken over by row 4.
    QCOMPARE(column(rows, QStringLiteral("status")),
             QStringList({"written", "written", "replaced", "written"}));
    totals = reportTotals(json);
    QCOMPARE(totals.value(QStringLiteral("written")).toInt(), 3);
    QCOMPARE(totals.value(QStringLiteral("replaced")).toInt(), 1);
    QCOMPARE(totals.value(QStringLiteral("failed")).toInt(), 0);

    // A report without failed rows leaves nothing to retry. The run says so and exits 0.
    const Run again = runBatch({"--retry", report});
    QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
    QVERIFY(again.err.contains("Nothing to retry"));
}

void TestBatch::stopLeavesNoPartialArchive_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<bool>("move");
    // With --move, the rows the stop cut short keep their sources; the finished one does not.
    QTest::newRow("SIGTERM with --move, two workers")
        << 2 << SIGTERM << 143 << QStringList{"written", "interrupted", "interrupted", "not-run"}
        << true;
    // With one worker only big1 is under way when the signal arrives, so big2 and last.txt never
    // start and are reported as not run.
    QTest::newRow("Ctrl-C, one worker")
        << 1 << SIGINT << 130 << QStringList{"written", "interrupted", "not-run", "not-run"}
        << false;
    QTest::newRow("SIGTERM, two workers")
        << 2 << SIGTERM << 143 << QStringList{"written", "interrupted", "interrupted", "not-run"}
        << false;
}

void TestBatch::stopLeavesNoPartialArchive()
{
    QFETCH(int, jobs);
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);
    QFETCH(QStringList, statuses);
    QFETCH(bool, move);

    TempTree tree;
    const QString out = tree.folder(QStringLiteral("out"));
    const QString small = tree.file(QStringLiteral("in/small.txt"), "small");
    // Sparse: seconds of compressing, no room on the disk.
    QStringList bigs;
    // Each file is 3 GiB (3 << 30) made by resize. It takes seconds to compress but uses no disk
    // space for its data.
    for (const char *name : {"in/big1.bin", "in/big2.bin"}) {
        QFile big(tree.path(QString::fromLatin1(name)));
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(3) << 30));
        bigs.append(big.fileName());
    }
    // The previous archive of the same file, which even --move may replace.
    writeZip(out + QStringLiteral("/big1.ZIP"), bigs[0].mid(1), "the previous archive");
    const QByteArray previous = readFile(out + QStringLiteral("/big1.ZIP"));
    const QString last = tree.file(QStringLiteral("in/last.txt"), "never reached");
    const QString report = tree.path(QStringLiteral("run.json"));

    QProcess process;
    // The run gets four rows: small, the two big files, then last.txt. --move is added at the end
    // for the first data row only.
    process.start(batchProgram(), QStringList{"-q", "--jobs", QString::number(jobs), "-o", out,
                                              "--report", report, small, bigs[0], bigs[1], last} +
                                      (move ? QStringList{"--move"} : QStringList{}));
    QVERIFY(process.waitForStarted());
    // Under way: the small archive is done and every worker writes a big one, into a file with
    // no name yet, which the program's descriptors show.
    const QString descriptors = QStringLiteral("/proc/%1/fd").arg(process.processId());
    const QRegularExpression unnamed(u'^' + QRegularExpression::escape(out) +
                                     QStringLiteral("/#\\d+ \\(deleted\\)$"));
    // The kill must land at a known moment: small.ZIP is done and every one of the jobs workers
    // holds an unnamed archive.
    const auto underWay = [&] {
        if (!folderEntries(out).contains(QStringLiteral("small.ZIP")))
            return false;
        int writing = 0;
        for (const QString &fd : folderEntries(descriptors)) {
            if (unnamed.match(QFile::symLinkTarget(descriptors + u'/' + fd)).hasMatch())
                ++writing;
        }
        // Exactly one unnamed file per worker means all of them are inside a big build, and none
        // has finished.
        return writing == jobs;
    };
    QTRY_VERIFY_WITH_TIMEOUT(underWay(), 60000);
    ::kill(pid_t(process.processId()), signalNumber);
    QVERIFY(process.waitForFinished(60000));
    // A normal exit with the signal's code shows the program caught the signal and wound down by
    // itself. A default death from the signal would be a crash exit.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);

    // Only the finished small.ZIP and the untouched old big1.ZIP remain. No partial or temporary
    // archive is left in the folder.
    QCOMPARE(folderEntries(out), QStringList({"big1.ZIP", "small.ZIP"}));
    QCOMPARE(readFile(out + QStringLiteral("/big1.ZIP")), previous);
    QCOMPARE(unzipTest(out + QStringLiteral("/small.ZIP")), 0);
    const QByteArray json = readFile(report);
    QCOMPARE(column(reportRows(json), QStringLiteral("status")), statuses);
    // The report marks the whole run as interrupted, beside each row's own status.
    QVERIFY(QJsonDocument::fromJson(json).object().value(QStringLiteral("interrupted")).toBool());
    QCOMPARE(QFile::exists(small), !move);
    if (move)
        QCOMPARE(column(reportRows(json), QStringLiteral("move")),
                 QStringList({"removed", "kept: no archive was written",
                              "kept: no archive was written", "kept: the row did not run"}));
    // Whatever the mode, the rows cut short or never started keep their sources.
    for (const QString &unfinished : bigs + QStringList{last})
        QVERIFY2(QFile::exists(unfinished), qPrintable(unfinished));

    // The report picks up where the stop left off.
    for (const QString &big : bigs)
        QVERIFY(QFile::resize(big, 1 << 20));
    // The retry rebuilds the interrupted and unrun rows from the report, leaving small.ZIP alone.
    const Run retry = runBatch({"-q", "--retry", report});
    QVERIFY2(retry.exitCode == 0, qPrintable(describe(retry)));
    QCOMPARE(folderEntries(out), QStringList({"big1.ZIP", "big2.ZIP", "last.ZIP", "small.ZIP"}));
    QCOMPARE(entryOf(out + QStringLiteral("/big1.ZIP")), bigs[0].mid(1));
    // The retry moves as the run it finishes did.
    for (const QString &source : bigs + QStringList{last})
        QCOMPARE(QFile::exists(source), !move);
}

void TestBatch::shardsSplitTheListOnce_data()
{
    QTest::addColumn<int>("parts");
    QTest::newRow("1 part") << 1;
    QTest::newRow("2 parts") << 2;
    QTest::newRow("3 parts") << 3;
    QTest::newRow("7 parts") << 7;
}

void TestBatch::shardsSplitTheListOnce()
{
    QFETCH(int, parts);
    TempTree tree;
    // Names shared by three folders each, and names of their own.
    for (int i = 0; i < 20; ++i) {
        for (const char *folder : {"a", "b/c", "d"})
            tree.file(QStringLiteral("in/%1/shared%2.txt").arg(QLatin1String(folder)).arg(i),
                      "shared");
        tree.file(QStringLiteral("in/own/own%1.dat").arg(i), "own");
    }
    const QString out = tree.folder(QStringLiteral("out"));
    const QString in = tree.path(QStringLiteral("in"));
    // The whole list's dry run is the reference for every split.
    const Run whole = runBatch({"-n", "-q", "-o", out, in});
    const QStringList all = dryRunLines(whole);
    QCOMPARE(all.size(), 80);

    QStringList united;
    QHash<QString, int> partOfArchive;
    for (int part = 1; part <= parts; ++part) {
        const Run run = runBatch(
            {"-n", "-q", "--shard", QStringLiteral("%1/%2").arg(part).arg(parts), "-o", out, in});
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        const QStringList lines = dryRunLines(run);
        // With more than one part, no part may hold every row.
        QVERIFY2(parts == 1 || lines.size() < all.size(), "a part holds the whole list");
        // at moves forward with each line found, so a part's lines must appear in the whole list's
        // order, as a subsequence of it.
        qsizetype at = 0;
        for (const QString &line : lines) {
            at = all.indexOf(line, at);
            QVERIFY2(at >= 0, qPrintable(QStringLiteral("not in list order: ") + line));
            // The archive path is the text after " -> " up to the first space. A dry-run mark such
            // as "[replaced by row N]" follows after two spaces, and the tree's paths hold no
            // spaces.
            const QString archive = line.section(QStringLiteral(" -> "), 1).section(u' ', 0, 0);
            // The first part that shows an archive claims it, and a later part showing the same
            // archive fails the check. Rows that share an archive must always land in one part, so
            // their list order decides the winner within a single run.
            QCOMPARE(partOfArchive.value(archive, part), part);
            partOfArchive.insert(archive, part);
        }
        united += lines;
    }
    // No row may appear in two parts, and together the parts hold exactly the whole list.
    QCOMPARE(QSet<QString>(united.cbegin(), united.cend()).size(), united.size());
    united.sort();
    QStringList sorted = all;
    sorted.sort();
    QCOMPARE(united, sorted);
    // Dry runs, sharded or not, leave the output folder empty.
    QVERIFY(folderEntries(out).isEmpty());
}

void TestBatch::shardsUnderGnuParallelMatchOneRun()
{
    const QString parallel = QStandardPaths::findExecutable(QStringLiteral("parallel"));
    if (parallel.isEmpty())
        QSKIP("GNU parallel is not installed (scripts/setup.sh installs it)");
    TempTree tree;
    for (int i = 0; i < 30; ++i) {
        for (const char *folder : {"a", "b", "c/d"})
            tree.file(QStringLiteral("in/%1/n%2.txt").arg(QLatin1String(folder)).arg(i),
                      QStringLiteral("%1 %2").arg(QLatin1String(folder)).arg(i).toUtf8());
    }
    const QString in = tree.path(QStringLiteral("in"));
    const QString one = tree.folder(QStringLiteral("one"));
    const Run single = runBatch({"-q", "-o", one, in});
    QVERIFY2(single.exitCode == 0, qPrintable(describe(single)));

    const QString split = tree.folder(QStringLiteral("split"));
    QString output;
    // GNU parallel starts three copies at once, with {} replaced by 1, 2 and 3. --halt never lets
    // every part finish even if one fails, and --will-cite silences its notice.
    const int status =
        runProgram(parallel,
                   {"--will-cite", "--halt", "never", "-j", "3", batchProgram(), "-q", "--jobs",
                    "1", "-o", split, "--shard", "{}/3", in, ":::", "1", "2", "3"},
                   &output);
    QVERIFY2(status == 0, qPrintable(output));
    // 90 files in three folders share 30 names, n<i>.txt, so 30 archives.
    QCOMPARE(folderEntries(split).size(), 30);
    // The split runs must give byte-identical archives to the single run, which includes the same
    // winner for each shared name.
    QCOMPARE(archivesIn(split), archivesIn(one));
}

void TestBatch::nothingLeftOutWithoutAWord_data()
{
    // Each script runs in a fresh tree holding in/good.txt and an empty out/,
    // with $B the program; {root} stands for the tree.
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("stderrHas");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("archives");

    // A name need not be UTF-8: such files are zipped, never skipped.
    const QStringList bothWritten{"2 archives written, 0 failed, 0 skipped."};
    // Bash's $'\377' quoting puts into the name a byte that is not valid UTF-8. The file is still
    // zipped beside good.txt, so two archives are written.
    QTest::newRow("file name not UTF-8 in a folder")
        << "printf x > in/bad$'\\377'.txt; $B -o out --report r.json in" << 0 << bothWritten << 0
        << 2;
    QTest::newRow("folder name not UTF-8")
        << "mkdir in/dir$'\\376' && printf x > in/dir$'\\376'/f.txt; $B -o out --report r.json in"
        << 0 << bothWritten << 0 << 2;
    QTest::newRow("argument not UTF-8")
        << "printf x > $'arg\\377.txt'; $B -o out --report r.json in/good.txt $'arg\\377.txt'" << 0
        << bothWritten << 0 << 2;
    QTest::newRow("list line not UTF-8")
        << "printf x > in/bad$'\\377'; printf 'in/good.txt\\nin/bad\\377\\n' | "
           "$B -o out --report r.json -"
        << 0 << bothWritten << 0 << 2;
    // A FIFO met while listing a folder is skipped with a reason. The other file is still zipped,
    // and the skip makes the exit code 1.
    QTest::newRow("FIFO in a folder")
        << "mkfifo in/pipe; $B -o out --report r.json in" << 1
        << QStringList{"skipped {root}/in/pipe: not a regular file (a FIFO, socket or device)"} << 1
        << 1;
    // A FIFO given on its own leaves nothing to zip, so the run ends with exit 2. The closing
    // message points back to the skip line above it.
    QTest::newRow("FIFO given alone")
        << "mkfifo in/pipe; $B -o out in/pipe" << 2
        << QStringList{"skipped {root}/in/pipe: not a regular file", "No files added.",
                       "(1 skipped, as said above)"}
        << 0 << 0;
    // A dangling link is skipped with the error the system gave when the link was followed.
    QTest::newRow("link that leads nowhere")
        << "ln -s nowhere in/dangling; $B -o out --report r.json in" << 1
        << QStringList{"skipped {root}/in/dangling: No such file or directory"} << 1 << 1;
    // Seventeen nested folders of 250-character names put deep.txt beyond 17 × 251 = 4267 bytes of
    // path, past the 4096-byte limit the message names.
    QTest::newRow("path too long")
        << "(cd in && for i in $(seq 17); do n=$(printf 'd%.0s' $(seq 250)); mkdir $n && cd $n; "
           "done && printf x > deep.txt); $B -o out --report r.json in"
        << 1 << QStringList{"path too long (4096 bytes or more)"} << 1 << 1;
    // With descriptors 3 and up closed and the limit at 4, the folder cannot be opened for
    // listing. Nothing is added, so the run exits 2.
    QTest::newRow("listing fails for want of descriptors")
        // Descriptors a test runner passes down would leave none free: close them first.
        << "for fd in $(ls /proc/$$/fd); do [ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\"; done; "
           "ulimit -n 4; $B -o out in"
        << 2
        << QStringList{"skipped {root}/in: folder cannot be read: Too many open files",
                       "No files added."}
        << 0 << 0;
    // Root reads every folder: the denied parts run as nobody, once it is sure nobody is denied.
    const QString nobody =
        QStringLiteral("chmod 755 . in && chmod 777 out && mkdir in/locked && printf s > "
                       "in/locked/s.txt && chmod 000 in/locked && "
                       "N='setpriv --reuid=65534 --regid=65534 --clear-groups --'; "
                       "if $N test -r in/locked/s.txt; then echo not denied >&2; exit 99; fi; ");
    // The locked folder is skipped, while good.txt is zipped. out holds good.ZIP and r.json, hence
    // 2.
    QTest::newRow("unreadable subfolder, unprivileged")
        << nobody + "$N $B -o out --report out/r.json in" << 1
        << QStringList{"skipped {root}/in/locked: folder cannot be read: Permission denied"} << 1
        << 2; // the report sits in out/ here
    QTest::newRow("denied path given, unprivileged")
        << nobody + "$N $B -o out in/locked/s.txt" << 2
        << QStringList{"skipped {root}/in/locked/s.txt: Permission denied", "No files added."} << 0
        << 0;
    // Without -0, a NUL byte in the newline-separated list is refused outright, rather than the
    // list being split at it.
    QTest::newRow("NUL in a newline list")
        << "printf 'in/good.txt\\0in/other.txt\\n' | $B -o out -" << 2
        << QStringList{"standard input holds NUL bytes: use -0"} << 0 << 0;
    // An empty -o is refused, with a hint on how to give an output folder.
    QTest::newRow("-o empty") << "$B -o '' in/good.txt" << 2
                              << QStringList{"Folder does not exist",
                                             "(no output folder: give one with -o DIR)"}
                              << 0 << 0;
    QTest::newRow("-o names a file")
        << "$B -o in/good.txt in/good.txt" << 2
        << QStringList{"(output folder: {root}/in/good.txt is not a folder)"} << 0 << 0;
    // The stdin line ends in a carriage return, so its path with the CR names no file, fails, and
    // is shown escaped. The folder argument still zips good.txt and the escape-named file, giving
    // two archives.
    QTest::newRow("CR and escape sequences are shown escaped")
        << "printf x > in/$'\\e[31mred'.txt; printf 'in/good.txt\\r\\n' | $B -o out - in" << 1
        << QStringList{"could not open $'{root}/in/good.txt\\r' for reading", "1 failed, 0 skipped"}
        << 0 << 2;
}

void TestBatch::nothingLeftOutWithoutAWord()
{
    QFETCH(QString, script);
    QFETCH(int, exitCode);
    QFETCH(QStringList, stderrHas);
    QFETCH(int, skipped);
    QFETCH(int, archives);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer tells readable memory by a pipe of its own, which four descriptors leave no
    // room for: it then reports objects it cannot look at as broken.
    if (script.contains(QLatin1String("ulimit -n")))
        QSKIP("the address sanitizer needs descriptors of its own");
#endif

    TempTree tree;
    tree.file(QStringLiteral("in/good.txt"), "good");
    const QString out = tree.folder(QStringLiteral("out"));
    // A bash of its own, without runScript's $T or its empty standard input. Each script brings
    // its own input where it needs any.
    QProcess shell;
    shell.setWorkingDirectory(tree.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("B"), batchProgram());
    shell.setProcessEnvironment(environment);
    shell.start(QStringLiteral("bash"), {"-c", script});
    QVERIFY(shell.waitForFinished(60000));
    Run run;
    run.exitCode = shell.exitCode();
    run.out = shell.readAllStandardOutput();
    run.err = shell.readAllStandardError();
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    for (QString expected : stderrHas) {
        expected.replace(QLatin1String("{root}"), tree.path());
        QVERIFY2(run.err.contains(expected.toUtf8()), qPrintable(expected + '\n' + describe(run)));
    }
    // Plain words of its own, and nothing that moves the cursor or colours the terminal.
    QVERIFY2(!run.err.contains("Application Error") && !run.err.contains("Please email"),
             qPrintable(describe(run)));
    // Control characters in names are shown escaped, so standard error holds no raw escape byte or
    // carriage return.
    QVERIFY2(!run.err.contains('\x1b') && !run.err.contains('\r'), qPrintable(describe(run)));
    // With skipped at 0 the count is compared with itself, so these rows put no limit on "skipped
    // " lines. Otherwise stderr must name exactly that many.
    QCOMPARE(run.err.count("skipped "), skipped == 0 ? run.err.count("skipped ") : skipped);
    // By bytes: Qt's own listing passes over names that are not UTF-8.
    QCOMPARE(NamesInListingOrder(out).size(), archives);
    // A report, when a row writes one, sits in the tree or in out. Its skipped rows and totals
    // must agree with the expected count.
    for (const QString &report : {tree.path(QStringLiteral("r.json")), out + "/r.json"}) {
        if (!QFile::exists(report))
            continue;
        const QByteArray json = readFile(report);
        const QJsonArray rows = reportRows(json);
        QCOMPARE(column(rows, QStringLiteral("status")).count(QStringLiteral("skipped")), skipped);
        QCOMPARE(reportTotals(json).value(QStringLiteral("skipped")).toInt(), skipped);
        // A run that finishes removes its report's journal.
        QVERIFY(!QFile::exists(report + QStringLiteral(".journal")));
    }
    // Names Qt cannot decode and folders without permissions: this tree goes by its own name.
    QCOMPARE(runProgram(QStringLiteral("rm"), {"-rf", "--", tree.path()}), 0);
}

void TestBatch::dryRunTellsWhatTheRunDoes()
{
    TempTree tree;
    const QString out = tree.folder(QStringLiteral("out"));
    // A row whose archive would replace a listed file is refused like the listed file whose
    // archive is itself; a refused row replaces nothing.
    const QStringList files{
        tree.file(QStringLiteral("in/self.txt"), "self"),
        tree.file(QStringLiteral("out/self.ZIP"), "a listed file in the output"),
        tree.file(QStringLiteral("in/A/x.txt"), "first x"),
        tree.file(QStringLiteral("in/B/x.doc"), "second x"),
        tree.file(QStringLiteral("out/x.ZIP"), "another listed file in the output"),
        tree.file(QStringLiteral("in/esc\x1b[1m.txt"), "a name with an escape sequence"),
    };
    // A FIFO listed last, so the program must skip it and say so.
    QVERIFY(::mkfifo(QFile::encodeName(tree.path(QStringLiteral("in/pipe"))).constData(), 0600) ==
            0);
    const QStringList arguments =
        QStringList{"-o", out} + files + QStringList{tree.path(QStringLiteral("in/pipe"))};

    // The dry run already skips the FIFO, which makes its exit code 1 too.
    const Run dry = runBatch(QStringList{"-n"} + arguments);
    QVERIFY2(dry.exitCode == 1, qPrintable(describe(dry))); // the FIFO is skipped
    QStringList foretold;
    for (const QString &line : dryRunLines(dry)) {
        QVERIFY2(!line.contains(u'\x1b'), qPrintable(line));
        // Each dry-run line is reduced to the status it foretells, so it can be compared with the
        // real run's report.
        foretold.append(line.contains(QLatin1String("[refused"))    ? QStringLiteral("refused")
                        : line.contains(QLatin1String("[replaced")) ? QStringLiteral("replaced")
                                                                    : QStringLiteral("written"));
    }
    // The escape byte in the name appears as the octal \033 inside a $'...' quoted path, never as
    // the raw byte.
    QVERIFY(dry.out.contains("$'" + tree.path().toUtf8() + "/in/esc\\033[1m.txt'"));
    const Run real = runBatch(QStringList{"--report", "-"} + arguments);
    QCOMPARE(real.exitCode, 1);
    QStringList done = column(reportRows(real.out), QStringLiteral("status"));
    // The skipped FIFO comes first in the report, ahead of the listed rows, and has no line in the
    // dry run. It is taken off before the comparison.
    QCOMPARE(done.takeFirst(), QStringLiteral("skipped"));
    QCOMPARE(foretold, done);
    // Five refused rows and one written. Neither listed file in the output has been overwritten.
    QCOMPARE(done, QStringList({"refused", "refused", "refused", "refused", "refused", "written"}));
    QCOMPARE(readFile(files[1]), QByteArray("a listed file in the output"));
    QCOMPARE(readFile(files[4]), QByteArray("another listed file in the output"));
    const auto skipLines = [](const QByteArray &err) {
        QList<QByteArray> lines;
        for (const QByteArray &line : err.split('\n')) {
            if (line.contains("skipped "))
                lines.append(line);
        }
        return lines;
    };
    QCOMPARE(skipLines(dry.err).size(), 1);
    // The dry run's single skip line must read exactly like the real run's.
    QCOMPARE(skipLines(dry.err).first(), skipLines(real.err).first());
}

void TestBatch::flushesItsOwnFilesOnly_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("flat") << QStringList{};
    // The three rows cover a flat output, archives in subfolders, and --move with a report. With
    // --move the order of flushes and removals matters too.
    QTest::newRow("folders below the output") << QStringList{"--keep-tree"};
    QTest::newRow("move with a report")
        << QStringList{"--move", "--keep-tree", "--report", "REPORT"};
}

// What reaches the disk, as the system calls show it: every archive and every folder on the way
// to it from the output, before the exit, and before its source goes; never the whole file
// system, whose other writers' data the run would wait for.
void TestBatch::flushesItsOwnFilesOnly()
{
    QFETCH(QStringList, options);
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("needs strace (scripts/setup.sh --tests installs it)");
    TempTree tree;
    QStringList sources;
    // Canonical paths match how strace -y resolves a descriptor, so a flush of an archive is found
    // by its exact path.
    for (const auto &[name, content] :
         {std::pair{"in/a.txt", "alpha"}, {"in/deep/er/b.txt", "beta"}, {"in/deep/c.txt", "gamma"}})
        sources.append(QFileInfo(tree.file(QLatin1String(name), content)).canonicalFilePath());
    const QString in = QFileInfo(tree.path(QStringLiteral("in"))).canonicalFilePath();
    const QString out = QFileInfo(tree.folder(QStringLiteral("out"))).canonicalFilePath();
    const QString trace = tree.path(QStringLiteral("trace"));
    options.replaceInStrings(QStringLiteral("REPORT"), tree.path(QStringLiteral("run.json")));
    QString output;
    // The leak checker of a sanitizer build cannot run under ptrace.
    QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
    sanitizer += sanitizer.isEmpty() ? "detect_leaks=0" : ":detect_leaks=0";
    // strace follows every thread (-f), writes to the trace file and prints each descriptor's path
    // (-y). It records only the flush and unlink calls.
    const int status =
        runProgram(QStringLiteral("strace"),
                   QStringList{"-f", "-qq", "-y", "-o", trace, "-E",
                               QStringLiteral("ASAN_OPTIONS=") + QString::fromLatin1(sanitizer),
                               "-e", "trace=sync,syncfs,fsync,fdatasync,unlink,unlinkat",
                               batchProgram(), "-q", "-o", out} +
                       options + QStringList{in},
                   &output);
    QVERIFY2(status == 0, qPrintable(output));
    const QStringList lines = QString::fromUtf8(readFile(trace)).split(u'\n');
    QVERIFY2(lines.size() > 3, qPrintable(output + readFile(trace)));
    // Returns the index of the first trace line matching pattern, starting at from, or -1 if none
    // matches.
    const auto firstAt = [&](const QRegularExpression &pattern, qsizetype from = 0) {
        for (qsizetype i = from; i < lines.size(); ++i) {
            if (pattern.match(lines[i]).hasMatch())
                return i;
        }
        return qsizetype(-1);
    };
    const auto flushOf = [](const QString &path) {
        // A call another thread interrupts shows as "<unfinished ...>", resumed on a later line.
        return QRegularExpression(QStringLiteral("\\b(fsync|fdatasync)\\(\\d+<%1>(\\)| <unf)")
                                      .arg(QRegularExpression::escape(path)));
    };
    // No sync or syncfs call at all: either would flush the whole file system.
    QCOMPARE(firstAt(QRegularExpression(QStringLiteral("\\b(sync|syncfs)\\("))), qsizetype(-1));

    const bool keepTree = options.contains(QStringLiteral("--keep-tree"));
    const bool move = options.contains(QStringLiteral("--move"));
    for (const QString &source : sources) {
        // The part of the source's folder below in: for in/deep/er/b.txt it is "/deep/er". With
        // --keep-tree the archive then goes to out/deep/er/b.ZIP.
        const QString below = QFileInfo(source).path().mid(in.size());
        const QString folder = keepTree ? out + below : out;
        const QString archive =
            folder + u'/' + QFileInfo(source).completeBaseName() + QStringLiteral(".ZIP");
        QVERIFY2(QFile::exists(archive), qPrintable(archive));
        const qsizetype flushed = firstAt(flushOf(archive));
        QVERIFY2(flushed >= 0, qPrintable(archive + u'\n' + lines.join(u'\n')));
        const qsizetype removed = firstAt(QRegularExpression(
            QStringLiteral("\\bunlink(at)?\\(.*\"%1\"").arg(QRegularExpression::escape(source))));
        // A source's unlink shows in the trace exactly when --move is given.
        QCOMPARE(removed >= 0, move);
        // Its folder and each one up to the output, whose entries lead to it; all before its
        // source goes.
        for (QString way = folder;; way = way.left(way.lastIndexOf(u'/'))) {
            const qsizetype entries = firstAt(flushOf(way));
            QVERIFY2(entries >= 0, qPrintable(way + u'\n' + lines.join(u'\n')));
            if (move)
                QVERIFY2(entries < removed, qPrintable(way + u'\n' + lines.join(u'\n')));
            if (way == out)
                break;
        }
        // With --move, the archive itself is flushed before its source is unlinked.
        if (move)
            QVERIFY2(flushed < removed, qPrintable(lines.join(u'\n')));
    }
}

void TestBatch::killedRunThenRetryMatchesACleanRun()
{
    TempTree tree;
    QStringList files;
    // Forty files, f00 to f39 with zero-padded names, of 96 KiB each. They are enough for a kill
    // to land halfway through.
    for (int i = 0; i < 40; ++i)
        files.append(tree.file(QStringLiteral("in/f%1.txt").arg(i, 2, 10, QLatin1Char('0')),
                               mixedContent(96 << 10, quint32(i))));
    const QString clean = tree.folder(QStringLiteral("clean"));
    // A clean run with the same -j1 -l9 is the reference the killed and retried run must match.
    const Run once = runBatch(QStringList{"-q", "-j1", "-l9", "-o", clean} + files);
    QVERIFY2(once.exitCode == 0, qPrintable(describe(once)));

    // A write lease on a row halfway down holds the run at that row's open, however fast or busy
    // the machine: the kill lands once the journal holds the rows before it, and never after the
    // last. Opening the file for the lease breaks nothing; the run's open waits for our release
    // (the kernel's lease-break time, 45 s by default, is far longer than the wait).
    const QString held = files[20];
    ::signal(SIGIO, SIG_IGN);
    const int lease = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(lease >= 0);
    // Releases the lease and closes the descriptor on every path out of the test, failures
    // included.
    const auto release = qScopeGuard([lease] {
        ::fcntl(lease, F_SETLEASE, F_UNLCK);
        ::close(lease);
    });
    QVERIFY2(::fcntl(lease, F_SETLEASE, F_WRLCK) == 0, strerror(errno));

    const QString out = tree.folder(QStringLiteral("out"));
    const QString report = tree.path(QStringLiteral("run.json"));
    const QString journal = report + QStringLiteral(".journal");
    QProcess killed;
    killed.start(batchProgram(),
                 QStringList{"-q", "-j1", "-l9", "-o", out, "--report", report} + files);
    QVERIFY(killed.waitForStarted());
    // The journal takes rows about once a second; the run cannot pass the held row meanwhile.
    while (QFileInfo(journal).size() == 0 || readFile(journal).count('\n') < 1) {
        QVERIFY2(killed.state() == QProcess::Running, "the run ended before it could be killed");
        QThread::msleep(5);
    }
    ::kill(pid_t(killed.processId()), SIGKILL);
    killed.waitForFinished();
    QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
    const qsizetype journalled = readFile(journal).count('\n');
    // The held row stops the run short of its end, so fewer than all 40 rows can be in the journal
    // when the kill lands.
    QVERIFY2(journalled < files.size(), "every row was done before the kill");
    // The row under the lease never got its archive.
    QVERIFY(!QDir(out).entryList(QDir::Files).contains(QStringLiteral("f20.ZIP")));
    ::fcntl(lease, F_SETLEASE, F_UNLCK);

    // The retry finds the rows the journal holds and builds the rest into the same report.
    const Run retry = runBatch({"--retry", report, "--report", report});
    QVERIFY2(retry.exitCode == 0, qPrintable(describe(retry)));
    QVERIFY2(retry.err.contains(QStringLiteral("into %1").arg(out).toUtf8()),
             qPrintable(describe(retry)));
    // A retry that ends well folds the journal into the report and removes it.
    QVERIFY(!QFile::exists(journal));
    QCOMPARE(column(reportRows(readFile(report)), QStringLiteral("status")),
             QStringList(files.size(), QStringLiteral("written")));
    // Compares only the archives, so any other file in the folders has no effect.
    const auto zips = [](const QString &folder) {
        QMap<QString, QByteArray> archives = archivesIn(folder);
        archives.removeIf([](auto entry) { return !entry.key().endsWith(QLatin1String(".ZIP")); });
        return archives;
    };
    QCOMPARE(zips(out).keys(), zips(clean).keys());
    QVERIFY(zips(out) == zips(clean));

    // A report whose folder is gone is refused, not followed somewhere else.
    QVERIFY(QDir(out).removeRecursively());
    // Every row is turned to failed so the retry has work to do. With the output folder gone it
    // must stop with exit 2 instead of writing anywhere else.
    const QByteArray rows = readFile(report).replace("\"written\"", "\"failed\"");
    writeFile(report, rows);
    const Run gone = runBatch({"--retry", report});
    QVERIFY2(gone.exitCode == 2 && gone.err.contains("Folder does not exist"),
             qPrintable(describe(gone)));
}

void TestBatch::messagesOnStderr_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("to a pipe") << "pipe";
    QTest::newRow("quiet") << "quiet";
    QTest::newRow("on a terminal") << "terminal";
}

void TestBatch::messagesOnStderr()
{
    QFETCH(QString, mode);
    TempTree tree;
    const QString out = tree.folder(QStringLiteral("out"));
    const QString gone = tree.path(QStringLiteral("in/gone.txt"));
    QFile big(tree.folder(QStringLiteral("in")) + QStringLiteral("/big.bin"));
    // Long enough for the progress line to be drawn a few times.
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(256) << 20));
    big.close();
    // -j1 with the missing file first, so its failure is reported before the big build starts.
    QStringList arguments{"-j1", "-o", out, gone, big.fileName()};
    if (mode == QLatin1String("quiet"))
        arguments.prepend(QStringLiteral("-q"));

    const QByteArray failure = "parcelwright-batch: zip error: could not open " + gone.toUtf8() +
                               " for reading: No such file or directory";
    const QByteArray summary = "1 archive written, 1 failed, 0 skipped.";
    if (mode == QLatin1String("terminal")) {
        // script(1) gives the program a terminal of its own.
        QStringList quoted;
        // Each argument is wrapped in single quotes for the command line that script runs. The
        // tree's paths hold no single quote.
        for (const QString &argument : QStringList{batchProgram()} + arguments)
            quoted.append(u'\'' + argument + u'\'');
        QString output;
        // script -q drops its own banner, -e returns the child's exit code, -f flushes as output
        // comes, and -c runs the command. Its log goes to /dev/null, while the child's terminal
        // output reaches output.
        const int status = runProgram(QStringLiteral("script"),
                                      {"-qefc", quoted.join(u' '), "/dev/null"}, &output);
        QVERIFY2(status == 1, qPrintable(output));
        const QByteArray seen = output.toUtf8();
        // On a terminal a progress line is drawn with the files left, each redraw followed by
        // ESC[K, which clears to the end of the line.
        QVERIFY2(seen.contains("files") && seen.contains(" left\x1b[K"), seen.constData());
        QVERIFY2(seen.contains(failure), seen.constData());
        // The summary clears the progress line first, with a carriage return and ESC[K, so it does
        // not mix with it.
        QVERIFY2(seen.contains("\r\x1b[K" + summary), seen.constData());
        return;
    }
    const Run run = runBatch(arguments);
    QCOMPARE(run.exitCode, 1);
    // Without a terminal, messages go to standard error only, as plain lines with no carriage
    // returns or escapes.
    QVERIFY2(run.out.isEmpty(), qPrintable(describe(run)));
    QVERIFY2(!run.err.contains('\r') && !run.err.contains('\x1b'), qPrintable(describe(run)));
    // The failed row's line joins the open error with the note that nothing was written to its
    // archive.
    QStringList expected{QString::fromUtf8(failure) +
                         QStringLiteral("; zip error: nothing written to ") + out +
                         QStringLiteral("/gone.ZIP")};
    // Only without -q does the run add its summary line.
    if (mode == QLatin1String("pipe"))
        expected.append(QString::fromUtf8(summary));
    QCOMPARE(QString::fromUtf8(run.err).split(u'\n', Qt::SkipEmptyParts), expected);
}

void TestBatch::moveRemovesOnlyWhatIsSafe_data()
{
    // Each script runs in a fresh tree holding in/A/x.txt, in/B/x.doc, in/good.txt and an empty
    // out/, with $B the program and $N running what follows as nobody; {root} is the tree.
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("outputHas");
    QTest::addColumn<QStringList>("present"); // checked first: what must never go
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<QStringList>("moves"); // the report's move column, when r.json is written
    QTest::addColumn<QStringList>("holds"); // archive=source it must hold

    // Ordinary permissions, so the unprivileged user can read every source. The folders stay
    // writable by their owner only.
    const QString lock = QStringLiteral("chmod 755 . in in/A in/B && chmod 644 in/*.txt in/*/*; ");
    // x.txt's archive is taken over by x.doc's later row. x.txt is kept because its bytes stand in
    // no archive, while x.doc and good.txt are removed.
    QTest::newRow("chain: only the last row's source goes")
        << "$B --move -j4 -o out --report r.json in/A/x.txt in/B/x.doc in/good.txt" << 0
        << QStringList{"2 archives written, 0 failed, 0 skipped, 2 sources removed, 1 kept (1 "
                       "replaced by a later row's archive of the same name)"}
        << QStringList{"in/A/x.txt", "out/x.ZIP", "out/good.ZIP"}
        << QStringList{"in/B/x.doc", "in/good.txt"}
        << QStringList{"kept: row 2 writes the same archive after it", "removed", "removed"}
        << QStringList{"out/x.ZIP=in/B/x.doc", "out/good.ZIP=in/good.txt"};
    // Three shards over the same list must keep the same chain. The shard holding both x rows
    // keeps A/x.txt.
    QTest::newRow("chain split over shards")
        << "for k in 1 2 3; do $B -q --move -o out --shard $k/3 in/A/x.txt in/B/x.doc in/good.txt "
           "|| exit; done"
        << 0 << QStringList{} << QStringList{"in/A/x.txt", "out/x.ZIP", "out/good.ZIP"}
        << QStringList{"in/B/x.doc", "in/good.txt"} << QStringList{}
        << QStringList{"out/x.ZIP=in/B/x.doc"};
    // A folder at good.ZIP's path blocks the archive, so the row is refused and good.txt stays.
    // The other row writes x.ZIP and removes x.doc.
    QTest::newRow("failed row keeps its source")
        << "mkdir out/good.ZIP; $B --move -o out --report r.json in/good.txt in/B/x.doc" << 1
        << QStringList{"1 archive written, 0 failed, 0 skipped, 1 source removed, 1 kept, 1 "
                       "refused"}
        << QStringList{"in/good.txt", "out/x.ZIP"} << QStringList{"in/B/x.doc"}
        << QStringList{"kept: no archive was written", "removed"}
        << QStringList{"out/x.ZIP=in/B/x.doc"};
    // A source whose archive would be itself is refused, and its file is kept.
    QTest::newRow("refused row keeps its source")
        << "cp in/good.txt out/self.ZIP; $B --move -o out --report r.json out/self.ZIP" << 1
        << QStringList{"0 archives written, 0 failed, 0 skipped, 0 sources removed, 1 kept, 1 "
                       "refused"}
        << QStringList{"out/self.ZIP"} << QStringList{}
        << QStringList{"kept: no archive was written"} << QStringList{};
    // An output the unprivileged user cannot write fails every row, and both sources stay.
    QTest::newRow("unwritable output, unprivileged")
        << lock + "chmod 555 out; N='setpriv --reuid=65534 --regid=65534 --clear-groups --'; "
                  "if $N test -w out; then echo not denied >&2; exit 99; fi; "
                  "$N $B --move -o out in/good.txt in/B/x.doc"
        << 1 << QStringList{"Permission denied", "0 archives written, 2 failed"}
        << QStringList{"in/good.txt", "in/B/x.doc"} << QStringList{"out/good.ZIP"} << QStringList{}
        << QStringList{};
    // The archive is written, but the source's folder does not let the user unlink it. The source
    // is kept, and the message says why.
    QTest::newRow("source that cannot be removed, unprivileged")
        << lock + "chmod 777 out; N='setpriv --reuid=65534 --regid=65534 --clear-groups --'; "
                  "if $N test -w in; then echo not denied >&2; exit 99; fi; "
                  "$N $B --move -o out in/good.txt"
        << 1
        << QStringList{"{root}/in/good.txt: source kept: it cannot be removed: Permission denied",
                       "1 archive written, 0 failed, 0 skipped, 0 sources removed, 1 kept"}
        << QStringList{"in/good.txt", "out/good.ZIP"} << QStringList{} << QStringList{}
        << QStringList{"out/good.ZIP=in/good.txt"};
    // The user's own x.ZIP is listed: the row whose archive would replace it is refused.
    QTest::newRow("archive that is another row's source")
        << "mkdir out/sub && printf old > out/sub/x.ZIP; "
           "$B --move --keep-tree -o out/sub --report r.json in/A/x.txt out"
        << 1
        << QStringList{"out/sub/x.ZIP is both the archive of {root}/in/A/x.txt and a file to add "
                       "(row 2)"}
        << QStringList{"in/A/x.txt", "out/sub/x.ZIP", "out/sub/sub/x.ZIP"} << QStringList{}
        << QStringList{"kept: no archive was written", "kept: it is the archive of row 1"}
        << QStringList{"out/sub/sub/x.ZIP=out/sub/x.ZIP"};
    // A file given by name and again through its folder is one row, the first, flat. out/x.ZIP is
    // written, out/A/x.ZIP never is, and the source goes once.
    QTest::newRow("source listed twice is one row")
        << "rm in/B/x.doc in/good.txt; $B --move --keep-tree -o out --report r.json in/A/x.txt in"
        << 0 << QStringList{"1 archive written, 0 failed, 0 skipped, 1 source removed, 0 kept"}
        << QStringList{"out/x.ZIP"} << QStringList{"in/A/x.txt", "out/A/x.ZIP"}
        << QStringList{"removed"} << QStringList{"out/x.ZIP=in/A/x.txt"};
    // The first run is refused by the folder at good.ZIP. Once that folder is removed, the retry
    // writes the archive and finishes the move the report asked for.
    QTest::newRow("retry finishes the move")
        << "mkdir out/good.ZIP; $B -q --move -o out --report r.json in/good.txt; rmdir "
           "out/good.ZIP; $B -q --retry r.json --report r.json"
        << 0 << QStringList{} << QStringList{"out/good.ZIP"} << QStringList{"in/good.txt"}
        << QStringList{"removed"} << QStringList{"out/good.ZIP=in/good.txt"};
    // The dry run says which sources it would remove and which it would keep, and why. It removes
    // nothing and writes no archive.
    QTest::newRow("dry run removes nothing")
        << "$B -n --move -o out in/A/x.txt in/B/x.doc" << 0
        << QStringList{"in/A/x.txt -> {root}/out/x.ZIP  [replaced by row 2]  [source kept: row 2 "
                       "writes the same archive after it]",
                       "in/B/x.doc -> {root}/out/x.ZIP  [source removed once its archive "
                       "verifies]",
                       "1 source to remove; each new archive is read back"}
        << QStringList{"in/A/x.txt", "in/B/x.doc"} << QStringList{"out/x.ZIP"} << QStringList{}
        << QStringList{};
    // flock(1) holds the file as another run of ours would while it zips it.
    QTest::newRow("a source another run is zipping is left to it")
        << "flock in/good.txt $B --move -o out --report r.json in/good.txt in/B/x.doc" << 75
        << QStringList{"{root}/in/good.txt is being zipped by another run now",
                       "1 archive written, 0 failed, 0 skipped, 1 source removed, 1 kept, 1 "
                       "refused"}
        << QStringList{"in/good.txt", "out/x.ZIP"} << QStringList{"in/B/x.doc", "out/good.ZIP"}
        << QStringList{"kept: another run is zipping it", "removed"}
        << QStringList{"out/x.ZIP=in/B/x.doc"};
    // The shell holds good.txt open for writing through descriptor 3 while the program runs. Its
    // archive is written, the file stays, and the exit code is 1.
    QTest::newRow("a source open for writing is zipped and stays")
        << "exec 3>>in/good.txt; $B --move -o out --report r.json in/good.txt in/B/x.doc" << 1
        << QStringList{"{root}/in/good.txt: source kept: it was open for writing when it was read",
                       "2 archives written, 0 failed, 0 skipped, 1 source removed, 1 kept"}
        << QStringList{"in/good.txt", "out/good.ZIP"} << QStringList{"in/B/x.doc"}
        << QStringList{"kept: it was open for writing when it was read", "removed"}
        << QStringList{"out/good.ZIP=in/good.txt"};
    // Three workers with --keep-tree move a whole tree, deep folder included. Each source goes
    // once its archive stands.
    QTest::newRow("folder tree, several workers")
        << "mkdir -p in/C/deep && printf deep > in/C/deep/d.txt; "
           "$B -q --move --keep-tree -j3 -o out in"
        << 0 << QStringList{}
        << QStringList{"out/good.ZIP", "out/A/x.ZIP", "out/B/x.ZIP", "out/C/deep/d.ZIP"}
        << QStringList{"in/good.txt", "in/A/x.txt", "in/B/x.doc", "in/C/deep/d.txt"}
        << QStringList{}
        << QStringList{"out/A/x.ZIP=in/A/x.txt", "out/C/deep/d.ZIP=in/C/deep/d.txt"};
}

void TestBatch::moveRemovesOnlyWhatIsSafe()
{
    QFETCH(QString, script);
    QFETCH(int, exitCode);
    QFETCH(QStringList, outputHas);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QFETCH(QStringList, moves);
    QFETCH(QStringList, holds);

    TempTree tree;
    tree.file(QStringLiteral("in/A/x.txt"), "first x");
    tree.file(QStringLiteral("in/B/x.doc"), "second x");
    tree.file(QStringLiteral("in/good.txt"), "good");
    tree.folder(QStringLiteral("out"));
    // The script runs in the tree, with $B the program. Both streams come back for the checks.
    const Run run = runScript(tree.path(), script);
    for (const QString &path : present)
        QVERIFY2(QFile::exists(tree.path(path)), qPrintable(path + u'\n' + describe(run)));
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    for (QString expected : outputHas) {
        expected.replace(QLatin1String("{root}"), tree.path());
        // A message may go to either stream: row lines and the summary on standard error, dry-run
        // lines on standard output.
        QVERIFY2(run.out.contains(expected.toUtf8()) || run.err.contains(expected.toUtf8()),
                 qPrintable(expected + u'\n' + describe(run)));
    }
    for (const QString &path : absent)
        QVERIFY2(!QFile::exists(tree.path(path)), qPrintable(path + u'\n' + describe(run)));
    // Rows with an expected move column read it from r.json, which those scripts write.
    if (!moves.isEmpty())
        QCOMPARE(column(reportRows(readFile(tree.path(QStringLiteral("r.json")))),
                        QStringLiteral("move")),
                 moves);
    for (const QString &pair : holds) {
        const QString archive = tree.path(pair.section(u'=', 0, 0));
        // The archive's one entry is the source's absolute path without its leading slash, and the
        // archive tests clean.
        QCOMPARE(entryOf(archive), tree.path(pair.section(u'=', 1)).mid(1));
        QCOMPARE(unzipTest(archive), 0);
    }
    // Gives the owner its rights back throughout the tree, so TempTree can remove folders a script
    // locked.
    QCOMPARE(runProgram(QStringLiteral("chmod"), {"-R", "u+rwx", tree.path()}), 0);
}

void TestBatch::movedSourceMustBeUnchanged_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("kept"); // empty: removed
    QTest::newRow("grew after it was read") << "grow"
                                            << "kept: it changed after it was read";
    QTest::newRow("rewritten, same size, new time") << "rewrite"
                                                    << "kept: it changed after it was read";
    QTest::newRow("only its time moved") << "touch"
                                         << "kept: it changed after it was read";
    QTest::newRow("replaced by another file of the same size and time")
        << "replace"
        << "kept: it changed after it was read";
    QTest::newRow("gone") << "remove"
                          << "kept: it is gone or no longer a regular file";
    QTest::newRow("archive not on disk") << "no archive"
                                         << "kept: cannot open";
    QTest::newRow("archive replaced by another file since") << "archive replaced"
                                                            << "kept: its archive ";
    QTest::newRow("write-ahead line not written") << "journal fails"
                                                  << "kept: its removal could not be recorded";
    QTest::newRow("unchanged") << ""
                               << "";
}

void TestBatch::movedSourceMustBeUnchanged()
{
    QFETCH(QString, change);
    QFETCH(QString, kept);

    TempTree tree;
    const QString source = tree.file(QStringLiteral("in/s.txt"), "the source");
    const QString out = tree.folder(QStringLiteral("out/deep"));
    const QString archive = out + QStringLiteral("/s.ZIP");
    // The archive is built directly with a verifying archiver. Its outcome carries the device,
    // inode, size, time and CRC-32 that RemoveMovedSource compares later.
    zip32::ArchiveOptions verifying;
    verifying.verify = true;
    zip32::Archiver archiver(verifying);
    const ArchiveOutcome built = ArchiveOneFile(archiver, source, archive);
    QCOMPARE(built.result, 0);
    const ArchivedFile archived{built.archiveDevice, built.archiveInode, built.bytesWritten,
                                built.archiveModified, built.crc};
    // A zero inode would mean the outcome recorded no file.
    QVERIFY(archived.inode != 0);
    // The source is given a fixed whole-second time before its state is taken. The "touch" row can
    // then move it by exactly one second, and the "replace" row can give another file the same
    // time.
    QVERIFY(setModificationTime(source, 1600000000));
    const SourceState read = SourceStateOf(source);
    QVERIFY(read.known);

    if (change == u"grow") {
        QFile file(source);
        QVERIFY(file.open(QIODevice::Append) && file.write("!") == 1);
    } else if (change == u"rewrite") {
        writeFile(source, "THE SOURCE");
    } else if (change == u"touch") {
        QVERIFY(setModificationTime(source, 1600000001));
    } else if (change == u"replace") {
        const QString other = tree.file(QStringLiteral("in/other.txt"), "the SOURCE");
        QVERIFY(setModificationTime(other, 1600000000));
        QVERIFY(::rename(QFile::encodeName(other).constData(),
                         QFile::encodeName(source).constData()) == 0);
    } else if (change == u"remove") {
        QVERIFY(QFile::remove(source));
    } else if (change == u"no archive") {
        QVERIFY(QFile::remove(archive));
    } else if (change == u"archive replaced") {
        // What a linked output folder does: another row's archive now stands at this path.
        const QString other = tree.file(QStringLiteral("out/other.ZIP"), readFile(archive));
        QVERIFY(::rename(QFile::encodeName(other).constData(),
                         QFile::encodeName(archive).constData()) == 0);
    }
    const bool existed = QFile::exists(source);
    RemovalFacts recorded;
    // Stands in for the write-ahead line. It records what would be written, and answers false only
    // in the "journal fails" row, so the removal is refused before it happens.
    const auto record = [&](const RemovalFacts &facts) {
        recorded = facts;
        return change != u"journal fails";
    };
    const MoveOutcome moved =
        RemoveMovedSource(source, read, archive, archived, tree.path("out"), record);
    // When the source is removed, the recorded line names exactly the archive and source inodes
    // that were checked.
    if (moved.removed) {
        QCOMPARE(recorded.archiveInode, archived.inode);
        QCOMPARE(recorded.sourceInode, quint64(read.inode));
    }
    QVERIFY2(moved.note.startsWith(kept.isEmpty() ? QStringLiteral("removed") : kept),
             qPrintable(moved.note));
    QCOMPARE(moved.removed, kept.isEmpty());
    QCOMPARE(moved.failed, !kept.isEmpty());
    // The source must still exist exactly when the row expects it kept, and when it existed before
    // RemoveMovedSource ran at all.
    QCOMPARE(QFile::exists(source), existed && !kept.isEmpty());
}

void TestBatch::verifyFailsTheRowAndKeepsTheSource()
{
    TempTree tree;
    const QString source = tree.file(QStringLiteral("in/s.txt"), mixedContent(100000, 21));
    const QString out = tree.folder(QStringLiteral("out"));
    const QString archive = out + QStringLiteral("/s.ZIP");
    // An earlier run's archive of this file, which --move may replace.
    writeZip(archive, source.mid(1), "the archive of an earlier run");
    const QByteArray earlier = readFile(archive);
    const ArchivePlan plan = ArchivePlan::fromList({source}, out);
    RunnerSettings settings;
    settings.output = out;
    settings.verify = settings.move = true;
    // What a bad disk or a faulty writer would leave: the first entry's data damaged.
    zip32::setBeforeVerifyHook([](int fd) {
        const QByteArray name = "/proc/self/fd/" + QByteArray::number(fd);
        const int writable = ::open(name.constData(), O_RDWR | O_CLOEXEC);
        char byte = 0;
        // If the archive is too short or cannot be opened for writing, nothing is changed.
        if (writable >= 0 && ::pread(writable, &byte, 1, 200) == 1) {
            byte = char(byte ^ 0x55);
            if (::pwrite(writable, &byte, 1, 200) != 1)
                byte = 0;
        }
        ::close(writable);
    });
    {
        BatchRunner runner(plan, settings, [] { return false; });
        runner.start();
        QVERIFY(runner.wait(60000));
        // The hook is cleared before the second runner, so only the first build is damaged.
        zip32::setBeforeVerifyHook(nullptr);
        const RowOutcome &outcome = runner.outcomes().first();
        // The row fails with a message naming the archive that did not verify. The source stays,
        // and only the earlier archive remains, byte for byte.
        QCOMPARE(outcome.status, RowStatus::Failed);
        QVERIFY2(outcome.message.contains(out + QStringLiteral("/s.ZIP did not verify")),
                 qPrintable(outcome.message));
        QCOMPARE(outcome.move, QStringLiteral("kept: no archive was written"));
        QVERIFY(QFile::exists(source));
        QCOMPARE(folderEntries(out), QStringList{QStringLiteral("s.ZIP")});
        QCOMPARE(readFile(archive), earlier);
    }
    // Undamaged, the same row verifies and its source goes.
    BatchRunner runner(plan, settings, [] { return false; });
    runner.start();
    QVERIFY(runner.wait(60000));
    QCOMPARE(runner.outcomes().first().status, RowStatus::Written);
    QCOMPARE(runner.outcomes().first().move, QStringLiteral("removed"));
    QVERIFY(!QFile::exists(source));
    QCOMPARE(unzipTest(archive), 0);
}

void TestBatch::updateRebuildsOnlyWhatChanged_data()
{
    // After a first run over in/x.txt, in/y.txt, in/A/c.txt, in/B/c.doc (every file dated
    // 2020), the change runs in the tree, then the same list with --update.
    // A touched source is dated a few seconds ahead: newer than its archive on any clock.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("statuses");
    const QString up = QStringLiteral("up-to-date");
    // A newer source is rebuilt, and the other three stay up to date.
    QTest::newRow("source touched")
        << "touch -d '+5 seconds' in/x.txt" << QStringList{"written", up, up, up};
    QTest::newRow("archive replaced by hand")
        << "printf 'not an archive' > out/y.ZIP" << QStringList{up, "written", up, up};
    // A file at y.ZIP that holds x's archive does not match y.txt, so y is rebuilt. The check
    // looks at the archive's contents, not only at its time.
    QTest::newRow("archive replaced by another file's archive")
        << "cp out/x.ZIP out/y.ZIP" << QStringList{up, "written", up, up};
    // The size changed while the time was set back, and the row is still rebuilt, so more than the
    // time is compared.
    QTest::newRow("source grew, its time set back")
        << "printf more >> in/x.txt && touch -d 2020-01-01 in/x.txt"
        << QStringList{"written", up, up, up};
    QTest::newRow("archive removed") << "rm out/y.ZIP" << QStringList{up, "written", up, up};
    // The last row of the shared c.ZIP is newer, so both rows run again in order: A/c.txt is
    // replaced and B/c.doc written.
    QTest::newRow("last row of a shared archive touched")
        << "touch -d '+5 seconds' in/B/c.doc" << QStringList{up, up, "replaced", "written"};
    // A newer first row changes nothing. The archive holds the last row's file, B/c.doc, which is
    // unchanged.
    QTest::newRow("first row of a shared archive touched")
        << "touch -d '+5 seconds' in/A/c.txt" << QStringList{up, up, up, up};
    QTest::newRow("nothing changed") << "true" << QStringList{up, up, up, up};
}

void TestBatch::updateRebuildsOnlyWhatChanged()
{
    QFETCH(QString, change);
    QFETCH(QStringList, statuses);

    TempTree tree;
    const QStringList files{
        tree.file(QStringLiteral("in/x.txt"), "x"),
        tree.file(QStringLiteral("in/y.txt"), "y"),
        tree.file(QStringLiteral("in/A/c.txt"), "first c"),
        tree.file(QStringLiteral("in/B/c.doc"), "last c"),
    };
    // Sources older than any archive, whatever the file system's clock granularity.
    for (const QString &file : files)
        QVERIFY(setModificationTime(file, 1577880000));
    const QString out = tree.folder(QStringLiteral("out"));
    const QStringList arguments = QStringList{"-o", out} + files;
    const Run first = runBatch(QStringList{"-q"} + arguments);
    QVERIFY2(first.exitCode == 0, qPrintable(describe(first)));
    // The archives' times in milliseconds, so an up-to-date archive can be shown untouched.
    QHash<QString, qint64> before;
    for (const QString &name : folderEntries(out))
        before.insert(name, QFileInfo(out + u'/' + name).lastModified().toMSecsSinceEpoch());
    const Run changed = runScript(tree.path(), change);
    QVERIFY2(changed.exitCode == 0, qPrintable(describe(changed)));

    QStringList foretold;
    // The dry run with --update must foretell each row's status, marking unchanged rows "[up to
    // date]".
    const Run dry = runBatch(QStringList{"-n", "--update"} + arguments);
    for (const QString &line : dryRunLines(dry))
        foretold.append(line.contains(QLatin1String("[up to date]")) ? QStringLiteral("up-to-date")
                        : line.contains(QLatin1String("[replaced"))  ? QStringLiteral("replaced")
                                                                     : QStringLiteral("written"));
    const Run run = runBatch(QStringList{"--update", "--report", "-"} + arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    const QJsonArray rows = reportRows(run.out);
    QCOMPARE(column(rows, QStringLiteral("status")), statuses);
    QCOMPARE(foretold, statuses);
    // The totals and the summary both count the up-to-date rows.
    QCOMPARE(reportTotals(run.out).value(QStringLiteral("upToDate")).toInt(),
             int(statuses.count(QStringLiteral("up-to-date"))));
    QVERIFY2(run.err.contains(QStringLiteral(", 0 failed, 0 skipped, %1 up to date")
                                  .arg(statuses.count(QStringLiteral("up-to-date")))
                                  .toUtf8()),
             qPrintable(describe(run)));
    // Up to date is left alone; everything holds what a plain run would give.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString archive = rows[i].toObject().value(QStringLiteral("archive")).toString();
        if (statuses[i] == u"up-to-date")
            QCOMPARE(QFileInfo(archive).lastModified().toMSecsSinceEpoch(),
                     before.value(QFileInfo(archive).fileName()));
    }
    // Whatever was rebuilt, each archive holds the file a plain run would give it, c.ZIP holding
    // the last row, B/c.doc.
    QCOMPARE(entryOf(out + QStringLiteral("/x.ZIP")), files[0].mid(1));
    QCOMPARE(entryOf(out + QStringLiteral("/y.ZIP")), files[1].mid(1));
    QCOMPARE(entryOf(out + QStringLiteral("/c.ZIP")), files[3].mid(1));
}

void TestBatch::keepTreeMirrorsFolders_data()
{
    // A fresh tree of in/top.txt, in/a/deep/r.doc, in/b/r.doc and an empty out/ for each script.
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("outputHas");
    QTest::addColumn<QStringList>("holds"); // archive=source, and nothing else in out/

    // Both r.doc files keep their folders, so the equal names go to different archives.
    const QStringList all{"out/top.ZIP=in/top.txt", "out/a/deep/r.ZIP=in/a/deep/r.doc",
                          "out/b/r.ZIP=in/b/r.doc"};
    // With out unwritable by the user, neither folder a nor b can be made, and top.ZIP cannot be
    // written either: three failed rows.
    QTest::newRow("unwritable output, unprivileged")
        << "chmod 755 . in in/a in/a/deep in/b && chmod 555 out && "
           "N='setpriv --reuid=65534 --regid=65534 --clear-groups --'; "
           "if $N test -w out; then echo not denied >&2; exit 99; fi; "
           "$N $B --keep-tree -o out in"
        << 1
        << QStringList{"cannot create the folder {root}/out/a: Permission denied",
                       "cannot create the folder {root}/out/b: Permission denied",
                       "0 archives written, 3 failed"}
        << QStringList{};
    // A file named a blocks out/a, so only a/deep/r.doc fails. That file is kept as it was, and
    // the empty source after "=" means only its presence is checked.
    QTest::newRow("a file where a folder goes")
        << "printf x > out/a; $B --keep-tree -o out in" << 1
        << QStringList{"cannot create the folder {root}/out/a: a file of that name is in the way",
                       "2 archives written, 1 failed"}
        << QStringList{"out/a=", "out/top.ZIP=in/top.txt", "out/b/r.ZIP=in/b/r.doc"};
    QTest::newRow("equal names in different folders")
        << "$B --keep-tree -o out in" << 0
        << QStringList{"3 archives written, 0 failed, 0 skipped."} << all;
    // A file listed again by a folder argument is one row: the first, flat.
    QTest::newRow("file arguments stay flat")
        << "$B -q --keep-tree -o out in/a/deep/r.doc in" << 0 << QStringList{}
        << QStringList{"out/r.ZIP=in/a/deep/r.doc", "out/top.ZIP=in/top.txt",
                       "out/b/r.ZIP=in/b/r.doc"};
    // in and in2 both have b/r.doc, which map to out/b/r.ZIP. The later argument's file wins, and
    // the summary counts one replaced row.
    QTest::newRow("two folder arguments share a relative path")
        << "mkdir -p in2/b && printf z > in2/b/r.doc; $B --keep-tree -o out in in2" << 0
        << QStringList{"(1 replaced by a later row's archive of the same name)"}
        << QStringList{"out/top.ZIP=in/top.txt", "out/a/deep/r.ZIP=in/a/deep/r.doc",
                       "out/b/r.ZIP=in2/b/r.doc"};
    // A folder read from standard input is listed like a folder argument, so --ext doc keeps both
    // r.doc files and drops top.txt.
    QTest::newRow("--ext, several workers, standard input")
        << "echo in | $B -q --keep-tree --ext doc -j3 -o out -" << 0 << QStringList{}
        << QStringList{"out/a/deep/r.ZIP=in/a/deep/r.doc", "out/b/r.ZIP=in/b/r.doc"};
    // The dry run counts the folders it would make, out/a, out/a/deep and out/b, three in all, and
    // makes none.
    QTest::newRow("dry run shows the paths and creates nothing")
        << "$B -n --keep-tree -o out in" << 0
        << QStringList{"in/a/deep/r.doc -> {root}/out/a/deep/r.ZIP", "3 folders to create"}
        << QStringList{};
    // The first run builds every archive. After b/r.doc changes, two --update shards together
    // report it written and the other two up to date. Python prints the sorted statuses from both
    // reports.
    QTest::newRow("--update by shards after one source changed")
        << "touch -d 2020-01-01 in/top.txt in/a/deep/r.doc && $B -q --keep-tree -o out in && "
           "printf new > in/b/r.doc && "
           "for k in 1 2; do $B -q --update --keep-tree --shard $k/2 -o out --report r$k.json in "
           "|| exit; done; python3 -c 'import json, sys; print(sorted(r[\"status\"] for f in "
           "sys.argv[1:] for r in json.load(open(f))[\"rows\"]))' r1.json r2.json"
        << 0 << QStringList{"['up-to-date', 'up-to-date', 'written']"}
        << QStringList{"out/top.ZIP=in/top.txt", "out/a/deep/r.ZIP=in/a/deep/r.doc",
                       "out/b/r.ZIP=in/b/r.doc"};
    // A file at out/a makes one row fail. Once it is removed, the retry puts that archive in its
    // folder, as --keep-tree did.
    QTest::newRow("retry puts archives in their folders")
        << "printf x > out/a; $B -q --keep-tree -o out --report r.json in; rm out/a; "
           "$B -q --retry r.json"
        << 0 << QStringList{} << all;
}

void TestBatch::keepTreeMirrorsFolders()
{
    QFETCH(QString, script);
    QFETCH(int, exitCode);
    QFETCH(QStringList, outputHas);
    QFETCH(QStringList, holds);

    TempTree tree;
    tree.file(QStringLiteral("in/top.txt"), "top");
    tree.file(QStringLiteral("in/a/deep/r.doc"), "deep r");
    tree.file(QStringLiteral("in/b/r.doc"), "b's r");
    tree.folder(QStringLiteral("out"));
    const Run run = runScript(tree.path(), script);
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    for (QString expected : outputHas) {
        expected.replace(QLatin1String("{root}"), tree.path());
        QVERIFY2(run.out.contains(expected.toUtf8()) || run.err.contains(expected.toUtf8()),
                 qPrintable(expected + u'\n' + describe(run)));
    }
    QStringList expected;
    for (const QString &pair : holds) {
        // Strips "out/" to get the path relative to out. An entry with an empty source is expected
        // as a file, but its contents are not checked.
        expected.append(pair.section(u'=', 0, 0).mid(4));
        if (pair.section(u'=', 1).isEmpty())
            continue;
        const QString archive = tree.path(pair.section(u'=', 0, 0));
        QCOMPARE(entryOf(archive), tree.path(pair.section(u'=', 1)).mid(1));
        QCOMPARE(unzipTest(archive), 0);
    }
    QStringList found;
    // Every file below out, hidden ones included. The list must be exactly the expected archives,
    // with no leftovers or temporary files.
    QDirIterator files(tree.path(QStringLiteral("out")), QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
        found.append(files.next().mid(tree.path(QStringLiteral("out")).size() + 1));
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);
    QCOMPARE(runProgram(QStringLiteral("chmod"), {"-R", "u+rwx", tree.path()}), 0);
}

// Under a limit on address space a worker thread finds no room for its stack, or a build no
// memory for its buffers: the run goes on with the workers it has, such a row fails saying so,
// and the program never aborts. Before, the first thread that could not start ended the program
// (std::system_error, SIGABRT) at this very limit.
void TestBatch::shortOfMemoryRowsFailAndTheRunGoesOn()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer needs more address space than the limit leaves");
#endif
    TempTree tree;
    const QString out = tree.folder(QStringLiteral("out"));
    QStringList sources;
    // Forty sources of about 8 KB each: "row " repeated 2000 times, then the row's number.
    for (int i = 0; i < 40; ++i) {
        sources.append(tree.file(QStringLiteral("in/f%1.txt").arg(i),
                                 QByteArray("row ").repeated(2000) + QByteArray::number(i)));
    }
    const QString report = tree.path(QStringLiteral("run.json"));
    QProcess process;
    // The shell sets the limit on address space and then replaces itself with the program. $0 is
    // the program and the rest are its arguments, so the limit applies to the program alone. 64
    // jobs ask for far more threads than the limit leaves room for.
    process.start(QStringLiteral("/bin/sh"),
                  {"-c", "ulimit -v 120000 && exec \"$0\" \"$@\"", batchProgram(), "-q", "-j", "64",
                   "--report", report, "-o", out, tree.path(QStringLiteral("in"))});
    QVERIFY(process.waitForFinished(120000));
    const QByteArray err = process.readAllStandardError();
    // The run must end normally with 0 or 1. An abort or crash would show as another status.
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() <= 1,
             qPrintable(QStringLiteral("exit %1: %2").arg(process.exitCode()).arg(err)));

    const QJsonArray rows = reportRows(readFile(report));
    QCOMPARE(rows.size(), sources.size());
    int failed = 0;
    // Every row ends either written with a sound archive, or failed with the out-of-memory message
    // and no archive. A failed row's source is also named on standard error.
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        const QString archive = row.value(QStringLiteral("archive")).toString();
        if (row.value(QStringLiteral("status")).toString() == QStringLiteral("written")) {
            QCOMPARE(unzipTest(archive), 0);
            continue;
        }
        ++failed;
        QCOMPARE(row.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
        const QString source = row.value(QStringLiteral("source")).toString();
        QVERIFY2(row.value(QStringLiteral("message"))
                     .toString()
                     .startsWith(QStringLiteral("zip error: not enough memory to zip ") + source),
                 qPrintable(row.value(QStringLiteral("message")).toString()));
        QVERIFY(!QFile::exists(archive));
        QVERIFY(err.contains(QFile::encodeName(source)));
    }
    // The exit code and the number of archives both agree with the number of failed rows.
    QCOMPARE(process.exitCode(), failed > 0 ? 1 : 0);
    QCOMPARE(folderEntries(out).size(), sources.size() - failed);

    // With memory again, the report finishes the job.
    const Run retry = runBatch({"-q", "--retry", report});
    QVERIFY2(retry.exitCode == 0, qPrintable(describe(retry)));
    QCOMPARE(folderEntries(out).size(), sources.size());
}

// No thread at all can be started (a user at the limit on processes): the program's own thread
// builds every archive.
void TestBatch::withoutThreadsTheRunBuildsOnItsOwn()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the leak checker needs a thread of its own as the program ends");
#endif
    // Switching to another user needs root. The process limit then counts that user's processes.
    if (::geteuid() != 0)
        QSKIP("the limit on processes binds only a user it can switch to, which needs root");
    TempTree tree;
    // Lets others read and enter the tree, so the unprivileged user can reach in.
    QVERIFY(QFile::setPermissions(tree.path(), QFile::permissions(tree.path()) |
                                                   QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QString out = tree.folder(QStringLiteral("out"));
    QVERIFY(QFile::setPermissions(out, QFileDevice::Permissions(0x7777)));
    for (int i = 0; i < 6; ++i)
        tree.file(QStringLiteral("in/f%1.txt").arg(i), "row " + QByteArray::number(i));
    QProcess process;
    // prlimit sets a limit of one process, and setpriv then becomes the unprivileged user. That
    // user's count is already at the limit, so no thread can start, yet -j 4 asks for four.
    process.start(QStringLiteral("prlimit"),
                  {"--nproc=1", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                   batchProgram(), "-j", "4", "-o", out, tree.path(QStringLiteral("in"))});
    QVERIFY(process.waitForFinished(60000));
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             qPrintable(QStringLiteral("exit %1: %2").arg(process.exitCode()).arg(err)));
    // All six archives are written on the program's own thread, and the run ends with 0.
    QVERIFY2(err.contains("6 archives written, 0 failed, 0 skipped."), err.constData());
    QCOMPARE(folderEntries(out).size(), 6);
}

// The promise of --move, as a property: whatever runs, reruns, retries and kills, every file that
// existed before exists after, as itself or as an entry of an archive that stands. Each script
// runs in a fresh tree (spool/ with files sharing an archive name, one over 4 MiB, A.txt beside
// a.txt, a subfolder; ext/ outside it; an empty out/), calls snap once its own setup is done,
// and may check what the property cannot see (which file went) with "must"; exit 77 skips.
// "rewrite FILE..." is another program overwriting files in place: what it wrote is what must
// survive of them.
void TestBatch::everyByteSurvives_data()
{
    QTest::addColumn<QString>("script");

    // Opens the whole tree to everyone, so the unprivileged user $N can read and write it.
    const QString nobody =
        QStringLiteral("chmod -R a+rwX . && N='setpriv --reuid=65534 --regid=65534 "
                       "--clear-groups --'; ");
    // Rows sharing archives, and enough of them for a kill to land in the middle.
    const QString pairs = QStringLiteral(
        "for i in $(seq 40); do head -c 30000 /dev/urandom | base64 > spool/p$i.txt; "
        "head -c 30000 /dev/urandom | base64 > spool/p$i.doc; done; ");
    // x.txt cannot be read at first, so its row fails. The retry after the chmod rebuilds it, and
    // x.doc's later row still owns x.ZIP, so x.txt must stay.
    QTest::newRow("retry after a failed row, unprivileged")
        << nobody + "chmod 000 spool/x.txt; if $N test -r spool/x.txt; then exit 99; fi; snap; "
                    "$N $B -q --move --report rep.json -o out spool/x.txt spool/x.doc; "
                    "chmod 644 spool/x.txt; $N $B -q --retry rep.json --report rep.json; "
                    "must test -e spool/x.txt";
    // If the dry run of the retry names x.doc, already removed, as a row it would build, that
    // counts as a failure.
    QTest::newRow("dry run of that retry")
        << nobody + "chmod 000 spool/x.txt; snap; "
                    "$N $B -q --move --report rep.json -o out spool/x.txt spool/x.doc; "
                    "chmod 644 spool/x.txt; $N $B -n --retry rep.json | grep -q 'x.doc.*removed' "
                    "&& fail the dry run rebuilds a removed row; $N $B -q --retry rep.json";
    // The same --move command three times. The later runs find archives already standing and
    // sources already gone.
    QTest::newRow("the same spool command twice")
        << "snap; $B -q --move -o out spool; $B -q --move -o out spool; "
           "$B -q --move -o out spool";
    QTest::newRow("rerun with --update")
        << "snap; $B -q --move -o out spool; $B -q --move --update -o out spool";
    QTest::newRow("retry, then the command again")
        << "snap; $B -q --move --report r.json -o out spool/x.txt; $B -q --move --report r.json "
           "-o out spool/x.doc spool/x.txt; $B -q --retry r.json --report r.json";
    // The user's own x.ZIP is listed, and x.txt's archive would take its place. x.txt must stay,
    // since its bytes stand in no archive.
    QTest::newRow("a listed zip of the user's where an archive goes")
        << "printf 'the user zip' > spool/x.ZIP; snap; $B -q -o spool spool/x.txt spool/x.ZIP; "
           "$B -q --move -o spool spool/x.txt spool/x.ZIP; must test -e spool/x.txt";
    // An archive of some other file already stands at out/x.ZIP. x.txt must survive whatever the
    // run does about it.
    QTest::newRow("an archive of another file in the way, --move")
        << "printf 'other' > out/x.ZIP; snap; $B -q --move -o out spool/x.txt; "
           "must test -e spool/x.txt";
    // out/sub is a link to out itself, so out/x.ZIP and out/sub/x.ZIP are the same file. The two
    // sources cannot both own it.
    QTest::newRow("a linked output folder makes two archive paths one")
        << "mkdir -p src/sub && printf one > src/x.txt && printf two > src/sub/x.doc && "
           "ln -s . out/sub; snap; $B -q --keep-tree --move -o out src";
    // L leads to Project X/sub, so L/../a.txt is Project X/a.txt, as the kernel resolves it. That
    // file is moved, and a.txt beside the script stays.
    QTest::newRow("'..' after a link")
        << "mkdir -p 'Project X/sub' && printf 'in the project' > 'Project X/a.txt' && "
           "printf 'beside' > a.txt && ln -s 'Project X/sub' L; snap; "
           "$B -q --move -o out L/../a.txt; must test -e a.txt; must test ! -e 'Project X/a.txt'";
    // A link in the spool leading outside it. The file outside, ext/inner/e.txt, must still exist
    // afterwards.
    QTest::newRow("a link to a folder outside the tree")
        << "ln -s ../ext spool/linked; snap; $B -q --move -o out spool; "
           "must test -e ext/inner/e.txt";
    // The FIFO keeps the first run waiting for its list, while descriptor 3 holds it open. Once
    // /proc/locks shows the journal's lock, a second run on the same report must exit 75, naming
    // the process that holds it. Then the first run gets its list and finishes.
    QTest::newRow("two runs on one report")
        << "mkfifo list; exec 3<>list; snap; "
           "$B -q --move --report rep.json -o out - < list 3>&- & first=$!; "
           // Seen in /proc/locks: a probe that took the lock itself could be what the run meets.
           "until [ -e rep.json.journal ] && "
           "grep -q \":$(stat -c %i rep.json.journal) \" /proc/locks; do sleep 0.01; done; "
           "$B -q --move --report rep.json -o out spool/x.txt 2> second.err; "
           "must test $? = 75; must grep -q 'in use by process' second.err; "
           "printf 'spool/x.doc\\n' >&3; exec 3>&-; wait $first; must test -e spool/x.txt";
    // A journal line naming a source the report never listed makes the retry refuse with exit 2.
    // x.txt must stay.
    QTest::newRow("a journal line naming a file the report never listed")
        << "snap; cp -p spool/y.txt keep.txt; "
           "$B -q --move --report rep.json -o out spool/y.txt; cp -p keep.txt spool/y.txt; "
           "printf '{\"row\":1,\"source\":\"%s/spool/x.txt\",\"archive\":\"%s/out/x.ZIP\","
           "\"status\":\"failed\"}\\n' \"$PWD\" \"$PWD\" > rep.json.journal; "
           "$B -q --retry rep.json --report rep.json; must test $? = 2; "
           "must test -e spool/x.txt";
    // A journal line claiming a row was skipped is refused with exit 2. The journal stays, so a
    // second retry still complains about it.
    QTest::newRow("a journal line that marks a row skipped")
        << "snap; mkdir out/y.ZIP; $B -q --move --report rep.json -o out spool/y.txt; "
           "rmdir out/y.ZIP; printf '{\"row\":1,\"source\":\"%s/spool/y.txt\",\"archive\":"
           "\"%s/out/y.ZIP\",\"status\":\"skipped\"}\\n' \"$PWD\" \"$PWD\" > rep.json.journal; "
           "$B -q --retry rep.json --report rep.json; must test $? = 2; "
           "$B -q --retry rep.json --report rep.json 2>&1 | grep -q 'no record of a row' || "
           "fail the journal was taken";
    // The tmpfs gets room for a report of this size, rounded down to 4096-byte pages plus two: a
    // 10000-byte report gives (2 + 2) × 4096 = 16384 bytes. The move's larger journal fills it,
    // and the run stops removing sources. When no tmpfs can be mounted, the script exits 77 and
    // the row is skipped.
    QTest::newRow("the journal cannot be written")
        << "mkdir many r && for i in $(seq 60); do printf \"file $i\" > many/f$i.txt; done; "
           "$B -q --report sized.json -o r many && "
           "size=$(( ($(stat -c %s sized.json) / 4096 + 2) * 4096 )) && rm -r r/* sized.json && "
           "mount -t tmpfs -o size=$size tmpfs r || exit 77; snap; "
           "$B -q --move --report r/rep.json -o out many 2> run.err; status=$?; umount r; "
           "must test $status = 1; must grep -q 'no more sources are removed' run.err; "
           "must test -n \"$(ls many)\"";
    // spool and spool/sub both list the sub files. Across the two shards' dry runs no source may
    // appear twice. Afterwards z.ZIP must exist exactly once in out.
    QTest::newRow("overlapping arguments over two shards")
        << "for i in $(seq 6); do printf s$i > spool/sub/s$i.txt; done; snap; "
           "twice=$(for k in 1 2; do $B -n --keep-tree --move --shard $k/2 -o out spool "
           "spool/sub; done | sed 's/ -> .*//' | sort | uniq -d); "
           "must test -z \"$twice\"; "
           "for k in 1 2; do $B -q --keep-tree --move --shard $k/2 -o out spool spool/sub "
           "|| fail shard $k; done; must test \"$(find out -name z.ZIP | wc -l)\" = 1";
    // A.txt and a.txt have different archives, A.ZIP and a.ZIP, so both are moved. Neither row may
    // be told that another writes its archive.
    QTest::newRow("A.txt beside a.txt")
        << "snap; $B --move -o out spool/A.txt spool/a.txt 2> run.err; "
           "must test ! -e spool/A.txt; must test ! -e spool/a.txt; "
           "must test -e out/A.ZIP; ! grep -q 'writes the same archive' run.err || fail "
           "a false reason";
    // Names that are not UTF-8 (and one that is, with a control character): the report, the
    // journal and --retry must lead to these very files, never to a look-alike.
    const QString oddNames = QStringLiteral(
        "names=($'caf\\351' $'a\\200b' $'ov\\300\\257' $'c\\001t\\303\\251'); "
        "for n in \"${names[@]}\"; do head -c 20000 /dev/urandom | base64 > spool/\"$n.txt\"; "
        "l=$(printf '%s' \"$n\" | iconv -f latin1 -t utf-8); "
        "printf 'look-alike of %s' \"$n\" > spool/\"$l.txt\"; done; ");
    // Killed once a random number of archives stand, wherever the run is then, and retried
    // (or run again, when it died before its report) until it ends well.
    const QString killedThenRetried =
        QStringLiteral("snap; k=$((RANDOM % 80 + 1)); "
                       "$B -q --move --report rep.json -o out spool & p=$!; shopt -s nullglob; "
                       "while kill -0 $p 2>/dev/null; do set -- out/*.ZIP; [ $# -ge $k ] && "
                       "break; done; kill -9 $p 2>/dev/null; wait $p; "
                       "for i in 1 2 3; do if [ -e rep.json ]; then $B -q --retry rep.json "
                       "--report rep.json && break; else $B -q --move --report rep.json -o out "
                       "spool && break; fi; done; ");
    QTest::newRow("names that are not UTF-8, moved, then the command again with --update")
        << oddNames + "snap; $B -q --move --report rep.json -o out spool; "
                      "for n in \"${names[@]}\"; do must test -e out/\"$n.ZIP\"; "
                      "must test ! -e spool/\"$n.txt\"; done; "
                      "$B -q --move --update -o out spool; $B -q --move --update -o out spool";
    QTest::newRow("names that are not UTF-8, killed at a random moment, then retried")
        << pairs + oddNames + killedThenRetried +
               "for n in \"${names[@]}\"; do must test ! -e spool/\"$n.txt\"; done";
    // Each limit lets a different allocation fail: before, during and after a build.
    for (const char *options : {"--move", "--move --update", "--move --verify --keep-tree"}) {
        QTest::addRow("short of memory, %s", options)
            << pairs + QStringLiteral(
                           "cp -r spool pristine; snap; for v in 90000 100000 120000; do "
                           "rm -rf s; cp -r pristine s; mkdir out/$v; "
                           "(ulimit -v $v; exec $B -q -j 8 %1 --report rep$v.json -o out/$v s) "
                           "2>/dev/null; status=$?; must test $status -le 1; "
                           "$B -q --retry rep$v.json --report rep$v.json || fail retry at $v; done")
                           .arg(QLatin1String(options));
    }
    for (int round = 1; round <= 3; ++round) {
        QTest::addRow("killed at a random moment, then retried, round %d", round)
            << pairs + killedThenRetried;
    }

    // Runs side by side on one output folder. Each of them may keep rows another run got to
    // first (exit 1, or 75 for a source another run is zipping), but none may crash. The same
    // command twice at once:
    for (int round = 1; round <= 2; ++round) {
        QTest::addRow("the same spool command started twice at once, round %d", round)
            << pairs + "snap; $B -q --move -o out spool 2> one.err & one=$!; "
                       "$B -q --move -o out spool 2> two.err & two=$!; "
                       "wait $one; s=$?; [ $s -le 1 ] || [ $s = 75 ] || fail the first run ended "
                       "with $s; "
                       "wait $two; s=$?; [ $s -le 1 ] || [ $s = 75 ] || fail the second run ended "
                       "with $s";
    }
    // Two to four runs over overlapping lists (the spool, its subfolder, its documents listed
    // on stdin, the subfolder and the spool at one job), started together; one of them is
    // killed once a random number of archives stand, then retried (or run again when it died
    // before its report). A third name shared by the subfolder's files makes rows of different
    // runs share archives too.
    const QString overlapping = QStringLiteral(
        "for i in $(seq 12); do head -c 20000 /dev/urandom | base64 > spool/sub/p$i.log; done; "
        "snap; find spool -name '*.doc' > docs.list; ");
    // Between two and four of the runs start together, and one of them, v, is killed once k
    // archives stand. Its 137 (128 + 9, from SIGKILL) is accepted, while every other run must end
    // with 0, 1 or 75. Run v is then retried from its report, or run again if it had none.
    const QString sideBySideOneKilled = QStringLiteral(
        "go() { case $1 in 1) exec $B -q --move --report r1.json -o out spool ;; "
        "2) exec $B -q --move --report r2.json -o out spool/sub ;; "
        "3) exec $B -q --move --report r3.json -o out - < docs.list ;; "
        "4) exec $B -q -j 1 --move --report r4.json -o out spool/sub spool ;; esac; }; "
        "m=$((RANDOM % 3 + 2)); v=$((RANDOM % m + 1)); k=$((RANDOM % 40 + 1)); "
        "echo \"$m runs, run $v killed once $k archives stand\"; "
        "for r in $(seq $m); do go $r 2>> runs.err & pid[$r]=$!; done; shopt -s nullglob; "
        "while kill -0 ${pid[$v]} 2>/dev/null; do set -- out/*.ZIP; [ $# -ge $k ] && break; "
        "done; kill -9 ${pid[$v]} 2>/dev/null; "
        "for r in $(seq $m); do wait ${pid[$r]}; s=$?; [ $r = $v ] && [ $s = 137 ] && continue; "
        "[ $s -le 1 ] || [ $s = 75 ] || fail run $r ended with $s; done; "
        "if [ -e r$v.json ]; then $B -q --retry r$v.json --report r$v.json; else (go $v); fi "
        "2>> retry.err; s=$?; [ $s -le 1 ] || [ $s = 75 ] || fail the retry ended with $s; ");
    // Meanwhile another program rewrites sources still there in place, its times put back.
    const QString writer = QStringLiteral(
        "(while [ ! -e writer.stop ]; do files=($(find spool -type f)); n=${#files[@]}; "
        "[ $n -gt 0 ] || break; rewrite ${files[RANDOM % n]} ${files[RANDOM % n]} "
        "${files[RANDOM % n]} ${files[RANDOM % n]} || exit; done) & w=$!; ");
    for (int round = 1; round <= 2; ++round) {
        QTest::addRow("runs side by side, one killed and retried, round %d", round)
            << pairs + overlapping + sideBySideOneKilled;
        QTest::addRow("runs side by side, one killed and retried, a writer meanwhile, round %d",
                      round)
            << pairs + overlapping + writer + sideBySideOneKilled +
                   "touch writer.stop; wait $w || fail the writer failed";
    }

    // Two hosts sharing a folder: each runs in a mount namespace of its own, where an sshfs
    // mount of share/ is at host/, the same path on both. Their locks and leases do not reach
    // each other, and each sees the other's changes late. "on N COMMAND..." runs on host N, the
    // program's process number in pidN.
    const QString twoHosts = QStringLiteral(
        "command -v sshfs > /dev/null && [ -x /usr/lib/openssh/sftp-server ] || exit 77; "
        "mkdir -p share/spool share/out host; "
        "printf '#!/bin/sh\\nexec /usr/lib/openssh/sftp-server\\n' > sftp; chmod +x sftp; "
        "unshare -m --propagation private true || exit 77; "
        "for i in $(seq 40); do head -c 20000 /dev/urandom | base64 > share/spool/p$i.txt; "
        "head -c 20000 /dev/urandom | base64 > share/spool/p$i.doc; done; snap; "
        "on() { unshare -m --propagation private bash -c 'r=$1; n=$2; shift 2; "
        "sshfs -o ssh_command=\"$r/sftp\" x:\"$r/share\" \"$r/host\" || exit 77; cd \"$r/host\"; "
        "\"$@\" & echo $! > \"$r/pid$n\"; wait $!; s=$?; cd /; umount \"$r/host\"; exit $s' "
        "on \"$PWD\" \"$@\"; }; ");
    // The same spool command on both hosts at once. Each run may end with up to 2, or with 75.
    QTest::newRow("two hosts, the same spool command at once")
        << twoHosts + "on 1 $B -q --move -o out spool 2> a.err & a=$!; "
                      "on 2 $B -q --move -o out spool 2> b.err & b=$!; wait $a; sa=$?; "
                      "wait $b; sb=$?; [ $sa -le 2 -o $sa = 75 ] && [ $sb -le 2 -o $sb = 75 ] || "
                      "fail the runs ended with $sa $sb";
    // One shard per host, and both must succeed. Each pair's later .doc owns its archive, so the
    // 40 .txt files are what remain in the spool.
    QTest::newRow("two hosts, one part each")
        << twoHosts + "on 1 $B -q --move --shard 1/2 -o out spool 2> a.err & a=$!; "
                      "on 2 $B -q --move --shard 2/2 -o out spool 2> b.err & b=$!; "
                      "wait $a || fail part 1; wait $b || fail part 2; "
                      "[ $(ls share/spool | wc -l) = 40 ] || fail a part was not moved";
    // A run holds the shared folder: the other host is turned away while it runs; once that run
    // is killed, a run on its host takes the claim over, and the killed run's retry ends the job.
    QTest::newRow("two hosts, one killed while the other waits its turn")
        << twoHosts +
               "on 1 $B -q --move --report ../ra.json -o out spool & a=$!; "
               "until [ -e share/out/.parcelwright-move.claim ] || ! kill -0 $a 2> /dev/null; "
               "do :; done; p=$(cat pid1); kill -STOP $p; "
               "on 2 $B -q --move -o out spool 2> b.err; s=$?; "
               "must test $s = 2; must grep -q 'take turns' b.err; "
               "kill -9 $p; kill -CONT $p; wait $a; "
               "on 1 $B -q --move -o out spool/p1.txt || [ $? = 1 ] || fail the takeover; "
               "if [ -e ra.json ]; then on 1 $B -q --retry ../ra.json --report ../ra.json || "
               "[ $? = 1 ] || fail the retry; fi; "
               "must test ! -e share/out/.parcelwright-move.claim";

    // The moments at which a run lost a file another process wrote, held still with SIGSTOP:
    // stop_when PID TEST... stops PID once TEST holds and still holds with PID stopped; it fails
    // when PID ends first (the moment passed unseen: the row sets up again and tries again).
    const QString stopWhen = QStringLiteral(
        "stop_when() { local p=$1; shift; while kill -0 $p 2>/dev/null; do if \"$@\"; then "
        "kill -STOP $p; \"$@\" && return 0; kill -CONT $p; fi; done; return 1; }; "
        "has_open() { readlink /proc/$1/fd/* 2>/dev/null | grep -qxF \"$(realpath \"$2\")\"; }; "
        // Large enough to take a while to zip, and the same again when a moment passed unseen.
        "seeded() { python3 -c 'import base64, random, sys; sys.stdout.write(base64.b64encode("
        "random.Random(7).randbytes(int(sys.argv[1]))).decode())' $1; }; ");
    // Another run's archive lands between this run's decision to replace x.ZIP and its rename:
    // the run leaves it, and says so (a line of its own, not the later row's that finds a/x.txt
    // gone).
    QTest::newRow("another run's archive lands while this run builds the same one")
        << stopWhen + "mkdir a b; setup() { printf 'the only copy' > a/x.txt; seeded 30000000 > "
                      "b/x.txt; }; setup; snap; "
                      "until $B -q --move -o out b/x.txt a/x.txt 2> first.err & p=$!; "
                      "stop_when $p has_open $p b/x.txt; do wait $p; rm -f out/x.ZIP; setup; done; "
                      "$B -q --move -o out a/x.txt || fail the second run; kill -CONT $p; wait $p; "
                      "must test $? = 1; grep -F out/x.ZIP first.err | grep -qvF a/x.txt || "
                      "fail no word of the archive in the way";
    // A file rewritten in place while --move zips it, the write falling within one tick of the
    // clock: the writer's open waits while the run holds the file (its lease breaking, seen in
    // /proc/locks) or goes through at once; either way its new bytes must survive. Once the
    // archive stands the run has read all it reads: it must keep the file, and say so.
    // A run that may not lease the file (another owner's, the run unprivileged) reads it again
    // and compares it with its archive instead.
    const char *const standing = "[ -e out/big.ZIP ] && [ -e spool/big.txt ]";
    const char *const keptAndSaid =
        "[ $s = 1 ] || fail the run ended with $s; must grep -qF spool/big.txt run.err; ";
    // Each moment gives a name, the test that marks it, the checks that follow, and a prefix that
    // runs the program as another user. An empty prefix runs it as the test's own user.
    const struct
    {
        const char *name;
        const char *moment;
        const char *kept;
        const char *as;
    } moments[] = {{"while the run reads it", "has_open $p spool/big.txt", "", ""},
                   {"once its archive stands", standing, keptAndSaid, ""},
                   {"once its archive stands, by a run that may not lease it", standing,
                    "[ $s = 1 ] || fail the run ended with $s; "
                    "must grep -qF 'spool/big.txt: source kept: its content changed' run.err; ",
                    "setpriv --reuid=65534 --regid=65534 --clear-groups --"}};
    // Once the run is stopped at the moment, the file is rewritten in place. The script waits
    // until /proc/locks shows the lease on that inode breaking, or until the writer ends, and only
    // then lets the run continue.
    for (const auto &moment : moments) {
        QTest::addRow("a file rewritten in place %s", moment.name)
            << stopWhen + QStringLiteral(
                              "chmod -R a+rwX .; moment() { %1; }; seeded 3000000 > spool/big.txt; "
                              "snap; until %3 $B -q --move -o out spool/big.txt 2> run.err & p=$!; "
                              "stop_when $p moment; do wait $p; rm -f out/big.ZIP; "
                              "seeded 3000000 > spool/big.txt; done; "
                              "ino=$(stat -c %i spool/big.txt); rewrite spool/big.txt & w=$!; "
                              "while kill -0 $w 2>/dev/null && "
                              "! grep -q \"BREAKING.*:$ino \" /proc/locks; do :; done; "
                              "kill -CONT $p; wait $p; s=$?; wait $w || fail the writer failed; "
                              "[ $s -le 1 ] || [ $s = 75 ] || fail the run ended with $s; %2")
                              .arg(QLatin1String(moment.moment), QLatin1String(moment.kept),
                                   QLatin1String(moment.as));
    }
}

void TestBatch::everyByteSurvives()
{
    QFETCH(QString, script);
    // With PW_SURVIVAL_APART set, these rows run in a separate test binary instead of here.
    if (qEnvironmentVariableIsSet("PW_SURVIVAL_APART"))
        QSKIP("run on its own as tst_batch_survival");
#if defined(__SANITIZE_ADDRESS__)
    if (script.contains(QLatin1String("ulimit -v")))
        QSKIP("the address sanitizer needs more address space than the limit leaves");
#endif
    // The base tree every script starts from: names shared between .txt and .doc, a file over 4
    // MiB, A.txt beside a.txt, a subfolder, and ext/ outside the spool.
    TempTree tree;
    tree.file(QStringLiteral("spool/x.txt"), "x as text");
    tree.file(QStringLiteral("spool/x.doc"), "x as a document");
    tree.file(QStringLiteral("spool/y.txt"), "y");
    tree.file(QStringLiteral("spool/A.txt"), "upper case");
    tree.file(QStringLiteral("spool/a.txt"), "lower case");
    tree.file(QStringLiteral("spool/big.bin"), mixedContent(5 << 20, 7));
    tree.file(QStringLiteral("spool/sub/z.txt"), "z");
    tree.file(QStringLiteral("ext/inner/e.txt"), "outside the spool");
    tree.folder(QStringLiteral("out"));
    // The snapshot is kept beside the tree, not inside the folder the script snapshots and runs
    // in.
    const QString state = tree.path() + QStringLiteral(".state");
    const QString survive = qEnvironmentVariable("PW_TEST_SOURCE_DIR") +
                            QStringLiteral("/tests/batch/bytes_survive.py");
    // snap records the tree, exiting 98 if it cannot. rewrite calls the interpreter directly to
    // overwrite files. fail exits 97 with a message, and must runs a check and fails with its
    // command line.
    const QString prelude =
        QStringLiteral("snap() { python3 '%1' snapshot . '%2' || exit 98; }; "
                       // Straight to the interpreter: a launcher in front of python3 can
                       // take longer than the rewrite itself.
                       "rewrite() { : \"${py:=$(python3 -c 'import sys; "
                       "print(sys.executable)')}\"; \"$py\" '%1' rewrite . '%2' \"$@\"; }; "
                       "fail() { echo \"FAILED: $*\" >&2; exit 97; }; "
                       "must() { \"$@\" || fail \"$*\"; }; ")
            .arg(survive, state);
    const Run run = runScript(tree.path(), prelude + script);
    // Removes the out/sub link a script may leave, a link back to out itself, before the tree is
    // examined.
    QFile::remove(tree.path(QStringLiteral("out/sub")));
    if (run.exitCode == 77)
        QSKIP("no tmpfs can be mounted here");
    // 97 is a failed check, 98 a failed snapshot and 99 a setup that was not denied. A negative
    // code is a timeout or crash reported by finishedRun. Any other exit is left to the survival
    // check.
    QVERIFY2(run.exitCode != 97 && run.exitCode != 98 && run.exitCode != 99 && run.exitCode >= 0,
             qPrintable(describe(run)));
    QVERIFY2(QFile::exists(state), "the script never took its snapshot");
    QString lost;
    // The checker compares the tree with the snapshot and explains every file it finds lost.
    const int checked = runProgram(QStringLiteral("python3"),
                                   {survive, QStringLiteral("check"), tree.path(), state}, &lost);
    QFile::remove(state);
    QVERIFY2(checked == 0, qPrintable(lost + u'\n' + describe(run)));
    // Restores the owner's rights, so TempTree can remove what scripts locked.
    QCOMPARE(runProgram(QStringLiteral("chmod"), {"-R", "u+rwx", tree.path()}), 0);
}

void TestBatch::noClobberReplacesNothing_data()
{
    // Files as "path=content", folders as "path/", links as "path->target"; the action's
    // arguments: the tree, as a file manager's folder selection gives it, or named files.
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("named"); // empty: the whole tree with --keep-tree
    QTest::addColumn<QString>("firstCount");
    QTest::addColumn<QString>("secondCount");
    QTest::addColumn<int>("firstExit");
    QTest::addColumn<QStringList>("archives"); // archive=entry it must hold after both runs

    // Pass 1 writes three archives beside their files. Pass 2 finds all three already there and
    // leaves those new .ZIP files alone, since the folder walk lists them.
    QTest::newRow("a fresh folder")
        << QStringList{"a.txt=a", "sub/b.doc=b", "sub/deeper/c=c"} << QStringList{}
        << "3 archives written, 0 failed, 0 skipped, 0 already there."
        << "0 archives written, 0 failed, 0 skipped, 3 already there, 3 .ZIP files left alone." << 0
        << QStringList{"a.ZIP=a.txt", "sub/b.ZIP=b.doc", "sub/deeper/c.ZIP=c"};
    // important.ZIP blocks important.txt's archive and is itself left alone. Pass 2 adds x.ZIP to
    // both counts.
    QTest::newRow("the user's own .ZIP beside a file")
        << QStringList{"important.txt=mine", "important.ZIP=other data", "x.doc=x"} << QStringList{}
        << "1 archive written, 0 failed, 0 skipped, 1 already there, 1 .ZIP file left alone."
        << "0 archives written, 0 failed, 0 skipped, 2 already there, 2 .ZIP files left alone." << 0
        << QStringList{"x.ZIP=x.doc"};
    QTest::newRow("the user's .ZIP beside a named file")
        << QStringList{"report 2024.doc=mine", "report 2024.ZIP=other data"}
        << QStringList{"report 2024.doc"}
        << "0 archives written, 0 failed, 0 skipped, 1 already there."
        << "0 archives written, 0 failed, 0 skipped, 1 already there." << 0 << QStringList{};
    // With --no-clobber the first row's archive stands and x.doc finds it already there, unlike a
    // normal run, where the later row wins.
    QTest::newRow("two files, one archive: the first stands")
        << QStringList{"x.txt=first", "x.doc=second"} << QStringList{"x.txt", "x.doc"}
        << "1 archive written, 0 failed, 0 skipped, 1 already there."
        << "0 archives written, 0 failed, 0 skipped, 2 already there." << 0
        << QStringList{"x.ZIP=x.txt"};
    QTest::newRow("a read-only .ZIP")
        << QStringList{"r.txt=r", "r.ZIP=read-only data"} << QStringList{}
        << "0 archives written, 0 failed, 0 skipped, 1 already there, 1 .ZIP file left alone."
        << "0 archives written, 0 failed, 0 skipped, 1 already there, 1 .ZIP file left alone." << 0
        << QStringList{};
    // A dangling link at the archive's path counts as already there, and the link is left
    // untouched.
    QTest::newRow("a link that leads nowhere at the archive's path")
        << QStringList{"n.txt=n", "n.ZIP->nowhere"} << QStringList{"n.txt"}
        << "0 archives written, 0 failed, 0 skipped, 1 already there."
        << "0 archives written, 0 failed, 0 skipped, 1 already there." << 0 << QStringList{};
    // A folder named d.ZIP blocks d.txt's archive. The file inside it gets its own archive,
    // d.ZIP/inner.ZIP.
    QTest::newRow("a folder at the archive's path")
        << QStringList{"d.txt=d", "d.ZIP/inner.txt=inner"} << QStringList{}
        << "1 archive written, 0 failed, 0 skipped, 1 already there."
        << "0 archives written, 0 failed, 0 skipped, 2 already there, 1 .ZIP file left alone." << 0
        << QStringList{"d.ZIP/inner.ZIP=inner.txt"};
    // Only the upper-case .ZIP extension marks an archive. y.zip is zipped like any other file.
    QTest::newRow("a lower-case .zip is a file to zip")
        << QStringList{"y.zip=someone's zip"} << QStringList{}
        << "1 archive written, 0 failed, 0 skipped, 0 already there."
        << "0 archives written, 0 failed, 0 skipped, 1 already there, 1 .ZIP file left alone." << 0
        << QStringList{"y.ZIP=y.zip"};
    // A .ZIP named on the command line is not zipped and is counted as left alone.
    QTest::newRow("a lone .ZIP is left alone")
        << QStringList{"only.ZIP=an archive"} << QStringList{"only.ZIP"}
        << "0 archives written, 0 failed, 0 skipped, 0 already there, 1 .ZIP file left alone."
        << "0 archives written, 0 failed, 0 skipped, 0 already there, 1 .ZIP file left alone." << 0
        << QStringList{};
}

// What the file managers' action runs, twice: no file that stood before a run is replaced,
// changed or removed by it, the second run writes nothing, and the count says exactly that.
void TestBatch::noClobberReplacesNothing()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, named);
    QFETCH(QString, firstCount);
    QFETCH(QString, secondCount);
    QFETCH(int, firstExit);
    QFETCH(QStringList, archives);

    TempTree temp;
    const QString root = temp.folder(QStringLiteral("docs"));
    // Each item is a folder if it ends in "/", a link if it holds "->", and otherwise a file split
    // at its first "=".
    for (const QString &item : std::as_const(tree)) {
        if (item.endsWith(u'/')) {
            temp.folder(QStringLiteral("docs/") + item);
        } else if (item.contains(QLatin1String("->"))) {
            const QStringList parts = item.split(QStringLiteral("->"));
            // QFile::link takes the target first, then the link's path.
            QVERIFY(QFile::link(parts[1], root + u'/' + parts[0]));
        } else {
            const qsizetype equals = item.indexOf(u'=');
            temp.file(QStringLiteral("docs/") + item.left(equals), item.mid(equals + 1).toUtf8());
        }
    }
    // The read-only row's r.ZIP is made readable by its owner only.
    if (QFile::exists(root + QStringLiteral("/r.ZIP")))
        QVERIFY(QFile::setPermissions(root + QStringLiteral("/r.ZIP"), QFile::ReadOwner));
    // --junk-paths with -o root puts each archive beside its source. "--" ends the options, so no
    // path can be taken for one.
    QStringList arguments{"--junk-paths", "--no-clobber", "-o", root};
    if (named.isEmpty()) {
        arguments << "--keep-tree"
                  << "--" << root;
    } else {
        arguments << "--";
        for (const QString &name : std::as_const(named))
            arguments << root + u'/' + name;
    }

    // Each pass snapshots the tree before and after. Every path that stood before must be
    // unchanged after. Pass 1 may add archives, and pass 2 may add nothing.
    for (int pass = 1; pass <= 2; ++pass) {
        const QMap<QString, QString> before = treeState(root);
        const Run run = runBatch(arguments);
        QVERIFY2(run.exitCode == (pass == 1 ? firstExit : 0), qPrintable(describe(run)));
        QVERIFY2(run.err.contains((pass == 1 ? firstCount : secondCount).toUtf8()),
                 qPrintable(describe(run)));
        const QMap<QString, QString> after = treeState(root);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(),
                     qPrintable(QStringLiteral("pass %1 changed %2: %3 -> %4")
                                    .arg(pass)
                                    .arg(it.key(), it.value(), after.value(it.key()))));
        if (pass == 2)
            QCOMPARE(after.keys(), before.keys());
    }
    // Each archive holds only the source's own name, as --junk-paths stores it.
    for (const QString &archive : std::as_const(archives)) {
        const QStringList parts = archive.split(u'=');
        QCOMPARE(entryOf(root + u'/' + parts[0]), parts[1]);
        QCOMPARE(unzipTest(root + u'/' + parts[0]), 0);
    }
}

void TestBatch::junkPathsStoresTheOwnName_data()
{
    QTest::addColumn<bool>("junkPaths");
    QTest::newRow("by default, the folder path from the root") << false;
    QTest::newRow("--junk-paths, the file's own name") << true;
}

void TestBatch::namesKeepTheirBytes_data()
{
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("latin-1") << QByteArray("caf\xe9.txt");
    QTest::newRow("a lone continuation byte") << QByteArray("lone\x80.txt");
    QTest::newRow("an overlong slash") << QByteArray("ov\xc0\xaf.txt");
    QTest::newRow("UTF-8 with a control character") << QByteArray("c\x01t\xc3\xa9.txt");
    QTest::newRow("UTF-8") << QByteArray("r\xc3\xa9sum\xc3\xa9.txt");
}

// Bytes reach the program in lists on standard input: QProcess hands arguments over as UTF-8.
void TestBatch::namesKeepTheirBytes()
{
    QFETCH(QByteArray, name);
    TempTree tree;
    const QByteArray content = "the content of " + name;
    // The test creates the file through the decoded name. EncodePath gives back the exact bytes
    // used for system calls.
    const QString source = tree.file(QStringLiteral("src/") + DecodePath(name), content);
    const QByteArray sourceBytes = EncodePath(source);
    const QString out = tree.folder(QStringLiteral("out"));
    const QString report = tree.path(QStringLiteral("rep.json"));
    // The archive path in bytes: the output folder, then the name up to its last dot, then ".ZIP".
    const QByteArray archive = EncodePath(out) + '/' + name.left(name.lastIndexOf('.')) + ".ZIP";
    // Both checks use stat on the raw bytes, because QFile might not find a name that is not
    // UTF-8.
    const auto archiveStands = [&] {
        struct stat status;
        return ::stat(archive.constData(), &status) == 0 && S_ISREG(status.st_mode);
    };
    const auto sourceStands = [&] {
        struct stat status;
        return ::stat(sourceBytes.constData(), &status) == 0;
    };

    // The folder walk lists it; the archive holds its very name.
    Run run = runBatch({"-q", "--report", report, "-o", out, tree.path(QStringLiteral("src"))});
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QVERIFY(archiveStands());
    const QString checked = CheckEntryName(archive, sourceBytes.mid(1), content);
    QVERIFY2(checked.isEmpty(), qPrintable(checked));
    const QJsonObject row = reportRows(readFile(report)).at(0).toObject();
    QCOMPARE(row.value(QStringLiteral("source")).toString(), ReadablePath(source));
    // A readable source field carries escaped bytes only for names that are not UTF-8. Exactly
    // then the report also stores the raw source and archive bytes in base64, so a retry finds the
    // very file.
    const bool escaped = HoldsEscapedBytes(source);
    QCOMPARE(row.contains(QStringLiteral("sourceBytes")), escaped);
    if (escaped) {
        QCOMPARE(
            QByteArray::fromBase64(row.value(QStringLiteral("sourceBytes")).toString().toLatin1()),
            sourceBytes);
        QCOMPARE(
            QByteArray::fromBase64(row.value(QStringLiteral("archiveBytes")).toString().toLatin1()),
            archive);
    }

    // Shown quoted as ls quotes it, each byte that is not UTF-8 as \ooo.
    run = runBatch({"-n", "-0", "-o", out, "-"}, sourceBytes + '\0');
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    const QString shown = QString::fromUtf8(run.out);
    // $'...' quoting appears when the name holds bytes that are not UTF-8, or a control character.
    QVERIFY2(shown.contains(QStringLiteral("$'")) == (escaped || name.contains('\x01')),
             qPrintable(shown));
    if (name.startsWith("caf"))
        QVERIFY2(shown.contains(QStringLiteral("caf\\351.txt'")), qPrintable(shown));

    // With the archive standing, --update finds the row up to date.
    run = runBatch({"-q", "--update", "--report", report, "-o", out, "-0", "-"}, sourceBytes);
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QCOMPARE(
        reportRows(readFile(report)).at(0).toObject().value(QStringLiteral("status")).toString(),
        QStringLiteral("up-to-date"));

    // A row that failed: --retry finds the very file again through the report, and --move
    // removes that file once its archive stands.
    QVERIFY(::unlink(archive.constData()) == 0 && ::mkdir(archive.constData(), 0755) == 0);
    run = runBatch({"-q", "--move", "--report", report, "-o", out, "-0", "-"}, sourceBytes);
    QVERIFY2(run.exitCode == 1, qPrintable(describe(run)));
    QVERIFY(sourceStands());
    QVERIFY(::rmdir(archive.constData()) == 0);
    // With the folder gone, the retry finds the very file through the report, writes its archive
    // and removes the source.
    run = runBatch({"-q", "--retry", report, "--report", report});
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QVERIFY(archiveStands());
    QVERIFY(!sourceStands());
    const QString rechecked = CheckEntryName(archive, sourceBytes.mid(1), content);
    QVERIFY2(rechecked.isEmpty(), qPrintable(rechecked));
}

void TestBatch::junkPathsStoresTheOwnName()
{
    QFETCH(bool, junkPaths);
    TempTree temp;
    const QString source = temp.file(QStringLiteral("home/Documents/report 2024.doc"), "report");
    const QString out = temp.folder(QStringLiteral("out"));
    // --junk-paths goes in front of the other options on the command line.
    QStringList arguments{"-q", "-o", out, "--report", "-", source};
    if (junkPaths)
        arguments.prepend(QStringLiteral("--junk-paths"));
    const Run run = runBatch(arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    // By default the entry is the source's absolute path without its leading slash. With
    // --junk-paths it is the file's own name.
    QCOMPARE(entryOf(out + QStringLiteral("/report 2024.ZIP")),
             junkPaths ? QStringLiteral("report 2024.doc") : source.mid(1));
    // A retry of the report builds its rows as the run did.
    QCOMPARE(QJsonDocument::fromJson(run.out).object().value("junkPaths").toBool(), junkPaths);
}

void TestBatch::standardStreamsThatFailAreNamed_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stderrHas");

    // Standard input redirected from a folder cannot be read. The message names the error, and the
    // run exits 2.
    QTest::newRow("a folder on standard input")
        << "$B -o out - < in" << 2 << "cannot read the paths on standard input: Is a directory";
    // /dev/full fails every write. A program whose output cannot be written must say so and exit
    // 1.
    QTest::newRow("the version into a full disk")
        << "$B -V > /dev/full" << 1 << "write error on standard output";
    QTest::newRow("the help into a full disk")
        << "$B --help > /dev/full" << 1 << "write error on standard output";
    QTest::newRow("a dry run into a full disk")
        << "$B -n -o out in > /dev/full" << 1 << "write error on standard output";
    QTest::newRow("a report into a full disk")
        << "$B -q --report - -o out in > /dev/full" << 1 << "write error on standard output";
    // A run that writes nothing to standard output is not affected by /dev/full and exits 0.
    QTest::newRow("a run that writes nothing to standard output")
        << "$B -q -o out in > /dev/full" << 0 << "";
}

void TestBatch::standardStreamsThatFailAreNamed()
{
    QFETCH(QString, script);
    QFETCH(int, exitCode);
    QFETCH(QString, stderrHas);
    TempTree temp;
    temp.file(QStringLiteral("in/a.txt"), "a");
    temp.folder(QStringLiteral("out"));
    const Run run = runScript(temp.path(), script);
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(stderrHas.toUtf8()), qPrintable(describe(run)));
}

// QTEST_MAIN provides main, which runs every private slot above in declaration order.
QTEST_MAIN(TestBatch)
#include "tst_batch.moc"
