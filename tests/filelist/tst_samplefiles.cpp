// SPDX-License-Identifier: MIT
#include "commandharness.h"
#include "filelist/filelistmodel.h"
#include "filelist/samplefiles.h"
#include "platform/failure.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

namespace {

// The question LoadSampleFiles asks after adding samples; the load tests compare the shown text
// with it word for word.
const QString kQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?");

// Builds a byte array from byte codes so rows can give codes above 127 directly; char(code) keeps
// the low eight bits, so 200 stays byte 200.
QByteArray bytes(std::initializer_list<int> codes)
{
    QByteArray result;
    for (int code : codes)
        result.append(char(code));
    return result;
}

// The sample list as a fresh reader of the settings file finds it.
QStringList storedSampleList(const CommandHarness &harness)
{
    // Reads through a new SettingsStore rather than the harness's, so the test sees what reached
    // the file; an empty text yields an empty list rather than a list holding one empty path.
    const QString stored =
        SettingsStore(harness.config.settingsPath()).read(QStringLiteral("Snapshot"), QString());
    const QString text = UnscrambleText(stored, QStringLiteral("mossgate"));
    return text.isEmpty() ? QStringList() : text.split(u'|');
}

// Takes the list by value and sorts the copy, for comparisons where the stored order is not fixed.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class TestSampleFiles : public QObject
{
    Q_OBJECT

private slots:
    void scrambleCombinesWithTheKey_data();
    void scrambleCombinesWithTheKey();
    void roundTripOverEveryCode();
    void textsRoundTripThroughTheNarrowEncoding_data();
    void textsRoundTripThroughTheNarrowEncoding();
    void overlongTextsOverflow();
    void recordStoresTheSamplesFolder();
    void recordWithoutSamplesStoresAnEmptyList_data();
    void recordWithoutSamplesStoresAnEmptyList();
    void recordAtTheLengthLimit_data();
    void recordAtTheLengthLimit();
    void recordFailsWhenTheStoreFails();
    void loadAddsEachSampleOnce();
    void loadSkipsGoneAndListedPaths();
    void aMovedProgramLoadsAndOpensTheSamplesWhereItStands();
    void loadFailureIsReported();
    void samplesComeWithTheProgram();
};

void TestSampleFiles::scrambleCombinesWithTheKey_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("scrambled");

    // Results stay in 1 to 255: a sum above 255 loses 255, so 200 with 100 gives 300 − 255 = 45,
    // 155 with 100 stays 255, and 255 with 1 gives 256 − 255 = 1.
    QTest::newRow("empty text") << QByteArray() << QByteArray("mossgate") << QByteArray();
    QTest::newRow("empty text, empty key") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("200 with 100 gives 45") << bytes({200}) << bytes({100}) << bytes({45});
    QTest::newRow("155 with 100 gives 255") << bytes({155}) << bytes({100}) << bytes({255});
    QTest::newRow("255 with 1 gives 1") << bytes({255}) << bytes({1}) << bytes({1});
    // The key has eight bytes and repeats, so the ninth and tenth results equal the first and
    // second: 97 for "a" plus 109 gives 206 each time.
    QTest::newRow("key starts over at the 9th")
        << QByteArray("aaaaaaaaaa") << QByteArray("mossgate")
        << bytes({206, 208, 212, 212, 200, 194, 213, 198, 206, 208});
    // These sums stay under 256, so each byte is just the text's code plus the key's code at the
    // same place.
    QTest::newRow("path") << QByteArray("/a|") << QByteArray("mossgate")
                          << bytes({47 + 109, 97 + 111, 124 + 115});
}

void TestSampleFiles::scrambleCombinesWithTheKey()
{
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, scrambled);
    // Checks both directions, so unscrambling must undo the wrap-around too.
    QCOMPARE(ScrambleBytes(plain, key), scrambled);
    QCOMPARE(UnscrambleBytes(scrambled, key), plain);
}

void TestSampleFiles::roundTripOverEveryCode()
{
    QByteArray everyCode;
    for (int code = 1; code <= 255; ++code)
        everyCode.append(char(code));
    // Every nonzero code under every nonzero one-byte key: no result holds a zero byte, and every
    // result unscrambles back to the input.
    for (int keyCode = 1; keyCode <= 255; ++keyCode) {
        const QByteArray key(1, char(keyCode));
        const QByteArray scrambled = ScrambleBytes(everyCode, key);
        QVERIFY2(!scrambled.contains('\0'), qPrintable(QString::number(keyCode)));
        QCOMPARE(UnscrambleBytes(scrambled, key), everyCode);
    }

    QString everyCharacter;
    for (int code = 1; code <= 255; ++code)
        everyCharacter.append(QChar(code));
    // Text is scrambled through its narrow encoding, yet each stored character stays in 1 to 255,
    // although characters from 128 up take two bytes before scrambling, as "ø" does.
    const QString stored = ScrambleText(everyCharacter, kSampleListKey);
    for (QChar c : stored)
        QVERIFY(c.unicode() >= 1 && c.unicode() <= 255);
    QCOMPARE(UnscrambleText(stored, kSampleListKey), everyCharacter);
}

void TestSampleFiles::textsRoundTripThroughTheNarrowEncoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("storedLength");
    // Stored lengths count bytes in the narrow encoding: 23 ASCII characters give 23, the Latin
    // path has 22 characters with two two-byte "ø" for 24, and the last gives 1 + 8×2 + 1 + 2×3 +
    // 4 + 3 = 31.
    QTest::newRow("ascii") << QStringLiteral("/opt/pw/Samples/a b.txt") << 23;
    QTest::newRow("latin") << QStringLiteral("/Samples/Smørrebrød.md") << 24;
    QTest::newRow("greek and cjk") << QStringLiteral("/Δείγματα/日本.txt|/x") << 31;
}

void TestSampleFiles::textsRoundTripThroughTheNarrowEncoding()
{
    QFETCH(QString, text);
    QFETCH(int, storedLength);
    const QString stored = ScrambleText(text, kSampleListKey);
    QCOMPARE(stored.size(), storedLength); // one character per byte of the narrow encoding
    QCOMPARE(UnscrambleText(stored, kSampleListKey), text);
}

void TestSampleFiles::overlongTextsOverflow()
{
    // kMaxScrambledLength is the largest length allowed, 32,766 by the failure message below: a
    // text that long passes both ways, and one character more throws Failure described as
    // "Overflow".
    const QString longest(kMaxScrambledLength, u'x');
    QCOMPARE(ScrambleText(longest, kSampleListKey).size(), kMaxScrambledLength);
    QCOMPARE(UnscrambleText(longest, kSampleListKey).size(), kMaxScrambledLength);
    try {
        ScrambleText(longest + u'x', kSampleListKey);
        QFAIL("a text of 32,767 characters was scrambled");
    } catch (const Failure &failure) {
        QCOMPARE(failure.description(), QStringLiteral("Overflow"));
    }
    QVERIFY_THROWS_EXCEPTION(Failure, UnscrambleText(longest + u'x', kSampleListKey));
    // The limit counts bytes of the narrow encoding: "ø" takes two.
    QVERIFY_THROWS_EXCEPTION(Failure, ScrambleText(QString(16384, u'ø'), kSampleListKey));
    // ScrambleText refuses an empty key with Failure, although ScrambleBytes accepted one for an
    // empty text above.
    QVERIFY_THROWS_EXCEPTION(Failure, ScrambleText(QStringLiteral("a"), QString()));
}

void TestSampleFiles::recordStoresTheSamplesFolder()
{
    TempTree tree;
    const QString install = tree.folder(QStringLiteral("Parcel wright"));
    // The names cover a space, a non-ASCII letter and a leading dot; the file inside Samples/more
    // must not appear, so only files directly in Samples are recorded, hidden ones included.
    const QStringList names{"letter.txt", "budget 2024.csv", "Smørrebrød.md", ".hidden"};
    for (const QString &name : names)
        tree.file(QStringLiteral("Parcel wright/Samples/") + name, "sample");
    tree.file(QStringLiteral("Parcel wright/Samples/more/inner.txt"), "not a sample");
    CommandHarness harness(install);

    RecordSampleList(harness.context);

    QStringList expected;
    for (const QString &name : names)
        expected.append(install + QStringLiteral("/Samples/") + name);
    // The test does not fix the stored order, so both sides are sorted; recording shows no dialog
    // at all.
    QCOMPARE(sorted(storedSampleList(harness)), sorted(expected));
    QVERIFY(harness.dialogs.shown().isEmpty());
}

void TestSampleFiles::recordWithoutSamplesStoresAnEmptyList_data()
{
    QTest::addColumn<QString>("samples"); // what "Samples" is
    QTest::newRow("missing") << QString();
    QTest::newRow("empty folder") << QStringLiteral("folder");
    QTest::newRow("a file") << QStringLiteral("file");
    QTest::newRow("cannot be opened") << QStringLiteral("link to itself");
}

void TestSampleFiles::recordWithoutSamplesStoresAnEmptyList()
{
    QFETCH(QString, samples);
    TempTree tree;
    const QString folder = tree.path(QStringLiteral("Samples"));
    // The missing row creates nothing; the last row makes Samples a symbolic link to itself, which
    // cannot be followed.
    if (samples == QLatin1String("folder"))
        tree.folder(QStringLiteral("Samples"));
    else if (samples == QLatin1String("file"))
        tree.file(QStringLiteral("Samples"), "x");
    else if (samples == QLatin1String("link to itself"))
        QCOMPARE(::symlink("Samples", QFile::encodeName(folder).constData()), 0);
    CommandHarness harness(tree.path());

    RecordSampleList(harness.context);

    // Reading with the default "unset" tells an absent key from an empty value: each case must
    // write an empty list, not skip the write.
    const QString stored =
        SettingsStore(harness.config.settingsPath()).read(QStringLiteral("Snapshot"), "unset");
    QCOMPARE(stored, QString());
}

void TestSampleFiles::recordAtTheLengthLimit_data()
{
    QTest::addColumn<int>("extra");
    QTest::newRow("32,766 characters") << 0;
    QTest::newRow("32,767 characters") << 1;
}

void TestSampleFiles::recordAtTheLengthLimit()
{
    QFETCH(int, extra);
    TempTree tree;
    CommandHarness harness(tree.path());
    const QString folder = tree.path() + QStringLiteral("/Samples/");
    // Paths are measured in bytes of the encoded file name, the same unit as the limit.
    const int folderLength = int(QFile::encodeName(folder).size());
    // 160 paths joined by "|", the first few one character longer to make up the rest.
    const int count = 160;
    // For extra 0, 32,766 − 159 separators leaves 32,607 bytes of paths; 32,607 / 160 = 203 per
    // path with 127 left over, so each name is 203 minus the folder's length and the first 127 get
    // one byte more.
    const int pathsLength = kMaxScrambledLength + extra - (count - 1);
    const int nameLength = pathsLength / count - folderLength;
    const int longer = pathsLength % count;
    QVERIFY(nameLength > 20 && nameLength < 250);
    // Starts at −1 because 160 paths need only 159 separators; each loop step adds one path and
    // one "|".
    int total = -1;
    for (int i = 0; i < count; ++i) {
        // Names begin with a three-digit index and "-", padded with "n", so they are distinct and
        // all ASCII, one byte per character.
        const QString name = QStringLiteral("%1-")
                                 .arg(i, 3, 10, QLatin1Char('0'))
                                 .leftJustified(nameLength + (i < longer ? 1 : 0), u'n');
        tree.file(QStringLiteral("Samples/") + name);
        total += int(QFile::encodeName(folder + name).size()) + 1;
    }
    QCOMPARE(total, kMaxScrambledLength + extra);

    if (extra == 0) {
        RecordSampleList(harness.context);
        // At exactly the limit all 160 paths are stored.
        QCOMPARE(storedSampleList(harness).size(), count);
    } else {
        try {
            RecordSampleList(harness.context);
            QFAIL("an overlong sample list was recorded");
        } catch (const Failure &failure) {
            QCOMPARE(failure.description(), QStringLiteral("Overflow"));
        }
        // On overflow nothing is written: the key still reads as the default.
        QCOMPARE(SettingsStore(harness.config.settingsPath())
                     .read(QStringLiteral("Snapshot"), QStringLiteral("unset")),
                 QStringLiteral("unset"));
    }
}

void TestSampleFiles::recordFailsWhenTheStoreFails()
{
    TempTree tree;
    tree.file(QStringLiteral("Samples/letter.txt"), "Dear all");
    tree.file(QStringLiteral("config"), "a file where the settings folder should be");
    CommandHarness harness(tree.path());
    // A file named config stands where the store's folder should be, so this store cannot write;
    // RecordSampleList must pass that failure on as Failure.
    SettingsStore brokenStore(tree.path(QStringLiteral("config/Corvanta.ini")));
    CommandContext context{harness.dialogs,
                           brokenStore,
                           harness.report,
                           harness.pointer,
                           QStringLiteral("Parcelwright"),
                           tree.path()};

    QVERIFY_THROWS_EXCEPTION(Failure, RecordSampleList(context));
}

void TestSampleFiles::loadAddsEachSampleOnce()
{
    TempTree tree;
    const QString a = tree.file(QStringLiteral("Samples/a.txt"), "a");
    const QString b = tree.file(QStringLiteral("Samples/b c.csv"), "b");
    CommandHarness harness(tree.path());
    RecordSampleList(harness.context);
    const QStringList recorded = storedSampleList(harness);
    QCOMPARE(sorted(recorded), sorted({a, b}));

    FileListModel list;
    list.add(QStringLiteral("/elsewhere/first.txt"));
    // Two presses: the second finds every sample listed already and adds nothing, yet still asks,
    // so the count of shown dialogs equals the press number.
    for (int press = 1; press <= 2; ++press) {
        // The answer is queued before each load; with No no folder is opened, which is checked
        // after the loop.
        harness.dialogs.answerMessage(MessageAnswer::No);
        LoadSampleFiles(harness.context, list);
        // The earlier entry stays first and the samples follow in their recorded order.
        QCOMPARE(list.entries(), QStringList{"/elsewhere/first.txt"} + recorded);
        QCOMPARE(harness.dialogs.shown().size(), press);
        const ScriptedDialogs::Shown &question = harness.dialogs.shown().last();
        QCOMPARE(question.text, kQuestion);
        QCOMPARE(question.caption, QStringLiteral("Parcelwright"));
        QCOMPARE(question.buttons, MessageButtons::YesNo);
        QCOMPARE(question.icon, MessageIcon::None);
    }
    QVERIFY(harness.dialogs.openedUrls().isEmpty());
}

void TestSampleFiles::loadSkipsGoneAndListedPaths()
{
    TempTree tree;
    tree.file(QStringLiteral("Samples/a.txt"), "a");
    tree.file(QStringLiteral("Samples/b.txt"), "b");
    tree.file(QStringLiteral("Samples/c.txt"), "c");
    CommandHarness harness(tree.path());
    RecordSampleList(harness.context);
    // b is deleted after recording, so it is still in the stored list but must be skipped.
    QVERIFY(QFile::remove(tree.path(QStringLiteral("Samples/b.txt"))));

    // Listed before: a with the very same text, c only under another letter case.
    FileListModel list;
    list.add(tree.path(QStringLiteral("Samples/a.txt")));
    list.add(tree.path(QStringLiteral("samples/c.txt")));
    harness.dialogs.answerMessage(MessageAnswer::No);
    LoadSampleFiles(harness.context, list);

    QStringList expected{tree.path(QStringLiteral("Samples/a.txt")),
                         tree.path(QStringLiteral("samples/c.txt")),
                         tree.path(QStringLiteral("Samples/c.txt"))};
    // a is not added again since its text matches exactly; c is added because the earlier entry
    // differs in letter case, and new entries go after the old ones.
    QCOMPARE(list.entries(), expected);
    QCOMPARE(harness.dialogs.messageTexts(), QStringList{kQuestion});
}

void TestSampleFiles::aMovedProgramLoadsAndOpensTheSamplesWhereItStands()
{
    TempTree tree;
    const QString first = tree.folder(QStringLiteral("first"));
    tree.file(QStringLiteral("first/Samples/a.txt"), "a");
    tree.file(QStringLiteral("first/Samples/b.txt"), "b");
    CommandHarness harness(first);
    RecordSampleList(harness.context);

    // The program has moved since the list was recorded, and one sample was deleted since: the
    // samples are taken from where the program stands now.
    QVERIFY(QDir().rename(first, tree.path(QStringLiteral("moved"))));
    QVERIFY(QFile::remove(tree.path(QStringLiteral("moved/Samples/b.txt"))));
    // The stored paths point into first, which no longer exists; the expected list below holds
    // only moved/Samples/a.txt.
    harness.context.installFolder = tree.path(QStringLiteral("moved"));
    FileListModel list;
    // Answering Yes opens the samples folder once, as a local-file URL ending in a slash.
    harness.dialogs.answerMessage(MessageAnswer::Yes);
    LoadSampleFiles(harness.context, list);

    QCOMPARE(list.entries(), QStringList{tree.path(QStringLiteral("moved/Samples/a.txt"))});
    QCOMPARE(harness.dialogs.messageTexts(), QStringList{kQuestion});
    QCOMPARE(harness.dialogs.openedUrls(),
             QList<QUrl>{QUrl::fromLocalFile(tree.path(QStringLiteral("moved/Samples/")))});
}

void TestSampleFiles::loadFailureIsReported()
{
    TempTree tree;
    CommandHarness harness(tree.path());
    // A raw value one character over the limit makes unscrambling throw Overflow before any sample
    // is added.
    harness.settings.write(QStringLiteral("Snapshot"), QString(kMaxScrambledLength + 1, u'x'));
    FileListModel list;
    list.add(QStringLiteral("/kept.txt"));

    LoadSampleFiles(harness.context, list);

    // The failure is caught and reported: the list keeps its entry and the question is never
    // asked.
    QCOMPARE(list.entries(), QStringList{"/kept.txt"});
    QCOMPARE(harness.dialogs.shown().size(), 1); // the report, and no question
    // The report text begins with the failure's description, then after CR LF tells where it was
    // raised.
    QVERIFY(harness.errorReports().value(0).startsWith(QStringLiteral(
        "Overflow\r\nin Parcelwright2021/08/31.Form1.PushButton9_Click at line 100")));
}

void TestSampleFiles::samplesComeWithTheProgram()
{
    // Source assets come from PW_TEST_SOURCE_DIR and the built program from PW_BIN_DIR; the
    // Samples beside the program must hold the same file names as the source assets.
    const QDir shipped(qEnvironmentVariable("PW_TEST_SOURCE_DIR") +
                       QStringLiteral("/assets/Samples"));
    const QStringList names = shipped.entryList(QDir::Files);
    // At least five shipped samples, one name with a space and one with a character above 127, so
    // the real samples meet the same cases as the tests above.
    QVERIFY(names.size() >= 5);
    QVERIFY(std::any_of(names.begin(), names.end(),
                        [](const QString &name) { return name.contains(u' '); }));
    QVERIFY(std::any_of(names.begin(), names.end(), [](const QString &name) {
        return std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() > 127; });
    }));

    const QString install = qEnvironmentVariable("PW_BIN_DIR");
    CommandHarness harness(install);
    RecordSampleList(harness.context);
    FileListModel list;
    harness.dialogs.answerMessage(MessageAnswer::No);
    LoadSampleFiles(harness.context, list);

    QStringList expected;
    for (const QString &name : names)
        expected.append(install + QStringLiteral("/Samples/") + name);
    QCOMPARE(sorted(list.entries()), sorted(expected));
    // Recording and loading the shipped samples must raise no error report.
    QVERIFY(harness.errorReports().isEmpty());
}

QTEST_MAIN(TestSampleFiles)
#include "tst_samplefiles.moc"
