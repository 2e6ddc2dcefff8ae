// SPDX-License-Identifier: MIT
#include "platform/pathbytes.h"
#include "testsupport.h"

#include <QStringDecoder>

#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestPathBytes : public QObject
{
    Q_OBJECT

private slots:
    void everyNameGivesBackItsBytes_data();
    void everyNameGivesBackItsBytes();
    void everyByteAloneAndInPairsSurvives();
    void textThatIsNoPathStillEncodes();
    void choosersReplacementMarksLeadBackToTheFile();
};

// Each row gives a name's raw bytes, whether DecodePath must escape any of them, and how
// ReadablePath shows the result. Each byte that is not valid UTF-8 becomes its own U+FFFD, so
// "overlong slash" (two bytes) shows two marks and "past U+10FFFF" (four bytes) shows four.
void TestPathBytes::everyNameGivesBackItsBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("escaped");
    QTest::addColumn<QString>("readable");

    QTest::newRow("valid") << QByteArray("caf\xc3\xa9.txt") << false << QStringLiteral("café.txt");
    QTest::newRow("latin-1") << QByteArray("caf\xe9.txt") << true
                             << QStringLiteral("caf\uFFFD.txt");
    QTest::newRow("lone continuation")
        << QByteArray("a\x80.txt") << true << QStringLiteral("a\uFFFD.txt");
    QTest::newRow("overlong slash")
        << QByteArray("a\xc0\xaf.txt") << true << QStringLiteral("a\uFFFD\uFFFD.txt");
    QTest::newRow("encoded surrogate")
        << QByteArray("\xed\xb3\xa9.txt") << true << QStringLiteral("\uFFFD\uFFFD\uFFFD.txt");
    QTest::newRow("control, valid")
        << QByteArray("a\x01\xc3\xa9.txt") << false << QStringLiteral("a\x01\u00e9.txt");
    // A leading byte-order mark is kept as U+FEFF rather than dropped, so these bytes still come
    // back whole.
    QTest::newRow("byte-order mark")
        << QByteArray("\xef\xbb\xbfx") << false << QStringLiteral("\uFEFFx");
    QTest::newRow("beyond the plane")
        << QByteArray("\xf0\x9f\x93\xa6.txt") << false << QStringLiteral("\U0001F4E6.txt");
    QTest::newRow("past U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80") << true << QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD");
    QTest::newRow("cut short") << QByteArray("x\xe2\x82") << true
                               << QStringLiteral("x\uFFFD\uFFFD");
}

void TestPathBytes::everyNameGivesBackItsBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, escaped);
    QFETCH(QString, readable);

    const QString path = DecodePath(bytes);
    // The round trip must hold for every row, escaped or not.
    QCOMPARE(EncodePath(path), bytes);
    QCOMPARE(HoldsEscapedBytes(path), escaped);
    QCOMPARE(ReadablePath(path), readable);
    // Valid UTF-8 reads as it always did.
    if (!escaped) {
        // ConvertInitialBom makes the reference decoder keep a leading U+FEFF, as DecodePath does
        // for the byte-order-mark row.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        QCOMPARE(path, decoder.decode(bytes));
    }
}

void TestPathBytes::everyByteAloneAndInPairsSurvives()
{
    // Lead byte 0 is skipped because a name cannot hold NUL. After an ASCII lead byte only every
    // 17th second byte is tried (0, 17, …, 255). After a byte of 0x80 or more, all 256 are tried.
    for (int a = 1; a < 256; ++a) {
        for (int b = 0; b < 256; b += (a < 0x80 ? 17 : 1)) {
            QByteArray bytes(1, char(a));
            // b == 0 stands for the single-byte case, so no NUL is appended.
            if (b)
                bytes += char(b);
            const QString path = DecodePath(bytes);
            if (EncodePath(path) != bytes)
                QFAIL(qPrintable(QStringLiteral("bytes %1 do not survive")
                                     .arg(QString::fromLatin1(bytes.toHex()))));
        }
    }
}

void TestPathBytes::textThatIsNoPathStillEncodes()
{
    // Half a pair that is no escape code: Qt's own mark, never a byte of a name.
    QCOMPARE(EncodePath(QStringView(u"a\xD800"
                                    u"b")),
             QByteArray("a\xef\xbf\xbd"
                        "b"));
    // 0xDC7F lies just below the escape range, so it is no byte of a name and encodes as the
    // replacement mark.
    QCOMPARE(EncodePath(QStringView(u"\xDC7F")), QByteArray("\xef\xbf\xbd"));
    // Only DC80..DCFF carry a byte, its low eight bits: 0xDC80 gives 0x80. Anything outside that
    // range gives -1.
    QCOMPARE(EscapedByte(0xDC80), 0x80);
    QCOMPARE(EscapedByte(0xDCFF), 0xFF);
    QCOMPARE(EscapedByte(0xDD00), -1);
}

void TestPathBytes::choosersReplacementMarksLeadBackToTheFile()
{
    TempTree dir;
    // The root is taken as bytes so that raw non-UTF-8 names can be appended to it.
    const QByteArray root = EncodePath(dir.path());
    // The folder comes before the file inside it, because the loop creates entries in list order.
    for (const QByteArray &name : {QByteArray("/caf\xe9"), QByteArray("/caf\xe9/r\xe9sum\xe9.txt"),
                                   QByteArray("/two\xe8.txt"), QByteArray("/two\xe0.txt")}) {
        const QByteArray path = root + name;
        if (name.endsWith(".txt"))
            QVERIFY(::close(::open(path.constData(), O_CREAT | O_WRONLY, 0644)) == 0);
        else
            QVERIFY(::mkdir(path.constData(), 0755) == 0);
    }
    // The path as a file chooser shows it, with one U+FFFD for each undecodable byte.
    const QString chosen = dir.path() + QStringLiteral("/caf\uFFFD/r\uFFFDsum\uFFFD.txt");
    QCOMPARE(EncodePath(RecoverChosenPath(chosen)), root + "/caf\xe9/r\xe9sum\xe9.txt");
    // Two names read alike: neither is taken.
    const QString ambiguous = dir.path() + QStringLiteral("/two\uFFFD.txt");
    QCOMPARE(RecoverChosenPath(ambiguous), ambiguous);
    // A name that really holds the mark is the file itself.
    const QString real = dir.path() + QStringLiteral("/real\uFFFD.txt");
    // A real U+FFFD encodes to valid UTF-8, so this file's name holds the mark itself, not an
    // escaped byte.
    QVERIFY(::close(::open(EncodePath(real).constData(), O_CREAT | O_WRONLY, 0644)) == 0);
    QCOMPARE(RecoverChosenPath(real), real);
}

QTEST_GUILESS_MAIN(TestPathBytes)
#include "tst_pathbytes.moc"
