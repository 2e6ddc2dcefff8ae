// SPDX-License-Identifier: MIT
#include "cgzipfiles.h"
#include "codemodule.h"
#include "commandharness.h"
#include "filelistmodel.h"
#include "globals.h"
#include "pathbytes.h"
#include "zip32testsupport.h"
#include "ziprun.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

#include <functional>

namespace {

// Records every percent and caption in the order the run sets them. onCaption lets a test act
// between rows: the flush test uses it to remove one output folder and switch the field to another
// before the next row is zipped.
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
    // Optional; when set, it is called after the caption has been appended, with that caption.
    std::function<void(const QString &)> onCaption;
};

// A run through the commands alone, with the window's parts recorded.
struct Run
{
    // The window reads output through a lambda each time it asks, so a change to output during the
    // run reaches the rows that follow. window is declared after progress and output, so both
    // exist before it is built.
    Run() : window{progress, [this] { return output; }, [] { return false; }} {}
    CommandHarness harness;
    FileListModel list;
    RecordingProgress progress;
    QString output;
    ZipRunWindow window;
    // Zips every listed row through the commands, with the harness standing in for dialogs and the
    // mouse pointer.
    void start() { StartZipping(harness.context, list, window); }
    // The texts of the message boxes the harness showed, in the order they were shown.
    QStringList boxes() const { return harness.dialogs.messageTexts(); }
};

// Entry names in the order readWithZipfile reports them; checked.ok is not looked at here, so
// callers compare only the list of names.
QStringList entryNames(const QString &archive)
{
    const Checked checked = readWithZipfile(archive);
    QStringList names;
    for (const auto &entry : checked.entries)
        names.append(entry.toObject().value(QStringLiteral("name")).toString());
    return names;
}

} // namespace

class TestZipping : public QObject
{
    Q_OBJECT

private slots:
    void zipListKeepsItsNamesWithoutRegardToCase();
    void settingsReadBackAsStored();
    void messageCallbackReadsUpToTheFirstZero();
    void refusalsComeInTheirOrder();
    void everyRowGetsItsArchiveWhileTheBarCounts();
    void failedRowIsReportedAndTheRunGoesOn();
    void listedArchiveIsNeverItsOwnTarget();
    void listedFileIsNeverAnotherRowsArchive();
    void laterRowReplacesAnEarlierArchiveOfTheSameName();
    void namesWithoutExtensionGetAnArchiveEach();
    void namesKeepTheirBytes();
    void folderThatCannotBeFlushedIsReportedBeforeDone();
};

// Names match without regard to case: after /data/A.TXT is listed, /data/a.txt is refused as a
// duplicate, and /DATA/a.txt later removes the entry.
void TestZipping::zipListKeepsItsNamesWithoutRegardToCase()
{
    CGZipFiles zip([] { return QString(); });
    QCOMPARE(zip.ZipFileCount(), 0);
    zip.AddFile(QStringLiteral("/data/A.TXT"));
    QCOMPARE(zip.ZipFileCount(), 1);
    const struct
    {
        QString name;
        quint32 number;
        const char *source;
        const char *description;
    } refused[] = {
        {QStringLiteral("/data/a.txt"), 0x800407D1, "CGZip::AddFile",
         "File is already in Zip List"},
        {QStringLiteral("QUERTY"), 0x800407D1, "CGZip::AddFile", "File is already in Zip List"},
    };
    // Each row must throw RaisedError with the expected number, source and text; reaching QFAIL
    // means the name was accepted.
    for (const auto &row : refused) {
        try {
            zip.AddFile(row.name);
            QFAIL(qPrintable(row.name));
        } catch (const RaisedError &error) {
            QCOMPARE(error.number(), row.number);
            QCOMPARE(error.source(), QLatin1String(row.source));
            QCOMPARE(error.description(), QLatin1String(row.description));
        }
    }
    // A name that matches nothing, in any case, raises its own error rather than being ignored.
    try {
        zip.RemoveFile(QStringLiteral("/data/other"));
        QFAIL("removing a name that is not listed must fail");
    } catch (const RaisedError &error) {
        QCOMPARE(error.number(), quint32(0x800407D2));
        QCOMPARE(error.source(), QStringLiteral("CGZip::RemoveFile"));
        QCOMPARE(error.description(), QStringLiteral("File is not in Zip List"));
    }
    zip.RemoveFile(QStringLiteral("/DATA/a.txt"));
    QCOMPARE(zip.ZipFileCount(), 0);
}

void TestZipping::settingsReadBackAsStored()
{
    CGZipFiles zip([] { return QString(); });
    QCOMPARE(zip.RootDirectory(), QStringLiteral("/"));
    QVERIFY(!zip.RecurseFolders() && !zip.Encrypted() && !zip.IncludeSystemFiles() &&
            !zip.IgnorePath() && !zip.UpdatingZip());
    zip.setEncrypted(true);
    zip.setIncludeSystemFiles(true);
    zip.setIgnorePath(true);
    QVERIFY(zip.Encrypted() && zip.IncludeSystemFiles() && zip.IgnorePath());

    // Encrypted and IncludeSystemFiles are stored only; IgnorePath reaches the library.
    TempTree tree;
    const QString file = tree.file(QStringLiteral("deep/inside/notes.txt"), "notes");
    zip.setZipFileName(ArchiveNamePart(file));
    zip.AddFile(file);
    // The copy's output folder is tree/out, created on the next line before MakeZipFile runs.
    CGZipFiles copy([&] { return tree.path(QStringLiteral("out")); });
    tree.folder(QStringLiteral("out"));
    copy.setZipFileName(ArchiveNamePart(file));
    copy.setIgnorePath(true);
    copy.setEncrypted(true);
    copy.AddFile(file);
    QCOMPARE(copy.MakeZipFile(), 0);
    // ZipFileName becomes the output folder plus the name ArchiveNamePart built from notes.txt,
    // which gives out/notes.ZIP.
    QCOMPARE(copy.ZipFileName(), tree.path(QStringLiteral("out/notes.ZIP")));
    // With IgnorePath set, the entry keeps only the file's own name and none of deep/inside.
    QCOMPARE(entryNames(copy.ZipFileName()), QStringList{QStringLiteral("notes.txt")});
    QCOMPARE(unzipTest(copy.ZipFileName()), 0);
}

// ReceiveZipMessage appends up to the first zero byte or the given length, whichever comes first,
// and never reads past the buffer.
void TestZipping::messageCallbackReadsUpToTheFirstZero()
{
    ZipMessages().clear();
    char buffer[ZIP_MESSAGE_BUFFER_SIZE];
    std::memset(buffer, 'x', sizeof buffer);
    std::memcpy(buffer, "adding: a.txt\0garbage", 21);
    // Length 40 is given, but only the 13 bytes of "adding: a.txt" before the zero are appended;
    // the call returns 0.
    QCOMPARE(ReceiveZipMessage(buffer, 40), 0);
    std::memset(buffer, 'y', sizeof buffer);
    buffer[ZIP_MESSAGE_BUFFER_SIZE - 1] = 'z';
    // The buffer has no zero, so the read stops at its end: exactly ZIP_MESSAGE_BUFFER_SIZE bytes
    // are appended, giving 13 plus that size in total, ending in 'z'.
    ReceiveZipMessage(buffer, 100000); // never past the buffer's last byte
    QCOMPARE(ZipMessages().size(), 13 + ZIP_MESSAGE_BUFFER_SIZE);
    QVERIFY(ZipMessages().startsWith(QStringLiteral("adding: a.txtyyy")));
    QVERIFY(ZipMessages().endsWith(QStringLiteral("yz")));
    ReceiveZipMessage(buffer, 0); // a heartbeat: length 0 still reads index 0
    // With every argument null, the password callback still returns 1.
    QCOMPARE(AnswerZipPassword(nullptr, 0, nullptr, nullptr), 1);
    // The comment callback hands back the same buffer it was given.
    QVERIFY(ProvideZipComment(buffer) == buffer);
}

// An empty list is refused with "No files added." before the output folder is looked at, whether
// or not that folder exists. With a row listed, a missing folder, a path to a file and an empty
// field all give the folder box. Each case shows exactly one box, with the program's caption, and
// changes neither the pointer nor the bar.
void TestZipping::refusalsComeInTheirOrder()
{
    TempTree tree;
    const QString file = tree.file(QStringLiteral("a.txt"), "a");
    const struct
    {
        bool listed;
        QString output;
        const char *box;
    } cases[] = {
        {false, tree.path(QStringLiteral("missing")), "No files added."},
        {false, tree.path(), "No files added."},
        {true, tree.path(QStringLiteral("missing")),
         "Folder does not exist. Please select another folder."},
        {true, file, "Folder does not exist. Please select another folder."},
        {true, QString(), "Folder does not exist. Please select another folder."},
    };
    // A fresh Run for each case, so no box, pointer change or bar value carries over.
    for (const auto &row : cases) {
        Run run;
        if (row.listed)
            run.list.add(file);
        run.output = row.output;
        run.start();
        QCOMPARE(run.boxes(), QStringList{QLatin1String(row.box)});
        QCOMPARE(run.harness.dialogs.shown().first().caption, QStringLiteral("Parcelwright"));
        QVERIFY(run.harness.pointer.history.isEmpty());
        QVERIFY(run.progress.values.isEmpty());
    }
}

// Four rows move the bar in steps of 100 / 4 = 25, and it is set back to 0 with the "Progress Bar"
// caption at the end. Captions keep '%' as it is, and each archive name drops only the last
// extension, so data.v2.csv becomes data.v2.ZIP.
void TestZipping::everyRowGetsItsArchiveWhileTheBarCounts()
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
    // The hourglass is set first, and the default pointer is back once the run ends.
    QCOMPARE(run.harness.pointer.history.first(), int(HourglassPointer));
    QCOMPARE(run.harness.pointer.mousePointer(), int(DefaultPointer));
    QCOMPARE(QDir(run.output).entryList(QDir::Files),
             QStringList({"50% off.ZIP", "data.v2.ZIP", "report.ZIP", "résumé ☂.ZIP"}));
    // An entry holds the file's full path without its leading '/', because the default root is
    // "/".
    const QString inFolder = tree.path(QStringLiteral("in")).mid(1);
    for (const QString &name : names) {
        const QString archive = run.output + u'/' + ArchiveNamePart(name);
        QCOMPARE(unzipTest(archive), 0);
        const Checked checked = readWithZipfile(archive);
        QVERIFY2(checked.ok, qPrintable(checked.error));
        QCOMPARE(checked.entries.size(), 1);
        const QJsonObject entry = checked.entries.first().toObject();
        QCOMPARE(entry.value(QStringLiteral("name")).toString(), inFolder + u'/' + name);
        // Each file holds its name's UTF-8 bytes 100 times, so this is the size of each entry.
        QCOMPARE(entry.value(QStringLiteral("size")).toInteger(), name.toUtf8().size() * 100);
    }
}

// gone.txt is never created and pipe.txt is a FIFO, so two of the three rows fail. Each failure
// gets a box naming its path, the last row still gets its archive, and "Done." comes last.
void TestZipping::failedRowIsReportedAndTheRunGoesOn()
{
    TempTree tree;
    Run run;
    run.output = tree.folder(QStringLiteral("out"));
    const QString gone = tree.path(QStringLiteral("in/gone.txt"));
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
    QVERIFY(run.harness.errorReports().isEmpty());
    // A failed row leaves an older archive of the same name byte for byte. The listing includes
    // hidden files, so no pipe.ZIP and no leftover file of any name may remain.
    QCOMPARE(readFile(run.output + QStringLiteral("/gone.ZIP")), before);
    QCOMPARE(QDir(run.output).entryList(QDir::Files | QDir::Hidden),
             QStringList({"gone.ZIP", "ok.ZIP"}));
    QCOMPARE(unzipTest(run.output + QStringLiteral("/ok.ZIP")), 0);
}

// The listed x.ZIP lies in the output folder, so its archive would be itself. The row is refused
// with a box naming it, the file keeps its bytes, and the run still ends with "Done.".
void TestZipping::listedArchiveIsNeverItsOwnTarget()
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

// The output folder holds the user's own x.ZIP beside x.txt, both listed: x.txt's archive would
// destroy it before its own row is refused.
void TestZipping::listedFileIsNeverAnotherRowsArchive()
{
    TempTree tree;
    Run run;
    // The output is given with a trailing '/', yet the first box names zip's path exactly as
    // listed, so the archive path is compared without that slash.
    run.output = tree.path() + u'/';
    const QString text = tree.file(QStringLiteral("x.txt"), "text");
    const QString zip = tree.file(QStringLiteral("x.ZIP"), "the user's own zip");
    run.list.add(text);
    run.list.add(zip);
    run.start();
    QCOMPARE(readFile(zip), QByteArray("the user's own zip"));
    QCOMPARE(readFile(text), QByteArray("text"));
    QCOMPARE(run.boxes().size(), 3);
    QCOMPARE(run.boxes().first(), QStringLiteral("zip error: %1 is both the archive of %2 and a "
                                                 "file to add; nothing written")
                                      .arg(zip, text));
    // The second box is x.ZIP's own row, refused because it would be its own archive.
    QVERIFY2(run.boxes().at(1).contains(zip), qPrintable(run.boxes().at(1)));
    QCOMPARE(run.boxes().last(), QStringLiteral("Done."));
}

// A/x.txt and B/x.doc both map to x.ZIP, and B/x.doc is listed twice. Each row's archive replaces
// the one before it instead of adding to it, so the result holds one entry, the last row's, and no
// other file is left in the folder.
void TestZipping::laterRowReplacesAnEarlierArchiveOfTheSameName()
{
    TempTree tree;
    Run run;
    run.output = tree.folder(QStringLiteral("out"));
    // A read-only archive from an earlier run is replaced too.
    writeFile(run.output + QStringLiteral("/x.ZIP"), "old");
    tree.setMode(QStringLiteral("out/x.ZIP"), 0444);
    run.list.add(tree.file(QStringLiteral("A/x.txt"), "first"));
    run.list.add(tree.file(QStringLiteral("B/x.doc"), "second"));
    run.list.add(tree.path(QStringLiteral("B/x.doc")));
    run.start();
    QCOMPARE(run.boxes(), QStringList{QStringLiteral("Done.")});
    QCOMPARE(entryNames(run.output + QStringLiteral("/x.ZIP")),
             QStringList{tree.path(QStringLiteral("B/x.doc")).mid(1)});
    QCOMPARE(QDir(run.output).entryList(QDir::Files | QDir::Hidden), QStringList{"x.ZIP"});
}

void TestZipping::namesWithoutExtensionGetAnArchiveEach()
{
    TempTree tree;
    Run run;
    run.output = tree.folder(QStringLiteral("out"));
    // ".bashrc" gives ".bashrc.ZIP", so a leading dot is not treated as an extension.
    // "rel.2/NOTES" gives "NOTES.ZIP", so a dot in a folder name is ignored.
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
void TestZipping::namesKeepTheirBytes()
{
    TempTree tree;
    Run run;
    run.output = tree.folder(QStringLiteral("out"));
    const QList<QByteArray> names = {"caf\xe9.txt", "lone\x80.txt", "ov\xc0\xaf.txt",
                                     "c\x01t\xc3\xa9.txt", "r\xc3\xa9sum\xc3\xa9.txt"};
    QList<QByteArray> sources;
    for (const QByteArray &name : names) {
        // DecodePath gives the QString used to create each file, and EncodePath turns its full
        // path back into the bytes expected in the entry.
        const QString path = tree.file(QStringLiteral("in/") + DecodePath(name), "of " + name);
        sources.append(EncodePath(path));
        run.list.add(path);
    }
    run.start();
    QCOMPARE(run.boxes(), QStringList{QStringLiteral("Done.")});
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray &name = names[i];
        // The archive name is built from bytes: the name cut at its last '.', then ".ZIP", placed
        // in the output folder's encoded path.
        const QByteArray archive =
            EncodePath(run.output) + '/' + name.left(name.lastIndexOf('.')) + ".ZIP";
        // CheckEntryName gets the archive, the expected entry bytes (the path without its leading
        // '/') and the expected content; an empty result means all three match.
        const QString checked = CheckEntryName(archive, sources[i].mid(1), "of " + name);
        // On failure the name is printed in hex, because its bytes need not form valid text.
        QVERIFY2(checked.isEmpty(), qPrintable(QString::fromLatin1(name.toHex()) + u' ' + checked));
    }
}

// The run flushes each folder it wrote into once, at its end. The first row's folder is gone by
// then (the field named another folder for the second row), so its flush fails, and says so.
void TestZipping::folderThatCannotBeFlushedIsReportedBeforeDone()
{
    TempTree tree;
    Run run;
    const QString first = tree.folder(QStringLiteral("out1"));
    const QString second = tree.folder(QStringLiteral("out2"));
    run.output = first;
    // The caption for b.txt's row comes after a.ZIP is written. At that point the lambda checks
    // the file is there, deletes out1 and points the field at out2, so b.ZIP lands in out2.
    run.progress.onCaption = [&](const QString &caption) {
        if (caption != QStringLiteral("Processing: b.txt"))
            return;
        QVERIFY(QFile::exists(first + QStringLiteral("/a.ZIP")));
        QVERIFY(QDir(first).removeRecursively());
        run.output = second;
    };
    run.list.add(tree.file(QStringLiteral("in/a.txt"), "a"));
    run.list.add(tree.file(QStringLiteral("in/b.txt"), "b"));
    run.start();
    // Exactly one flush failure, for out1 with the system's text and a trailing newline, and it
    // comes before "Done.". out2 flushes silently.
    QCOMPARE(run.boxes(),
             QStringList({QStringLiteral("zip error: could not flush the archives in ") + first +
                              QStringLiteral(" to disk: No such file or directory\n"),
                          QStringLiteral("Done.")}));
    QVERIFY(run.harness.errorReports().isEmpty());
    QCOMPARE(run.harness.pointer.mousePointer(), int(DefaultPointer));
    QCOMPARE(unzipTest(second + QStringLiteral("/b.ZIP")), 0);
}

QTEST_MAIN(TestZipping)
#include "tst_zipping.moc"
