// SPDX-License-Identifier: MIT
#include "failure.h"
#include "pathbytes.h"
#include "settingsstore.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

namespace {

// The command line that runs a program as an unprivileged user when the test
// runs as root, where file modes deny nothing.
QStringList asOrdinaryUser(const QStringList &command)
{
    if (!runningAsRoot())
        return command;
    return QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"} +
           command;
}

} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void storeLivesInTheUserConfigFolder();
    void absentKeyGivesTheReadersDefault();
    void storedEmptyTextStaysEmpty();
    void everyCharacterCodeRoundTrips();
    void folderNamedInAnyBytesRoundTrips();
    void valuesAreInTheirSection();
    void storeThatCannotBeWrittenFailsTheWrite();
    void failuresGiveTheirReasonAndLeaveNothingPending_data();
    void failuresGiveTheirReasonAndLeaveNothingPending();
};

void TestSettingsStore::storeLivesInTheUserConfigFolder()
{
    TempConfig config;
    QCOMPARE(SettingsStore::userStorePath(), config.settingsPath());
    SettingsStore store;
    store.write(QStringLiteral("LastFolder"), QStringLiteral("/srv/data"));
    QVERIFY(QFile::exists(config.settingsPath()));
}

void TestSettingsStore::absentKeyGivesTheReadersDefault()
{
    TempConfig config;
    SettingsStore store;
    QCOMPARE(store.read(QStringLiteral("Extension"), QStringLiteral("*")), QStringLiteral("*"));
    QCOMPARE(store.read(QStringLiteral("LastFolder"), QString()), QString());
}

void TestSettingsStore::storedEmptyTextStaysEmpty()
{
    TempConfig config;
    SettingsStore store;
    store.write(QStringLiteral("Text1"), QString());
    QCOMPARE(SettingsStore().read(QStringLiteral("Text1"), QStringLiteral("/desk/")), QString());
}

void TestSettingsStore::everyCharacterCodeRoundTrips()
{
    TempConfig config;
    QString all;
    for (int code = 1; code <= 255; ++code)
        all.append(QChar(code));
    // Escapes that could swallow the characters after them.
    const QStringList values = {all,
                                QStringLiteral("\\x41\x01"
                                               "0a;#=\"[]"),
                                QStringLiteral(" leading and trailing "), QStringLiteral("a,b,c")};
    SettingsStore store;
    for (const QString &value : values) {
        store.write(QStringLiteral("Snapshot"), value);
        QCOMPARE(SettingsStore().read(QStringLiteral("Snapshot"), QString()), value);
    }
}

// A folder picked in the window may be named with bytes that are not UTF-8.
void TestSettingsStore::folderNamedInAnyBytesRoundTrips()
{
    TempConfig config;
    const QString folder = DecodePath("/srv/caf\xe9/ov\xc0\xaf");
    SettingsStore().write(QStringLiteral("Text1"), folder);
    QCOMPARE(EncodePath(SettingsStore().read(QStringLiteral("Text1"), QString())),
             QByteArray("/srv/caf\xe9/ov\xc0\xaf"));
    // Text that is UTF-8 is stored as text, as before.
    SettingsStore().write(QStringLiteral("LastFolder"), QStringLiteral("/srv/café"));
    QFile file(config.settingsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY2(file.readAll().contains("LastFolder=/srv/caf\xc3\xa9\n"), "stored as text");
    QCOMPARE(SettingsStore().read(QStringLiteral("LastFolder"), QString()),
             QStringLiteral("/srv/café"));
}

void TestSettingsStore::valuesAreInTheirSection()
{
    TempConfig config;
    SettingsStore store;
    store.write(QStringLiteral("Extension"), QStringLiteral("txt"));
    QFile file(config.settingsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("[Parcelwright]\nExtension=txt"), text.constData());
}

void TestSettingsStore::storeThatCannotBeWrittenFailsTheWrite()
{
    TempTree tree;
    // A file where the folder should be denies the write even to root.
    tree.file(QStringLiteral("config"), "not a folder");
    SettingsStore store(tree.path(QStringLiteral("config/Corvanta.ini")));
    QVERIFY_THROWS_EXCEPTION(Failure, store.write(QStringLiteral("Text1"), QStringLiteral("x")));
    QCOMPARE(store.read(QStringLiteral("Text1"), QStringLiteral("default")),
             QStringLiteral("default"));
}

void TestSettingsStore::failuresGiveTheirReasonAndLeaveNothingPending_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("storeMode");
    QTest::addColumn<int>("folderMode");
    // A shell test that must fail for the user, and the path it tries.
    QTest::addColumn<QString>("denied");
    QTest::addColumn<QString>("deniedPath");
    QTest::addColumn<QStringList>("operations");
    // What each operation meets; %1 stands for the store's path.
    QTest::addColumn<QStringList>("expected");

    const QByteArray stored = "[Parcelwright]\nText1=/srv/out/\n";
    const QString writeDenied =
        QStringLiteral("failed: Permission denied: the settings file %1 cannot be written");
    QTest::newRow("read-only store: a refused write leaves later reads as the file is")
        << "file" << stored << 0444 << 0777 << "-w"
        << "store" << QStringList{"read:Text1",          "write:Text1=/elsewhere/", "read:Text1",
                                  "write:Extension=txt", "read:Extension",          "read:Text1"}
        << QStringList{"value: /srv/out/", writeDenied,        "value: /srv/out/",
                       writeDenied,        "value: (default)", "value: /srv/out/"};
    QTest::newRow("writable store in a read-only folder")
        << "file" << stored << 0666 << 0555 << "-w"
        << "folder" << QStringList{"write:Text1=/elsewhere/", "read:Text1", "read:Text1"}
        << QStringList{writeDenied, "value: /srv/out/", "value: /srv/out/"};
    QTest::newRow("store that may not be read")
        << "file" << stored << 0200 << 0777 << "-r"
        << "store" << QStringList{"read:Text1", "write:Text1=/elsewhere/", "read:Text1"}
        << QStringList{"failed: Permission denied: the settings file %1 cannot be read",
                       writeDenied,
                       "failed: Permission denied: the settings file %1 cannot be read"};
    QTest::newRow("config folder that is a file")
        << "folder is a file" << QByteArray() << 0 << 0 << ""
        << "" << QStringList{"write:Text1=/elsewhere/", "read:Text1"}
        << QStringList{"failed: Not a directory: the settings file %1 cannot be written",
                       "value: (default)"};
    QTest::newRow("store that is a folder")
        << "store is a folder" << QByteArray() << 0 << 0777 << ""
        << "" << QStringList{"write:Text1=/elsewhere/", "read:Text1"}
        << QStringList{"failed: Is a directory: the settings file %1 cannot be written",
                       "failed: Is a directory: the settings file %1 cannot be read"};
    QTest::newRow("store holding lines that are not settings is rewritten")
        << "file" << QByteArray("\x01\x02 no settings here\n[broken\n") << 0666 << 0777 << ""
        << "" << QStringList{"read:Text1", "write:Text1=/elsewhere/", "read:Text1"}
        << QStringList{"failed: The settings file %1 cannot be read: it holds lines that are "
                       "not settings",
                       "failed: The settings file %1 held lines that are not settings: they "
                       "were dropped when the value was stored",
                       "value: /elsewhere/"};
    QTest::newRow("key ending in / is dropped, not written in a form that cannot be read")
        << "file" << QByteArray("[Parcelwright]\nExtension/=x\nText1=/srv/out/\n") << 0666 << 0777
        << ""
        << "" << QStringList{"read:Text1", "write:Extension=doc",   "read:Extension",
                             "read:Text1", "write:LastFolder=/srv", "read:LastFolder"}
        << QStringList{"value: /srv/out/",
                       "failed: The settings file %1 held lines that are not settings: they "
                       "were dropped when the value was stored",
                       "value: doc",
                       "value: /srv/out/",
                       "written",
                       "value: /srv"};
}

void TestSettingsStore::failuresGiveTheirReasonAndLeaveNothingPending()
{
    QFETCH(QString, layout);
    QFETCH(QByteArray, content);
    QFETCH(int, storeMode);
    QFETCH(int, folderMode);
    QFETCH(QString, denied);
    QFETCH(QString, deniedPath);
    QFETCH(QStringList, operations);
    QFETCH(QStringList, expected);

    TempTree tree;
    // The ordinary user must reach the config folder.
    tree.setMode(QStringLiteral("."), 0755);
    const QString store = tree.path(QStringLiteral("config/Corvanta.ini"));
    if (layout == u"folder is a file") {
        tree.file(QStringLiteral("config"), "not a folder");
    } else if (layout == u"store is a folder") {
        tree.folder(QStringLiteral("config/Corvanta.ini"));
    } else {
        tree.file(QStringLiteral("config/Corvanta.ini"), content);
        tree.setMode(QStringLiteral("config/Corvanta.ini"), storeMode);
    }
    if (folderMode)
        tree.setMode(QStringLiteral("config"), folderMode);

    if (!denied.isEmpty()) {
        const QString target = deniedPath == u"store" ? store : tree.path(QStringLiteral("config"));
        QStringList probe = asOrdinaryUser(
            {"sh", "-c", QStringLiteral("test %1 \"$1\"").arg(denied), "sh", target});
        const QString program = probe.takeFirst();
        QVERIFY2(
            runProgram(program, probe) == 1,
            qPrintable(QStringLiteral("the user is not denied: test %1 %2").arg(denied, target)));
    }

    QStringList command = asOrdinaryUser(
        QStringList{QCoreApplication::applicationDirPath() + "/tst_settingsstore_helper", store} +
        operations);
    const QString program = command.takeFirst();
    QString output;
    QCOMPARE(runProgram(program, command, &output), 0);
    QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    QStringList wanted;
    for (const QString &line : expected)
        wanted.append(line.contains(QStringLiteral("%1")) ? line.arg(store) : line);
    QCOMPARE(lines, wanted);
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
