// SPDX-License-Identifier: MIT
// Sizes around the 4 GiB line, and memory that must not grow with the file. Sparse files keep
// the disk free; reading and compressing gigabytes still takes tens of seconds per case, so the
// boundary builds run at level 1 (the same chunks, joined the same way) and two readers
// decompress in full while Python's strict reader checks the layout and the stream's start.
// Stored, the exact zip64 lines (sizes and the central directory's offset) are written out in
// full, 4 GiB each, read back whole by three readers and removed at once.
#include "zip32/chunks.h"
#include "zip32/pack.h"
#include "zip32/zip32.h"
#include "zip32testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestZip32Large : public QObject
{
    Q_OBJECT

private slots:
    void sizesAroundFourGiB_data();
    void sizesAroundFourGiB();
    void storedOnTheZip64Lines_data();
    void storedOnTheZip64Lines();
    void memoryStaysBounded_data();
    void memoryStaysBounded();
};

void TestZip32Large::sizesAroundFourGiB_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("result");

    QTest::newRow("4294967294 fits 32 bits") << qint64(0xFFFFFFFELL) << int(ZIP_OK);
    QTest::newRow("4294967295 takes zip64") << qint64(0xFFFFFFFFLL) << int(ZIP_OK);
    QTest::newRow("4294967296 needs zip64") << qint64(0x100000000LL) << int(ZIP_OK);
}

void TestZip32Large::sizesAroundFourGiB()
{
    QFETCH(qint64, size);
    QFETCH(int, result);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("sparse.bin");
    {
        QFile sparse(file);
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        // A few bytes of data at both ends, so a wrong offset or a cut shows in the CRC.
        QVERIFY(sparse.write("head") == 4);
        QVERIFY(sparse.resize(size));
        QVERIFY(sparse.seek(size - 4) && sparse.write("tail") == 4);
    }
    const QString archive = dir.filePath("sparse.ZIP");
    BuildOptions options;
    options.ignorePath = true;
    options.level = '1';
    QCOMPARE(buildArchive(archive, {file}, options), result);
    if (result != ZIP_OK) {
        QVERIFY2(messageLog().text.contains(QFile::encodeName(file)),
                 messageLog().text.constData());
        QVERIFY(!QFile::exists(archive));
        return;
    }
    // Thousands of chunks joined into one stream, read by three unzippers none of us wrote.
    QByteArray unzipOutput;
    QVERIFY2(unzipTest(archive, &unzipOutput) == 0, unzipOutput.constData());
    QVERIFY2(sevenZipTest(archive, &unzipOutput) == 0, unzipOutput.constData());
    // zipfile compares the local header with the central directory's zip64 fields as it opens
    // the entry.
    QProcess python;
    python.start(QFileInfo::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3", {"-c", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    (entry,) = z.infolist()
    with z.open(entry) as f:
        assert f.read(4) == b"head"
    print(entry.file_size)
)",
                                                                                          archive});
    QVERIFY(python.waitForFinished(-1));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    QCOMPARE(python.readAllStandardOutput().trimmed().toLongLong(), size);
    QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    QCOMPARE(files, (QStringList{"sparse.ZIP", "sparse.bin"}));
}

namespace {

// A file of size bytes, all holes but a marker at each end, so a wrong offset or a cut shows in
// the CRC.
bool makeSparse(const QString &path, qint64 size)
{
    QFile sparse(path);
    return sparse.open(QIODevice::WriteOnly) && sparse.write("head") == 4 && sparse.resize(size) &&
           sparse.seek(size - 4) && sparse.write("tail") == 4;
}

// Python's zipfile on the archive's one entry, read whole (its CRC checked at the end):
// "size read start-of-central-directory", or the error.
QByteArray readWholeWithPython(const QString &archive, bool *ok)
{
    QProcess python;
    python.start(QFileInfo::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3", {"-c", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    (entry,) = z.infolist()
    read = 0
    with z.open(entry) as f:
        while chunk := f.read(1 << 24):
            read += len(chunk)
    print(entry.file_size, read, z.start_dir)
)",
                                                                                          archive});
    *ok = python.waitForFinished(-1) && python.exitCode() == 0;
    return *ok ? python.readAllStandardOutput().trimmed() : python.readAllStandardError();
}

} // namespace

void TestZip32Large::storedOnTheZip64Lines_data()
{
    QTest::addColumn<qint64>("size");      // of the file; 0: so that the central directory starts
    QTest::addColumn<qint64>("directory"); // at this offset

    QTest::newRow("size 4 GiB - 1") << qint64(0xFFFFFFFFLL) << qint64(0);
    QTest::newRow("size 4 GiB") << qint64(0x100000000LL) << qint64(0);
    QTest::newRow("central directory at 4 GiB - 1") << qint64(0) << qint64(0xFFFFFFFFLL);
    QTest::newRow("central directory at 4 GiB") << qint64(0) << qint64(0x100000000LL);
}

void TestZip32Large::storedOnTheZip64Lines()
{
    QFETCH(qint64, size);
    QFETCH(qint64, directory);
    if (qEnvironmentVariableIsSet("PW_ZIP64_LINES_APART"))
        QSKIP("run on its own as tst_zip32_zip64lines");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("sparse.bin");
    const QString archive = dir.filePath("sparse.ZIP");
    BuildOptions options;
    options.ignorePath = true;
    options.level = '0';
    bool ok = false;
    if (directory > 0) {
        // What comes before the data: the same name and fields for a file of any size below
        // the line.
        QVERIFY(makeSparse(file, 8));
        QCOMPARE(buildArchive(archive, {file}, options), int(ZIP_OK));
        const QList<QByteArray> small = readWholeWithPython(archive, &ok).split(' ');
        QVERIFY2(ok && small.size() == 3, small.join(' ').constData());
        size = directory - (small[2].toLongLong() - 8);
    }
    QVERIFY(makeSparse(file, size));
    QCOMPARE(buildArchive(archive, {file}, options), int(ZIP_OK));
    const auto removeArchive = qScopeGuard([&] { QFile::remove(archive); });

    QByteArray output;
    if (directory > 0) {
        // The records are what the line moves; unzip reads them without the 4 GiB of data,
        // which Python and 7-Zip read in full below.
        QProcess unzip;
        unzip.setProcessChannelMode(QProcess::MergedChannels);
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-lqq"), archive});
        QVERIFY(unzip.waitForFinished(-1));
        QVERIFY2(unzip.exitCode() == 0, unzip.readAll().constData());
    } else {
        QVERIFY2(unzipTest(archive, &output) == 0, output.constData());
    }
    const QList<QByteArray> read = readWholeWithPython(archive, &ok).split(' ');
    QVERIFY2(ok && read.size() == 3, read.join(' ').constData());
    QCOMPARE(read[0].toLongLong(), size);
    QCOMPARE(read[1].toLongLong(), size);
    if (directory > 0)
        QCOMPARE(read[2].toLongLong(), directory);
    if (!QStandardPaths::findExecutable("7zz").isEmpty())
        QVERIFY2(sevenZipTest(archive, &output) == 0, output.constData());
}

void TestZip32Large::memoryStaysBounded_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("sparse"); // else incompressible, the most a packed file can take
    QTest::addColumn<qint64>("atLeastMiB");
    QTest::addColumn<qint64>("belowMiB");

    const qint64 limitMiB = qint64(zip32::kPackLimit >> 20);
    // The chunks in flight, whatever the file's size: what the README promises.
    const qint64 chunksMiB = qint64(zip32::ChunkedDeflate::memoryBound({}) >> 20) + 1;
    // Holding the file whole shows it was packed; the deflate data may take as much again.
    QTest::newRow("file of the pack limit is packed")
        << qint64(zip32::kPackLimit) << false << limitMiB << 2 * limitMiB + 60;
    QTest::newRow("one byte more goes in chunks")
        << qint64(zip32::kPackLimit) + 1 << false << 0LL << chunksMiB + 60;
    QTest::newRow("1 GiB in chunks") << (1LL << 30) << true << 0LL << chunksMiB + 60;
}

void TestZip32Large::memoryStaysBounded()
{
    QFETCH(qint64, size);
    QFETCH(bool, sparse);
    QFETCH(qint64, atLeastMiB);
    QFETCH(qint64, belowMiB);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("file.bin");
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // A MiB of noise over again lies beyond deflate's 32 KiB reach: it does not compress.
        const QByteArray noise = randomContent(1024 * 1024);
        for (qint64 at = 0; at < size; at += noise.size()) {
            const qint64 part = std::min<qint64>(noise.size(), size - at);
            QVERIFY(out.write(noise.constData(), part) == part);
            if (sparse)
                break;
        }
        QVERIFY(out.resize(size));
    }
    // A process of its own, so that its peak resident size is the build's alone.
    QProcess helper;
    helper.start(helperPath(), {"--rss", "--ignore-path", dir.filePath("file.ZIP"), file});
    QVERIFY(helper.waitForFinished(-1));
    QCOMPARE(helper.exitCode(), int(ZIP_OK));
    const QByteArray report = helper.readAllStandardError();
    QVERIFY2(report.startsWith("maxrss_kib "), report.constData());
    const qint64 peakKib = report.mid(11).trimmed().toLongLong();
    qInfo("peak resident size %lld KiB", peakKib);
    QVERIFY2(peakKib >= atLeastMiB * 1024 && peakKib < belowMiB * 1024, report.constData());
    QCOMPARE(unzipTest(dir.filePath("file.ZIP")), 0);
}

QTEST_GUILESS_MAIN(TestZip32Large)
#include "tst_zip32_large.moc"
