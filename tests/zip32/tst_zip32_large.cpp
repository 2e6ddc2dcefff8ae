// SPDX-License-Identifier: MIT
// Sizes around the 4 GiB line, and memory that must not grow with the file. Sparse files keep
// the disk free; reading and compressing gigabytes still takes tens of seconds per case, so the
// boundary builds run at level 1 (the same chunks, joined the same way) and two readers
// decompress in full while Python's strict reader checks the layout and the stream's start.
#include "zip32/chunks.h"
#include "zip32/pack.h"
#include "zip32/zip32.h"
#include "zip32testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestZip32Large : public QObject
{
    Q_OBJECT

private slots:
    void sizesAroundFourGiB_data();
    void sizesAroundFourGiB();
    void memoryStaysBounded_data();
    void memoryStaysBounded();
};

void TestZip32Large::sizesAroundFourGiB_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("result");

    QTest::newRow("4294967294 fits 32 bits") << qint64(0xFFFFFFFELL) << int(ZIP_OK);
    // libzip 1.7.3 writes a corrupt zip64 field for this one size: refused, and at once.
    QTest::newRow("4294967295 is refused") << qint64(0xFFFFFFFFLL) << int(ZIP_ERR_UNSUPPORTED_SIZE);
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
