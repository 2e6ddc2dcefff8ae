// SPDX-License-Identifier: MIT
// Which names a watched folder gives to zip, and what the watch options take and refuse.
#include "batch/options.h"
#include "batch/watchnames.h"

#include <QTest>

// Two data-driven tests: WatchNames::takes deciding whether a watched folder's file is zipped, and
// ParseBatchArguments accepting or refusing the watch options.
class TestBatchWatchNames : public QObject
{
    Q_OBJECT

private slots:
    void writersNamesAreLeftAlone_data();
    void writersNamesAreLeftAlone();
    void watchOptions_data();
    void watchOptions();
};

void TestBatchWatchNames::writersNamesAreLeftAlone_data()
{
    // The name is raw bytes, as the file system gives it, so a row can hold a name that is not
    // UTF-8.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QStringList>("ignore");
    QTest::addColumn<QStringList>("extensions");
    QTest::addColumn<bool>("taken");

    // An empty list means no --ignore patterns and no --ext restriction, so these rows show the
    // default choices.
    const QStringList none;
    QTest::newRow("a plain file") << QByteArray("report.doc") << none << none << true;
    QTest::newRow("no extension") << QByteArray("README") << none << none << true;
    // This row and the next five are names of files a writer may still have open: partial
    // downloads, temporaries, office locks, editor swap files and rsync's temporaries. Each is
    // expected to be skipped without any option.
    QTest::newRow("a download") << QByteArray("movie.mkv.part") << none << none << false;
    QTest::newRow("a temporary") << QByteArray("x.tmp") << none << none << false;
    QTest::newRow("a browser's") << QByteArray("a.pdf.crdownload") << none << none << false;
    QTest::newRow("an office lock") << QByteArray("~$report.docx") << none << none << false;
    QTest::newRow("a swap file") << QByteArray(".report.doc.swp") << none << none << false;
    QTest::newRow("rsync's temporary") << QByteArray(".report.doc.Ab12Cd") << none << none << false;
    // A name whose bytes do not decode as UTF-8 must still be taken.
    QTest::newRow("a name not UTF-8") << QByteArray("caf\xe9.txt") << none << none << true;
    // --ignore takes glob patterns; a name that matches none of them is still taken.
    QTest::newRow("--ignore") << QByteArray("x.partial") << QStringList{"*.partial"} << none
                              << false;
    QTest::newRow("--ignore, another name")
        << QByteArray("x.doc") << QStringList{"*.partial"} << none << true;
    // The extension matches case-insensitively, so "pdf" takes "SCAN.PDF".
    QTest::newRow("--ext in any case")
        << QByteArray("SCAN.PDF") << none << QStringList{"pdf"} << true;
    QTest::newRow("--ext, another extension")
        << QByteArray("scan.doc") << none << QStringList{"pdf"} << false;
    // A leading dot does not start an extension, so ".pdf" has none and --ext pdf leaves it.
    QTest::newRow("--ext, only the extension")
        << QByteArray(".pdf") << none << QStringList{"pdf"} << false;
    // "*" lifts the extension restriction.
    QTest::newRow("--ext *") << QByteArray("scan.doc") << none << QStringList{"*"} << true;
}

void TestBatchWatchNames::writersNamesAreLeftAlone()
{
    QFETCH(QByteArray, name);
    QFETCH(QStringList, ignore);
    QFETCH(QStringList, extensions);
    QFETCH(bool, taken);

    // Each row builds a fresh WatchNames from its own options.
    QCOMPARE(WatchNames(ignore, extensions).takes(name), taken);
}

void TestBatchWatchNames::watchOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The error is matched as a substring, so rows need not spell out the whole message.
    QTest::addColumn<QString>("error"); // part of the refusal; "" when taken
    // Only rows that parse compare this; refusal rows put 0.
    QTest::addColumn<int>("settleMilliseconds");

    // The smallest command line --watch takes: an output folder with -o and one folder to watch.
    const QStringList watch{"--watch", "-o", "out", "spool"};
    // Without --settle, the wait is 2000 ms.
    QTest::newRow("defaults") << watch << QString() << 2000;
    // --settle takes seconds and converts them to milliseconds: 0.5 gives 500. Both the
    // "--settle=VALUE" form and a value with no digit before the point (".25" gives 250) are
    // accepted.
    QTest::newRow("half a second") << watch + QStringList{"--settle", "0.5"} << QString() << 500;
    QTest::newRow("no whole seconds") << watch + QStringList{"--settle=.25"} << QString() << 250;
    QTest::newRow("no wait") << watch + QStringList{"--settle", "0"} << QString() << 0;
    // 0.0001 s has four decimal places, finer than a millisecond, and must be refused.
    QTest::newRow("four decimals") << watch + QStringList{"--settle", "0.0001"}
                                   << QStringLiteral("--settle wants seconds") << 0;
    QTest::newRow("a sign") << watch + QStringList{"--settle", "-1"}
                            << QStringLiteral("--settle wants seconds") << 0;
    QTest::newRow("no tries") << watch + QStringList{"--tries", "0"}
                              << QStringLiteral("--tries wants a count") << 0;
    QTest::newRow("no output") << QStringList{"--watch", "spool"}
                               << QStringLiteral("--watch wants an output folder") << 0;
    QTest::newRow("no folder") << QStringList{"--watch", "-o", "out"}
                               << QStringLiteral("--watch wants the folders") << 0;
    // "-" names standard input, which --watch must refuse as a folder.
    QTest::newRow("standard input") << QStringList{"--watch", "-o", "out", "-"}
                                    << QStringLiteral("--watch watches folders") << 0;
    QTest::newRow("a report") << watch + QStringList{"--report", "r.json"}
                              << QStringLiteral("--watch writes no --report") << 0;
    // --log and --settle must be refused unless --watch is given.
    QTest::newRow("a log without --watch") << QStringList{"--log", "x.log", "-o", "out", "spool"}
                                           << QStringLiteral("go with --watch") << 0;
    QTest::newRow("a settle time without --watch")
        << QStringList{"--settle", "1", "-o", "out", "spool"} << QStringLiteral("go with --watch")
        << 0;
}

void TestBatchWatchNames::watchOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(int, settleMilliseconds);

    const Expected<BatchOptions, QString> parsed = ParseBatchArguments(arguments);
    if (!error.isEmpty()) {
        // A refusal row passes only if parsing fails with the expected text; otherwise the message
        // shows "taken" or the actual error.
        QVERIFY2(!parsed && parsed.error().contains(error),
                 qPrintable(parsed ? QStringLiteral("taken") : parsed.error()));
        return;
    }
    QVERIFY2(parsed, qPrintable(parsed ? QString() : parsed.error()));
    // Every accepted row includes --watch, so the parsed options must have it set.
    QVERIFY(parsed->watch);
    QCOMPARE(parsed->settleMilliseconds, settleMilliseconds);
}

QTEST_GUILESS_MAIN(TestBatchWatchNames)
#include "tst_batchwatchnames.moc"
