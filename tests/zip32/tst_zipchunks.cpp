// SPDX-License-Identifier: MIT
#include "zip32/chunks.h"
#include "zip32testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

using zip32::ChunkedDeflate;

namespace {

// What one run of ChunkedDeflate yields: its output joined in order, plus the failure, CRC and
// byte counts it reports once reading stops.
struct Result
{
    QByteArray stream;
    ChunkedDeflate::Failure failure = ChunkedDeflate::Failure::None;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t read = 0;
};

// Opens the file read-only and runs ChunkedDeflate over the size it is told, which may differ from
// the file's real size (fileThatShrinksFails relies on this). If the open fails, the Result stays
// at its defaults: an empty stream and Failure::None.
Result deflateFile(
    const QString &path, uint64_t size, const ChunkedDeflate::Settings &settings,
    const std::function<bool()> &waiting = [] { return true; })
{
    Result result;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return result;
    {
        // The inner scope destroys the deflater before its descriptor is closed, so the descriptor
        // is still open for as long as the deflater exists.
        ChunkedDeflate deflate(fd, size, settings);
        uint8_t buffer[7000]; // not a multiple of anything the chunks are made of
        int64_t got = 0;
        // Drains the deflater until read gives zero or less; the waiting callback is passed
        // through unchanged, and by default it always returns true.
        while ((got = deflate.read(buffer, sizeof buffer, waiting)) > 0)
            result.stream.append(reinterpret_cast<const char *>(buffer), got);
        // The counters are taken once reading has stopped, whether it stopped at the end of the
        // stream or on a failure.
        result.failure = deflate.failure();
        result.crc = deflate.crc();
        result.compressed = deflate.compressedSize();
        result.read = deflate.bytesRead();
    }
    ::close(fd);
    return result;
}

// zlib reads the joined stream as one: a raw deflate stream that ends where its data ends.
bool inflatesTo(const QByteArray &stream, const QByteArray &expected, QString *why)
{
    // -15 window bits makes zlib expect a raw deflate stream, with no zlib header or trailer.
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    // One spare byte past the expected size means output that runs too long shows up as produced
    // being larger than expected, not as a buffer that merely filled up.
    QByteArray out(expected.size() + 1, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.constData()));
    z.avail_in = uInt(stream.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    // With Z_FINISH the whole input must inflate in this one call into out.
    const int status = inflate(&z, Z_FINISH);
    const qsizetype produced = qsizetype(z.total_out);
    const uInt left = z.avail_in;
    inflateEnd(&z);
    *why = QStringLiteral("status %1, %2 bytes out of %3, %4 bytes of stream left")
               .arg(status)
               .arg(produced)
               .arg(expected.size())
               .arg(left);
    // Passes only when zlib reached the final block, no stream bytes are left after it, and the
    // output matches the content exactly.
    return status == Z_STREAM_END && left == 0 && produced == expected.size() &&
           out.left(produced) == expected;
}

} // namespace

class TestZipChunks : public QObject
{
    Q_OBJECT

private slots:
    void joinedChunksAreOneStream_data();
    void joinedChunksAreOneStream();
    void fileThatShrinksFails();
    void stopEndsTheWorkers();
};

void TestZipChunks::joinedChunksAreOneStream_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("threads");

    const QByteArray mixed = mixedContent(1 << 20, 7);
    QByteArray zeros(1 << 20, '\0');
    // Runs of one byte make libdeflate end chunks on every bit position sooner or later.
    QByteArray runs;
    // Run lengths are 1 + (i*37) % 301, which spans 1 to 301: i=0 gives 1 'a', i=1 gives 38 'b',
    // i=2 gives 75 'c'. The loop stops once the runs reach 600 KiB, so the last run may go past
    // it.
    for (int i = 0; runs.size() < (600 << 10); ++i)
        runs.append(QByteArray(1 + (i * 37) % 301, char('a' + i % 26)));
    // A 2 MiB chunk size over 1 MiB of content puts the whole file in a single chunk.
    QTest::newRow("one chunk") << mixed << (2 << 20) << 2 << 6 << true;
    QTest::newRow("text in 64 KiB chunks") << mixed << (64 << 10) << 3 << 6 << true;
    // 64 KiB + 1 bytes leaves a second chunk that holds a single byte.
    QTest::newRow("one byte past a chunk")
        << mixed.left((64 << 10) + 1) << (64 << 10) << 2 << 6 << true;
    QTest::newRow("zeros") << zeros << (64 << 10) << 2 << 9 << true;
    QTest::newRow("noise") << randomContent(300 << 10, 3) << (32 << 10) << 2 << 1 << true;
    // 40001 is not a power of two, and a single worker handles every chunk.
    QTest::newRow("odd runs in odd chunks") << runs << 40001 << 1 << 6 << true;
    QTest::newRow("no thread of its own") << mixed << (64 << 10) << 2 << 6 << false;
    // Eight chunk sizes in a row, 4096 to 4103, each moving every chunk boundary one byte further
    // along the runs.
    for (int chunk = 4096; chunk <= 4096 + 7; ++chunk)
        QTest::addRow("%d-byte chunks", chunk) << runs << chunk << 2 << 6 << true;
}

void TestZipChunks::joinedChunksAreOneStream()
{
    QFETCH(QByteArray, content);
    QFETCH(int, chunk);
    QFETCH(int, workers);
    QFETCH(int, level);
    QFETCH(bool, threads);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data"));
    writeFile(path, content);
    ChunkedDeflate::Settings settings;
    settings.chunkSize = size_t(chunk);
    settings.workers = unsigned(workers);
    settings.level = level;
    settings.threads = threads;
    // The size passed is the file's true size, so any failure at all fails the row.
    const Result result = deflateFile(path, uint64_t(content.size()), settings);
    QCOMPARE(int(result.failure), int(ChunkedDeflate::Failure::None));
    QString why;
    QVERIFY2(inflatesTo(result.stream, content, &why), qPrintable(why));
    QCOMPARE(result.crc, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(content.constData()),
                                        uInt(content.size()))));
    // compressedSize must equal exactly the number of bytes that read handed out, and bytesRead
    // must equal the whole file.
    QCOMPARE(result.compressed, uint64_t(result.stream.size()));
    QCOMPARE(result.read, uint64_t(content.size()));
}

void TestZipChunks::fileThatShrinksFails()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data"));
    writeFile(path, mixedContent(300 << 10, 2));
    ChunkedDeflate::Settings settings;
    settings.chunkSize = 64 << 10;
    // The size taken before the file lost its tail.
    const Result result = deflateFile(path, 400 << 10, settings);
    QCOMPARE(int(result.failure), int(ChunkedDeflate::Failure::Shrank));
}

void TestZipChunks::stopEndsTheWorkers()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data"));
    writeFile(path, randomContent(8 << 20, 5));
    ChunkedDeflate::Settings settings;
    settings.chunkSize = 64 << 10;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    {
        ChunkedDeflate deflate(fd, 8 << 20, settings);
        uint8_t buffer[4096];
        // At least one read must yield data before stop; after stop, read gives -1 and the failure
        // is Stopped.
        QVERIFY(deflate.read(buffer, sizeof buffer, [] { return true; }) > 0);
        deflate.stop();
        QCOMPARE(deflate.read(buffer, sizeof buffer, [] { return true; }), int64_t(-1));
        QCOMPARE(int(deflate.failure()), int(ChunkedDeflate::Failure::Stopped));
    } // joins every worker: a hang here is the fault
    ::close(fd);
}

QTEST_MAIN(TestZipChunks)
#include "tst_zipchunks.moc"
