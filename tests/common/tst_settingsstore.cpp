#include "failure.h"
#include "settingsstore.h"
#include "testsupport.h"

#include <QFile>
#include <QTest>

class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void storeLivesInTheUserConfigFolder();
    void absentKeyGivesTheReadersDefault();
    void storedEmptyTextStaysEmpty();
    void everyCharacterCodeRoundTrips();
    void valuesAreInTheirSection();
    void storeThatCannotBeWrittenFailsTheWrite();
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

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
