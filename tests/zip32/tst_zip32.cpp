// SPDX-License-Identifier: MIT
// The zip library through its C interface, with every archive read back by unzip and by
// Python's zipfile.
#include "zip32/flush.h"
#include "zip32/pack.h"
#include "zip32/target.h"
#include "zip32/verify.h"
#include "zip32/zip32.h"
#include "zip32testing.h"
#include "zip32testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

// Exercises the zip library through its C entry points from start to finish. Most slots write
// source files into a fresh temporary folder and build an archive, either with buildArchive in
// this process or with a helper process that can be killed, short of memory or run as another
// user. They then read the result back with unzip, 7-Zip, Python's zipfile or the library's own
// verifyArchive and archiveHoldsOnly. The library keeps process-wide settings (pack limit, chunked
// deflate, chunk size, unnamed temporary files, the abort flag), so init and cleanup put each one
// back around every slot. Messages, heartbeats and callback counts arrive through messageLog(),
// whose onHeartbeat hook lets a slot act in the middle of a build. writePreviousArchive and
// verifyOnlyPreviousArchive are the pair the failure slots share: a known archive goes in first
// and must be the folder's only entry, byte for byte, afterwards.
class TestZip32 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void compressionLevel_data();
    void compressionLevel();
    void packedAndStreamedWriteTheSameHeaders_data();
    void packedAndStreamedWriteTheSameHeaders();
    void timesAreClamped_data();
    void timesAreClamped();
    void whatDeflateCannotShrinkIsStored_data();
    void whatDeflateCannotShrinkIsStored();

    void archiveAtThePathIsNeverRead_data();
    void archiveAtThePathIsNeverRead();
    void longestArchiveNameFits();
    void permissionsOfNewAndReplacedArchives();
    void hiddenNamesLeaveNothingBehind_data();
    void hiddenNamesLeaveNothingBehind();
    void noReplaceLeavesWhatStandsThere_data();
    void noReplaceLeavesWhatStandsThere();
    void replaceOnlyReplacesWhatWasJudged_data();
    void replaceOnlyReplacesWhatWasJudged();
    void killedBuildLeavesNothingBehind_data();
    void killedBuildLeavesNothingBehind();
    void withoutMemoryTheBuildFailsCleanly();
    void syncFolderFlushesOrSaysWhy();
    void syncFolderFlushesTheRunsOwnArchives_data();
    void syncFolderFlushesTheRunsOwnArchives();

    void failures_data();
    void failures();
    void failuresAsUnprivilegedUser_data();
    void failuresAsUnprivilegedUser();
    void fullDiskLeavesPreviousArchive_data();
    void fullDiskLeavesPreviousArchive();
    void withoutMemoryToPackFilesStream();
    void sourceChangingWhileReadFails_data();
    void sourceChangingWhileReadFails();
    void abortLeavesNothingBehind_data();
    void abortLeavesNothingBehind();

    void heartbeatsWithoutFlooding_data();
    void heartbeatsWithoutFlooding();
    void longMessageIsCutToTheBuffer();
    void testFlagReadsTheArchiveBack_data();
    void testFlagReadsTheArchiveBack();
    void readBackNamesWhatIsWrong_data();
    void readBackNamesWhatIsWrong();
    void holdsOnlyLooksAtNameAndSize_data();
    void holdsOnlyLooksAtNameAndSize();
    void damagedArchiveIsRefusedAsOtherReadersRefuseIt_data();
    void damagedArchiveIsRefusedAsOtherReadersRefuseIt();
    void threadsKeepTheirOwnSettings();
    void buildStartedFromACallbackKeepsItsOwnBuffers();

private:
    // Both helpers end in a slash when given no name. roundTrip relies on this when it glues
    // "{SRC}" to an entry name, and the chmod and mkpath calls rely on it to name the folders
    // themselves.
    QString src(const QString &name = {}) const { return m_dir->path() + "/src/" + name; }
    QString out(const QString &name = {}) const { return m_dir->path() + "/out/" + name; }
    // The archive of an earlier run that every failure must leave byte for byte.
    QByteArray writePreviousArchive(const QString &path);
    // Fails unless the folder lists exactly one entry, the archive's own file name, holding the
    // bytes that writePreviousArchive put there. No temporary file, hidden name or half-written
    // archive may be left beside it, and the old archive must not have been touched.
    void verifyOnlyPreviousArchive(const QString &folder, const QString &archive,
                                   const QByteArray &previous);

    // Made afresh in init and dropped in cleanup, so every slot and every data row starts with
    // empty src/ and out/ folders. Paths from an earlier row can never meet a later one.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs before each slot. The library's settings belong to the whole process, so values left behind
// by a slot that stopped at a failed QVERIFY must not reach the next one. The pack limit, chunked
// deflate, chunk size and unnamed temporary files are set to the values cleanup also sets, and the
// abort flag is cleared first so that a build in this slot is not stopped at once.
void TestZip32::init()
{
    ZpResetAbort();
    zip32::setPackLimit(zip32::kPackLimit);
    zip32::setChunkedDeflate(true);
    zip32::setChunkSize(0);
    zip32::setUnnamedTemporaryFiles(true);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(src()));
    QVERIFY(QDir().mkpath(out()));
    // Emptied so that the message text, the list of messages, the heartbeat count and the callback
    // counts describe only this slot's builds.
    messageLog() = MessageLog{};
}

// Mirrors init so that whatever runs next in the process finds the library as init leaves it, even
// when the slot stopped early.
void TestZip32::cleanup()
{
    ZpResetAbort();
    zip32::setPackLimit(zip32::kPackLimit);
    zip32::setChunkedDeflate(true);
    zip32::setChunkSize(0);
    zip32::setUnnamedTemporaryFiles(true);
    // Hooks capture the slot's locals by reference. If the hook stayed set, the next build's
    // heartbeat would call a lambda whose captured variables no longer exist.
    messageLog().onHeartbeat = nullptr;
    // Folders a test locked must be writable again for the temporary folder to go.
    QProcess::execute("chmod", {"-R", "u+rwx", m_dir->path()});
    // Dropping the QTemporaryDir removes the whole tree. That only works once the chmod above has
    // made every locked folder writable again.
    m_dir.reset();
}

// The content starts like a zip signature but is not an archive, followed by 2000 bytes from
// randomContent. Any rewrite, truncation or partial replacement therefore shows up when
// verifyOnlyPreviousArchive compares the bytes. The bytes are returned so the caller can compare
// against them later.
QByteArray TestZip32::writePreviousArchive(const QString &path)
{
    const QByteArray previous = "PK previous archive " + randomContent(2000, 7);
    writeFile(path, previous);
    return previous;
}

void TestZip32::verifyOnlyPreviousArchive(const QString &folder, const QString &archive,
                                          const QByteArray &previous)
{
    QCOMPARE(folderEntries(folder), QStringList{QFileInfo(archive).fileName()});
    QVERIFY2(readFile(archive) == previous, "the previous archive changed");
}

// Each row lists the source files and the entry names expected back, in the same order. This order
// is the one buildArchive is given and the one zipfile reports.
void TestZip32::roundTrip_data()
{
    QTest::addColumn<QStringList>("files"); // below src/, with their content kind
    QTest::addColumn<QString>("root");      // "source" is the source folder upper-cased
    QTest::addColumn<bool>("ignorePath");
    QTest::addColumn<QStringList>("names"); // "{SRC}" is the source folder without leading "/"
    QTest::addColumn<bool>("bigStreams");   // big.bin goes through libzip's zlib, not libdeflate

    // With root "/" and paths kept, the entry name is the absolute path minus its leading slash,
    // so it begins with the temporary folder's path.
    QTest::newRow("path below /") << QStringList{"docs/report.doc"} << "/" << false
                                  << QStringList{"{SRC}docs/report.doc"} << false;
    // The root is the source folder upper-cased, yet both names lose it. The row expects the root
    // to match the path without regard to case.
    QTest::newRow("below an upper-cased root, two files")
        << QStringList{"docs/report.doc", "b.txt"} << "source" << false
        << QStringList{"docs/report.doc", "b.txt"} << false;
    // A root that starts no listed path takes nothing away: the name still carries the whole path,
    // as in the first row.
    QTest::newRow("root that is not a prefix")
        << QStringList{"docs/report.doc"} << "/NOWHERE" << false
        << QStringList{"{SRC}docs/report.doc"} << false;
    QTest::newRow("ignore path") << QStringList{"docs/report.doc"} << "/" << true
                                 << QStringList{"report.doc"} << false;
    QTest::newRow("non-ASCII name")
        << QStringList{"résumé ☂.txt"} << "/" << true << QStringList{"résumé ☂.txt"} << false;
    QTest::newRow("empty file") << QStringList{"empty"} << "/" << true << QStringList{"empty"}
                                << false;
    // 5 MiB and 3 bytes is under the default pack limit, so the file is packed. The next row
    // lowers the limit so the same file goes over it.
    QTest::newRow("multi-megabyte mixed file, packed")
        << QStringList{"big.bin"} << "/" << true << QStringList{"big.bin"} << false;
    QTest::newRow("multi-megabyte mixed file, streamed")
        << QStringList{"big.bin"} << "/" << true << QStringList{"big.bin"} << true;
    QTest::newRow("packed and streamed entries in one archive")
        << QStringList{"docs/report.doc", "big.bin", "b.txt"} << "/" << true
        << QStringList{"report.doc", "big.bin", "b.txt"} << true;
}

// Builds one archive from the row's files and checks four things: the callback log, unzip's own
// test, and every entry as zipfile sees it (name, hash, size, DOS time, mode and the UTF-8 flag).
void TestZip32::roundTrip()
{
    QFETCH(QStringList, files);
    QFETCH(QString, root);
    QFETCH(bool, ignorePath);
    QFETCH(QStringList, names);
    QFETCH(bool, bigStreams);

    // A 1 MiB limit sends the 5 MiB big.bin through the streamed path, while the small text files
    // stay under it and are packed. The last row mixes both kinds in one archive.
    if (bigStreams)
        zip32::setPackLimit(1024 * 1024);
    // An odd second on purpose: the DOS format keeps time in two-second steps, and the expected
    // time below is 38 rather than 37.
    const time_t mtime = localTime(2021, 8, 31, 14, 22, 37);
    QStringList paths;
    QList<QByteArray> hashes;
    for (const QString &file : files) {
        const QString path = src(file);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        // The empty file checks zero-length entries. big.bin is mixedContent, partly compressible.
        // Every other file holds a short line naming itself.
        const QByteArray content = file == "empty"     ? QByteArray()
                                   : file == "big.bin" ? mixedContent(5 * 1024 * 1024 + 3)
                                                       : "contents of " + file.toUtf8() + "\n";
        writeFile(path, content);
        QVERIFY(setModificationTime(path, mtime));
        // 0640 on a regular file becomes the 0100640 that zipfile reports as the entry's mode,
        // with the regular-file type bits included.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        paths << path;
        // The hashes are taken before the build, in the same order as names, so entry i is
        // compared with file i.
        hashes << sha256OfFile(path);
    }
    // src() ends in a slash, so dropping its first character turns, say, "/tmp/x/src/" into
    // "tmp/x/src/", and "{SRC}docs/report.doc" into "tmp/x/src/docs/report.doc".
    const QString srcNoSlash = src().mid(1);
    for (QString &name : names)
        name.replace("{SRC}", srcNoSlash);

    BuildOptions options;
    options.ignorePath = ignorePath;
    // root() is passed as raw bytes. The "source" row uses the encoded source folder upper-cased,
    // and every other row passes its literal.
    options.root = root == "source" ? QFile::encodeName(src()).toUpper() : root.toUtf8();
    const QString archive = out("report.ZIP");
    QCOMPARE(buildArchive(archive, paths, options), int(ZIP_OK));

    const MessageLog &log = messageLog();
    // A successful build must not print an error line. The buffers handed to the message callback
    // must be well formed. The password and comment callbacks must never be asked.
    QVERIFY2(!log.text.contains("zip error"), log.text.constData());
    QVERIFY(log.buffersWellFormed);
    QCOMPARE(log.passwordCalls, 0);
    QCOMPARE(log.commentCalls, 0);
    // Only the archive remains in out/, so no temporary file was left beside it.
    QCOMPARE(folderEntries(out()), QStringList{"report.ZIP"});
    QByteArray unzipOutput;
    // unzip's output is the failure message when unzip returns nonzero.
    QVERIFY2(unzipTest(archive, &unzipOutput) == 0, unzipOutput.constData());

    const Checked checked = readWithZipfile(archive);
    QVERIFY2(checked.ok, qPrintable(checked.error));
    QCOMPARE(checked.entries.size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        const QJsonObject entry = checked.entries[i].toObject();
        QCOMPARE(entry["name"].toString(), names[i]);
        QCOMPARE(entry["sha256"].toString().toLatin1(), hashes[i]);
        QCOMPARE(entry["size"].toInteger(), QFileInfo(paths[i]).size());
        // The odd second rounds up: the DOS time never says the file is older than it is.
        QCOMPARE(entry["dateTime"].toArray(), (QJsonArray{2021, 8, 31, 14, 22, 38}));
        // The file type bits come along with the permissions that chmod set above.
        QCOMPARE(entry["mode"].toInt(), 0100640);
        // A name whose UTF-8 and Latin-1 forms are the same bytes is pure ASCII. For "résumé
        // ☂.txt" they differ (é takes two bytes in UTF-8, and ☂ has no Latin-1 form), so the
        // general purpose UTF-8 flag must be set only for that row.
        const bool ascii = names[i].toUtf8() == names[i].toLatin1();
        QCOMPARE(entry["utf8"].toBool(), !ascii);
        // The log carries one line per entry in the form "  adding: <name> (", which the
        // compression rows check more closely.
        QVERIFY2(log.text.contains("  adding: " + names[i].toUtf8() + " ("), log.text.constData());
    }
}

// The level is a single byte the caller sets. Both the ASCII digits and the plain numbers 1 to 9
// are accepted. The rows show that 0 and any out-of-range byte fall back to level 6, while the
// digit '0' (48) stores.
void TestZip32::compressionLevel_data()
{
    QTest::addColumn<int>("level");  // the level byte as the caller sets it
    QTest::addColumn<int>("method"); // as zipfile reports it
    QTest::addColumn<int>("sameAs"); // the ASCII digit giving the same deflate stream
    QTest::addColumn<QByteArray>("adding");

    // Binary 0 means the default: it must give exactly the bytes that '6' gives.
    QTest::newRow("0 selects level 6") << 0 << 8 << int('6') << QByteArray("(deflated ");
    QTest::newRow("'0' stores") << int('0') << 0 << int('0') << QByteArray("(stored 0%)");
    QTest::newRow("'1'") << int('1') << 8 << int('1') << QByteArray("(deflated ");
    QTest::newRow("'9'") << int('9') << 8 << int('9') << QByteArray("(deflated ");
    QTest::newRow("binary 1") << 1 << 8 << int('1') << QByteArray("(deflated ");
    QTest::newRow("binary 9") << 9 << 8 << int('9') << QByteArray("(deflated ");
    // 200 is neither a digit nor 1 to 9, and the row expects the same stream as '6'.
    QTest::newRow("out of range selects 6") << 200 << 8 << int('6') << QByteArray("(deflated ");
}

// Compares the row's compressed size with that of the digit giving the same stream. Equal sizes
// stand in for equal streams, which only proves something because the three reference sizes
// differ.
void TestZip32::compressionLevel()
{
    QFETCH(int, level);
    QFETCH(int, method);
    QFETCH(int, sameAs);
    QFETCH(QByteArray, adding);

    const QString file = src("data.txt");
    writeFile(file, mixedContent(512 * 1024));
    QString problem;
    int actualMethod = -1;
    // Builds L<byte>.ZIP, so '6' (54) becomes L54.ZIP, and returns zipfile's compressed size for
    // its only entry, or -1 with problem set. actualMethod is left holding that entry's method.
    auto compressedSize = [&](int levelByte) -> qint64 {
        BuildOptions options;
        options.ignorePath = true;
        options.level = static_cast<unsigned char>(levelByte);
        const QString archive = out("L" + QString::number(levelByte) + ".ZIP");
        if (buildArchive(archive, {file}, options) != ZIP_OK)
            problem = QString::fromUtf8(messageLog().text);
        const Checked checked = readWithZipfile(archive, false);
        if (!checked.ok || checked.entries.size() != 1) {
            problem = checked.error;
            return -1;
        }
        const QJsonObject entry = checked.entries[0].toObject();
        actualMethod = entry["method"].toInt();
        return entry["compressSize"].toInteger();
    };
    // The digits' sizes are the yardstick; the content is the same in every row.
    static QHash<int, qint64> digitSizes;
    // The hash is static, so it survives from row to row. The first row builds the '1', '6' and
    // '9' archives once, and later rows reuse those sizes because every row compresses the same
    // file.
    if (digitSizes.isEmpty()) {
        for (int digit : {'1', '6', '9'})
            digitSizes[digit] = compressedSize(digit);
        // Distinct streams, or comparing sizes would prove nothing.
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // Three different sizes in the set means the levels really differ. Otherwise matching a
        // row against '6' could not tell it from '1' or '9'.
        QCOMPARE(QSet<qint64>(digitSizes.cbegin(), digitSizes.cend()).size(), 3);
    }

    // This row's own build. Its log is the one checked below for the "adding" wording.
    const qint64 actual = compressedSize(level);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(actualMethod, method);
    QVERIFY2(messageLog().text.contains("  adding: data.txt " + adding),
             messageLog().text.constData());
    // Stored entries copy their bytes, so the compressed size is the input size exactly: 512 KiB,
    // 524288 bytes.
    if (sameAs == '0')
        QCOMPARE(actual, qint64(512 * 1024));
    else
        QCOMPARE(actual, digitSizes.value(sameAs));
}

// zlibLevel is the level zlibDeflateSize uses for the streamed reference. levelFlags shows the
// deflate option in the general purpose flags: '9' sets bit 1 (value 2), '1' sets bit 2 (value 4),
// and level 6 sets neither.
void TestZip32::packedAndStreamedWriteTheSameHeaders_data()
{
    QTest::addColumn<int>("level"); // the level byte
    QTest::addColumn<int>("zlibLevel");
    QTest::addColumn<int>("levelFlags"); // bits 1 and 2 of the general purpose flags

    QTest::newRow("'1': fast") << int('1') << 1 << 4;
    QTest::newRow("0: level 6, normal") << 0 << 6 << 0;
    QTest::newRow("'9': maximum") << int('9') << 9 << 2;
}

// The limit is inclusive: a file of exactly the limit is packed whole, one byte more goes in
// chunks (or, without chunks, streams through zlib). All three must give the same entry but for
// the deflate data, which shows which engine made it.
void TestZip32::packedAndStreamedWriteTheSameHeaders()
{
    QFETCH(int, level);
    QFETCH(int, zlibLevel);
    QFETCH(int, levelFlags);

    const QString file = src("data.bin");
    // 300 KiB and 7 bytes is 307207 bytes. With 64 KiB chunks that is four full chunks of 65536
    // bytes and a last one of 45063, so the chunked path meets both a full and a short chunk.
    const qint64 size = 300 * 1024 + 7;
    writeFile(file, mixedContent(size, 5));
    // 29 February at 23:59:58 is an even second on a leap day, so the DOS time stores it
    // unchanged.
    QVERIFY(setModificationTime(file, localTime(2020, 2, 29, 23, 59, 58)));
    BuildOptions options;
    options.ignorePath = true;
    options.level = static_cast<unsigned char>(level);
    // Several chunks, the last one short.
    zip32::setChunkSize(64 * 1024);

    QList<QJsonObject> entries;
    QList<QByteArray> logs;
    const struct
    {
        qint64 limit;
        bool chunked;
    } ways[] = {{size, true}, {size - 1, true}, {size - 1, false}};
    for (const auto &way : ways) {
        zip32::setPackLimit(quint64(way.limit));
        zip32::setChunkedDeflate(way.chunked);
        // Names such as "307207-1.ZIP" keep the three archives apart in out/.
        const QString archive = out(QStringLiteral("%1-%2.ZIP").arg(way.limit).arg(way.chunked));
        QCOMPARE(buildArchive(archive, {file}, options), int(ZIP_OK));
        QByteArray unzipOutput;
        QVERIFY2(unzipTest(archive, &unzipOutput) == 0, unzipOutput.constData());
        QVERIFY2(sevenZipTest(archive, &unzipOutput) == 0, unzipOutput.constData());
        const Checked checked = readWithZipfile(archive);
        QVERIFY2(checked.ok, qPrintable(checked.error));
        QCOMPARE(checked.entries.size(), 1);
        entries << checked.entries[0].toObject();
        // The log is kept per way, because the "adding" line is checked against that way's own
        // compressed size.
        logs << messageLog().text;
    }
    const QJsonObject packed = entries[0];
    const QJsonObject chunked = entries[1];
    const QJsonObject streamed = entries[2];

    // zlib at the same level yields the same size for the streamed entry. The packed and chunked
    // entries must differ from it, which shows another engine wrote them. The chunked entry must
    // also differ from the packed one, which shows it was made in pieces.
    const qint64 zlibSize = zlibDeflateSize(file, zlibLevel);
    QVERIFY(zlibSize > 0);
    QCOMPARE(streamed["compressSize"].toInteger(), zlibSize);
    QVERIFY2(packed["compressSize"].toInteger() != zlibSize, "zlib made the packed entry");
    QVERIFY2(chunked["compressSize"].toInteger() != zlibSize, "zlib made the chunked entry");
    QVERIFY2(chunked["compressSize"].toInteger() != packed["compressSize"].toInteger(),
             "the chunked entry was made whole");

    // The header fields must agree across the three ways: name, sizes, CRC, time, mode, flags and
    // version bytes. The hash checks the decompressed content.
    for (const QJsonObject &other : {chunked, streamed}) {
        for (const char *key :
             {"name", "size", "crc", "dateTime", "mode", "utf8", "method", "flags", "createVersion",
              "createSystem", "extractVersion", "sha256"})
            QCOMPARE(packed[key], other[key]);
    }
    // Method 8 is deflate. The mask 6 keeps bits 1 and 2, which the row's levelFlags predicts.
    QCOMPARE(packed["method"].toInt(), 8);
    QCOMPARE(packed["flags"].toInt() & 6, levelFlags);
    QCOMPARE(packed["sha256"].toString().toLatin1(), sha256OfFile(file));

    // Each line tells the entry's own share saved.
    for (int i = 0; i < 3; ++i) {
        // The percentage is rounded from each entry's own compressed size. If an entry were 153604
        // of 307207 bytes, saved would be 50.0, and its line would read "  adding: data.bin
        // (deflated 50%)".
        const double saved =
            100.0 * (1.0 - double(entries[i]["compressSize"].toInteger()) / double(size));
        const QByteArray line =
            "  adding: data.bin (deflated " + QByteArray::number(qRound(saved)) + "%)\n";
        QVERIFY2(logs[i].endsWith(line), logs[i].constData());
    }
}

// DOS dates run from the start of 1980 to the end of 2107, in two-second steps. Times outside that
// range must be clamped to its first or last value.
void TestZip32::timesAreClamped_data()
{
    QTest::addColumn<qint64>("mtime");
    QTest::addColumn<QJsonArray>("dateTime");

    const QJsonArray first{1980, 1, 1, 0, 0, 0};
    // The last DOS time ends on an even second, 58, because odd seconds cannot be stored.
    const QJsonArray last{2107, 12, 31, 23, 59, 58};
    QTest::newRow("1975") << qint64(localTime(1975, 6, 15, 10, 0, 0)) << first;
    // 0 is 1970 in UTC, and in local time it still falls before 1980, so the row expects the first
    // DOS time.
    QTest::newRow("the epoch") << qint64(0) << first;
    QTest::newRow("first second of 1980") << qint64(localTime(1980, 1, 1, 0, 0, 0)) << first;
    // 23:59:59 would round up to 2108, past the end of the range, so it is clamped down to :58
    // instead.
    QTest::newRow("last second of 2107") << qint64(localTime(2107, 12, 31, 23, 59, 59)) << last;
    QTest::newRow("2108") << qint64(localTime(2108, 1, 1, 0, 0, 0)) << last;
    QTest::newRow("2150") << qint64(localTime(2150, 3, 1, 12, 0, 0)) << last;
    // 37 seconds becomes 38: rounding up means the stored time is never earlier than the file's.
    QTest::newRow("odd second rounds up")
        << qint64(localTime(2021, 8, 31, 14, 22, 37)) << QJsonArray{2021, 8, 31, 14, 22, 38};
}

// One small file per row. The entry's time as zipfile reads it must equal the row's clamped value.
void TestZip32::timesAreClamped()
{
    QFETCH(qint64, mtime);
    QFETCH(QJsonArray, dateTime);

    const QString file = src("dated.txt");
    writeFile(file, "dated\n");
    QVERIFY(setModificationTime(file, time_t(mtime)));
    const QString archive = out("dated.ZIP");
    // The one-member brace form is the same options the other slots write as {true} to drop the
    // path.
    QCOMPARE(buildArchive(archive, {file}, {true}), int(ZIP_OK));
    QCOMPARE(unzipTest(archive), 0);
    const Checked checked = readWithZipfile(archive);
    QVERIFY2(checked.ok, qPrintable(checked.error));
    QCOMPARE(checked.entries[0].toObject()["dateTime"].toArray(), dateTime);
}

// The kinds are noise (random bytes deflate cannot shrink), text (compressible) and byte (a single
// "x"). A "zlib" marker in the list turns chunked deflate off and is not a file.
void TestZip32::whatDeflateCannotShrinkIsStored_data()
{
    QTest::addColumn<QStringList>("kinds"); // one file per kind: noise, text, byte
    QTest::addColumn<bool>("streamed");

    QTest::newRow("packed noise") << QStringList{"noise"} << false;
    QTest::newRow("streamed noise") << QStringList{"noise"} << true;
    QTest::newRow("one byte") << QStringList{"byte"} << false;
    QTest::newRow("packed noise beside text") << QStringList{"text", "noise"} << false;
    QTest::newRow("streamed noise beside text") << QStringList{"noise", "text"} << true;
    // The rows above deflate files over the limit in chunks; these through zlib.
    QTest::newRow("zlib noise") << QStringList{"noise", "zlib"} << true;
    // The noise sits first and the text second, so the entry after a stored one is checked too.
    QTest::newRow("zlib noise beside text") << QStringList{"noise", "text", "zlib"} << true;
}

// As zip does: an entry that deflate would make larger goes in stored, and reads "stored 0%".
// It must look exactly like an entry stored by choice (level '0').
void TestZip32::whatDeflateCannotShrinkIsStored()
{
    QFETCH(QStringList, kinds);
    QFETCH(bool, streamed);

    if (streamed)
        zip32::setPackLimit(1024 * 1024);
    // removeAll returns how many "zlib" markers it took out, so any marker turns chunked deflate
    // off. Taking them out also keeps kinds aligned index by index with files.
    zip32::setChunkedDeflate(!kinds.removeAll(QStringLiteral("zlib")));
    QStringList files;
    for (const QString &kind : kinds) {
        const QString file = src(kind + ".bin");
        // 3 MiB of noise plus 5 bytes is over the lowered 1 MiB limit in the streamed rows and
        // under the default limit in the packed rows.
        writeFile(file, kind == "noise"  ? randomContent(3 * 1024 * 1024 + 5)
                        : kind == "text" ? mixedContent(2 * 1024 * 1024, 3)
                                         : QByteArray("x"));
        QVERIFY(setModificationTime(file, localTime(2022, 5, 6, 7, 8, 10)));
        files << file;
    }
    BuildOptions options;
    options.ignorePath = true;
    const QString archive = out("fallback.ZIP");
    QCOMPARE(buildArchive(archive, files, options), int(ZIP_OK));
    const QByteArray messages = messageLog().text;
    QCOMPARE(folderEntries(out()), QStringList{"fallback.ZIP"});
    QByteArray unzipOutput;
    QVERIFY2(unzipTest(archive, &unzipOutput) == 0, unzipOutput.constData());
    const Checked checked = readWithZipfile(archive);
    QVERIFY2(checked.ok, qPrintable(checked.error));
    QCOMPARE(checked.entries.size(), files.size());

    // The same files, stored by choice. The fallback entries must look like these.
    options.level = '0';
    const QString stored = out("stored.ZIP");
    QCOMPARE(buildArchive(stored, files, options), int(ZIP_OK));
    const Checked byChoice = readWithZipfile(stored);
    QVERIFY2(byChoice.ok, qPrintable(byChoice.error));

    for (int i = 0; i < files.size(); ++i) {
        const QJsonObject entry = checked.entries[i].toObject();
        const QByteArray name = QFileInfo(files[i]).fileName().toUtf8();
        QCOMPARE(entry["sha256"].toString().toLatin1(), sha256OfFile(files[i]));
        // The compressible file must stay deflated even beside a fallback, so the choice is made
        // per entry and not for the whole archive.
        if (kinds[i] == "text") {
            QCOMPARE(entry["method"].toInt(), 8);
            QVERIFY2(messages.contains("  adding: " + name + " (deflated "), messages.constData());
            continue;
        }
        // Method 0 is stored, and its compressed size must equal the file size.
        QCOMPARE(entry["method"].toInt(), 0);
        QCOMPARE(entry["compressSize"].toInteger(), QFileInfo(files[i]).size());
        QVERIFY2(messages.contains("  adding: " + name + " (stored 0%)\n"), messages.constData());
        const QJsonObject expected = byChoice.entries[i].toObject();
        for (const char *key :
             {"name", "size", "compressSize", "crc", "dateTime", "mode", "utf8", "method", "flags",
              "createVersion", "createSystem", "extractVersion"})
            QCOMPARE(entry[key], expected[key]);
    }
}

// Three things that could be at the archive's path, each of which would break a build that opened
// the old archive to update it.
void TestZip32::archiveAtThePathIsNeverRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("unreadable archive") << "unreadable";
    QTest::newRow("not a zip archive") << "garbage";
}

// Every build writes a new archive: what stands at the path is replaced, never opened. A FIFO
// there would block an open for good, and an archive the user cannot read would fail it.
void TestZip32::archiveAtThePathIsNeverRead()
{
    QFETCH(QString, kind);

    const QString file = src("data.txt");
    writeFile(file, mixedContent(100 * 1024));
    const QString archive = out("data.ZIP");
    // A FIFO with no writer would block an open for reading for as long as none appears.
    if (kind == "fifo")
        QVERIFY(::mkfifo(QFile::encodeName(archive).constData(), 0644) == 0);
    else
        writeFile(archive, "this is no zip archive\n");
    // Mode 0 leaves the non-archive in place but unreadable to anyone except root.
    if (kind == "unreadable")
        QVERIFY(::chmod(QFile::encodeName(archive).constData(), 0) == 0);

    // Root reads through any mode, so this build runs as nobody.
    QStringList command;
    // Under root, the build runs as uid and gid 65534 through setpriv, with supplementary groups
    // cleared. The folders and the source are then opened just enough for that user: search on the
    // parents, read on the file, write on out/.
    if (geteuid() == 0) {
        command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(src()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
        QVERIFY(::chmod(QFile::encodeName(out()).constData(), 0777) == 0);
    }
    command << helperPath() << "--ignore-path" << archive << file;
    QProcess helper;
    helper.setProcessChannelMode(QProcess::MergedChannels);
    // The first word is the program (setpriv or the helper), and the rest are its arguments.
    helper.start(command.takeFirst(), command);
    QVERIFY(helper.waitForStarted());
    // 20 seconds is generous for a 100 KiB file. If the helper is still running after that, it is
    // killed and waited for before the slot fails, so no process outlives the test.
    if (!helper.waitForFinished(20000)) {
        helper.kill();
        helper.waitForFinished();
        QFAIL("the build hung on what stood at the archive path");
    }
    const QByteArray output = helper.readAll();
    QVERIFY2(helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == ZIP_OK,
             output.constData());
    QCOMPARE(folderEntries(out()), QStringList{"data.ZIP"});
    // Whatever stood there, FIFO included, has become a regular file holding the new archive.
    QVERIFY(QFileInfo(archive).isFile());
    const Checked checked = readWithZipfile(archive);
    QVERIFY2(checked.ok, qPrintable(checked.error));
    QCOMPARE(checked.entries[0].toObject()["sha256"].toString().toLatin1(), sha256OfFile(file));
}

// 255 bytes is the longest name a Linux file system takes; a temporary name made from the
// archive's would not fit.
void TestZip32::longestArchiveNameFits()
{
    const QString file = src("short.txt");
    writeFile(file, "short\n");
    // 251 letters plus ".ZIP" is 255 bytes in any single-byte encoding, which the QCOMPARE below
    // confirms.
    const QString name = QString(251, QChar('n')) + ".ZIP";
    QCOMPARE(QFile::encodeName(name).size(), 255);
    const QString archive = out(name);
    const QByteArray previous = writePreviousArchive(archive);
    for (const bool unnamed : {true, false}) {
        zip32::setUnnamedTemporaryFiles(unnamed);
        QCOMPARE(buildArchive(archive, {file}, {true}), int(ZIP_OK));
        QCOMPARE(folderEntries(out()), QStringList{name});
        QVERIFY(readFile(archive) != previous);
        QCOMPARE(unzipTest(archive), 0);
    }
}

// A new archive gets 0666 less the umask, as any new file; a replaced one keeps its mode, as
// libzip's own replacement did.
void TestZip32::permissionsOfNewAndReplacedArchives()
{
    const QString file = src("data.txt");
    writeFile(file, "data\n");
    // With a umask of 027, a new file gets 0666 & ~027, which is 0640. The guard puts the process
    // umask back even if a QCOMPARE returns early.
    const mode_t saved = ::umask(027);
    const auto restore = qScopeGuard([saved] { ::umask(saved); });
    for (const bool unnamed : {true, false}) {
        zip32::setUnnamedTemporaryFiles(unnamed);
        const QString fresh = out(unnamed ? "fresh1.ZIP" : "fresh2.ZIP");
        QCOMPARE(buildArchive(fresh, {file}, {true}), int(ZIP_OK));
        struct stat status;
        QVERIFY(::stat(QFile::encodeName(fresh).constData(), &status) == 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0640));

        const QString replaced = out(unnamed ? "old1.ZIP" : "old2.ZIP");
        writePreviousArchive(replaced);
        // 0604 is a mode a fresh file would never get under this umask, so finding it afterwards
        // shows that it was carried over from the replaced archive.
        QVERIFY(::chmod(QFile::encodeName(replaced).constData(), 0604) == 0);
        QCOMPARE(buildArchive(replaced, {file}, {true}), int(ZIP_OK));
        QVERIFY(::stat(QFile::encodeName(replaced).constData(), &status) == 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0604));
        QCOMPARE(unzipTest(replaced), 0);
    }
}

void TestZip32::hiddenNamesLeaveNothingBehind_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::newRow("written") << "written";
    QTest::newRow("aborted") << "aborted";
    QTest::newRow("source changed") << "changed";
    QTest::newRow("vanished second file") << "vanished";
}

// Where a file system has no unnamed files, the build writes under a hidden name of its own and
// removes exactly that name whatever happens.
void TestZip32::hiddenNamesLeaveNothingBehind()
{
    QFETCH(QString, outcome);

    zip32::setUnnamedTemporaryFiles(false);
    // A 1 MiB limit makes the 3 MiB file stream, so heartbeats come while the temporary file
    // exists and the hook can watch the folder.
    zip32::setPackLimit(1024 * 1024);
    const QString file = src("data.bin");
    writeFile(file, mixedContent(3 * 1024 * 1024));
    // Someone else's file that looks like ours stays.
    writeFile(out(".pwzzzzzzzz"), "not ours\n");
    // The lookalike stays untouched throughout. The build must delete only the name it made
    // itself.
    const QString archive = out("data.ZIP");
    const QByteArray previous = writePreviousArchive(archive);
    QStringList files{file};
    int expected = ZIP_OK;
    bool seenHidden = false;
    // Three entries in out/ (the lookalike, the previous archive and one more) show a temporary
    // name exists during the build. The hook then aborts, or moves the source's time to make it
    // change while it is being read.
    messageLog().onHeartbeat = [&] {
        const QStringList entries = folderEntries(out());
        if (entries.size() == 3)
            seenHidden = true;
        if (outcome == "aborted")
            ZpAbort();
        else if (outcome == "changed")
            QVERIFY(setModificationTime(file, localTime(2001, 2, 3, 4, 5, 6)));
    };
    // Each outcome maps to the result buildArchive must return. In the vanished case a second,
    // missing file is added, which fails with ZIP_ERR_OPEN_SOURCE.
    if (outcome == "aborted")
        expected = ZIP_ERR_ABORTED;
    else if (outcome == "changed")
        expected = ZIP_ERR_SOURCE_CHANGED;
    else if (outcome == "vanished")
        files << src("gone.txt"), expected = ZIP_ERR_OPEN_SOURCE;

    QCOMPARE(buildArchive(archive, files, {true}), expected);
    // The vanished row does not need a heartbeat to have seen the temporary name.
    if (outcome != "vanished")
        QVERIFY2(seenHidden, "the build wrote under no name of its own");
    QStringList entries = folderEntries(out());
    QCOMPARE(entries, (QStringList{".pwzzzzzzzz", "data.ZIP"}));
    // On success the archive must read back. After any failure it must still be the previous
    // archive, byte for byte.
    if (expected == ZIP_OK)
        QCOMPARE(unzipTest(archive), 0);
    else
        QVERIFY(readFile(archive) == previous);
}

void TestZip32::noReplaceLeavesWhatStandsThere_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::addColumn<QString>("standing"); // what is at the archive's path
    QTest::addColumn<bool>("duringBuild"); // appears only while the archive is being written
    for (const bool unnamed : {true, false}) {
        const QByteArray way = unnamed ? "unnamed file, " : "hidden name, ";
        QTest::newRow(way + "nothing") << unnamed << "nothing" << false;
        QTest::newRow(way + "a file of the user's") << unnamed << "file" << false;
        QTest::newRow(way + "a read-only file") << unnamed << "read-only" << false;
        QTest::newRow(way + "a link that leads nowhere") << unnamed << "dangling link" << false;
        QTest::newRow(way + "a folder") << unnamed << "folder" << false;
        QTest::newRow(way + "a file that appears while zipping") << unnamed << "file" << true;
    }
}

// A build that may replace nothing leaves whatever has the archive's name exactly as it was,
// even when it appears after the build looked, and leaves nothing of its own behind.
void TestZip32::noReplaceLeavesWhatStandsThere()
{
    QFETCH(bool, unnamed);
    QFETCH(QString, standing);
    QFETCH(bool, duringBuild);

    zip32::setUnnamedTemporaryFiles(unnamed);
    zip32::setPackLimit(1024 * 1024);
    const QString file = src("data.bin");
    // Large enough to be compressed in pieces, with heartbeats between them.
    writeFile(file, mixedContent(3 * 1024 * 1024));
    const QString archive = out("data.ZIP");
    const QByteArray users = "the user's own data.ZIP\n";
    // Each kind of entry is made the same way whether it is placed before the build or by the
    // first heartbeat that finds the path empty.
    const auto place = [&] {
        if (standing == "file" || standing == "read-only")
            writeFile(archive, users);
        if (standing == "read-only")
            QVERIFY(QFile::setPermissions(archive, QFile::ReadOwner));
        if (standing == "dangling link")
            QVERIFY(QFile::link(out("nowhere"), archive));
        if (standing == "folder")
            QVERIFY(QDir().mkpath(archive));
    };
    // In the during-build rows, the path is empty when the build starts and is filled by the first
    // heartbeat that finds nothing there.
    if (duringBuild) {
        messageLog().onHeartbeat = [&] {
            if (!QFileInfo::exists(archive))
                place();
        };
    } else {
        place();
    }

    BuildOptions options;
    options.ignorePath = true;
    options.noReplace = true;
    const int result = buildArchive(archive, {file}, options);
    // The hook is cleared before the checks below, which read the archive and list the folder.
    messageLog().onHeartbeat = nullptr;
    // With nothing standing, the build just creates the archive, whose one entry is data.bin.
    if (standing == "nothing") {
        QCOMPARE(result, int(ZIP_OK));
        QCOMPARE(unzipTest(archive), 0);
        const Checked checked = readWithZipfile(archive);
        QVERIFY2(checked.ok, qPrintable(checked.error));
        QCOMPARE(checked.entries.first().toObject().value("name").toString(),
                 QStringLiteral("data.bin"));
        QCOMPARE(folderEntries(out()), QStringList{"data.ZIP"});
        return;
    }
    QVERIFY2(result == ZIP_ERR_EXISTS, messageLog().text.constData());
    QVERIFY2(messageLog().text.contains("is already there and is left as it is"),
             messageLog().text.constData());
    const QFileInfo info(archive);
    if (standing == "file" || standing == "read-only")
        QCOMPARE(readFile(archive), users);
    // symLinkTarget shows the link itself still points at "nowhere", so the build neither followed
    // it nor replaced it.
    if (standing == "dangling link")
        QCOMPARE(info.symLinkTarget(), out("nowhere"));
    // The folder named data.ZIP must still be empty: the archive was not written inside it.
    if (standing == "folder")
        QVERIFY(info.isDir() && folderEntries(archive).isEmpty());
    // Whatever the outcome, the build's own temporary file is gone.
    QCOMPARE(folderEntries(out()), QStringList{"data.ZIP"});
}

void TestZip32::replaceOnlyReplacesWhatWasJudged_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::addColumn<bool>("judgedAFile");  // else: nothing stood there when it was judged
    QTest::addColumn<QString>("meanwhile"); // what happens to the path while the build runs
    QTest::addColumn<bool>("replaces");
    for (const bool unnamed : {true, false}) {
        const QByteArray way = unnamed ? "unnamed file, " : "hidden name, ";
        QTest::newRow(way + "nothing, and nothing comes") << unnamed << false << "" << true;
        QTest::newRow(way + "nothing, then another writer's archive")
            << unnamed << false << "put" << false;
        QTest::newRow(way + "a file that stays as judged") << unnamed << true << "" << true;
        QTest::newRow(way + "a file replaced by another writer's")
            << unnamed << true << "replace" << false;
        QTest::newRow(way + "a file rewritten in place") << unnamed << true << "rewrite" << false;
        QTest::newRow(way + "a file removed") << unnamed << true << "remove" << true;
    }
}

// The look that decided a replacement and the rename are one step: whatever another writer put
// at the path since is never replaced, and the build leaves nothing of its own behind.
void TestZip32::replaceOnlyReplacesWhatWasJudged()
{
    QFETCH(bool, unnamed);
    QFETCH(bool, judgedAFile);
    QFETCH(QString, meanwhile);
    QFETCH(bool, replaces);

    zip32::setUnnamedTemporaryFiles(unnamed);
    zip32::setPackLimit(1024 * 1024);
    const QString file = src("data.bin");
    writeFile(file, mixedContent(3 * 1024 * 1024));
    const QString archive = out("data.ZIP");
    ZipStanding judged{};
    // The standing is filled from an lstat of the judged file: device, inode, size and change time
    // in seconds and nanoseconds. Anything that later stands at the path with different values no
    // longer matches.
    if (judgedAFile) {
        writeFile(archive, "the archive that was judged\n");
        struct stat status;
        QCOMPARE(::lstat(QFile::encodeName(archive).constData(), &status), 0);
        judged = {1,
                  quint64(status.st_dev),
                  quint64(status.st_ino),
                  quint64(status.st_size),
                  qint64(status.st_ctim.tv_sec),
                  qint64(status.st_ctim.tv_nsec)};
    }
    const QByteArray others = "another writer's archive\n";
    // done limits the hook to the first heartbeat, so the change happens once, early in the build.
    bool done = false;
    messageLog().onHeartbeat = [&] {
        if (done)
            return;
        done = true;
        // Renaming a finished file over the path, as another writer would, puts a new inode there,
        // whether the path held a file before or not.
        if (meanwhile == "put" || meanwhile == "replace") {
            writeFile(out("other.tmp"), others);
            QVERIFY(::rename(QFile::encodeName(out("other.tmp")).constData(),
                             QFile::encodeName(archive).constData()) == 0);
        }
        // Rewriting in place keeps the inode but changes the size and the change time, which the
        // row expects to be noticed.
        if (meanwhile == "rewrite")
            writeFile(archive, others);
        // A judged file that has been removed leaves the path empty, and that row expects the
        // build to go ahead and create the archive.
        if (meanwhile == "remove")
            QVERIFY(QFile::remove(archive));
    };
    BuildOptions options;
    options.ignorePath = true;
    options.replaceOnly = judged;
    const int result = buildArchive(archive, {file}, options);
    messageLog().onHeartbeat = nullptr;
    // When the row planned a change, the hook must have run, or the row would prove nothing.
    QVERIFY(meanwhile.isEmpty() || done);
    QCOMPARE(folderEntries(out()), QStringList{"data.ZIP"});
    if (replaces) {
        QVERIFY2(result == ZIP_OK, messageLog().text.constData());
        QCOMPARE(unzipTest(archive), 0);
        return;
    }
    // In a conflict, the other writer's bytes remain at the path.
    QVERIFY2(result == ZIP_ERR_CONFLICT, messageLog().text.constData());
    QVERIFY2(messageLog().text.contains("was put there by another writer"),
             messageLog().text.constData());
    QCOMPARE(readFile(archive), others);
}

void TestZip32::killedBuildLeavesNothingBehind_data()
{
    QTest::addColumn<bool>("streamed");
    QTest::addColumn<int>("atHeartbeat");
    QTest::newRow("packed, while reading") << false << 2;
    QTest::newRow("streamed, mid-build") << true << 3;
}

// kill -9 ends a build where no code of ours runs again: the file it wrote has no name, so the
// file system takes it away with the process.
void TestZip32::killedBuildLeavesNothingBehind()
{
    QFETCH(bool, streamed);
    QFETCH(int, atHeartbeat);

    const QString file = src("long.bin");
    writeFile(file, mixedContent(6 * 1024 * 1024));
    const QString archive = out("long.ZIP");
    const QByteArray previous = writePreviousArchive(archive);
    // The second heartbeat in the packed row falls while the file is still being read. The third
    // in the streamed row falls in the middle of the build under a 1 MiB pack limit.
    QStringList arguments{"--ignore-path", "--kill-at-heartbeat", QString::number(atHeartbeat)};
    if (streamed)
        arguments << "--pack-limit" << QString::number(1024 * 1024);
    QProcess helper;
    helper.start(helperPath(), arguments << archive << file);
    // -1 waits with no timeout, because the helper always dies by its own kill.
    QVERIFY(helper.waitForFinished(-1));
    QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
    verifyOnlyPreviousArchive(out(), archive, previous);
}

// Root is not bound by a limit on memory, so the helper sets one on itself: from plenty down to
// next to nothing, every build either writes its archive or fails naming the file, with the
// archive before it untouched; never a crash, never anything else.
void TestZip32::withoutMemoryTheBuildFailsCleanly()
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer reserves far more address space than these limits allow, so the slot is
    // skipped under it.
    QSKIP("the address sanitizer needs more address space than the limit leaves");
#endif
    const QString file = src("memory.txt");
    writeFile(file, mixedContent(4 * 1024 * 1024, 13));
    const QString archive = out("memory.ZIP");
    const QByteArray previous = writePreviousArchive(archive);
    int written = 0;
    int refused = 0;
    for (int limit = 24; limit >= 2; limit -= 2) {
        QProcess helper;
        helper.setProcessChannelMode(QProcess::MergedChannels);
        helper.start(helperPath(),
                     {"--address-space", QString::number(limit), "--ignore-path", archive, file});
        QVERIFY(helper.waitForFinished(-1));
        const QByteArray output = helper.readAll();
        const QByteArray context = "limit " + QByteArray::number(limit) + " MiB: " + output;
        // A crash under any limit fails the slot. context names the limit and includes the
        // helper's output.
        QVERIFY2(helper.exitStatus() == QProcess::NormalExit, context.constData());
        if (helper.exitCode() == ZIP_OK) {
            ++written;
            const Checked checked = readWithZipfile(archive);
            QVERIFY2(checked.ok, qPrintable(checked.error));
            QCOMPARE(checked.entries[0].toObject()["sha256"].toString().toLatin1(),
                     sha256OfFile(file));
            // After a success, the previous archive is written back, so the next limit and the
            // check below face the same starting state.
            writeFile(archive, previous);
        } else {
            ++refused;
            QVERIFY2(helper.exitCode() == ZIP_ERR_MEMORY, context.constData());
            // The error message must start with exactly this line, naming the source file. Nothing
            // may come before it.
            QVERIFY2(output.startsWith("zip error: not enough memory to zip " +
                                       QFile::encodeName(file) + "\n"),
                     context.constData());
        }
        verifyOnlyPreviousArchive(out(), archive, previous);
    }
    // At least one success and at least one refusal show that the range of limits crosses the
    // point where memory runs short.
    QVERIFY(written > 0);
    QVERIFY(refused > 0);
}

// syncFolder prints nothing when it succeeds. For a missing folder it returns ZIP_ERR_SYNC with a
// message naming the folder and the system's error text. An empty path is refused as
// ZIP_ERR_ARGUMENTS.
void TestZip32::syncFolderFlushesOrSaysWhy()
{
    writeFile(out("a.ZIP"), "a");
    QCOMPARE(::syncFolder(QFile::encodeName(out())), int(ZIP_OK));
    QCOMPARE(messageLog().text, QByteArray());
    const QByteArray missing = QFile::encodeName(out("missing"));
    QCOMPARE(::syncFolder(missing), int(ZIP_ERR_SYNC));
    QCOMPARE(messageLog().text, "zip error: could not flush the archives in " + missing +
                                    " to disk: No such file or directory\n");
    QVERIFY(messageLog().buffersWellFormed);
    QCOMPARE(::syncFolder(QByteArray()), int(ZIP_ERR_ARGUMENTS));
}

// The flush at a run's end waits for the archives this process put in the folder and not yet
// flushed, never for the whole file system; what became of each by then decides what is done.
void TestZip32::syncFolderFlushesTheRunsOwnArchives_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<int>("owed");

    QTest::newRow("new archive") << ""
                                 << "" << 1;
    QTest::newRow("new archive, never replacing") << "no replace"
                                                  << "" << 1;
    QTest::newRow("new archive under a hidden name first") << "named"
                                                           << "" << 1;
    // Flushed before its rename, or a crash could leave neither archive.
    QTest::newRow("archive replacing one") << "previous"
                                           << "" << 0;
    // The one it replaces is not on disk yet either: both wait for the folder's flush.
    QTest::newRow("archive replacing one of its own") << "own"
                                                      << "" << 2;
    // The user's file that takes the name after the build does not change the count owed, and it
    // is still there after the flush.
    QTest::newRow("archive replacing one of its own, then the user's") << "own"
                                                                       << "user's file" << 2;
    // Once flushed, or changed since (as a file that took a removed one's inode number would
    // be), it is a file like any other: the new one goes to disk before the rename.
    QTest::newRow("archive replacing one of its own that was flushed") << "own flushed"
                                                                       << "" << 0;
    // chmod changes the first archive's change time, so the build treats it like any other file
    // and flushes the new one before the rename. That leaves one owed archive, not two.
    QTest::newRow("archive replacing one of its own changed since") << "own changed"
                                                                    << "" << 1;
    QTest::newRow("replaced by the user before the flush") << ""
                                                           << "user's file" << 1;
    QTest::newRow("removed before the flush") << ""
                                              << "removed" << 1;
    QTest::newRow("a FIFO took the name") << ""
                                          << "fifo" << 1;
    QTest::newRow("a link took the name") << ""
                                          << "link" << 1;
}

// Builds a.ZIP in out/ and b.ZIP in out/sub/, checks how many flushes each folder owes, disturbs
// a.ZIP as the row says, and then flushes out/. out/ must be clear afterwards, silently, while
// out/sub/ still owes one until its own flush.
void TestZip32::syncFolderFlushesTheRunsOwnArchives()
{
    QFETCH(QString, setup);
    QFETCH(QString, meanwhile);
    QFETCH(int, owed);

    const QString archive = out("a.ZIP");
    const QString other = out("sub/b.ZIP");
    QVERIFY(QDir().mkpath(out("sub")));
    // pendingFlushes takes a folder descriptor. Both descriptors stay open until the guard closes
    // them, even on an early return.
    const int folder = ::open(QFile::encodeName(out()).constData(), O_RDONLY | O_DIRECTORY);
    const int subFolder = ::open(QFile::encodeName(out("sub")).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(folder >= 0 && subFolder >= 0);
    const auto closeBoth = qScopeGuard([&] {
        ::close(folder);
        ::close(subFolder);
    });
    // A folder made where one of an earlier test stood may share its inode.
    QCOMPARE(::syncFolder(QFile::encodeName(out())), int(ZIP_OK));
    // Clears anything an earlier slot's archives left owing, so the counts below come only from
    // this slot's builds.
    QCOMPARE(::syncFolder(QFile::encodeName(out("sub"))), int(ZIP_OK));

    if (setup == QLatin1String("previous"))
        writeFile(archive, "previous");
    if (setup == QLatin1String("named"))
        zip32::setUnnamedTemporaryFiles(false);
    BuildOptions options;
    options.noReplace = setup == QLatin1String("no replace");
    const QString source = src("a.txt");
    writeFile(source, randomContent(5000, 3));
    // The "own" setups first build a.ZIP in this process. Depending on the row, that archive is
    // then flushed, changed with chmod, or left owed, before the build that replaces it.
    if (setup.startsWith(QLatin1String("own")))
        QCOMPARE(buildArchive(archive, {source}), int(ZIP_OK));
    if (setup == QLatin1String("own flushed"))
        QCOMPARE(::syncFolder(QFile::encodeName(out())), int(ZIP_OK));
    if (setup == QLatin1String("own changed"))
        QVERIFY(::chmod(QFile::encodeName(archive).constData(), 0600) == 0);
    // The archive the row is about, followed by one in the other folder, which out/'s flush must
    // leave alone.
    QCOMPARE(buildArchive(archive, {source}, options), int(ZIP_OK));
    QCOMPARE(buildArchive(other, {source}), int(ZIP_OK));
    QCOMPARE(int(zip32::pendingFlushes(folder)), owed);
    QCOMPARE(int(zip32::pendingFlushes(subFolder)), 1);

    const QByteArray name = QFile::encodeName(archive);
    if (meanwhile == QLatin1String("user's file")) {
        writeFile(out("mine"), "the user's own");
        QVERIFY(::rename(QFile::encodeName(out("mine")).constData(), name.constData()) == 0);
    } else if (meanwhile == QLatin1String("removed")) {
        QVERIFY(::unlink(name.constData()) == 0);
    } else if (meanwhile == QLatin1String("fifo")) {
        // Opened, it would block the flush for good.
        QVERIFY(::unlink(name.constData()) == 0 && ::mkfifo(name.constData(), 0666) == 0);
    } else if (meanwhile == QLatin1String("link")) {
        // The link points to an endless device. Reading through it while flushing would never
        // finish, so the flush must not follow it.
        QVERIFY(::unlink(name.constData()) == 0 && ::symlink("/dev/zero", name.constData()) == 0);
    }

    // Whatever now has the name (a user's file, nothing, a FIFO or a link), the flush succeeds and
    // prints nothing.
    QCOMPARE(::syncFolder(QFile::encodeName(out())), int(ZIP_OK));
    QCOMPARE(messageLog().text, QByteArray());
    QCOMPARE(int(zip32::pendingFlushes(folder)), 0);
    // Another folder's archives wait for that folder's flush.
    QCOMPARE(int(zip32::pendingFlushes(subFolder)), 1);
    if (meanwhile == QLatin1String("user's file"))
        QCOMPARE(readFile(archive), QByteArray("the user's own"));
    QCOMPARE(::syncFolder(QFile::encodeName(out("sub"))), int(ZIP_OK));
    QCOMPARE(int(zip32::pendingFlushes(subFolder)), 0);
}

// Each row sets up one thing the build must refuse before writing anything. result is the error
// code expected, and the slot also checks that the message names the right path.
void TestZip32::failures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("result");

    QTest::newRow("vanished file") << "missing" << int(ZIP_ERR_OPEN_SOURCE);
    QTest::newRow("second of two files vanished") << "second missing" << int(ZIP_ERR_OPEN_SOURCE);
    QTest::newRow("folder") << "folder" << int(ZIP_ERR_NOT_REGULAR);
    QTest::newRow("FIFO") << "fifo" << int(ZIP_ERR_NOT_REGULAR);
    QTest::newRow("device") << "device" << int(ZIP_ERR_NOT_REGULAR);
    // Listing the archive's own path, a hard link to it, or a symbolic link to it must all be
    // caught, so the build never reads the file it is replacing.
    QTest::newRow("archive path is the listed file")
        << "same path" << int(ZIP_ERR_SOURCE_IS_ARCHIVE);
    QTest::newRow("listed file is a hard link to the archive")
        << "hard link" << int(ZIP_ERR_SOURCE_IS_ARCHIVE);
    QTest::newRow("listed file is a symbolic link to the archive")
        << "symbolic link" << int(ZIP_ERR_SOURCE_IS_ARCHIVE);
    QTest::newRow("no names") << "none" << int(ZIP_ERR_ARGUMENTS);
    QTest::newRow("output folder missing") << "no folder" << int(ZIP_ERR_CREATE);
    QTest::newRow("SOURCE_DATE_EPOCH no number") << "bad epoch" << int(ZIP_ERR_SETTING);
    QTest::newRow("two files, one entry name") << "duplicate" << int(ZIP_ERR_DUPLICATE_NAME);
}

// Builds with the row's setup, then requires three things: the row's error code, a "zip error: "
// message naming the expected path, and out/ holding only the untouched previous archive.
void TestZip32::failures()
{
    QFETCH(QString, setup);
    QFETCH(int, result);

    QString archive = out("a.ZIP");
    const QByteArray previous = writePreviousArchive(archive);
    writeFile(src("ok.txt"), "fine\n");
    QStringList files;
    // The path the message must name. When a setup leaves it empty, the last listed file is used.
    QString named; // the path the message must name
    BuildOptions options;
    if (setup == "missing") {
        files = {src("gone.txt")};
    } else if (setup == "second missing") {
        files = {src("ok.txt"), src("gone.txt")};
    } else if (setup == "folder") {
        QVERIFY(QDir().mkpath(src("folder")));
        files = {src("folder")};
    } else if (setup == "fifo") {
        QVERIFY(::mkfifo(QFile::encodeName(src("pipe")).constData(), 0644) == 0);
        files = {src("pipe")};
    } else if (setup == "device") {
        // A character device is not a regular file, even though it can be opened and read.
        files = {"/dev/null"};
    } else if (setup == "same path") {
        files = {archive};
    } else if (setup == "hard link") {
        // The hard link shares the archive's inode under another name. The ok.txt listed before it
        // shows that the check is not limited to the first file.
        QVERIFY(::link(QFile::encodeName(archive).constData(),
                       QFile::encodeName(src("link")).constData()) == 0);
        files = {src("ok.txt"), src("link")};
    } else if (setup == "symbolic link") {
        QVERIFY(QFile::link(archive, src("link")));
        files = {src("link")};
    } else if (setup == "none") {
        named = archive;
    } else if (setup == "no folder") {
        files = {src("ok.txt")};
        // out/missing does not exist, so creating the archive fails. The previous archive in out/
        // still has to be left as it was.
        archive = out("missing/a.ZIP");
        named = archive;
    } else if (setup == "bad epoch") {
        files = {src("ok.txt")};
        named = archive;
        // The setting is read from the environment at build time. "tomorrow" is not a number.
        qputenv("SOURCE_DATE_EPOCH", "tomorrow");
    } else if (setup == "duplicate") {
        QVERIFY(QDir().mkpath(src("a")) && QDir().mkpath(src("b")));
        writeFile(src("a/x.txt"), "a\n");
        writeFile(src("b/x.txt"), "b\n");
        files = {src("a/x.txt"), src("b/x.txt")};
        options.ignorePath = true;
    }
    if (named.isEmpty())
        named = files.last();

    const int built = buildArchive(archive, files, options);
    // Unset before the QCOMPARE, so a failed comparison cannot leave the bad epoch set for later
    // slots.
    qunsetenv("SOURCE_DATE_EPOCH");
    QCOMPARE(built, result);
    const QByteArray messages = messageLog().text;
    QVERIFY2(messages.startsWith("zip error: "), messages.constData());
    QVERIFY2(messages.contains(QFile::encodeName(named)), messages.constData());
    QVERIFY(messageLog().buffersWellFormed);
    // Always out/a.ZIP: the "no folder" row points archive elsewhere, but the previous archive is
    // here.
    verifyOnlyPreviousArchive(out(), out("a.ZIP"), previous);
}

void TestZip32::failuresAsUnprivilegedUser_data()
{
    QTest::addColumn<QString>("locked");
    QTest::addColumn<int>("result");

    QTest::newRow("unreadable file") << "file" << int(ZIP_ERR_OPEN_SOURCE);
    QTest::newRow("output folder not writable") << "folder" << int(ZIP_ERR_CREATE);
}

// Builds in a helper process as an ordinary user: with the source unreadable, or with out/ not
// writable. The error must name the locked path, say "Permission denied" and leave the previous
// archive.
void TestZip32::failuresAsUnprivilegedUser()
{
    QFETCH(QString, locked);
    QFETCH(int, result);

    // Root reads and writes through any mode, so the build runs as nobody.
    QStringList runner;
    // Under root, every process here is started through setpriv as uid and gid 65534, including
    // the precondition check.
    if (geteuid() == 0)
        runner = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    // Returns the exit code, or -1 when the process did not exit normally, so a crash never
    // matches an expected code.
    auto run = [&](const QString &program, const QStringList &arguments, QByteArray *output) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList command = runner + QStringList{program} + arguments;
        process.start(command.takeFirst(), command);
        process.waitForFinished(-1);
        if (output)
            *output = process.readAll();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };

    const QString file = src("secret.txt");
    writeFile(file, "secret\n");
    const QString archive = out("secret.ZIP");
    const QByteArray previous = writePreviousArchive(archive);
    // 0705 on the temporary folder lets the other user search it, while it stays writable by the
    // owner for cleanup.
    QVERIFY(QFile::setPermissions(
        m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                           QFileDevice::ReadOther | QFileDevice::ExeOther));
    QVERIFY(::chmod(QFile::encodeName(src()).constData(), 0755) == 0);
    // 0555 takes write access from out/ for everyone but root, and 0777 gives it to everyone. The
    // archive gets 0644 so the user can read it but cannot write to it.
    QVERIFY(::chmod(QFile::encodeName(out()).constData(), locked == "folder" ? 0555 : 0777) == 0);
    QVERIFY(::chmod(QFile::encodeName(file).constData(), locked == "file" ? 0000 : 0644) == 0);
    QVERIFY(::chmod(QFile::encodeName(archive).constData(), 0644) == 0);

    // The lock must hold for the user who builds, or this test would pass on nothing.
    if (locked == "file")
        QVERIFY(run("test", {"-r", file}, nullptr) != 0);
    else
        QVERIFY(run("test", {"-w", out()}, nullptr) != 0);

    QByteArray messages;
    QCOMPARE(run(helperPath(), {"--ignore-path", archive, file}, &messages), result);
    QVERIFY2(messages.startsWith("zip error: "), messages.constData());
    QVERIFY2(messages.contains(QFile::encodeName(locked == "file" ? file : archive)),
             messages.constData());
    QVERIFY2(messages.contains("Permission denied"), messages.constData());
    verifyOnlyPreviousArchive(out(), archive, previous);
}

void TestZip32::fullDiskLeavesPreviousArchive_data()
{
    QTest::addColumn<bool>("streamed");
    QTest::newRow("packed") << false;
    QTest::newRow("streamed") << true;
}

// Writes into a 1 MiB tmpfs, where random data cannot fit. The build must fail with ZIP_ERR_WRITE
// and "No space left on device", with the previous archive left on the small disk.
void TestZip32::fullDiskLeavesPreviousArchive()
{
    QFETCH(bool, streamed);
    if (streamed)
        zip32::setPackLimit(1024 * 1024);
    const QString disk = m_dir->path() + "/disk";
    QVERIFY(QDir().mkpath(disk));
    QProcess mount;
    mount.setProcessChannelMode(QProcess::MergedChannels);
    // A tmpfs limited to 1 MiB. Mounting needs privileges, and without them the slot is skipped,
    // giving mount's own message as the reason.
    mount.start("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", disk});
    if (!mount.waitForFinished(-1) || mount.exitCode() != 0)
        QSKIP(qPrintable("a full disk needs a small tmpfs, and mounting one is not permitted "
                         "here: " +
                         QString::fromLocal8Bit(mount.readAll()).trimmed()));
    // The guard unmounts on every path out of the slot, so cleanup can remove the mount point.
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {disk}); });

    const QString archive = disk + "/noise.ZIP";
    const QByteArray previous = writePreviousArchive(archive);
    const QString file = src("noise.bin");
    // 3 MiB of random data cannot be shrunk, so the archive cannot fit on 1 MiB however it is
    // compressed.
    writeFile(file, randomContent(3 * 1024 * 1024));

    QCOMPARE(buildArchive(archive, {file}, {true}), int(ZIP_ERR_WRITE));
    const QByteArray messages = messageLog().text;
    QVERIFY2(messages.startsWith("zip error: could not write " + QFile::encodeName(archive)),
             messages.constData());
    QVERIFY2(messages.contains("No space left on device"), messages.constData());
    verifyOnlyPreviousArchive(disk, archive, previous);
}

// Root is not bound by a limit on memory, so the helper sets one on itself.
void TestZip32::withoutMemoryToPackFilesStream()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer needs more address space than the limit leaves");
#endif
    const QString file = src("memory.bin");
    writeFile(file, mixedContent(12 * 1024 * 1024, 9));
    // zlib at level 1 matches the helper's "--level 1", so equal sizes show the entry was streamed
    // through zlib.
    const qint64 zlibSize = zlibDeflateSize(file, 1);
    QVERIFY(zlibSize > 0);
    // Removes any earlier archive first, so a failed build cannot pass on the previous call's
    // result. Returns -1 when the build fails or the content does not hash back to the source.
    auto build = [&](const QStringList &limit) -> qint64 {
        const QString archive = out("memory.ZIP");
        QFile::remove(archive);
        QProcess helper;
        helper.setProcessChannelMode(QProcess::MergedChannels);
        helper.start(helperPath(),
                     limit + QStringList{"--level", "1", "--ignore-path", archive, file});
        if (!helper.waitForFinished(-1) || helper.exitCode() != ZIP_OK) {
            qWarning("%s", helper.readAll().constData());
            return -1;
        }
        const Checked checked = readWithZipfile(archive);
        if (!checked.ok || checked.entries.size() != 1 ||
            checked.entries[0].toObject()["sha256"].toString().toLatin1() != sha256OfFile(file))
            return -1;
        return checked.entries[0].toObject()["compressSize"].toInteger();
    };
    // 24 MiB of address space holds the program and zlib, not two buffers of 12 MiB.
    const QStringList wholeFile{"--pack-limit", QString::number(16 << 20)};
    // With a 16 MiB pack limit the 12 MiB file is within it, but 24 MiB of address space forces
    // the fallback, and the result must equal the zlib size.
    QCOMPARE(build(QStringList{"--address-space", "24"} + wholeFile), zlibSize);
    const qint64 packed = build(wholeFile);
    QVERIFY(packed > 0);
    QVERIFY2(packed != zlibSize, "without the limit the file should have been packed");
    // In chunks it needs a few of them at once: without them it streams too.
    const qint64 chunked = build({});
    // With the default settings the file goes in chunks: a size unlike both zlib's and the
    // whole-file packing.
    QVERIFY(chunked > 0 && chunked != zlibSize && chunked != packed);
    QCOMPARE(build({"--address-space", "24"}), zlibSize);
}

// atHeartbeat picks the heartbeat at which the hook changes the source. The first comes as libzip
// starts, before the read. The eighth comes after a packed file has been read whole.
void TestZip32::sourceChangingWhileReadFails_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("atHeartbeat");
    QTest::addColumn<QString>("way"); // packed whole, in chunks or streamed through zlib

    // One heartbeat as libzip starts and one per MiB read: the eighth comes after a packed file
    // of 6 MiB was read whole, while it is compressed or handed to libzip.
    for (const char *way : {"packed", "chunked", "streamed"}) {
        QTest::addRow("%s, shrinks", way) << "shrink" << 1 << QString::fromLatin1(way);
        QTest::addRow("%s, grows", way) << "grow" << 1 << QString::fromLatin1(way);
        QTest::addRow("%s, modification time moves, size stays", way)
            << "touch" << 1 << QString::fromLatin1(way);
        QTest::addRow("%s, modification time moves after the read", way)
            << "touch" << 8 << QString::fromLatin1(way);
    }
}

// Changes the source partway through (shrinking it, growing it, or moving only its time) and
// requires ZIP_ERR_SOURCE_CHANGED with the message naming the file, whether the file is packed,
// chunked or streamed.
void TestZip32::sourceChangingWhileReadFails()
{
    QFETCH(QString, change);
    QFETCH(int, atHeartbeat);
    QFETCH(QString, way);

    // An 8 MiB limit keeps the 6 MiB file packed whole. A 1 MiB limit puts it over, and chunked
    // deflate then picks between chunks and zlib.
    zip32::setPackLimit(way == u"packed" ? 8 * 1024 * 1024 : 1024 * 1024);
    zip32::setChunkedDeflate(way == u"chunked");
    // 512 KiB chunks cut the 6 MiB file into twelve.
    zip32::setChunkSize(512 * 1024);
    const QString file = src("moving.bin");
    writeFile(file, randomContent(6 * 1024 * 1024));
    const QString archive = out("moving.ZIP");
    const QByteArray previous = writePreviousArchive(archive);

    int heartbeats = 0;
    bool changed = false;
    // Acts once, on the chosen heartbeat. Shrinking cuts the file to 1 MiB, growing appends 1 MiB
    // of random data, and touching keeps the size but moves the time back to 2001.
    messageLog().onHeartbeat = [&] {
        if (++heartbeats != atHeartbeat)
            return;
        changed = true;
        QFile moving(file);
        if (change == "shrink")
            QVERIFY(moving.resize(1024 * 1024));
        else if (change == "grow")
            QVERIFY(moving.open(QIODevice::Append) && moving.write(randomContent(1024 * 1024)));
        else
            QVERIFY(setModificationTime(file, localTime(2001, 2, 3, 4, 5, 6)));
    };
    // A size change and a time change alone are caught alike, even after the file has been read in
    // full.
    QCOMPARE(buildArchive(archive, {file}, {true}), int(ZIP_ERR_SOURCE_CHANGED));
    QVERIFY(changed);
    const QByteArray messages = messageLog().text;
    QVERIFY2(messages.startsWith("zip error: " + QFile::encodeName(file) +
                                 " changed while it was being zipped"),
             messages.constData());
    verifyOnlyPreviousArchive(out(), archive, previous);
}

void TestZip32::abortLeavesNothingBehind_data()
{
    QTest::addColumn<int>("atHeartbeat"); // 0: before the build starts
    QTest::addColumn<bool>("streamed");

    QTest::newRow("packed, from the message callback while reading") << 1 << false;
    QTest::newRow("packed, from the message callback after reading") << 8 << false;
    QTest::newRow("streamed, from the message callback, mid-build") << 1 << true;
    QTest::newRow("before the build starts") << 0 << false;
}

// Aborts from a heartbeat, or before the build starts. The build must stop with ZIP_ERR_ABORTED,
// leave the previous archive, and refuse every later build until ZpResetAbort.
void TestZip32::abortLeavesNothingBehind()
{
    QFETCH(int, atHeartbeat);
    QFETCH(bool, streamed);

    if (streamed)
        zip32::setPackLimit(1024 * 1024);
    const QString file = src("long.bin");
    writeFile(file, randomContent(6 * 1024 * 1024));
    const QString archive = out("long.ZIP");
    const QByteArray previous = writePreviousArchive(archive);

    int heartbeats = 0;
    // Starts at -1 and is raised on the aborting heartbeat itself, so it counts only the
    // heartbeats that come after the abort.
    int heartbeatsAfterAbort = -1;
    QElapsedTimer sinceAbort;
    if (atHeartbeat > 0) {
        messageLog().onHeartbeat = [&] {
            if (++heartbeats == atHeartbeat) {
                ZpAbort();
                sinceAbort.start();
            }
            if (sinceAbort.isValid())
                ++heartbeatsAfterAbort;
        };
    } else {
        // The flag is set before buildArchive, so the build has to check it before doing any work.
        ZpAbort();
    }
    QCOMPARE(buildArchive(archive, {file}, {true}), int(ZIP_ERR_ABORTED));
    QVERIFY2(messageLog().text.contains("interrupted"), messageLog().text.constData());
    QVERIFY(messageLog().text.contains(QFile::encodeName(archive)));
    if (atHeartbeat > 0) {
        // Compressing cannot stop halfway, but waiting for it keeps its own pace of heartbeats.
        const qint64 waited = sinceAbort.elapsed() / zip32::kPackHeartbeatInterval.count();
        QVERIFY2(heartbeatsAfterAbort <= 2 + waited,
                 qPrintable(QString::number(heartbeatsAfterAbort) +
                            " heartbeats: the build went on reading after the abort"));
    }
    verifyOnlyPreviousArchive(out(), archive, previous);

    // Until the reset every build stops; after it they run again.
    messageLog().onHeartbeat = nullptr;
    // Without a reset the flag stays set, so the same build fails again even with no hook. Only
    // after ZpResetAbort does it succeed.
    QCOMPARE(buildArchive(archive, {file}, {true}), int(ZIP_ERR_ABORTED));
    ZpResetAbort();
    QCOMPARE(buildArchive(archive, {file}, {true}), int(ZIP_OK));
    QCOMPARE(unzipTest(archive), 0);
}

void TestZip32::heartbeatsWithoutFlooding_data()
{
    QTest::addColumn<bool>("streamed");
    QTest::newRow("packed") << false;
    QTest::newRow("streamed") << true;
}

// Counts the heartbeats for three sizes of file: an 8 MiB file gets a bounded number, a 700 KiB
// file gets only libzip's progress steps, and a six-byte file gets none.
void TestZip32::heartbeatsWithoutFlooding()
{
    QFETCH(bool, streamed);
    // A 512 KiB limit streams the 8 MiB file. Otherwise it is packed, and its compression adds
    // paced heartbeats.
    if (streamed)
        zip32::setPackLimit(512 * 1024);

    // Compressible: a streamed file that deflate cannot shrink is read twice (see
    // whatDeflateCannotShrinkIsStored).
    const QString large = src("large.bin");
    // mixedContent can be deflated, so the streamed file is read only once and the per-MiB count
    // stays at 8.
    writeFile(large, mixedContent(8 * 1024 * 1024));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(buildArchive(out("large.ZIP"), {large}, {true}), int(ZIP_OK));
    const qint64 waits = timer.elapsed() / zip32::kPackHeartbeatInterval.count();
    // At 8 MiB there must be at least 8 heartbeats. The most allowed is 8 plus 102 for the
    // progress steps, plus, when packed, one per heartbeat interval that passed and one more.
    const int forLarge = messageLog().heartbeats;
    // At least one per MiB read; at most that plus one per hundredth of the archive, and while
    // a packed file is compressed, one per interval.
    QVERIFY2(forLarge >= 8 && forLarge <= 8 + 102 + (streamed ? 0 : waits + 1),
             qPrintable(QString::number(forLarge)));

    // Below a MiB only libzip's progress speaks, in hundredths.
    const QString medium = src("medium.bin");
    // 700 KiB stays under both 1 MiB and the default limit, so only the progress steps count: more
    // than 10, at most 102.
    writeFile(medium, mixedContent(700 * 1024));
    QCOMPARE(buildArchive(out("medium.ZIP"), {medium}, {true}), int(ZIP_OK));
    QVERIFY2(messageLog().heartbeats > 10 && messageLog().heartbeats <= 102,
             qPrintable(QString::number(messageLog().heartbeats)));

    // A small file is done before a window could notice: each heartbeat would only cost it time.
    const QString small = src("small.txt");
    // The six-byte file finishes with no heartbeat at all.
    writeFile(small, "small\n");
    QCOMPARE(buildArchive(out("small.ZIP"), {small}, {true}), int(ZIP_OK));
    QCOMPARE(messageLog().heartbeats, 0);
}

// A missing path 3000 characters long makes an error message far larger than the message buffer.
// The message must be cut to fit the buffer, still start with the fixed text and the source
// folder, and decode as UTF-8 with no half character at the end.
void TestZip32::longMessageIsCutToTheBuffer()
{
    // Two-byte characters, so the cut falls inside one unless it is made with care.
    const QString missing = src(QString(3000, QChar(0xE9)));
    // Each é takes two bytes, so the name alone is 6000 bytes.
    QCOMPARE(buildArchive(out("long.ZIP"), {missing}, {true}), int(ZIP_ERR_OPEN_SOURCE));
    const MessageLog &log = messageLog();
    QVERIFY(log.buffersWellFormed);
    QVERIFY(!log.messages.isEmpty());
    const QByteArray first = log.messages.first();
    // At most the buffer size less one, leaving room for the terminator. At least four bytes less
    // than the buffer, so the cut drops no more than a character's worth to land on a character
    // boundary.
    QVERIFY(first.size() >= ZIP_MESSAGE_BUFFER_SIZE - 4 &&
            first.size() <= ZIP_MESSAGE_BUFFER_SIZE - 1);
    QVERIFY(first.startsWith("zip error: could not open " + QFile::encodeName(src())));
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8(first);
    QVERIFY2(!utf8.hasError(), "the cut split a character");
    // The failure left nothing in out/.
    QCOMPARE(folderEntries(out()), QStringList{});
}

// Two threads run three builds each at the same time, with opposite options. Each archive must
// show its own thread's options, and each thread's messageLog() text must name only its own file,
// so the check expects both the options and the log to belong to each thread.
void TestZip32::threadsKeepTheirOwnSettings()
{
    QVERIFY(QDir().mkpath(src("a")) && QDir().mkpath(src("b")));
    writeFile(src("a/one.txt"), mixedContent(1024 * 1024, 11));
    writeFile(src("b/two.txt"), mixedContent(1024 * 1024, 12));
    constexpr int kBuilds = 3;

    struct Worker
    {
        QString prefix;
        QString file;
        BuildOptions options;
        QList<int> results;
        bool messagesAreOwn = true;
    };
    // Thread A drops paths and stores at '0' with root "/". Thread B keeps paths, deflates at
    // binary 9, and uses the upper-cased source folder as its root, so its entry is "b/two.txt".
    Worker stored{"A", src("a/one.txt"), {true, '0', "/"}, {}};
    Worker deflated{"B", src("b/two.txt"), {false, 9, QFile::encodeName(src()).toUpper()}, {}};
    // After each build, the thread's log must mention its own file name and never the other
    // thread's.
    auto work = [this](Worker *worker) {
        for (int i = 0; i < kBuilds; ++i) {
            const QString archive = out(worker->prefix + QString::number(i) + ".ZIP");
            worker->results << buildArchive(archive, {worker->file}, worker->options);
            const QByteArray ownName = worker->prefix == "A" ? "one.txt" : "two.txt";
            const QByteArray otherName = worker->prefix == "A" ? "two.txt" : "one.txt";
            if (!messageLog().text.contains(ownName) || messageLog().text.contains(otherName))
                worker->messagesAreOwn = false;
        }
    };
    // Both threads run the same lambda on their own Worker. Each Worker is read by the main thread
    // only after both waits return.
    std::unique_ptr<QThread> first(QThread::create(work, &stored));
    std::unique_ptr<QThread> second(QThread::create(work, &deflated));
    first->start();
    second->start();
    QVERIFY(first->wait());
    QVERIFY(second->wait());

    for (const Worker *worker : {&stored, &deflated}) {
        QCOMPARE(worker->results, QList<int>(kBuilds, ZIP_OK));
        QVERIFY(worker->messagesAreOwn);
        for (int i = 0; i < kBuilds; ++i) {
            const QString archive = out(worker->prefix + QString::number(i) + ".ZIP");
            QCOMPARE(unzipTest(archive), 0);
            const Checked checked = readWithZipfile(archive);
            QVERIFY2(checked.ok, qPrintable(checked.error));
            const QJsonObject entry = checked.entries[0].toObject();
            // Method 0 is stored and method 8 is deflate, matching each thread's level.
            if (worker == &stored) {
                QCOMPARE(entry["name"].toString(), QString("one.txt"));
                QCOMPARE(entry["method"].toInt(), 0);
            } else {
                QCOMPARE(entry["name"].toString(), QString("b/two.txt"));
                QCOMPARE(entry["method"].toInt(), 8);
            }
            QCOMPARE(entry["sha256"].toString().toLatin1(), sha256OfFile(worker->file));
        }
    }
}

// A message callback may yield to code that starts a build of its own on the same thread, while
// the first build holds the thread's buffers half filled.
void TestZip32::buildStartedFromACallbackKeepsItsOwnBuffers()
{
    const QString outer = src("outer.bin");
    const QString inner = src("inner.bin");
    writeFile(outer, mixedContent(3 * 1024 * 1024, 21));
    writeFile(inner, mixedContent(2 * 1024 * 1024, 22));

    // By the second heartbeat the outer build has read part of its file, not all of it.
    int heartbeats = 0;
    // Stays -1 if the second heartbeat never came, so the QCOMPARE below fails in that case too.
    int innerResult = -1;
    messageLog().onHeartbeat = [&] {
        if (++heartbeats == 2)
            innerResult = buildArchive(out("inner.ZIP"), {inner}, {true, '9'});
    };
    QCOMPARE(buildArchive(out("outer.ZIP"), {outer}, {true}), int(ZIP_OK));
    QCOMPARE(innerResult, int(ZIP_OK));
    for (const QString &name : {QString("outer"), QString("inner")}) {
        const Checked checked = readWithZipfile(out(name + ".ZIP"));
        QVERIFY2(checked.ok, qPrintable(checked.error));
        QCOMPARE(checked.entries[0].toObject()["sha256"].toString().toLatin1(),
                 sha256OfFile(src(name + ".bin")));
    }
}

// Each row gives the helper's extra options, the file content, whether the helper damages the
// archive before its read-back, and the text the failure must contain.
void TestZip32::testFlagReadsTheArchiveBack_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("corrupt");
    QTest::addColumn<QByteArray>("wrong"); // empty: it verifies

    const QByteArray text = mixedContent(300000, 11);
    // The helper takes the level byte as a number: 48, the digit 0, stores.
    // Damage first: a check that lets these through is no check.
    QTest::newRow("deflated, damaged") << QStringList{} << text << true << QByteArray("read back");
    // Stored data carries no deflate stream to break, so damage to it shows as a CRC mismatch
    // instead.
    QTest::newRow("stored, damaged")
        << QStringList{"--level", "48"} << text << true << QByteArray("CRC error");
    QTest::newRow("hidden temporary name, damaged")
        << QStringList{"--named-temporary"} << text << true << QByteArray("read back");
    QTest::newRow("streamed, damaged")
        << QStringList{"--pack-limit", "0"} << text << true << QByteArray("read back");
    QTest::newRow("deflated") << QStringList{} << text << false << QByteArray();
    QTest::newRow("stored") << QStringList{"--level", "48"} << text << false << QByteArray();
    QTest::newRow("streamed") << QStringList{"--pack-limit", "0"} << text << false << QByteArray();
    // An empty file must still verify: an entry with no data is not a failure.
    QTest::newRow("empty file") << QStringList{} << QByteArray() << false << QByteArray();
}

// Runs the helper with --verify. When PW_ZIP32_CORRUPT_BEFORE_VERIFY is set in its environment,
// the archive is damaged before it is read back. Damaged archives must be refused with
// ZIP_ERR_VERIFY and the row's text, and sound ones must pass unzip.
void TestZip32::testFlagReadsTheArchiveBack()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, content);
    QFETCH(bool, corrupt);
    QFETCH(QByteArray, wrong);

    const QString file = src("data.txt");
    writeFile(file, content);
    const QString archive = out("data.ZIP");
    const QByteArray previous = writePreviousArchive(archive);
    QProcess helper;
    helper.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (corrupt)
        environment.insert("PW_ZIP32_CORRUPT_BEFORE_VERIFY", "1");
    helper.setProcessEnvironment(environment);
    helper.start(helperPath(), QStringList{"--verify"} + options + QStringList{archive, file});
    // 60 seconds, because a hung helper must fail the slot rather than stop the run.
    QVERIFY(helper.waitForFinished(60000));
    const QByteArray messages = helper.readAll();
    if (wrong.isEmpty()) {
        QVERIFY2(helper.exitCode() == ZIP_OK, messages.constData());
        QCOMPARE(unzipTest(archive), 0);
        return;
    }
    QVERIFY2(helper.exitCode() == ZIP_ERR_VERIFY, messages.constData());
    QVERIFY2(messages.contains("zip error: " + QFile::encodeName(archive) + " did not verify: "),
             messages.constData());
    QVERIFY2(messages.contains(wrong), messages.constData());
    // Read back before it is put in place: the archive of the earlier run stands.
    verifyOnlyPreviousArchive(out(), archive, previous);
}

void TestZip32::readBackNamesWhatIsWrong_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("wrong"); // empty: it verifies
    QTest::newRow("another name") << "name" << QByteArray("is called");
    QTest::newRow("another size") << "size" << QByteArray("bytes, the file had 5001");
    QTest::newRow("another CRC") << "crc" << QByteArray("says CRC");
    QTest::newRow("one entry more") << "more" << QByteArray("holds 1 entries, 2 expected");
    QTest::newRow("not an archive") << "garbage" << QByteArray("does not open as a zip archive");
    QTest::newRow("as written") << "" << QByteArray();
}

// Builds a sound one-entry archive, then gives verifyArchive a list of expected entries with one
// field changed, or a file of random bytes in the archive's place. The error must name the
// difference, and only the unchanged row may pass.
void TestZip32::readBackNamesWhatIsWrong()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, wrong);

    const QString file = src("five.txt");
    writeFile(file, mixedContent(5000, 12));
    const QString archive = out("five.ZIP");
    // The braces set only the first option: the entry is named five.txt, not by its path.
    QCOMPARE(buildArchive(archive, {file}, BuildOptions{true}), ZIP_OK);
    const int source = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(source >= 0);
    // The source's size and CRC come from crcOfFile on an open descriptor, which is closed right
    // after.
    const auto crc = zip32::crcOfFile(source);
    ::close(source);
    QVERIFY(crc);
    zip32::ExpectedEntry entry{"five.txt", crc->size, crc->crc};
    QCOMPARE(entry.size, uint64_t(5000));
    std::vector<zip32::ExpectedEntry> expected{entry};
    // Changes one thing: the name, the size (5000 becomes 5001), one bit of the CRC, or the number
    // of entries expected (two instead of one). Or it replaces the archive with 5000 random bytes.
    if (change == "name")
        expected[0].name = "six.txt";
    else if (change == "size")
        expected[0].size += 1;
    else if (change == "crc")
        expected[0].crc ^= 1;
    else if (change == "more")
        expected.push_back(entry);
    else if (change == "garbage")
        writeFile(archive, randomContent(5000, 13));

    const int fd = ::open(QFile::encodeName(archive).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // verifyArchive returns either success or an error string. An empty string stands for success
    // here.
    const auto verifiedOrNot = zip32::verifyArchive(fd, expected);
    const std::string result = verifiedOrNot ? std::string() : verifiedOrNot.error();
    // The descriptor stays the caller's.
    QVERIFY(::fcntl(fd, F_GETFD) >= 0);
    ::close(fd);
    QVERIFY2(QByteArray::fromStdString(result).contains(wrong), result.c_str());
    // The error must be empty exactly when the row expects it to verify.
    QCOMPARE(result.empty(), wrong.isEmpty());
}

void TestZip32::holdsOnlyLooksAtNameAndSize_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("wrong"); // empty: it holds just that
    QTest::newRow("another file's")
        << QByteArray("other.txt") << 12 << QByteArray("it holds a.txt");
    QTest::newRow("another size") << QByteArray("a.txt") << 13 << QByteArray("12 bytes");
    QTest::newRow("no archive") << QByteArray("a.txt") << -1 << QByteArray("does not open");
    QTest::newRow("two entries") << QByteArray("a.txt") << -2 << QByteArray("holds 2 entries");
    QTest::newRow("the same") << QByteArray("a.txt") << 12 << QByteArray();
}

// archiveHoldsOnly compares only the single entry's name and size with the ones given. Each row
// changes one of these, or the archive.
void TestZip32::holdsOnlyLooksAtNameAndSize()
{
    QFETCH(QByteArray, name);
    QFETCH(int, size);
    QFETCH(QByteArray, wrong);

    const QString a = src("a.txt");
    writeFile(a, "twelve bytes");
    const QString archive = out("a.ZIP");
    QStringList files{a};
    // -2 marks the row with a second file. The archive then has two entries, and the size passed
    // below has no bearing on the outcome.
    if (size == -2) {
        files.append(src("b.txt"));
        writeFile(files.last(), "b");
    }
    // -1 marks the row with no archive at all, so nothing is built.
    if (size != -1)
        QCOMPARE(buildArchive(archive, files, BuildOptions{true}), ZIP_OK);
    // "twelve bytes" is 12 bytes, so the rows asking for 12 and a.txt hold just that. 13 must
    // fail, naming the 12 bytes found.
    const auto held = zip32::archiveHoldsOnly(QFile::encodeName(archive).toStdString(),
                                              name.toStdString(), uint64_t(size));
    const std::string result = held ? std::string() : held.error();
    QVERIFY2(QByteArray::fromStdString(result).contains(wrong), result.c_str());
    QCOMPARE(result.empty(), wrong.isEmpty());
}

void TestZip32::damagedArchiveIsRefusedAsOtherReadersRefuseIt_data()
{
    QTest::addColumn<QString>("writer"); // ours, or zip with these options
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QByteArray>("wrong"); // empty: it reads back
    QTest::newRow("ours as written") << "ours"
                                     << "" << QByteArray();
    QTest::newRow("zip's as written") << "zip"
                                      << "" << QByteArray();
    QTest::newRow("zip's with zip64 records") << "zip -fz"
                                              << "" << QByteArray();
    QTest::newRow("bad central directory signature")
        << "ours"
        << "central" << QByteArray("central directory record 1 has a bad signature");
    QTest::newRow("bad local header signature")
        << "ours"
        << "local" << QByteArray("local header of five.txt has a bad signature");
    QTest::newRow("end record missing")
        << "ours"
        << "end" << QByteArray("end-of-central-directory record is missing");
    QTest::newRow("last byte missing")
        << "ours"
        << "cut" << QByteArray("end-of-central-directory record is missing");
    QTest::newRow("zip64 end record with a bad signature")
        << "zip -fz"
        << "end64" << QByteArray("zip64 end record has a bad signature");
    // libzip took the directory's flags (here: encrypted, strongly) over the local header's;
    // Python's zipfile refuses the entry.
    QTest::newRow("directory flags disagree with the local header")
        << "ours"
        << "flags" << QByteArray("local header of five.txt disagrees with the directory");
}

// Damages an archive, written either by buildArchive or by the zip tool, in one place.
// verifyArchive and archiveHoldsOnly must both refuse it with the same text. unzip and zipfile
// must refuse exactly what they refuse.
void TestZip32::damagedArchiveIsRefusedAsOtherReadersRefuseIt()
{
    QFETCH(QString, writer);
    QFETCH(QString, damage);
    QFETCH(QByteArray, wrong);

    const QString file = src("five.txt");
    writeFile(file, mixedContent(5000, 12));
    const QString archive = out("five.ZIP");
    if (writer == "ours") {
        QCOMPARE(buildArchive(archive, {file}, BuildOptions{true}), ZIP_OK);
    } else {
        // The zip tool runs from src/ so the entry is named five.txt, and writes to
        // ../out/five.ZIP, which is the archive path.
        QCOMPARE(QProcess::execute("sh", {"-c", "cd '" + src() + "' && " + writer +
                                                    " -q ../out/five.ZIP five.txt"}),
                 0);
    }
    QByteArray bytes = readFile(archive);
    // The last end-of-central-directory signature in the file. Searching from the end finds the
    // real record, not one inside the data.
    const auto end = [&] { return bytes.lastIndexOf(QByteArray("PK\x05\x06", 4)); };
    // Reads a little-endian 32-bit value, the byte order the zip format uses.
    const auto le32 = [&](qsizetype at) {
        return quint32(uchar(bytes[at])) | quint32(uchar(bytes[at + 1])) << 8 |
               quint32(uchar(bytes[at + 2])) << 16 | quint32(uchar(bytes[at + 3])) << 24;
    };
    // Offset 16 of the end record holds where the central directory starts. Offset 8 of a central
    // directory record is its general purpose flags, so the "flags" row writes 0x58 there while
    // the local header keeps its own value.
    QVERIFY(end() > 0);
    // "central" breaks the first central directory signature, and "local" the first byte of the
    // file, where the first local header starts. "end" removes the whole end record, and "cut"
    // only its last byte, both of which must read as "missing". "end64" breaks the zip64 end
    // record that zip -fz writes.
    if (damage == "central")
        bytes[qsizetype(le32(end() + 16))] = 'X';
    else if (damage == "local")
        bytes[0] = 'X';
    else if (damage == "end")
        bytes.truncate(end());
    else if (damage == "cut")
        bytes.chop(1);
    else if (damage == "flags")
        bytes[qsizetype(le32(end() + 16)) + 8] = 0x58;
    else if (damage == "end64")
        bytes[bytes.lastIndexOf(QByteArray("PK\x06\x06", 4))] = 'X';
    writeFile(archive, bytes);

    const int source = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(source >= 0);
    const auto crc = zip32::crcOfFile(source);
    ::close(source);
    QVERIFY(crc);
    zip32::ExpectedEntry entry{"five.txt", crc->size, crc->crc};
    const int fd = ::open(QFile::encodeName(archive).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // Both readers get the same expected name and size from the untouched source. Their error
    // texts must both contain the row's text, and both must be empty exactly for the undamaged
    // rows.
    const auto verifiedOrNot = zip32::verifyArchive(fd, {entry});
    ::close(fd);
    const std::string verified = verifiedOrNot ? std::string() : verifiedOrNot.error();
    const auto held =
        zip32::archiveHoldsOnly(QFile::encodeName(archive).toStdString(), entry.name, entry.size);
    const std::string looked = held ? std::string() : held.error();
    QVERIFY2(QByteArray::fromStdString(verified).contains(wrong), verified.c_str());
    QVERIFY2(verified.empty() == wrong.isEmpty(), verified.c_str());
    QVERIFY2(QByteArray::fromStdString(looked).contains(wrong), looked.c_str());
    QCOMPARE(looked.empty(), wrong.isEmpty());
    // The readers we measure against agree: what we refuse, they refuse.
    QByteArray unzipSays;
    // unzip is not compared for the flags row. zipfile's refusal, checked below, is the yardstick
    // there.
    if (damage != "flags")
        QCOMPARE(unzipTest(archive, &unzipSays) == 0, wrong.isEmpty());
    QCOMPARE(readWithZipfile(archive).ok, wrong.isEmpty());
}

// Runs the slots with a core application and no GUI.
QTEST_GUILESS_MAIN(TestZip32)
#include "tst_zip32.moc"
