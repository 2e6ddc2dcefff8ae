// SPDX-License-Identifier: MIT
// parcelwright-batch as one task of many: the part each engine's task takes, a split that holds
// however hosts list their files, and the reports of many tasks added up.
#include "batch/shardsource.h"
#include "batchscript.h"
#include "run/plan.h"
#include "zip32/archiver.h"

#include <QDir>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>

namespace {

// The test's own environment without any engine's variables: CI may itself run in one.
QProcessEnvironment cleanEnvironment(const QStringList &assignments)
{
    // Starts from the test's whole environment so PATH and the like still reach the program, then
    // drops every name an engine might set: any SLURM_ or CLOUD_RUN_ name, any name beginning
    // PARALLEL, and JOB_COMPLETION_INDEX exactly. Without this a CI job that itself runs as an
    // array task would add its own index to each row and change or contradict the part the row
    // expects.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // keys() hands back a list of its own, so removing names from the environment inside this loop
    // leaves the iteration intact.
    for (const QString &name : environment.keys()) {
        if (name.startsWith(QLatin1String("SLURM_")) ||
            name.startsWith(QLatin1String("PARALLEL")) ||
            name.startsWith(QLatin1String("CLOUD_RUN_")) ||
            name == QLatin1String("JOB_COMPLETION_INDEX"))
            environment.remove(name);
    }
    // Applied after the removal, so a row's own engine variables survive it. Each assignment
    // splits at its first '=': "PW_WRITES_BELOW=/a=b" sets PW_WRITES_BELOW to "/a=b". An
    // assignment with no '=' becomes a name with an empty value.
    for (const QString &assignment : assignments)
        environment.insert(assignment.section(u'=', 0, 0), assignment.section(u'=', 1));
    return environment;
}

// Starts the batch program under exactly the given environment and waits for it through
// finishedRun; returns a default Run when the program cannot even be started.
Run runBatchIn(const QProcessEnvironment &environment, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // Standard input is the null device, so a run that reads its list from "-" meets end of input
    // at once instead of waiting on the test runner's own input.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(batchProgram(), arguments);
    if (!process.waitForStarted())
        return Run();
    return finishedRun(process);
}

// Which part of count each listed file falls in.
QHash<QString, int> partsOf(const QStringList &sources, int count,
                            const QString &output = QStringLiteral("/out"))
{
    // The plan is built once from the list and cut into parts 1 to count inclusive; each part must
    // hold a disjoint slice of the same rows.
    const ArchivePlan plan = ArchivePlan::fromList(sources, output);
    QHash<QString, int> parts;
    for (int part = 1; part <= count; ++part) {
        const ArchivePlan shard = plan.shard(part, count);
        for (const PlannedRow &row : shard.rows()) {
            // A file in two parts returns an empty hash, so the caller's comparison of sizes fails
            // instead of the later part quietly overwriting the earlier. A file in no part shows
            // the same way: the hash comes out smaller than the list.
            if (parts.contains(row.source))
                return {}; // in two parts: no split at all
            parts.insert(row.source, part);
        }
    }
    return parts;
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table that the slot
// of the same name reads through QFETCH, once per row named by newRow.
class TestBatchCluster : public QObject
{
    Q_OBJECT

private slots:
    void autoShardFromEngine_data();
    void autoShardFromEngine();
    void autoShardRun_data();
    void autoShardRun();
    void splitHoldsAcrossHosts();
    void summaryOfParts_data();
    void summaryOfParts();
    void exitStatusTellsRetryFromInput_data();
    void exitStatusTellsRetryFromInput();
    void exitStatusFromTheSystemsError_data();
    void exitStatusFromTheSystemsError();
    void buildErrorKeepsTheSystemsError_data();
    void buildErrorKeepsTheSystemsError();
    void parallelRecipeAsWritten();
    void taskRunAgainEndsAsTheFirst();
};

// Each row sets some engine variables and a --shards value (0 for none). It then gives either the
// part expected as "K/N" or a piece of text the refusal must contain.
void TestBatchCluster::autoShardFromEngine_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<int>("shards");
    QTest::addColumn<QString>("part"); // "K/N", or a word the refusal must hold

    // Wraps newRow so each row fits on a few lines; the expected part is Latin-1 text turned into
    // a QString.
    const auto row = [](const char *name, const QStringList &environment, int shards,
                        const char *part) {
        QTest::newRow(name) << environment << shards << QString::fromLatin1(part);
    };
    // The Slurm rows' expected parts fit (ID - MIN) / STEP + 1 of COUNT: ID 0 from 0 by 1 is 1/4;
    // ID 4 from 1 by 1 is (4 - 1) / 1 + 1 = 4/4; ID 5 from 1 by 2 is (5 - 1) / 2 + 1 = 3/4.
    row("slurm from 0",
        {"SLURM_ARRAY_TASK_ID=0", "SLURM_ARRAY_TASK_COUNT=4", "SLURM_ARRAY_TASK_MIN=0",
         "SLURM_ARRAY_TASK_STEP=1"},
        0, "1/4");
    row("slurm from 1",
        {"SLURM_ARRAY_TASK_ID=4", "SLURM_ARRAY_TASK_COUNT=4", "SLURM_ARRAY_TASK_MIN=1",
         "SLURM_ARRAY_TASK_STEP=1"},
        0, "4/4");
    row("slurm 1-7:2",
        {"SLURM_ARRAY_TASK_ID=5", "SLURM_ARRAY_TASK_COUNT=4", "SLURM_ARRAY_TASK_MIN=1",
         "SLURM_ARRAY_TASK_STEP=2"},
        0, "3/4");
    // ID 4 from 1 by 2 leaves 3, which 2 does not divide, so the ID names no task of the array and
    // the run is refused.
    row("slurm off its step",
        {"SLURM_ARRAY_TASK_ID=4", "SLURM_ARRAY_TASK_COUNT=4", "SLURM_ARRAY_TASK_MIN=1",
         "SLURM_ARRAY_TASK_STEP=2"},
        0, "numbers no part");
    // With no MIN or STEP given, ID 1 of 2 is expected as 2/2, the same as counting from 0 by 1. A
    // --shards equal to the array's count is accepted; a different one is refused with both
    // numbers.
    row("slurm --shards agrees", {"SLURM_ARRAY_TASK_ID=1", "SLURM_ARRAY_TASK_COUNT=2"}, 2, "2/2");
    row("slurm --shards differs", {"SLURM_ARRAY_TASK_ID=1", "SLURM_ARRAY_TASK_COUNT=2"}, 3,
        "SLURM_ARRAY_TASK_COUNT=2 but --shards 3");
    // The Kubernetes index counts from 0 and carries no count, so --shards supplies it: 7 with 8
    // is part 8/8, 8 with 8 would be part 9 of 8 and is refused, and no --shards at all is
    // refused.
    row("kubernetes", {"JOB_COMPLETION_INDEX=7"}, 8, "8/8");
    row("kubernetes without --shards", {"JOB_COMPLETION_INDEX=0"}, 0, "--shards N");
    row("kubernetes past the count", {"JOB_COMPLETION_INDEX=8"}, 8, "part 9 of 8");
    // Cloud Run gives both index, from 0, and count, so no --shards is needed: index 2 of 3 is
    // 3/3.
    row("cloud run", {"CLOUD_RUN_TASK_INDEX=2", "CLOUD_RUN_TASK_COUNT=3"}, 0, "3/3");
    // PARALLEL_SEQ is taken as the part itself, from 1, with --shards as the count. With both
    // variables set the sequence number decides (3/4 although the slot is 1); the slot alone
    // serves as the part when no sequence number is set.
    row("parallel sequence", {"PARALLEL_SEQ=3", "PARALLEL_JOBSLOT=1"}, 4, "3/4");
    row("parallel slot", {"PARALLEL_JOBSLOT=2"}, 4, "2/4");
    row("parallel without --shards", {"PARALLEL_SEQ=1"}, 0, "--shards N");
    // A negative index is refused as not a number, and the text names the variable with its value.
    row("not a number", {"CLOUD_RUN_TASK_INDEX=-1", "CLOUD_RUN_TASK_COUNT=3"}, 0,
        "CLOUD_RUN_TASK_INDEX=-1 is no number");
    // SLURM_JOB_ID alone is no array task; the refusal lists the variables that were looked for.
    row("none", {"SLURM_JOB_ID=12"}, 4, "none of SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX");
    // Variables of two engines together are accepted when they give the same part: index 1 from 0
    // and sequence 2 from 1 are both part 2. When they differ, the refusal spells out each source,
    // its --shards and the part it gives.
    row("two agree", {"JOB_COMPLETION_INDEX=1", "PARALLEL_SEQ=2"}, 4, "2/4");
    row("two disagree", {"JOB_COMPLETION_INDEX=1", "PARALLEL_SEQ=1"}, 4,
        "JOB_COMPLETION_INDEX=1, --shards 4 (part 2 of 4) and PARALLEL_SEQ=1, --shards 4 (part 1 "
        "of 4) disagree");
}

void TestBatchCluster::autoShardFromEngine()
{
    QFETCH(QStringList, environment);
    QFETCH(int, shards);
    QFETCH(QString, part);

    // Calls ShardFromEngine directly under the cleaned environment, without starting the program.
    const Expected<ShardChoice, QString> choice =
        ShardFromEngine(cleanEnvironment(environment), shards);
    // A part with '/' and no space is a success such as "3/4"; every refusal text in the table
    // either lacks '/' or holds a space, so it takes the other branch.
    if (part.contains(u'/') && !part.contains(u' ')) {
        QVERIFY2(choice, qPrintable(choice ? QString() : choice.error()));
        QCOMPARE(QStringLiteral("%1/%2").arg(choice->index).arg(choice->count), part);
        // The choice also names where it came from, and that text must begin with the row's first
        // assignment. Rows therefore list the deciding variable first, as JOB_COMPLETION_INDEX in
        // "two agree".
        QVERIFY2(choice->source.startsWith(environment.first()), qPrintable(choice->source));
    } else {
        QVERIFY(!choice);
        QVERIFY2(choice.error().contains(part), qPrintable(choice.error()));
    }
}

// The same choice made by the real program, which must end with the given exit code and put the
// given text on standard error.
void TestBatchCluster::autoShardRun_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");

    // A dry run still names its part and both variables it came from: index 1 of 2 is part 2 of 2.
    QTest::newRow("dry run names its part")
        << QStringList{"CLOUD_RUN_TASK_INDEX=1", "CLOUD_RUN_TASK_COUNT=2"}
        << QStringList{"--shard", "auto", "--dry-run"} << 0
        << "Part 2 of 2, from CLOUD_RUN_TASK_INDEX=1, CLOUD_RUN_TASK_COUNT=2.";
    // Exit code 2 for both refusals: auto with no engine variables at all, and --shards without
    // --shard auto even though an engine variable is set.
    QTest::newRow("no engine") << QStringList{} << QStringList{"--shard=auto", "--shards=3"} << 2
                               << "--shard auto found no task index";
    QTest::newRow("--shards alone") << QStringList{"PARALLEL_SEQ=1"} << QStringList{"--shards", "3"}
                                    << 2 << "--shards N goes with --shard auto";
}

void TestBatchCluster::autoShardRun()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);

    // Four small files, each holding its own name, form the tree the run is pointed at; the output
    // folder out lies inside that same tree.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        QFile file(folder.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
    // The row's arguments come first, then -o with the output folder, then the tree itself as the
    // only input.
    const Run run = runBatchIn(
        cleanEnvironment(environment),
        arguments + QStringList{QStringLiteral("-o"), folder.filePath("out"), folder.path()});
    // describe(run) prints what the run said, so a failing row shows the program's own output.
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    QVERIFY2(QString::fromUtf8(run.err).contains(said), qPrintable(describe(run)));
}

// Hosts list a tree in their own order, mount the output where they like and see files come: a
// file keeps its part all along.
void TestBatchCluster::splitHoldsAcrossHosts()
{
    // A fixed seed, so a failing trial repeats with the same files and part counts.
    QRandomGenerator random(20261213);
    const QStringList extensions = {"doc", "txt", "pdf", "csv"};
    // Each call draws count paths over 5 folders, count / 2 + 1 stems and 4 extensions. For 200
    // draws that is at most 5 × 101 × 4 names, so repeats occur and many rows share a stem and
    // thus an archive.
    const auto randomFiles = [&](int count) {
        QStringList files;
        for (int i = 0; i < count; ++i) {
            // Few names, many extensions: rows share archives (r.doc, r.txt -> r.ZIP).
            files.append(QStringLiteral("/data/d%1/f%2.%3")
                             .arg(random.bounded(5))
                             .arg(random.bounded(count / 2 + 1))
                             .arg(extensions[random.bounded(extensions.size())]));
        }
        // Each path is kept once, so the size checks below compare distinct files.
        files.removeDuplicates();
        return files;
    };
    // Takes the list by value and shuffles that copy with the same generator, leaving the caller's
    // list in its order.
    const auto shuffled = [&](QStringList files) {
        std::shuffle(files.begin(), files.end(), random);
        return files;
    };
    // Twenty trials, each splitting into 2 to 8 parts, since bounded(7) gives 0 to 6.
    for (int trial = 0; trial < 20; ++trial) {
        const int count = 2 + random.bounded(7);
        const QStringList files = randomFiles(200);
        const QHash<QString, int> parts = partsOf(files, count);
        // Equal sizes mean each file landed in exactly one part, as partsOf comes back empty on
        // any overlap.
        QCOMPARE(parts.size(), files.size());
        // The same files listed in another order, and then written to another output folder, must
        // fall in the very same parts.
        QCOMPARE(partsOf(shuffled(files), count), parts);
        QCOMPARE(partsOf(files, count, QStringLiteral("/mnt/share/out")), parts);

        // A grown tree: 100 more draws, whose at most 51 stems overlap the earlier ones, merged,
        // deduplicated and shuffled.
        QStringList more = files + randomFiles(100);
        more.removeDuplicates();
        more = shuffled(more);
        const QHash<QString, int> grown = partsOf(more, count);
        QCOMPARE(grown.size(), more.size());
        // Every earlier file keeps its part in the grown tree. value() gives 0 for a file that
        // went missing, and parts start at 1, so that fails too.
        for (auto it = parts.cbegin(); it != parts.cend(); ++it)
            QVERIFY2(grown.value(it.key()) == it.value(), qPrintable(it.key()));
    }
}

// Each row runs a shell script in the folder after the three tasks have reported ($B is the
// program), then expects the summary's exit code and a text in its output.
void TestBatchCluster::summaryOfParts_data()
{
    QTest::addColumn<QString>("change"); // a script run on the reports of three parts
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");

    // "true" changes nothing: three tasks over nine files report 9 archives written.
    QTest::newRow("every part") << "true" << 0
                                << "3 of 3 parts reported: 9 archives written, 0 failed";
    QTest::newRow("one never reported")
        << "rm reports/report-2-of-3.json" << 1 << "Never reported: part 2.";
    QTest::newRow("one twice") << "cp reports/report-1-of-3.json reports/report-again.json" << 1
                               << "Reported twice: part 1 (report-1-of-3.json, report-again.json).";
    // A fourth run as part 1 of 4 adds report-1-of-4.json to the folder; the summary reads it as
    // ground covered twice by a split of another count.
    QTest::newRow("another count")
        << "\"$B\" -q --shard 1/4 --report reports -o out src" << 1
        << "Reported twice, by a split of another count: report-1-of-4.json (part 1 of 4).";
    // The sed sets report 3's interrupted flag to true, and that part is counted as unfinished.
    QTest::newRow("one killed")
        << "sed -i 's/\"interrupted\": *false/\"interrupted\": true/' reports/report-3-of-3.json"
        << 1 << "Unfinished (stopped or killed): part 3.";
    // A missing reports folder ends with exit code 2, where the rows of incomplete work above end
    // with 1.
    QTest::newRow("no such folder") << "rm -r reports" << 2 << "/reports: no such folder";
}

// Three tasks of one split, each with its own report in one folder, then the summary.
void TestBatchCluster::summaryOfParts()
{
    QFETCH(QString, change);
    QFETCH(int, exitCode);
    QFETCH(QString, said);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // set -e makes any failing task fail the setup. Each task gets CLOUD_RUN_TASK_INDEX 0, 1 or 2
    // with count 3 and writes into reports/, where each report is named by its part: index 0
    // writes report-1-of-3.json.
    const Run made = runScript(folder.path(), QStringLiteral(R"(
        set -e
        mkdir src reports
        for i in 1 2 3 4 5 6 7 8 9; do echo "file $i" > src/f$i.txt; done
        for task in 0 1 2; do
            CLOUD_RUN_TASK_INDEX=$task CLOUD_RUN_TASK_COUNT=3 "$B" -q --shard auto \
                --report reports/ -o out src
        done
        ls reports
    )"));
    QVERIFY2(made.exitCode == 0, qPrintable(describe(made)));
    QCOMPARE(QString::fromUtf8(made.out).split(u'\n', Qt::SkipEmptyParts),
             QStringList({"report-1-of-3.json", "report-2-of-3.json", "report-3-of-3.json"}));

    // The change must itself succeed, so a broken row shows here and not as an odd summary.
    const Run changed = runScript(folder.path(), change);
    QVERIFY2(changed.exitCode == 0, qPrintable(describe(changed)));
    // The summary's words are looked for on standard output and standard error together.
    const Run summary = runScript(folder.path(), QStringLiteral("\"$B\" --summary reports"));
    QVERIFY2(summary.exitCode == exitCode, qPrintable(describe(summary)));
    QVERIFY2(QString::fromUtf8(summary.out + summary.err).contains(said),
             qPrintable(describe(summary)));
}

void TestBatchCluster::exitStatusTellsRetryFromInput_data()
{
    QTest::addColumn<QString>("listed"); // below the tree, beside its folder "out"
    QTest::addColumn<int>("exitCode");

    // Names below the temporary folder: small.txt is a plain file, pipe a FIFO nothing ever
    // writes, big.bin 400000 random bytes that cannot fit the 128 KiB output. Exit code 1 stands
    // for a failed input and 75 for an output with no room, even when an input failed as well. The
    // test names this split between a retry and a fix of the input.
    QTest::newRow("written") << "small.txt" << 0;
    QTest::newRow("input fails") << "small.txt pipe" << 1;
    QTest::newRow("no room") << "small.txt big.bin" << 75;
    QTest::newRow("no room and input fails") << "pipe big.bin" << 75;
}

// The output folder is a small file system of its own, in a mount namespace of the test's.
void TestBatchCluster::exitStatusTellsRetryFromInput()
{
    QFETCH(QString, listed);
    QFETCH(int, exitCode);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Any setup failure exits 99, including unshare or mount when the test lacks the rights.
    // Inside, $0 is the listed text unquoted, so it splits into one argument per name. The
    // program's status is echoed because sh's own status is then that of echo, and the script as a
    // whole ends with 0.
    const Run run = runScript(folder.path(), QStringLiteral(R"(
        mkdir out && echo small > small.txt && mkfifo pipe || exit 99
        head -c 400000 /dev/urandom > big.bin || exit 99
        unshare -m sh -c 'mount -t tmpfs -o size=128k tmpfs out || exit 99
                          "$B" -q -o out $0; echo "status $?"' "$1"
    )"),
                              {listed});
    // 99 comes only from the setup steps, so only then is the test skipped.
    if (run.exitCode == 99)
        QSKIP("no mount namespace here: the full disk cannot be made");
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    // The last line of output is "status N" with the program's exit code.
    QVERIFY2(run.out.trimmed().endsWith(QStringLiteral("status %1").arg(exitCode).toUtf8()),
             qPrintable(describe(run)));
}

void TestBatchCluster::exitStatusFromTheSystemsError_data()
{
    // The columns are the errno each write below the output folder fails with, the system's
    // message for it, and the program's exit code.
    QTest::addColumn<int>("error"); // what every write into the output folder fails with
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("exitCode");

    // Quota, space, a stale handle and a lost connection all end with 75, the code these tests
    // give to failures that a retry may get past.
    QTest::newRow("EDQUOT") << int(EDQUOT) << "Disk quota exceeded" << 75;
    QTest::newRow("ENOSPC") << int(ENOSPC) << "No space left on device" << 75;
    QTest::newRow("ESTALE") << int(ESTALE) << "Stale file handle" << 75;
    QTest::newRow("ENOTCONN") << int(ENOTCONN) << "Transport endpoint is not connected" << 75;
    // On a disk that answers, an I/O error is the disk's: a retry meets it again.
    QTest::newRow("EIO") << int(EIO) << "Input/output error" << 1;
    QTest::newRow("EFBIG") << int(EFBIG) << "File too large" << 1;
}

// The failures no unprivileged test can make for real, injected into the real program's writes;
// the disk itself has room.
void TestBatchCluster::exitStatusFromTheSystemsError()
{
    QFETCH(int, error);
    QFETCH(QString, said);
    QFETCH(int, exitCode);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // in/x.txt holds 5000 bytes and is the only input; out starts empty.
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("out")));
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("in")));
    const QString file = folder.path() + QStringLiteral("/in/x.txt");
    QFile source(file);
    QVERIFY(source.open(QIODevice::WriteOnly));
    QVERIFY(source.write(QByteArray(5000, 'x')) == 5000);
    source.close();

    // One resolved path serves as the preload's prefix, the -o argument and the expected message,
    // so a symbolic link in the temporary folder's path cannot make them differ.
    const QString output = QDir(folder.path() + QStringLiteral("/out")).canonicalPath();
    // The build passes the path of the fault-injecting library as PW_WRITE_FAULTS. It is preloaded
    // into the program and told below which folder writes fail, and with which errno.
    QProcessEnvironment environment =
        cleanEnvironment({QStringLiteral("LD_PRELOAD=") + QString::fromLocal8Bit(PW_WRITE_FAULTS),
                          QStringLiteral("PW_WRITES_BELOW=") + output,
                          QStringLiteral("PW_FAIL_WRITES_ERRNO=%1").arg(error)});
    // A sanitizer's runtime wants to come first; here the injection does.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":verify_asan_link_order=0"));
    const Run run = runBatchIn(environment, {QStringLiteral("-o"), output, file});
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    // The message names the archive in the output folder and the system's text for the errno.
    QVERIFY2(QString::fromUtf8(run.err).contains(
                 QStringLiteral("could not write %1/x.ZIP: %2").arg(output, said)),
             qPrintable(describe(run)));
    // Nothing is left in the output folder, hidden files included: no partial archive and no
    // temporary file.
    QVERIFY2(QDir(output).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             qPrintable(describe(run)));
    // The source survives the failed run.
    QVERIFY(QFile::exists(file));
}

void TestBatchCluster::buildErrorKeepsTheSystemsError_data()
{
    // The archive's path below the test folder, the result code build must give, and the errno it
    // must carry, 0 for none.
    QTest::addColumn<QString>("archive"); // below the test's folder
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("error");

    QTest::newRow("written") << "x.ZIP" << int(ZIP_OK) << 0;
    // The folder "gone" does not exist, so making the archive fails with ENOENT; a regular file
    // used as a folder gives ENOTDIR.
    QTest::newRow("no folder") << "gone/x.ZIP" << int(ZIP_ERR_CREATE) << int(ENOENT);
    QTest::newRow("a file for a folder") << "in/x.txt/x.ZIP" << int(ZIP_ERR_CREATE) << int(ENOTDIR);
    // The library's own refusal comes from no system call.
    QTest::newRow("the file itself") << "in/x.txt" << int(ZIP_ERR_SOURCE_IS_ARCHIVE) << 0;
}

// The errno reaches the archiver's caller from where the archive's file is made.
void TestBatchCluster::buildErrorKeepsTheSystemsError()
{
    QFETCH(QString, archive);
    QFETCH(int, result);
    QFETCH(int, error);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("in")));
    QFile source(folder.path() + QStringLiteral("/in/x.txt"));
    QVERIFY(source.open(QIODevice::WriteOnly));
    QVERIFY(source.write("x\n") == 2);
    source.close();

    // The archiver is used in-process with no program started, so the errno is seen just as the
    // library returns it.
    zip32::Archiver archiver;
    zip32::BuildRequest request;
    // encodeName turns each path into the local 8-bit bytes that the system calls take.
    request.archive = QFile::encodeName(folder.path() + u'/' + archive).toStdString();
    request.files.push_back(QFile::encodeName(source.fileName()).toStdString());
    const auto built = archiver.build(request);
    // A success counts as ZIP_OK with errno 0, so one pair of comparisons covers every row.
    QCOMPARE(built ? int(ZIP_OK) : built.error().result, result);
    QCOMPARE(built ? 0 : built.error().systemError, error);
}

// The manual's recipe for GNU parallel, as it stands there, over a small tree with shared names.
void TestBatchCluster::parallelRecipeAsWritten()
{
    // The manual is read from the source tree named by PW_TEST_SOURCE_DIR.
    QFile manual(qEnvironmentVariable("PW_TEST_SOURCE_DIR") +
                 QStringLiteral("/docs/many-machines.md"));
    QVERIFY(manual.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(manual.readAll()).split(u'\n');
    // The heading may be of any level but must start "GNU parallel, ".
    const qsizetype heading =
        lines.indexOf(QRegularExpression(QStringLiteral("#+ GNU parallel, .*")));
    QVERIFY(heading >= 0);
    // The recipe is the first ```sh block after that heading. start > heading also fails when no
    // block is found, since indexOf then gives -1.
    const qsizetype start = lines.indexOf(QStringLiteral("```sh"), heading);
    QVERIFY(start > heading);
    // All but the loop that fills a small tree: this test makes its own, with shared names.
    QString recipe;
    // Copies lines up to the closing fence, or the end of the file, leaving out every line that
    // begins "for ".
    for (qsizetype i = start + 1; i < lines.size() && lines[i] != QLatin1String("```"); ++i) {
        if (!lines[i].startsWith(QLatin1String("for ")))
            recipe += lines[i] + u'\n';
    }
    // The recipe must call the summary, whose output the checks below read.
    QVERIFY2(recipe.contains(QLatin1String("--summary reports")), qPrintable(recipe));

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // 3 folders × 12 stems × 2 extensions make 72 files but only 12 archive names. PATH gets the
    // program's folder so the recipe can name it bare, and $1 is the recipe, run by bash -e twice.
    // Between the runs each archive is tested with unzip and the archives are counted. "again"
    // marks where the second run's output begins.
    const Run run = runScript(folder.path(), QStringLiteral(R"(
        set -e
        for d in a b c; do
            mkdir -p data/$d
            for i in $(seq 1 12); do echo "$d $i" > data/$d/r$i.txt; echo "$i" > data/$d/r$i.doc; done
        done
        export PATH="$(dirname "$B"):$PATH"
        bash -e -c "$1"
        ls reports
        (cd out && for z in *.ZIP; do unzip -tq "$z" >/dev/null; done && ls | wc -l)
        echo again
        bash -e -c "$1"
    )"),
                              {recipe});
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    const QString out = QString::fromUtf8(run.out);
    // The manual's split has 4 parts, and 72 files yield 12 archives, since each stem's six files
    // share one.
    QVERIFY2(out.contains(QLatin1String("4 of 4 parts reported: 12 archives written, 0 failed")),
             qPrintable(out));
    QVERIFY2(
        out.contains(QLatin1String("report-1-of-4.json\nreport-2-of-4.json\nreport-3-of-4.json\n"
                                   "report-4-of-4.json\n")),
        qPrintable(out));
    // The count of 12 must stand directly before "again", so it is the count of archives in out.
    QVERIFY2(out.contains(QLatin1String("\n12\nagain\n")), qPrintable(out));
    // Every task run twice: --shard auto implies --update, and nothing is built again.
    QVERIFY2(out.section(QLatin1String("again\n"), 1)
                 .startsWith(QLatin1String("4 of 4 parts reported: 0 archives written, 0 failed, "
                                           "0 skipped, 72 up to date")),
             qPrintable(out));
}

// An engine runs one index twice: files of one archive name in one folder (x.txt and x.doc, both
// x.ZIP) leave the first run with x.doc moved into x.ZIP and x.txt replaced; every later run of
// the task finds it so, ends as the first did, and the summary says the job is done.
void TestBatchCluster::taskRunAgainEndsAsTheFirst()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Folders a and b each get x.txt, x.doc and y.txt. The helper snapshots root, then come three
    // rounds, each followed by the summary and the helper's check against the snapshot. A failing
    // round prints which round failed and its status on standard output and exits 1, so the cause
    // shows in the test's message. find lists what stays in the spool.
    const QString script = QStringLiteral(R"(
        set -e
        mkdir -p root/spool/a root/spool/b root/out reports
        for d in a b; do
            echo "$d text" > root/spool/$d/x.txt; echo "$d doc" > root/spool/$d/x.doc
            echo "$d only" > root/spool/$d/y.txt
        done
        python3 "$1" snapshot root state.json
        for round in 1 2 3; do
            PARALLEL_SEQ=1 "$B" -q --shard auto --shards 1 --move --keep-tree \
                --report reports/ -o root/out root/spool || { echo "round $round: $?"; exit 1; }
            "$B" --summary reports >/dev/null || { echo "summary $round: $?"; exit 1; }
            python3 "$1" check root state.json
        done
        find root/spool -type f | sort
    )");
    // The helper script's path reaches the shell script as $1.
    const Run run = runScript(folder.path(), script,
                              {qEnvironmentVariable("PW_TEST_SOURCE_DIR") +
                               QStringLiteral("/tests/batch/bytes_survive.py")});
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    // One file of each shared name stays, as after the first run.
    QCOMPARE(QString::fromUtf8(run.out).count(QStringLiteral("root/spool/")), 2);
}

// Runs the tests under a core application, with no GUI.
QTEST_GUILESS_MAIN(TestBatchCluster)
#include "tst_batchcluster.moc"
