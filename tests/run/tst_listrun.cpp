// SPDX-License-Identifier: MIT
#include "commandharness.h"
#include "common/archivenames.h"
#include "common/globals.h"
#include "filelist/filelistmodel.h"
#include "platform/pathbytes.h"
#include "run/listrun.h"
#include "zip32testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

// Keeps every bar value and caption in the order the run sets them. onCaption lets a test act
// synchronously at the moment a given caption is set.
struct RecordingProgress : RunProgress
{
    void setProgressValue(int percent) override { values.append(percent); }
    void setProgressCaption(const QString &caption) override
    {
        captions.append(caption);
        if (onCaption)
            onCaption(caption);
    }
    QList<int> values;
    QStringList captions;
    std::function<void(const QString &)> onCaption;
};

// A run through the commands alone, with the window's parts recorded.
struct Run
{
    // The window reads output through a lambda each time it asks, so a test can change the field
    // while a run is going on. window is declared after progress and output, so both exist when it
    // is built.
    Run() : window{progress, [this] { return output; }, [] { return false; }} {}
    CommandHarness harness;
    FileListModel list;
    RecordingProgress progress;
    QString output;
    RunWindow window;
    // Runs the whole command synchronously, and every dialog goes to the harness's scripted
    // dialogs.
    void start() { ZipListedFiles(harness.context, list, window); }
    QStringList boxes() const { return harness.dialogs.messageTexts(); }
};

// Gives the entry names of an archive in the order readWithZipfile lists them.
QStringList entryNames(const QString &archive)
{
    const Checked checked = readWithZipfile(archive);
    QStringList names;
    for (const auto &entry : checked.entries)
        names.append(entry.toObject().value(QStringLiteral("name")).toString());
    return names;
}

} // namespace

class TestListRun : public QObject
{
    Q_OBJECT

private slots:
    void refusalsComeInTheirOrder();
    void everyRowGetsItsArchiveWhileTheBarCounts();
    void failedRowIsReportedAndTheRunGoesOn();
    void listedArchiveIsNeverItsOwnTarget();
    void listedFileIsNeverAnotherRowsArchive_data();
    void listedFileIsNeverAnotherRowsArchive();
    void noListedFileLosesAByteWhateverTheList();
    void laterRowReplacesAnEarlierArchiveOfTheSameName();
    void namesWithoutExtensionGetAnArchiveEach();
    void namesKeepTheirBytes();
    void theRunWritesWhereTheFieldSaidAtItsStart();
    void folderThatTakesNoMoreStopsTheRunWithOneBox_data();
    void folderThatTakesNoMoreStopsTheRunWithOneBox();
};

// The table shows which refusal wins. An empty list is refused before the output folder is looked
// at, and a bad folder before SOURCE_DATE_EPOCH. For example, a listed file, a missing folder and
// epoch "soon" give only the folder box.
void TestListRun::refusalsComeInTheirOrder()
{
    TempTree tree;
    const QString file = tree.file(QStringLiteral("a.txt"), "a");
    const QString out = tree.folder(QStringLiteral("out"));
    const char *const noEpoch = nullptr;
    const struct
    {
        bool listed;
        QString output;
        const char *epoch; // SOURCE_DATE_EPOCH; null: unset
        const char *box;
    } cases[] = {
        {false, tree.path(QStringLiteral("missing")), noEpoch, "No files added."},
        {false, tree.path(), noEpoch, "No files added."},
        {true, tree.path(QStringLiteral("missing")), noEpoch,
         "Folder does not exist. Please select another folder."},
        {true, file, noEpoch, "Folder does not exist. Please select another folder."},
        {true, QString(), noEpoch, "Folder does not exist. Please select another folder."},
        {false, out, "soon", "No files added."},
        {true, tree.path(QStringLiteral("missing")), "soon",
         "Folder does not exist. Please select another folder."},
        {true, out, "soon",
         "SOURCE_DATE_EPOCH is set to \"soon\", which is not a number of seconds since 1970 "
         "(digits 0-9 only)"},
        {true, out, "",
         "SOURCE_DATE_EPOCH is set to \"\", which is not a number of seconds since 1970 "
         "(digits 0-9 only)"},
    };
    // Each row gets a fresh Run, so no box, pointer value or bar value carries over between rows.
    for (const auto &row : cases) {
        Run run;
        if (row.listed)
            run.list.add(file);
        run.output = row.output;
        // A null epoch leaves the variable unset, while "" sets it to an empty value, which is
        // refused like "soon".
        if (row.epoch)
            qputenv("SOURCE_DATE_EPOCH", row.epoch);
        run.start();
        // Unset right after the run so later rows and tests start without it.
        qunsetenv("SOURCE_DATE_EPOCH");
        QCOMPARE(run.boxes(), QStringList{QLatin1String(row.box)});
        QCOMPARE(run.harness.dialogs.shown().first().caption, QStringLiteral("Parcelwright"));
        // A refusal comes before any work: the pointer is never set, the bar never moves and
        // nothing is written.
        QVERIFY(run.harness.pointer.history.isEmpty());
        QVERIFY(run.progress.values.isEmpty());
        QVERIFY(QDir(out).isEmpty());
    }
}

// Four rows move the bar to 100 * k / 4 after each row, then reset it to 0 with the caption
// "Progress Bar".
void TestListRun::everyRowGetsItsArchiveWhileTheBarCounts()
{
    TempTree tree;
    Run run;
    run.output = tree.folder(QStringLiteral("out"));
    const QStringList names = {QStringLiteral("report.doc"), QStringLiteral("data.v2.csv"),
                               QStringLiteral("résumé ☂.txt"), QStringLiteral("50% off.txt")};
    for (const QString &name : names)
        run.list.add(tree.file(QStringLiteral("in/") + name, name.toUtf8().repeated(100)));
    run.start();

    QCOMPARE(run.progress.values, QList<int>({25, 50, 75, 100, 0}));
    QCOMPARE(run.progress.captions,
             QStringList({"Processing: report.doc", "Processing: data.v2.csv",
                          "Processing: résumé ☂.txt", "Processing: 50% off.txt", "Progress Bar"}));
    QCOMPARE(run.boxes(), QStringList{QStringLiteral("Done.")});
    QCOMPARE(run.harness.pointer.history.first(), int(HourglassPointer));
    QCOMPARE(run.harness.pointer.mousePointer(), int(DefaultPointer));
    // An archive is named by the part before the last dot, so "data.v2.csv" becomes "data.v2.ZIP".
    QCOMPARE(QDir(run.output).entryList(QDir::Files),
             QStringList({"50% off.ZIP", "data.v2.ZIP", "report.ZIP", "résumé ☂.ZIP"}));
    // Entry names hold the source path without its leading "/".
    const QString inFolder = tree.path(QStringLiteral("in")).mid(1);
    for (const QString &name : names) {
        const QString archive = run.output + u'/' + ArchiveNamePart(name);
        QCOMPARE(unzipTest(archive), 0);
        const Checked checked = readWithZipfile(archive);
        QVERIFY2(checked.ok, qPrintable(checked.error));
        QCOMPARE(checked.entries.size(), 1);
        const QJsonObject entry = checked.entries.first().toObject();
        QCOMPARE(entry.value(QStringLiteral("name")).toString(), inFolder + u'/' + name);
        QCOMPARE(entry.value(QStringLiteral("size")).toInteger(), name.toUtf8().size() * 100);
    }
}

// A missing file and a named pipe each fail on their own box, and the run goes on to zip ok.txt.
void TestListRun::failedRowIsReportedAndTheRunGoesOn()
{
    TempTree tree;
    Run run;
    run.output = tree.folder(QStringLiteral("out"));
    const QString gone = tree.path(QStringLiteral("in/gone.txt"));
    // An archive already named after the missing row must survive that row's failure unchanged.
    writeFile(run.output + QStringLiteral("/gone.ZIP"), "the only archive left of it");
    const QByteArray before = readFile(run.output + QStringLiteral("/gone.ZIP"));
    ::mkfifo(QFile::encodeName(tree.path(QStringLiteral("in/pipe.txt"))).constData(), 0600);
    run.list.add(gone);
    run.list.add(tree.path(QStringLiteral("in/pipe.txt")));
    run.list.add(tree.file(QStringLiteral("in/ok.txt"), "fine"));
    run.start();

    const QStringList boxes = run.boxes();
    QCOMPARE(boxes.size(), 3);
    QVERIFY2(boxes[0].contains(gone), qPrintable(boxes[0]));
    QVERIFY2(boxes[1].contains(tree.path(QStringLiteral("in/pipe.txt"))), qPrintable(boxes[1]));
    QCOMPARE(boxes[2], QStringLiteral("Done."));
    // A failed row gives an ordinary message, never an "Application Error" report.
    QVERIFY(run.harness.errorReports().isEmpty());
    QCOMPARE(readFile(run.output + QStringLiteral("/gone.ZIP")), before);
    // QDir::Hidden makes sure the failed rows leave no hidden files behind.
    QCOMPARE(QDir(run.output).entryList(QDir::Files | QDir::Hidden),
             QStringList({"gone.ZIP", "ok.ZIP"}));
    QCOMPARE(unzipTest(run.output + QStringLiteral("/ok.ZIP")), 0);
}

// With the output folder being x.ZIP's own folder, its archive would be x.ZIP itself. The row is
// refused with a box naming it, and the file keeps its bytes.
void TestListRun::listedArchiveIsNeverItsOwnTarget()
{
    TempTree tree;
    Run run;
    run.output = tree.path();
    const QString listed = tree.file(QStringLiteral("x.ZIP"), "an archive the user wants zipped");
    run.list.add(listed);
    run.start();
    QCOMPARE(readFile(listed), QByteArray("an archive the user wants zipped"));
    QCOMPARE(run.boxes().size(), 2);
    QVERIFY2(run.boxes().first().contains(listed), qPrintable(run.boxes().first()));
    QCOMPARE(run.boxes().last(), QStringLiteral("Done."));
}

// Whatever name leads to it, a listed file is never replaced by another row's archive: such rows
// are named in one box before anything is written, and every other row is zipped.
void TestListRun::listedFileIsNeverAnotherRowsArchive_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("the user's x.ZIP beside x.txt") << "same folder";
    QTest::newRow("output folder named through a link") << "link";
    QTest::newRow("a hard link of a listed file") << "hard link";
    QTest::newRow("a folder's notes zipped into it a second time") << "second time";
}

// Every layout lists files whose archive would overwrite a listed file and checks that none of
// them is written.
void TestListRun::listedFileIsNeverAnotherRowsArchive()
{
    QFETCH(QString, layout);
    TempTree tree;
    Run run;
    QStringList refused;
    QStringList zipped;
    // The first run leaves n0..n29.ZIP beside n0..n29.txt. Listing all 60 plus new.txt gives 61
    // rows: each .txt would overwrite a listed .ZIP, and each .ZIP is its own target. The box
    // should say "60 of 61".
    if (layout == QLatin1String("second time")) {
        Run first;
        // A trailing "/" lets paths be built as output + name.
        first.output = tree.folder(QStringLiteral("notes")) + u'/';
        for (int i = 0; i < 30; ++i)
            first.list.add(tree.file(QStringLiteral("notes/n%1.txt").arg(i), "note"));
        first.start();
        QCOMPARE(first.boxes(), QStringList{QStringLiteral("Done.")});
        run.output = tree.path(QStringLiteral("notes/"));
        for (const QString &name : QDir(run.output).entryList(QDir::Files, QDir::Name)) {
            run.list.add(run.output + name);
            refused.append(run.output + name);
        }
        run.list.add(tree.file(QStringLiteral("notes/new.txt"), "a new note"));
        zipped.append(run.output + QStringLiteral("new.ZIP"));
    } else {
        // x.txt's archive, x.ZIP, is the listed zip and is also its own target. Only y.txt is
        // zipped, so the box reads "2 of 3".
        const QString text = tree.file(QStringLiteral("docs/x.txt"), "text");
        const QString zip = tree.file(QStringLiteral("docs/x.ZIP"), "the user's own zip");
        run.list.add(zip);
        run.list.add(text);
        run.list.add(tree.file(QStringLiteral("docs/y.txt"), "another"));
        refused = QStringList{zip, text};
        zipped.append(QStringLiteral("y.ZIP"));
        if (layout == QLatin1String("same folder")) {
            run.output = tree.path(QStringLiteral("docs/"));
        } else if (layout == QLatin1String("link")) {
            QVERIFY(QFile::link(tree.path(QStringLiteral("docs")), tree.path("linkdocs")));
            run.output = tree.path(QStringLiteral("linkdocs/"));
        } else {
            run.output = tree.folder(QStringLiteral("out")) + u'/';
            // out/x.ZIP becomes the same file as docs/x.ZIP, so writing it would change a listed
            // file under another name.
            QCOMPARE(::link(QFile::encodeName(zip).constData(),
                            QFile::encodeName(run.output + QStringLiteral("x.ZIP")).constData()),
                     0);
        }
        // Only now is the output folder known, so y.ZIP's full path is made here.
        zipped.last() = run.output + zipped.last();
    }
    // Contents are recorded before the run so any byte it changes shows up as a mismatch.
    QMap<QString, QByteArray> before;
    for (const QString &file : run.list.entries())
        before.insert(file, readFile(file));
    run.start();

    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(readFile(it.key()) == it.value(), qPrintable(it.key()));
    const QStringList boxes = run.boxes();
    QCOMPARE(boxes.size(), 2);
    QVERIFY2(boxes.first().startsWith(QStringLiteral("%1 of %2 files are not zipped")
                                          .arg(refused.size())
                                          .arg(run.list.count())),
             qPrintable(boxes.first()));
    // Each refused row is named, as far as the box has lines for.
    for (const QString &file : refused.mid(0, 15))
        QVERIFY2(boxes.first().contains(file + u':'), qPrintable(file + u'\n' + boxes.first()));
    QCOMPARE(boxes.last(), QStringLiteral("Done."));
    for (const QString &archive : zipped)
        QCOMPARE(unzipTest(archive), 0);
    QVERIFY(run.harness.errorReports().isEmpty());
}

// Whatever the list and however the output folder is named, no listed file loses a byte: over
// many lists drawn at random from names that share archive names, user's zips in the output
// folder, hard links and an output folder reached through a link, every listed file reads as
// before, and every archive the run leaves is whole.
void TestListRun::noListedFileLosesAByteWhateverTheList()
{
    // Several names share an archive name: "a.txt" and "a.ZIP" both lead to "a.ZIP", and "c" and
    // "c.ZIP" to "c.ZIP".
    const QStringList names = {"a.txt", "a.ZIP", "b.doc", "b.ZIP", "c", "c.ZIP", "d.x.ZIP", "d.x"};
    // Fixed seeds make each list reproducible, and the failure text names the seed.
    for (quint32 seed = 1; seed <= 30; ++seed) {
        QRandomGenerator draw(seed);
        TempTree tree;
        Run run;
        tree.folder(QStringLiteral("out"));
        // The link can be made before docs exists; it resolves once the first file is written
        // there.
        QVERIFY(QFile::link(tree.path(QStringLiteral("docs")), tree.path(QStringLiteral("link"))));
        QStringList files;
        for (const QString &folder : {QStringLiteral("docs/"), QStringLiteral("out/")}) {
            for (const QString &name : names) {
                // Each of the 16 folder and name pairs is present with a chance of one half.
                if (draw.bounded(2) == 0)
                    files.append(
                        tree.file(folder + name, (folder + name + u' ').toUtf8().repeated(7)));
            }
        }
        // A hard link of a file of docs standing in out, under an archive's name.
        const QString linked =
            tree.path(QStringLiteral("out/") + names.at(draw.bounded(names.size())));
        // The link is made only when some file exists and the drawn name is free. It can then
        // share a file with a listed row under an archive's name.
        if (!files.isEmpty() && !QFile::exists(linked))
            QCOMPARE(::link(QFile::encodeName(files.first()).constData(),
                            QFile::encodeName(linked).constData()),
                     0);
        const QStringList outputs = {QStringLiteral("docs/"), QStringLiteral("out/"),
                                     QStringLiteral("link/")};
        run.output = tree.path(outputs.at(draw.bounded(outputs.size())));
        // From one to eight rows, drawn with repeats, so a file can be listed twice.
        const int rows = 1 + int(draw.bounded(8));
        for (int i = 0; i < rows && !files.isEmpty(); ++i) {
            // Listed by the folder's name or through the link, as a user might drop them.
            QString file = files.at(draw.bounded(files.size()));
            // One pick in three names the file through the link. For files in out/ the replacement
            // changes nothing.
            if (draw.bounded(3) == 0)
                file.replace(QStringLiteral("/docs/"), QStringLiteral("/link/"));
            run.list.add(file);
        }
        QMap<QString, QByteArray> before;
        for (const QString &file : run.list.entries())
            before.insert(file, readFile(file));
        run.start();

        const QString scenario = QStringLiteral("seed %1, into %2, rows %3")
                                     .arg(seed)
                                     .arg(run.output, run.list.entries().join(u' '));
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(readFile(it.key()) == it.value(), qPrintable(it.key() + u'\n' + scenario));
        QVERIFY2(run.boxes().isEmpty() || run.boxes().last() == QStringLiteral("Done."),
                 qPrintable(scenario));
        // Archives that are not listed files and begin with "PK" must pass unzip's test. Drawn
        // user files of other content are skipped.
        for (const QString &archive : QDir(run.output).entryList({"*.ZIP"}, QDir::Files)) {
            const QString path = run.output + archive;
            if (!before.contains(path) && readFile(path).startsWith("PK"))
                QVERIFY2(unzipTest(path) == 0, qPrintable(path + u'\n' + scenario));
        }
    }
}

// A.txt and B.doc both lead to x.ZIP, and B.doc is listed last (twice), so its entry is the one
// left.
void TestListRun::laterRowReplacesAnEarlierArchiveOfTheSameName()
{
    TempTree tree;
    Run run;
    run.output = tree.folder(QStringLiteral("out"));
    // A read-only archive from an earlier run is replaced too.
    writeFile(run.output + QStringLiteral("/x.ZIP"), "old");
    // Mode 0444 makes the old archive read-only, yet the run still replaces it.
    tree.setMode(QStringLiteral("out/x.ZIP"), 0444);
    run.list.add(tree.file(QStringLiteral("A/x.txt"), "first"));
    run.list.add(tree.file(QStringLiteral("B/x.doc"), "second"));
    run.list.add(tree.path(QStringLiteral("B/x.doc")));
    run.start();
    QCOMPARE(run.boxes(), QStringList{QStringLiteral("Done.")});
    QCOMPARE(entryNames(run.output + QStringLiteral("/x.ZIP")),
             QStringList{tree.path(QStringLiteral("B/x.doc")).mid(1)});
    // Only x.ZIP remains, with no hidden leftovers from the three writes.
    QCOMPARE(QDir(run.output).entryList(QDir::Files | QDir::Hidden), QStringList{"x.ZIP"});
}

void TestListRun::namesWithoutExtensionGetAnArchiveEach()
{
    TempTree tree;
    Run run;
    run.output = tree.folder(QStringLiteral("out"));
    // A name with no dot, or only a leading one like ".bashrc", gets ".ZIP" added whole. The dot
    // in "rel.2" is in a folder and does not count.
    const QStringList listed = {"README", "LICENSE", "Makefile", "rel.2/NOTES", ".bashrc"};
    for (const QString &name : listed)
        run.list.add(tree.file(QStringLiteral("in/") + name, name.toUtf8()));
    run.start();
    QCOMPARE(run.boxes(), QStringList{QStringLiteral("Done.")});
    QCOMPARE(
        QDir(run.output).entryList(QDir::Files | QDir::Hidden),
        QStringList({".bashrc.ZIP", "LICENSE.ZIP", "Makefile.ZIP", "NOTES.ZIP", "README.ZIP"}));
    for (const QString &name : listed) {
        const QString archive = run.output + u'/' + GetFileName(name) + QStringLiteral(".ZIP");
        QCOMPARE(unzipTest(archive), 0);
        QCOMPARE(entryNames(archive), QStringList{tree.path(QStringLiteral("in/") + name).mid(1)});
    }
}

// Any name Linux allows: each archive takes the rule's name from the bytes, its entry the very
// bytes of the path, and unzip gives back that file.
void TestListRun::namesKeepTheirBytes()
{
    TempTree tree;
    Run run;
    run.output = tree.folder(QStringLiteral("out"));
    // These names are not all valid UTF-8, so DecodePath escapes their odd bytes into the QString
    // used to create and list each file.
    const QList<QByteArray> names = {"caf\xe9.txt", "lone\x80.txt", "ov\xc0\xaf.txt",
                                     "c\x01t\xc3\xa9.txt", "r\xc3\xa9sum\xc3\xa9.txt"};
    QList<QByteArray> sources;
    for (const QByteArray &name : names) {
        const QString path = tree.file(QStringLiteral("in/") + DecodePath(name), "of " + name);
        sources.append(EncodePath(path));
        run.list.add(path);
    }
    run.start();
    QCOMPARE(run.boxes(), QStringList{QStringLiteral("Done.")});
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray &name = names[i];
        // The archive name is built from the raw bytes: everything before the last dot, then
        // ".ZIP".
        const QByteArray archive =
            EncodePath(run.output) + '/' + name.left(name.lastIndexOf('.')) + ".ZIP";
        // CheckEntryName returns an empty string when the entry holds exactly these path bytes
        // (without the leading "/") and this content.
        const QString checked = CheckEntryName(archive, sources[i].mid(1), "of " + name);
        QVERIFY2(checked.isEmpty(), qPrintable(QString::fromLatin1(name.toHex()) + u' ' + checked));
    }
}

// The output folder is taken when the run starts: a field changed meanwhile sends nothing
// elsewhere.
void TestListRun::theRunWritesWhereTheFieldSaidAtItsStart()
{
    TempTree tree;
    Run run;
    const QString first = tree.folder(QStringLiteral("out1"));
    const QString second = tree.folder(QStringLiteral("out2"));
    run.output = first;
    // The field is cleared when b's caption is set and pointed at out2 when c's caption is set.
    // All three archives still land in out1.
    run.progress.onCaption = [&](const QString &caption) {
        if (caption == QStringLiteral("Processing: b.txt"))
            run.output.clear();
        else if (caption == QStringLiteral("Processing: c.txt"))
            run.output = second;
    };
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        run.list.add(tree.file(QStringLiteral("in/") + QLatin1String(name), name));
    run.start();
    QCOMPARE(run.boxes(), QStringList{QStringLiteral("Done.")});
    QCOMPARE(QDir(first).entryList(QDir::Files), QStringList({"a.ZIP", "b.ZIP", "c.ZIP"}));
    QVERIFY(QDir(second).isEmpty());
}

namespace {

// A folder of its own file system, in a mount namespace of this test's process, so that it can
// be made read-only or full; nothing when the process may not mount (not root).
bool mountSmallFolder(const QString &folder, const char *options)
{
    // Being static, the namespace is made once per process and later calls reuse it. Marking "/"
    // recursively private keeps the tmpfs mounts from reaching outside it. Without root, every
    // call gives false.
    static const bool own = ::unshare(CLONE_NEWNS) == 0 &&
                            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    // The tmpfs lies over the folder, and options such as "size=256k" cap what it holds.
    return own && ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options) == 0;
}

} // namespace

// When every file left would fail for the same reason, one box says so and the run stops: no
// box per file, no "Done.".
void TestListRun::folderThatTakesNoMoreStopsTheRunWithOneBox_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("says");
    QTest::newRow("removed") << "removed"
                             << "is gone";
    QTest::newRow("read-only") << "read-only"
                               << "cannot be written to (Read-only file system)";
    QTest::newRow("full") << "full"
                          << "is full (No space left on device)";
}

void TestListRun::folderThatTakesNoMoreStopsTheRunWithOneBox()
{
    QFETCH(QString, what);
    QFETCH(QString, says);
    TempTree tree;
    Run run;
    run.output = tree.folder(QStringLiteral("out"));
    // Removing the folder needs no mount, so only the other two rows can be skipped.
    if (what != QLatin1String("removed") && !mountSmallFolder(run.output, "size=256k"))
        QSKIP("needs a mount namespace of its own (run as root)");
    // Incompressible, so that a few of them fill the small folder.
    for (int i = 0; i < 20; ++i)
        run.list.add(tree.file(QStringLiteral("in/f%1.bin").arg(i, 2, 10, QLatin1Char('0')),
                               randomContent(100000, i)));
    // The change happens when f01's caption is set, after f00.ZIP has been written. In the "full"
    // row nothing is done here and f02 is the first to fail.
    run.progress.onCaption = [&](const QString &caption) {
        if (caption != QStringLiteral("Processing: f01.bin"))
            return;
        QVERIFY(QFile::exists(run.output + QStringLiteral("/f00.ZIP")));
        if (what == QLatin1String("removed"))
            QVERIFY(QDir(run.output).removeRecursively());
        else if (what == QLatin1String("read-only"))
            QCOMPARE(::mount(nullptr, QFile::encodeName(run.output).constData(), nullptr,
                             MS_REMOUNT | MS_RDONLY, nullptr),
                     0);
    };
    run.start();
    const QStringList boxes = run.boxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(
        boxes.first().startsWith(
            QStringLiteral("The output folder %1 %2: the run stops here.").arg(run.output, says)),
        qPrintable(boxes.first()));
    // Removed or read-only: f00 is zipped and f01 fails, leaving 18 not tried. Full: f00 and f01
    // fit and f02 fails, leaving 17.
    QVERIFY2(boxes.first().endsWith(QStringLiteral("of 20 files were not zipped (%1 of them not "
                                                   "tried).")
                                        .arg(what == QLatin1String("full") ? 20 - 3 : 20 - 2)),
             qPrintable(boxes.first()));
    QVERIFY(run.harness.errorReports().isEmpty());
    // Even a stopped run puts the pointer back and resets the bar's caption.
    QCOMPARE(run.harness.pointer.mousePointer(), int(DefaultPointer));
    QCOMPARE(run.progress.captions.last(), QStringLiteral("Progress Bar"));
    if (what == QLatin1String("full")) {
        // What fitted is whole; what did not left nothing behind.
        const QStringList left = QDir(run.output).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(left == QStringList({"f00.ZIP", "f01.ZIP"}), qPrintable(left.join(u' ')));
        for (const QString &name : left)
            QCOMPARE(unzipTest(run.output + u'/' + name), 0);
        // The tmpfs is unmounted before the test ends, so the output folder is the plain one
        // again.
        QVERIFY(::umount(QFile::encodeName(run.output).constData()) == 0);
    } else if (what == QLatin1String("read-only")) {
        QVERIFY(::umount(QFile::encodeName(run.output).constData()) == 0);
    }
}

QTEST_MAIN(TestListRun)
#include "tst_listrun.moc"
