// SPDX-License-Identifier: MIT
// What an entry keeps of its file, as readers no one here wrote read it back in two time zones:
// times to the second, owner, attributes, empty and sizeless files; and that the same file gives
// the same bytes.
#include "zip32/pack.h"
#include "zip32/zip32.h"
#include "zip32testing.h"
#include "zip32testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace {

// The build's zone: the DOS time is local to it; readers elsewhere must still find the true time.
const char *const kBuildZone = "Europe/Berlin";
// Zones the extracting tools are run in, each different from the build's zone, so a reader that
// treated the DOS time as its own local time would restore a shifted modification time.
const QStringList kReaderZones = {QStringLiteral("UTC"), QStringLiteral("Asia/Tokyo")};

// Result of one external tool run; the defaults (status -1, empty output) also stand for a run
// that did not finish in time.
struct Ran
{
    int status = -1;
    QByteArray output;
};

// Runs a tool to completion with stdout and stderr merged, optionally under another TZ and in
// another working folder. A timeout after 120 seconds returns the default Ran, and a crash gives
// status -1, so either fails any check that expects 0.
Ran run(const QString &program, const QStringList &arguments, const QString &zone = {},
        const QString &folder = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!zone.isEmpty())
        environment.insert(QStringLiteral("TZ"), zone);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAll()};
}

// Sets the access time one hour before the modification time, so a reader that restored atime in
// place of mtime would be caught. The nanoseconds go only on the modification time; flag 0 follows
// symbolic links.
void setTimes(const QString &path, time_t modified, long nanoseconds)
{
    const timespec times[2] = {{modified - 3600, 0}, {modified, nanoseconds}};
    QVERIFY(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
}

// The stat result is not checked: a path that cannot be statted yields an all-zero struct, which
// then fails the comparisons made on it.
struct stat statOf(const QString &path)
{
    struct stat status
    {
    };
    ::stat(QFile::encodeName(path).constData(), &status);
    return status;
}

// The seconds Python's zipfile gives for the DOS time, read as local time of the build's zone.
time_t dosSeconds(const QJsonObject &entry)
{
    // zipfile reports the entry's time as [year, month, day, hour, minute, second]. Reading it in
    // kBuildZone rather than UTC undoes the local-time encoding, giving seconds since the epoch
    // that compare directly with st_mtim.
    const QJsonArray parts = entry.value(QStringLiteral("dateTime")).toArray();
    const QDateTime local(QDate(parts[0].toInt(), parts[1].toInt(), parts[2].toInt()),
                          QTime(parts[3].toInt(), parts[4].toInt(), parts[5].toInt()),
                          QTimeZone(kBuildZone));
    return time_t(local.toSecsSinceEpoch());
}

} // namespace

// Builds one-file archives and reads them back with Python's zipfile, zipinfo, unzip, bsdtar and,
// when present, 7zz, checking times, modes, owners, byte-for-byte repeatability, SOURCE_DATE_EPOCH
// handling and deflate levels.
class TestEntryKeeps : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void readersGetTheFileBack_data();
    void readersGetTheFileBack();
    void sameFileSameBytes_data();
    void sameFileSameBytes();
    void sourceDateEpochClampsTimes();
    void sourceDateEpochIsSecondsOrRefused_data();
    void sourceDateEpochIsSecondsOrRefused();
    void levelsAboveNine_data();
    void levelsAboveNine();

private:
    // Empty when 7zz is not on PATH; the 7zz reader is then left out rather than failing the test.
    QString m_sevenZip;
};

void TestEntryKeeps::initTestCase()
{
    // Both the environment variable and tzset are needed so the C library's local time, which the
    // build uses for DOS times, follows kBuildZone for the whole test run.
    qputenv("TZ", kBuildZone);
    tzset();
    m_sevenZip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
}

void TestEntryKeeps::cleanup()
{
    // Restores the default pack limit and chunked deflate after each test, because levelsAboveNine
    // changes both and later rows must not build with them.
    zip32::setPackLimit(zip32::kPackLimit);
    zip32::setChunkedDeflate(true);
}

void TestEntryKeeps::readersGetTheFileBack_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("special"); // a file of the system's, taken as it is
    QTest::addColumn<qint64>("modified"); // 0: left as it is
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("owner"); // -1: the test's own
    QTest::addColumn<int>("method");
    QTest::addColumn<bool>("readOnly");

    // Odd rows get 0 nanoseconds and even rows 250 ms (see setTimes below), so the DOS time, which
    // counts in two-second steps, must round up in both cases: 1700000001 becomes 1700000002.
    const qint64 odd = 1700000001; // 2023-11-14, an odd second
    QTest::newRow("empty") << QByteArray() << QString() << odd + 10 << 0644 << -1 << 0 << false;
    QTest::newRow("read-only") << QByteArray("kept\n").repeated(100) << QString() << odd + 1 << 0444
                               << -1 << 8 << true;
    QTest::newRow("pre-1980") << QByteArray("old\n").repeated(100) << QString() << qint64(172800000)
                              << 0644 << -1 << 8 << false; // 1975
    QTest::newRow("after 2038") << QByteArray("late\n").repeated(100) << QString()
                                << qint64(4102444801) << 0600 << -1 << 8 << false; // 2100
    QTest::newRow("odd second") << QByteArray("odd\n").repeated(100) << QString() << odd << 0640
                                << -1 << 8 << false;
    // /proc files report size 0 in stat yet yield content when read, so the entry must hold that
    // content, not an empty file; only a positive size is required.
    QTest::newRow("size-0 special")
        << QByteArray() << QStringLiteral("/proc/self/status") << qint64(0) << 0 << -1 << 8 << true;
    QTest::newRow("owned by 65534") << QByteArray("theirs\n").repeated(100) << QString() << odd + 1
                                    << 0644 << 65534 << 8 << false;
}

void TestEntryKeeps::readersGetTheFileBack()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, special);
    QFETCH(qint64, modified);
    QFETCH(int, mode);
    QFETCH(int, owner);
    QFETCH(int, method);
    QFETCH(bool, readOnly);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString file = special;
    // A non-empty special is used as it stands: no content, mode, owner or time is applied to a
    // system file.
    if (file.isEmpty()) {
        file = dir.filePath(QStringLiteral("kept.txt"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(content), content.size());
        out.close();
        QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0);
        if (owner >= 0) {
            // chown to another user needs root; without it the row is skipped, not failed.
            if (geteuid() != 0)
                QSKIP("giving a file to another owner needs root");
            QVERIFY(::chown(QFile::encodeName(file).constData(), uid_t(owner), gid_t(owner)) == 0);
        }
        // For example "empty" has modified 1700000011, which is odd and so gets 0 ns, while "after
        // 2038" at 4102444801 also gets 0 ns; no row uses an even value, so the 250 ms branch goes
        // untested by these rows.
        setTimes(file, time_t(modified), modified % 2 == 1 ? 0 : 250000000);
    }
    // Taken after all changes, so the mode, owner and mtime compared later are what the file
    // really has, including for a special file.
    const struct stat status = statOf(file);
    const QString name = QFileInfo(file).fileName();
    const QString archive = dir.filePath(QStringLiteral("kept.zip"));
    BuildOptions options;
    options.ignorePath = true;
    QCOMPARE(buildArchive(archive, {file}, options), int(ZIP_OK));
    QCOMPARE(unzipTest(archive), 0);

    const Checked checked = readWithZipfile(archive);
    QVERIFY2(checked.ok, qPrintable(checked.error));
    const QJsonObject entry = checked.entries.at(0).toObject();
    QCOMPARE(entry.value(QStringLiteral("method")).toInt(), method);
    if (special.isEmpty())
        QCOMPARE(qint64(entry.value(QStringLiteral("size")).toDouble()), content.size());
    else
        QVERIFY(entry.value(QStringLiteral("size")).toDouble() > 0);
    // Bit 0 of the DOS attributes is the read-only flag, expected only where the row marks the
    // file read-only (mode 0444 or the /proc file).
    QCOMPARE((entry.value(QStringLiteral("dosAttributes")).toInt() & 0x01) != 0, readOnly);
    QCOMPARE(entry.value(QStringLiteral("mode")).toInt(), int(status.st_mode));
    // The DOS time is never earlier than the file's, and at most two seconds later, within the
    // years it can say.
    const time_t dos = dosSeconds(entry);
    const time_t mtime = status.st_mtim.tv_sec;
    // Skips the DOS-time check near or beyond the years a DOS time can hold, with a day's margin
    // below and two days above, so a zone offset cannot push the local time out of range; the 1975
    // and 2100 rows rely on the extra fields instead.
    if (mtime >= 315532800 + 86400 && mtime < 4354819200 - 2 * 86400) {
        QVERIFY2(dos >= mtime && dos <= mtime + 2, qPrintable(QString::number(dos)));
        QCOMPARE(dos % 2, time_t(0));
    }

    const Ran info = run(QStringLiteral("zipinfo"), {QStringLiteral("-v"), archive});
    QCOMPARE(info.status, 0);
    QVERIFY2(info.output.contains("subfield with ID 0x000a"), info.output.constData());
    QVERIFY2(info.output.contains("subfield with ID 0x7875"), info.output.constData());
    // The third extra field is only required when mtime fits an unsigned 32-bit count of seconds,
    // which the 2100 row still does and a negative time would not.
    if (mtime >= 0 && mtime <= time_t(UINT32_MAX))
        QVERIFY2(info.output.contains("subfield with ID 0x5455"), info.output.constData());

    for (const QString &zone : kReaderZones) {
        // Zone names such as Asia/Tokyo contain a slash, replaced so each zone gets one flat
        // folder with a subfolder per reader.
        const QString folder =
            dir.filePath(QStringLiteral("out-") + QString(zone).replace('/', '-'));
        QVERIFY(QDir().mkpath(folder + "/unzip") && QDir().mkpath(folder + "/bsdtar") &&
                QDir().mkpath(folder + "/7zz"));
        QList<QPair<QString, Ran>> readers;
        readers.append(
            {QStringLiteral("unzip"), run(QStringLiteral("unzip"), {QStringLiteral("-qX"), archive},
                                          zone, folder + "/unzip")});
        readers.append({QStringLiteral("bsdtar"),
                        run(QStringLiteral("bsdtar"), {QStringLiteral("-xpf"), archive}, zone,
                            folder + "/bsdtar")});
        if (!m_sevenZip.isEmpty())
            readers.append({QStringLiteral("7zz"),
                            run(m_sevenZip, {QStringLiteral("x"), QStringLiteral("-y"), archive},
                                zone, folder + "/7zz")});
        // Every reader must restore the exact whole-second mtime in every zone; the ownership
        // check is left out for 7zz, which is only compared on its time.
        for (const auto &[reader, ran] : readers) {
            const QByteArray what = (reader + " in " + zone).toUtf8() + ": " + ran.output;
            QVERIFY2(ran.status == 0, what.constData());
            const struct stat back = statOf(folder + "/" + reader + "/" + name);
            QVERIFY2(
                back.st_mtim.tv_sec == mtime,
                (what + " gave " + QByteArray::number(qint64(back.st_mtim.tv_sec))).constData());
            if (owner >= 0 && reader != QLatin1String("7zz")) {
                QVERIFY2(back.st_uid == uid_t(owner), what.constData());
                QVERIFY2(back.st_gid == gid_t(owner), what.constData());
            }
        }
        // The numeric listing must show the owner as 65534, read from the archive rather than from
        // an extracted file.
        const Ran listed = run(QStringLiteral("bsdtar"),
                               {QStringLiteral("-tv"), QStringLiteral("--numeric-owner"),
                                QStringLiteral("-f"), archive},
                               zone);
        QCOMPARE(listed.status, 0);
        if (owner >= 0)
            QVERIFY2(listed.output.contains(" 65534 "), listed.output.constData());
    }
}

void TestEntryKeeps::sameFileSameBytes_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<unsigned char>("level");
    // Level 0 is the default level; '0', the character, asks for stored entries. The two builds
    // share the file's time, so any difference in bytes comes from the build itself.
    QTest::newRow("empty") << QByteArray() << (unsigned char)0;
    QTest::newRow("text, default level") << QByteArray("same\n").repeated(5000) << (unsigned char)0;
    QTest::newRow("text, level 12") << QByteArray("same\n").repeated(5000) << (unsigned char)12;
    QTest::newRow("stored") << QByteArray("same\n").repeated(50) << (unsigned char)'0';
}

void TestEntryKeeps::sameFileSameBytes()
{
    QFETCH(QByteArray, content);
    QFETCH(unsigned char, level);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("same.txt"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(content), content.size());
    out.close();
    setTimes(file, 1700000001, 123456789);
    BuildOptions options;
    options.ignorePath = true;
    options.level = level;
    QList<QByteArray> archives;
    for (int i = 0; i < 2; ++i) {
        const QString archive = dir.filePath(QStringLiteral("same%1.zip").arg(i));
        QCOMPARE(buildArchive(archive, {file}, options), int(ZIP_OK));
        QCOMPARE(unzipTest(archive), 0);
        QFile in(archive);
        QVERIFY(in.open(QIODevice::ReadOnly));
        archives.append(in.readAll());
    }
    QVERIFY(!archives[0].isEmpty());
    QCOMPARE(archives[0], archives[1]);
}

void TestEntryKeeps::sourceDateEpochClampsTimes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("new.txt"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("new\n");
    out.close();
    // The file's mtime, 1700000001, is later than the epoch, so it is clamped down to 1600000000;
    // the epoch is even, so the DOS time holds it exactly.
    const time_t epoch = 1600000000;
    setTimes(file, 1700000001, 0);
    const QString archive = dir.filePath(QStringLiteral("new.zip"));
    qputenv("SOURCE_DATE_EPOCH", QByteArray::number(qint64(epoch)));
    BuildOptions options;
    options.ignorePath = true;
    const int built = buildArchive(archive, {file}, options);
    // Unset before any check, because a failing QCOMPARE returns at once and would leave the
    // variable set for the tests that follow.
    qunsetenv("SOURCE_DATE_EPOCH");
    QCOMPARE(built, int(ZIP_OK));
    const Checked checked = readWithZipfile(archive);
    QVERIFY2(checked.ok, qPrintable(checked.error));
    QCOMPARE(dosSeconds(checked.entries.at(0).toObject()), epoch);
    const QString folder = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(
        run(QStringLiteral("unzip"), {QStringLiteral("-q"), archive}, QStringLiteral("UTC"), folder)
            .status,
        0);
    QCOMPARE(statOf(folder + "/new.txt").st_mtim.tv_sec, epoch);
}

void TestEntryKeeps::sourceDateEpochIsSecondsOrRefused_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("taken");
    QTest::newRow("seconds") << QByteArray("1600000000") << true;
    QTest::newRow("zero") << QByteArray("0") << true;
    QTest::newRow("a word") << QByteArray("soon") << false;
    QTest::newRow("digits then letters") << QByteArray("12abc") << false;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("negative") << QByteArray("-5") << false;
    QTest::newRow("with a sign") << QByteArray("+5") << false;
    QTest::newRow("with a space") << QByteArray(" 5") << false;
    // Too large for the time type, so it must be refused rather than wrap around.
    QTest::newRow("too large") << QByteArray("99999999999999999999") << false;
}

// Ignored, it would give other bytes than asked for and say nothing: the build is refused.
void TestEntryKeeps::sourceDateEpochIsSecondsOrRefused()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, taken);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("a.txt"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("a\n");
    out.close();
    const QString archive = dir.filePath(QStringLiteral("a.zip"));
    qputenv("SOURCE_DATE_EPOCH", value);
    // Cleared before the build so that said holds only what this build logged.
    messageLog() = MessageLog();
    const int built = buildArchive(archive, {file});
    qunsetenv("SOURCE_DATE_EPOCH");
    const QByteArray said = messageLog().text;
    QCOMPARE(built, taken ? int(ZIP_OK) : int(ZIP_ERR_SETTING));
    // A refused build must leave no archive behind, not even a partial file.
    QCOMPARE(QFile::exists(archive), taken);
    if (!taken)
        QVERIFY2(said.contains("SOURCE_DATE_EPOCH is set to \"" + value + "\""), said.constData());
}

void TestEntryKeeps::levelsAboveNine_data()
{
    QTest::addColumn<QString>("path"); // how the file is deflated
    QTest::addColumn<bool>("smallerThanNine");
    QTest::newRow("read whole, libdeflate") << QStringLiteral("packed") << true;
    QTest::newRow("in chunks, libdeflate") << QStringLiteral("chunked") << true;
    QTest::newRow("streamed, zlib") << QStringLiteral("zlib") << false;
}

// 10-12 are libdeflate's; what libzip deflates itself with zlib gets 9, the same archive.
void TestEntryKeeps::levelsAboveNine()
{
    QFETCH(QString, path);
    QFETCH(bool, smallerThanNine);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("text.txt"));
    QByteArray content;
    // Varied numbers keep the text from compressing trivially, so levels 9 and 12 can give
    // different sizes; the loop stops at the first line past 3 MiB.
    for (int line = 0; content.size() < 3 * 1024 * 1024; ++line)
        content += "line " + QByteArray::number(line * 7919 % 100003) + " of some text\n";
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(content), content.size());
    out.close();
    // The 1 MiB limit is below the file's size, which sends the file down the chunked or streamed
    // path instead of being read whole.
    if (path != QLatin1String("packed"))
        zip32::setPackLimit(1024 * 1024);
    zip32::setChunkedDeflate(path == QLatin1String("chunked"));
    QMap<int, QByteArray> byLevel;
    for (int level : {9, 12}) {
        const QString archive = dir.filePath(QStringLiteral("L%1.zip").arg(level));
        BuildOptions options;
        options.ignorePath = true;
        // Level 9 is given as the character '9' and 12 as the number, the same two forms the rows
        // of sameFileSameBytes use.
        options.level = static_cast<unsigned char>(level == 9 ? '9' : level);
        QCOMPARE(buildArchive(archive, {file}, options), int(ZIP_OK));
        QCOMPARE(unzipTest(archive), 0);
        QFile in(archive);
        QVERIFY(in.open(QIODevice::ReadOnly));
        byLevel.insert(level, in.readAll());
    }
    if (smallerThanNine)
        QVERIFY(byLevel.value(12).size() < byLevel.value(9).size());
    else
        QCOMPARE(byLevel.value(12), byLevel.value(9));
}

// Runs without a GUI application, as no window is needed to build and read archives.
QTEST_GUILESS_MAIN(TestEntryKeeps)
#include "tst_entrykeeps.moc"
