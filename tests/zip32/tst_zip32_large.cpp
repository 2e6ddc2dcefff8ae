// Sizes around the 4 GiB line, and memory that must not grow with the file. Sparse files keep
// the disk free; reading and compressing gigabytes still takes tens of seconds per case.
#include "zip32.h"
#include "zip32testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestZip32Large : public QObject
{
    Q_OBJECT

private slots:
    void sizesAroundFourGiB_data();
    void sizesAroundFourGiB();
    void memoryDoesNotGrowWithFileSize();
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
    QCOMPARE(buildArchive(archive, {file}, {true}), result);
    if (result != ZIP_OK) {
        QVERIFY2(messageLog().text.contains(QFile::encodeName(file)),
                 messageLog().text.constData());
        QVERIFY(!QFile::exists(archive));
        return;
    }
    QByteArray unzipOutput;
    QVERIFY2(unzipTest(archive, &unzipOutput) == 0, unzipOutput.constData());
    const Checked checked = readWithZipfile(archive, false);
    QVERIFY2(checked.ok, qPrintable(checked.error));
    QCOMPARE(checked.entries.size(), 1);
    QCOMPARE(checked.entries[0].toObject()["size"].toInteger(), size);
    QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    QCOMPARE(files, (QStringList{"sparse.ZIP", "sparse.bin"}));
}

void TestZip32Large::memoryDoesNotGrowWithFileSize()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("gig.bin");
    {
        QFile sparse(file);
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        QVERIFY(sparse.write(randomContent(1024 * 1024)) == 1024 * 1024);
        QVERIFY(sparse.resize(1LL << 30));
    }
    // A process of its own, so that its peak resident size is the build's alone.
    QProcess helper;
    helper.start(helperPath(), {"--rss", "--ignore-path", dir.filePath("gig.ZIP"), file});
    QVERIFY(helper.waitForFinished(-1));
    QCOMPARE(helper.exitCode(), int(ZIP_OK));
    const QByteArray report = helper.readAllStandardError();
    QVERIFY2(report.startsWith("maxrss_kib "), report.constData());
    const qint64 peakKib = report.mid(11).trimmed().toLongLong();
    QVERIFY2(peakKib > 0 && peakKib < 100 * 1024, report.constData());
    QCOMPARE(unzipTest(dir.filePath("gig.ZIP")), 0);
}

QTEST_GUILESS_MAIN(TestZip32Large)
#include "tst_zip32_large.moc"
