// SPDX-License-Identifier: MIT
// What parcelwright-batch tells: its counts against what stands on disk, its refusals, and the
// reasons and paths its failures name. The real program on real files, driven through bash.
#include "batchscript.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

using Counts = QMap<QString, int>;

QJsonObject readReport(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The .ZIP files below a folder, each read back in full by Python's zipfile; "" when all are
// whole, else what is wrong.
QString brokenArchives(const QString &folder, int *count)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile, pathlib\n"
                                 "n = 0\n"
                                 "for p in pathlib.Path(sys.argv[1]).rglob('*.ZIP'):\n"
                                 "    if not p.is_file(): continue\n"
                                 "    n += 1\n"
                                 "    with zipfile.ZipFile(p) as z:\n"
                                 "        bad = z.testzip()\n"
                                 "        if bad: print(p, bad)\n"
                                 "print(n)\n"),
                  folder});
    python.waitForFinished();
    const QList<QByteArray> lines = python.readAllStandardOutput().trimmed().split('\n');
    *count = lines.last().toInt();
    if (python.exitCode() != 0)
        return QString::fromUtf8(python.readAllStandardError());
    return QString::fromUtf8(lines.mid(0, lines.size() - 1).join('\n'));
}

} // namespace

class TestBatchMessages : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void countsTellWhatStands_data();
    void countsTellWhatStands();
    void dryRunCountsEveryFolderItMakes_data();
    void dryRunCountsEveryFolderItMakes();
    void refusalsSayWhyAlone_data();
    void refusalsSayWhyAlone();
    void missingOutputFolderIsMadeOneLevelDeep_data();
    void missingOutputFolderIsMadeOneLevelDeep();
    void extensionsInAnyFormAndMany_data();
    void extensionsInAnyFormAndMany();
    void failuresNameTheReasonAndThePath_data();
    void failuresNameTheReasonAndThePath();
    void fileManagerActionZipsEveryFile_data();
    void fileManagerActionZipsEveryFile();
    void uniqueNamesHoldOnRetry();

private:
    std::unique_ptr<TempConfig> m_config;
};

void TestBatchMessages::init()
{
    m_config = std::make_unique<TempConfig>();
}

void TestBatchMessages::countsTellWhatStands_data()
{
    QTest::addColumn<QString>("script"); // makes the files in $T/in, then runs $B
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<Counts>("totals");
    QTest::addColumn<Counts>("statuses");
    QTest::addColumn<int>("archives");

    // 35 names, 15 of them twice: a/N.txt and b/N.doc both give N.ZIP.
    QTest::newRow("names that repeat")
        << "mkdir -p in/a in/b out && for i in $(seq 1 35); do echo $i > in/a/$i.txt; done && "
           "for i in $(seq 1 15); do echo b$i > in/b/$i.doc; done && "
           "$B -j 3 -o out --report r.json in/a in/b"
        << 0
        << "35 archives written, 0 failed, 0 skipped (15 replaced by a later row's archive of "
           "the same name)."
        << Counts{{"rows", 50}, {"written", 35}, {"replaced", 15}, {"failed", 0}, {"refused", 0}}
        << Counts{{"written", 35}, {"replaced", 15}} << 35;
    // x.txt's archive would be the listed x.ZIP, which would be its own archive; y.txt's is
    // a folder.
    const QString files = QStringLiteral(
        "mkdir -p in/y.ZIP && echo x > in/x.txt && echo y > in/y.txt && echo w > in/w.txt && "
        "python3 -c \"import zipfile; zipfile.ZipFile('in/x.ZIP', 'w').writestr('x', 'x')\" && ");
    QTest::newRow("rows refused before anything is written")
        << files + "$B -o in --report r.json in/x.txt in/x.ZIP in/w.txt" << 1
        << "1 archive written, 0 failed, 0 skipped, 2 refused."
        << Counts{{"rows", 3}, {"written", 1}, {"failed", 0}, {"refused", 2}}
        << Counts{{"written", 1}, {"refused", 2}} << 2;
    QTest::newRow("a failed row beside refused ones")
        << files + "$B -o in --report r.json in/x.txt in/x.ZIP in/y.txt in/w.txt" << 1
        << "1 archive written, 1 failed, 0 skipped, 2 refused."
        << Counts{{"rows", 4}, {"written", 1}, {"failed", 1}, {"refused", 2}}
        << Counts{{"written", 1}, {"failed", 1}, {"refused", 2}} << 2;
    QTest::newRow("one archive") << "mkdir -p in out && echo w > in/w.txt && "
                                    "$B -o out --report r.json in/w.txt"
                                 << 0 << "1 archive written, 0 failed, 0 skipped."
                                 << Counts{{"rows", 1}, {"written", 1}} << Counts{{"written", 1}}
                                 << 1;
}

void TestBatchMessages::countsTellWhatStands()
{
    QFETCH(QString, script);
    QFETCH(int, exitCode);
    QFETCH(QString, summary);
    QFETCH(Counts, totals);
    QFETCH(Counts, statuses);
    QFETCH(int, archives);

    QTemporaryDir folder;
    const Run run = runScript(folder.path(), script);
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    const QList<QByteArray> lines = run.err.trimmed().split('\n');
    QCOMPARE(QString::fromUtf8(lines.last()), summary);

    const QJsonObject report = readReport(folder.path() + QStringLiteral("/r.json"));
    const QJsonObject reported = report.value(QStringLiteral("totals")).toObject();
    for (auto it = totals.cbegin(); it != totals.cend(); ++it)
        QVERIFY2(reported.value(it.key()).toInt(-1) == it.value(),
                 qPrintable(it.key() + QStringLiteral(" is ") +
                            QString::number(reported.value(it.key()).toInt(-1))));
    Counts counted;
    for (const QJsonValue &row : report.value(QStringLiteral("rows")).toArray())
        ++counted[row.toObject().value(QStringLiteral("status")).toString()];
    QCOMPARE(counted, statuses);

    // "written" is what stands: exactly that many archives, each whole.
    int found = 0;
    const QString out = QFileInfo::exists(folder.path() + QStringLiteral("/out"))
                            ? folder.path() + QStringLiteral("/out")
                            : folder.path() + QStringLiteral("/in");
    const QString broken = brokenArchives(out, &found);
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
    QCOMPARE(found, archives);
}

void TestBatchMessages::dryRunCountsEveryFolderItMakes_data()
{
    QTest::addColumn<QString>("make"); // the files below $T/in
    QTest::addColumn<QString>("said"); // what the dry run's summary holds

    QTest::newRow("folders on the way")
        << "mkdir -p in/a/b/c in/a/d/e in/f/g && touch in/a/b/c/1.txt in/a/d/e/2.txt "
           "in/f/g/3.txt in/4.txt"
        << "Dry run, nothing written: 4 rows, 0 replaced by a later row, 0 refused, 0 skipped, 7 "
           "folders to create.";
    QTest::newRow("some folders there already")
        << "mkdir -p in/a/b/c out/a && touch in/a/b/c/1.txt in/a/2.txt"
        << "Dry run, nothing written: 2 rows, 0 replaced by a later row, 0 refused, 0 skipped, 2 "
           "folders to create.";
    QTest::newRow("one of each")
        << "mkdir -p in/a && touch in/a/1.txt"
        << "Dry run, nothing written: 1 row, 0 replaced by a later row, 0 refused, 0 skipped, 1 "
           "folder to create.";
}

void TestBatchMessages::dryRunCountsEveryFolderItMakes()
{
    QFETCH(QString, make);
    QFETCH(QString, said);

    QTemporaryDir folder;
    // The folders the real run makes are the ones the dry run counted.
    const Run run =
        runScript(folder.path(),
                  make + QStringLiteral(" && mkdir -p out && find out -type d | sort > before && "
                                        "$B -n --keep-tree -o out in >/dev/null && "
                                        "$B -q --keep-tree -o out in && "
                                        "find out -type d | sort > after && "
                                        "comm -13 before after | wc -l >&2"));
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    const QList<QByteArray> lines = run.err.trimmed().split('\n');
    QVERIFY2(lines.size() == 2, qPrintable(describe(run)));
    QCOMPARE(QString::fromUtf8(lines.first()), said);
    const int made = lines.last().trimmed().toInt();
    QVERIFY2(said.contains(QStringLiteral(" %1 folder").arg(made)),
             qPrintable(QStringLiteral("%1 folders made").arg(made)));
}

void TestBatchMessages::refusalsSayWhyAlone_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("said"); // a pattern for the first line; {T} the test's folder
    QTest::addColumn<bool>("usage");   // the usage line follows
    QTest::addColumn<int>("exitCode"); // 75 where a later run may find the way free

    const QString files = QStringLiteral("mkdir -p in out && echo x > in/x.txt && ");
    QTest::newRow("a password file that is not there")
        << files + "$B --encrypt --password-file nothere -o out in"
        << "^parcelwright-batch: .*nothere" << false << 2;
    QTest::newRow("an output folder below a missing one")
        << files + "$B -o no/such in"
        << "^parcelwright-batch: Folder does not exist. Please select another folder.$" << false
        << 2;
    // A POSIX lock on the journal, as a run holds it, taken by another program.
    QTest::newRow("a report another run holds")
        << files + "coproc H { exec python3 -c 'import fcntl, sys\n"
                   "f = open(\"r.json.journal\", \"a+\")\n"
                   "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                   "print(\"held\", flush=True)\n"
                   "sys.stdin.read()'; } && read -r held <&${H[0]} && "
                   "$B --report r.json -o out in; status=$?; eval \"exec ${H[1]}>&-\"; wait; "
                   "exit $status"
        << "^parcelwright-batch: the report's journal {T}/r.json.journal is in use by process "
           "\\d+ \\(python3\\); wait for that run to end, or choose another --report\\.$"
        << false << 75;
    QTest::newRow("a folder without the files asked for")
        << files + "$B --ext doc -o out in"
        << "^parcelwright-batch: No files added.$" << false << 2;
    QTest::newRow("no path at all") << files + "$B -o out"
                                    << "^parcelwright-batch: No files added.$" << true << 2;
    QTest::newRow("an unknown option")
        << files + "$B --frobnicate -o out in"
        << "^parcelwright-batch: unknown option --frobnicate" << true << 2;
    // Before anything is written: no archive, no report, no journal.
    const QString epoch = QStringLiteral(
        "^parcelwright-batch: SOURCE_DATE_EPOCH is set to \"%1\", which is not a number of "
        "seconds since 1970 \\(digits 0-9 only\\)$");
    const QString nothingWritten =
        QStringLiteral(" $B --report r.json -o out in; status=$?; "
                       "ls r.json* 2>/dev/null && exit 99; exit $status");
    QTest::newRow("SOURCE_DATE_EPOCH a word")
        << files + "SOURCE_DATE_EPOCH=soon" + nothingWritten << epoch.arg("soon") << false << 2;
    QTest::newRow("SOURCE_DATE_EPOCH digits then letters")
        << files + "SOURCE_DATE_EPOCH=12abc" + nothingWritten << epoch.arg("12abc") << false << 2;
    QTest::newRow("SOURCE_DATE_EPOCH empty")
        << files + "SOURCE_DATE_EPOCH=" + nothingWritten << epoch.arg("") << false << 2;
    QTest::newRow("SOURCE_DATE_EPOCH negative")
        << files + "SOURCE_DATE_EPOCH=-5 $B -n -o out in" << epoch.arg("-5") << false << 2;
}

void TestBatchMessages::refusalsSayWhyAlone()
{
    QFETCH(QString, script);
    QFETCH(QString, said);
    QFETCH(bool, usage);
    QFETCH(int, exitCode);

    QTemporaryDir folder;
    const Run run = runScript(folder.path(), script);
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    const QStringList lines = QString::fromUtf8(run.err).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty(), qPrintable(describe(run)));
    const QRegularExpression first(
        QString(said).replace(QLatin1String("{T}"), QRegularExpression::escape(folder.path())));
    QVERIFY2(first.match(lines.first()).hasMatch(), qPrintable(describe(run)));
    QCOMPARE(lines.last().startsWith(QLatin1String("usage: parcelwright-batch")), usage);
    QCOMPARE(QString::fromUtf8(run.err).count(QLatin1String("usage:")), usage ? 1 : 0);
    QCOMPARE(QDir(folder.path() + QStringLiteral("/out")).entryList(QDir::Files).size(), 0);
}

void TestBatchMessages::missingOutputFolderIsMadeOneLevelDeep_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");  // {T} the test's folder
    QTest::addColumn<QString>("after"); // a shell test that holds afterwards

    QTest::newRow("its parent is there")
        << "out"
        << "" << 0 << "Created the output folder {T}/out."
        << "test -d out && python3 -c 'import zipfile; zipfile.ZipFile(\"out/x.ZIP\").testzip()'";
    QTest::newRow("a name with a space, its parent there")
        << "my out"
        << "" << 0 << "Created the output folder {T}/my out."
        << "test -f 'my out/x.ZIP'";
    QTest::newRow("its parent is missing") << "a/b"
                                           << "" << 2 << "mkdir -p {T}/a/b makes them"
                                           << "test ! -e a";
    QTest::newRow("its parent is missing, a space in the name")
        << "a b/c"
        << "" << 2 << "mkdir -p '{T}/a b/c' makes them"
        << "test ! -e 'a b'";
    QTest::newRow("a dry run makes nothing")
        << "out"
        << "-n" << 0 << "The output folder {T}/out does not exist; the run would create it."
        << "test ! -e out";
    QTest::newRow("a file where the folder would be")
        << "in/x.txt"
        << "" << 2 << "(output folder: {T}/in/x.txt is not a folder)"
        << "test -f in/x.txt";
}

void TestBatchMessages::missingOutputFolderIsMadeOneLevelDeep()
{
    QFETCH(QString, output);
    QFETCH(QString, options);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(QString, after);

    QTemporaryDir folder;
    const Run run = runScript(folder.path(),
                              QStringLiteral("mkdir in && echo x > in/x.txt && $B %1 -o \"$O\" in")
                                  .arg(options)
                                  .replace(QLatin1String("$O"), output));
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(QString(said).replace(QLatin1String("{T}"), folder.path()).toUtf8()),
             qPrintable(describe(run)));
    QVERIFY2(!run.err.contains("usage:"), qPrintable(describe(run)));
    const Run check = runScript(folder.path(), after);
    QVERIFY2(check.exitCode == 0, qPrintable(after));
}

void TestBatchMessages::extensionsInAnyFormAndMany_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QStringList>("listed");

    const QStringList csv{"in/a.csv", "in/sub/d.CSV"};
    QTest::newRow("csv") << "--ext csv" << csv;
    QTest::newRow(".csv") << "--ext .csv" << csv;
    QTest::newRow("*.csv") << "--ext '*.csv'" << csv;
    QTest::newRow("=*.csv") << "--ext='*.csv'" << csv;
    QTest::newRow("twice the same in two forms") << "--ext csv --ext .csv" << csv;
    QTest::newRow("two extensions")
        << "--ext csv --ext '*.txt'" << QStringList{"in/a.csv", "in/b.txt", "in/sub/d.CSV"};
    QTest::newRow("an extension and every file")
        << "--ext csv --ext '*'"
        << QStringList{"in/a.csv", "in/b.txt", "in/c.doc", "in/sub/d.CSV", "in/sub/e"};
}

void TestBatchMessages::extensionsInAnyFormAndMany()
{
    QFETCH(QString, options);
    QFETCH(QStringList, listed);

    QTemporaryDir folder;
    const Run run = runScript(folder.path(),
                              QStringLiteral("mkdir -p in/sub && touch in/a.csv in/b.txt in/c.doc "
                                             "in/sub/d.CSV in/sub/e && $B -n %1 -o . in")
                                  .arg(options));
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QStringList sources;
    for (const QString &line : QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts))
        sources.append(line.section(QStringLiteral(" -> "), 0, 0).mid(folder.path().size() + 1));
    const QStringList each(QSet<QString>(sources.cbegin(), sources.cend()).values());
    QCOMPARE(sources.size(), each.size());
    sources.sort();
    QCOMPARE(sources, listed);
}

void TestBatchMessages::failuresNameTheReasonAndThePath_data()
{
    QTest::addColumn<QString>("script"); // run in a mount namespace of its own, out a tmpfs
    QTest::addColumn<QString>("said");   // a line of stderr, whole; {T} the test's folder
    QTest::addColumn<QString>("after");  // a shell test that holds afterwards, in the namespace
    QTest::addColumn<int>("exitCode");   // 75 where a later run, with room, may succeed

    const QString files = QStringLiteral("echo x > in/x.txt && ");
    QTest::newRow("ENOSPC while the archive is written")
        << files + "head -c 300000 /dev/urandom > in/big.bin && $B -l0 -o out in/big.bin"
        << "parcelwright-batch: zip error: could not write {T}/out/big.ZIP: No space left on "
           "device"
        << "test -z \"$(ls -A out)\"" << 75;
    QTest::newRow("EROFS when the archive is created")
        << files + "mount -o remount,ro out && $B -o out in/x.txt"
        << "parcelwright-batch: zip error: could not create {T}/out/x.ZIP: Read-only file system"
        << "test -z \"$(ls -A out)\"" << 1;
    QTest::newRow("EACCES when the archive is created")
        << files + "chmod 755 . && chmod 755 out && "
                   "setpriv --reuid=65534 --regid=65534 --clear-groups $B -o out in/x.txt"
        << "parcelwright-batch: zip error: could not create {T}/out/x.ZIP: Permission denied"
        << "test -z \"$(ls -A out)\"" << 1;
    // 254 bytes without a dot: its archive's name, with .ZIP, is 258.
    const QString longName(254, u'n');
    QTest::newRow("ENAMETOOLONG when the archive is created")
        << files + "echo x > in/" + longName + " && $B -o out in/" + longName
        << "parcelwright-batch: zip error: could not create {T}/out/" + longName +
               ".ZIP: the archive's name is longer than the file system allows"
        << "test -z \"$(ls -A out)\"" << 1;
    QTest::newRow("a name that is not UTF-8")
        << "echo x > in/$'caf\\xe9.txt' && mount -o remount,ro out && $B -o out in/$'caf\\xe9.txt'"
        << "parcelwright-batch: zip error: could not create $'{T}/out/caf\\351.ZIP': Read-only "
           "file "
           "system"
        << "true" << 1;
    QTest::newRow("a newline in a name")
        << "echo x > in/$'a\\nb.txt' && mount -o remount,ro out && $B -o out in/$'a\\nb.txt'"
        << "parcelwright-batch: zip error: could not create $'{T}/out/a\\nb.ZIP': Read-only file "
           "system"
        << "true" << 1;
    // The report's first copy fits, its journal's header does not.
    QTest::newRow("ENOSPC while the report is written")
        << files + "head -c 60000 /dev/zero > out/fill; $B -o in --report $T/out/r.json in/x.txt"
        << "parcelwright-batch: cannot write the report {T}/out/r.json: No space left on device "
           "(writing)"
        << "test ! -e out/r.json.journal" << 1;
    QTest::newRow("ENOSPC before the report is written first")
        << files + "head -c 70000 /dev/zero > out/fill; $B -o in --report $T/out/r.json in/x.txt"
        << "parcelwright-batch: cannot write the report {T}/out/r.json: No space left on device "
           "(writing)"
        << "test ! -e out/r.json.journal && test ! -e out/r.json" << 1;
}

void TestBatchMessages::failuresNameTheReasonAndThePath()
{
    QFETCH(QString, script);
    QFETCH(QString, said);
    QFETCH(QString, after);
    QFETCH(int, exitCode);

    if (!runningAsRoot())
        QSKIP("a tmpfs of its own wants root (CI runs as root)");
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("in")));
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("out")));
    const QString inside = QStringLiteral("mount -t tmpfs -o size=64k tmpfs out && { %1; } ; "
                                          "status=$?; %2 || exit 99; exit $status")
                               .arg(script, after);
    const Run run = runScript(
        folder.path(),
        QStringLiteral("unshare -m bash -c %1")
            .arg(u'\'' + QString(inside).replace(u'\'', QStringLiteral("'\\''")) + u'\''));
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    const QStringList lines = QString::fromUtf8(run.err).split(u'\n');
    QVERIFY2(lines.contains(QString(said).replace(QLatin1String("{T}"), folder.path())),
             qPrintable(describe(run)));
}

void TestBatchMessages::fileManagerActionZipsEveryFile_data()
{
    QTest::addColumn<QString>("files");        // made in $T/d, each holding its own name
    QTest::addColumn<QString>("mine");         // made there too, holding no archive
    QTest::addColumn<QStringList>("steps");    // the selections, one run each, from $T/d
    QTest::addColumn<QString>("said");         // the last run's count
    QTest::addColumn<QStringList>("archives"); // ARCHIVE=ENTRY, every .ZIP in $T/d at the end

    QTest::newRow("two files of one name")
        << "r.doc r.pdf"
        << "" << QStringList{"r.doc r.pdf"}
        << "2 archives written, 0 failed, 0 skipped, 0 already there."
        << QStringList{"r.ZIP=r.doc", "r.pdf.ZIP=r.pdf"};
    QTest::newRow("two files of one name, run again")
        << "r.doc r.pdf"
        << "" << QStringList{"r.doc r.pdf", "r.doc r.pdf"}
        << "0 archives written, 0 failed, 0 skipped, 2 already there."
        << QStringList{"r.ZIP=r.doc", "r.pdf.ZIP=r.pdf"};
    QTest::newRow("their folder, run again")
        << "r.doc r.pdf"
        << "" << QStringList{"$T/d", "$T/d"}
        << "0 archives written, 0 failed, 0 skipped, 2 already there, 2 .ZIP files left alone."
        << QStringList{"r.ZIP=r.doc", "r.pdf.ZIP=r.pdf"};
    QTest::newRow("one after the other, then both")
        << "r.pdf r.doc"
        << "" << QStringList{"r.pdf", "r.doc", "r.doc r.pdf"}
        << "0 archives written, 0 failed, 0 skipped, 2 already there."
        << QStringList{"r.ZIP=r.pdf", "r.doc.ZIP=r.doc"};
    QTest::newRow("a file of the user's at the name")
        << "r.txt"
        << "r.ZIP" << QStringList{"r.txt"}
        << "1 archive written, 0 failed, 0 skipped, 0 already there."
        << QStringList{"r.ZIP=", "r.txt.ZIP=r.txt"};
    QTest::newRow("a whole name that is another file's usual one")
        << "r.doc r.pdf r.pdf.doc"
        << "" << QStringList{"r.doc r.pdf r.pdf.doc", "$T/d"}
        << "0 archives written, 0 failed, 0 skipped, 3 already there, 3 .ZIP files left alone."
        << QStringList{"r.ZIP=r.doc", "r.pdf.ZIP=r.pdf", "r.pdf.doc.ZIP=r.pdf.doc"};
    QTest::newRow("both names taken")
        << "r.doc r.pdf"
        << "r.pdf.ZIP" << QStringList{"r.doc r.pdf", "r.pdf r.doc"}
        << "0 archives written, 0 failed, 0 skipped, 2 already there."
        << QStringList{"r.ZIP=r.doc", "r.pdf.ZIP=", "r.pdf (2).ZIP=r.pdf"};
}

void TestBatchMessages::fileManagerActionZipsEveryFile()
{
    QFETCH(QString, files);
    QFETCH(QString, mine);
    QFETCH(QStringList, steps);
    QFETCH(QString, said);
    QFETCH(QStringList, archives);

    QTemporaryDir folder;
    // Laid out as installed: the action finds the program from where it stands.
    const QString setup =
        QStringLiteral("mkdir -p d libexec/parcelwright bin && cp %1 libexec/parcelwright/ && "
                       "ln -s \"$B\" bin/parcelwright-batch && cd d && "
                       "for f in %2; do echo \"$f\" > \"$f\"; done && "
                       "for f in %3; do echo mine > \"$f\"; done")
            .arg(QStringLiteral(PW_ZIP_EACH_SCRIPT), files, mine);
    const Run made = runScript(folder.path(), setup);
    QVERIFY2(made.exitCode == 0, qPrintable(describe(made)));
    const QString action = QStringLiteral("cd d && PATH=/usr/bin:/bin bash ../libexec/parcelwright/"
                                          "zip-each-file ");
    Run run;
    for (const QString &step : std::as_const(steps)) {
        run = runScript(folder.path(), action + step);
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    }
    QCOMPARE(QString::fromUtf8(run.err.trimmed().split('\n').last()),
             QStringLiteral("Zip each file separately: ") + said);

    // Every file has an archive that holds it, and nothing else is there.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile, pathlib\n"
                                 "for p in sorted(pathlib.Path(sys.argv[1]).glob('*.ZIP')):\n"
                                 "    try:\n"
                                 "        with zipfile.ZipFile(p) as z:\n"
                                 "            (e,) = z.namelist()\n"
                                 "            assert z.read(e) == (e + '\\n').encode(), e\n"
                                 "            print(p.name + '=' + e)\n"
                                 "    except zipfile.BadZipFile:\n"
                                 "        print(p.name + '=')\n"),
                  folder.path() + QStringLiteral("/d")});
    python.waitForFinished();
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    QStringList found =
        QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    found.sort();
    archives.sort();
    QCOMPARE(found, archives);
}

// A retry puts a row's archive where its run did, whichever name --unique-names gave it.
void TestBatchMessages::uniqueNamesHoldOnRetry()
{
    QTemporaryDir folder;
    const Run run = runScript(
        folder.path(),
        QStringLiteral(
            "mkdir d && echo r.doc > d/r.doc && echo r.pdf > d/r.pdf && "
            "$B -q --junk-paths --no-clobber --unique-names -o d --report r.json d/r.doc d/r.pdf "
            "&& rm d/r.pdf.ZIP && python3 -c 'import json\n"
            "r = json.load(open(\"r.json\"))\n"
            "for row in r[\"rows\"]:\n"
            "    if row[\"source\"].endswith(\"r.pdf\"): row[\"status\"] = \"failed\"\n"
            "json.dump(r, open(\"r.json\", \"w\"))' && "
            "$B --retry r.json --report r.json"));
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QVERIFY2(run.err.endsWith("1 archive written, 0 failed, 0 skipped, 0 already there.\n"),
             qPrintable(describe(run)));
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                                 "    assert z.testzip() is None\n"
                                 "    print(*z.namelist())\n"),
                  folder.path() + QStringLiteral("/d/r.pdf.ZIP")});
    python.waitForFinished();
    QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray("r.pdf"));
}

QTEST_GUILESS_MAIN(TestBatchMessages)
#include "tst_batchmessages.moc"
