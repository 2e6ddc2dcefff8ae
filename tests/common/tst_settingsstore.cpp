// SPDX-License-Identifier: MIT
#include "common/settingsstore.h"
#include "platform/failure.h"
#include "platform/pathbytes.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QSysInfo>
#include <QTest>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The command line that runs a program as an unprivileged user when the test
// runs as root, where file modes deny nothing.
QStringList asOrdinaryUser(const QStringList &command)
{
    // An unprivileged user is already held back by file modes, so the command runs unchanged.
    if (!runningAsRoot())
        return command;
    // setpriv sets the real and effective user and group ids and clears supplementary groups, then
    // runs everything after "--".
    return QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"} +
           command;
}

// The keys read before and after each edit, to show that a write changes only its own key.
const QStringList kKeys = {QStringLiteral("Text1"), QStringLiteral("LastFolder"),
                           QStringLiteral("LastFolderDot"), QStringLiteral("Extension"),
                           QStringLiteral("Snapshot")};

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    // A file that is missing or cannot be opened gives empty bytes, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ino_t inodeOf(const QString &path)
{
    struct stat info;
    // 0 when stat fails. Comparing inodes tells whether a write replaced the file or left it in
    // place.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// What stands at the path, to see that a failed write left it as it was.
QByteArray stateOf(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info;
    // lstat rather than stat, so a link is described by its target text and is not followed.
    if (::lstat(native.constData(), &info) != 0)
        return "absent";
    if (S_ISLNK(info.st_mode))
        return "link to " + QFile::encodeName(QFile::symLinkTarget(path));
    if (S_ISREG(info.st_mode))
        return "file holding " + bytesOf(path);
    // Anything else, such as a folder or a pipe, is described by its mode in octal, so a changed
    // mode also shows as a change.
    return "mode " + QByteArray::number(info.st_mode, 8);
}

} // namespace

// Tests where the settings store lives, defaults for absent keys, round trips of any text or
// bytes, byte-exact edits of shared files, and the reasons failures give.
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
    void writeChangesOnlyItsOwnLine_data();
    void writeChangesOnlyItsOwnLine();
    void storeThatCannotBeWrittenFailsTheWrite();
    void failuresGiveTheirReasonAndLeaveNothingPending_data();
    void failuresGiveTheirReasonAndLeaveNothingPending();
};

void TestSettingsStore::storeLivesInTheUserConfigFolder()
{
    TempConfig config;
    // The store's path must equal the settings path of the TempConfig in scope, and the first
    // write creates that file.
    QCOMPARE(SettingsStore::userStorePath(), config.settingsPath());
    SettingsStore store;
    store.write(QStringLiteral("LastFolder"), QStringLiteral("/srv/data"));
    QVERIFY(QFile::exists(config.settingsPath()));
}

void TestSettingsStore::absentKeyGivesTheReadersDefault()
{
    TempConfig config;
    SettingsStore store;
    // read returns the caller's default, whatever it is, when the key is absent.
    QCOMPARE(store.read(QStringLiteral("Extension"), QStringLiteral("*")), QStringLiteral("*"));
    QCOMPARE(store.read(QStringLiteral("LastFolder"), QString()), QString());
}

void TestSettingsStore::storedEmptyTextStaysEmpty()
{
    TempConfig config;
    SettingsStore store;
    // An empty value is stored as a key that is present, so a later read gives empty text and not
    // the default "/desk/".
    store.write(QStringLiteral("Text1"), QString());
    QCOMPARE(SettingsStore().read(QStringLiteral("Text1"), QStringLiteral("/desk/")), QString());
}

void TestSettingsStore::everyCharacterCodeRoundTrips()
{
    TempConfig config;
    QString all;
    // Codes 1 to 255, every control character included; code 0 is not tried.
    for (int code = 1; code <= 255; ++code)
        all.append(QChar(code));
    // Escapes that could swallow the characters after them.
    const QStringList values = {all,
                                QStringLiteral("\\x41\x01"
                                               "0a;#=\"[]"),
                                QStringLiteral(" leading and trailing "), QStringLiteral("a,b,c")};
    // Each read uses a new SettingsStore, so the value checked is the one found again on reading.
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
    // DecodePath carries bytes that are not valid UTF-8 inside a QString. EncodePath of what is
    // read back must give the very same bytes.
    const QString folder = DecodePath("/srv/caf\xe9/ov\xc0\xaf");
    SettingsStore().write(QStringLiteral("Text1"), folder);
    QCOMPARE(EncodePath(SettingsStore().read(QStringLiteral("Text1"), QString())),
             QByteArray("/srv/caf\xe9/ov\xc0\xaf"));
    // Text that is UTF-8 is stored as text, as before.
    SettingsStore().write(QStringLiteral("LastFolder"), QStringLiteral("/srv/café"));
    QFile file(config.settingsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Text that is valid UTF-8 is written as its raw UTF-8 bytes on a plain key=value line, with
    // no escaping.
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
    // In a new file the value sits under its bracketed section header, with '\n' line ends.
    QVERIFY2(text.contains("[Parcelwright]\nExtension=txt"), text.constData());
}

// Each row gives a file, one key and value to write, and every byte expected in the file after the
// write.
void TestSettingsStore::writeChangesOnlyItsOwnLine_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // The file after the write; "{line}" stands for the key's line in whatever escapes
    // QSettings gives it.
    QTest::addColumn<QByteArray>("after");

    // Edited by hand and shared: comments of both kinds, values QSettings would rewrite
    // otherwise, CRLF, our section in the middle, no final line break.
    const QByteArray head = "; Corvanta settings, shared\r\n"
                            "# kept by hand\r\n"
                            "[OtherTool]\r\n"
                            "Greeting=hello; world\r\n"
                            "LastPath=C:\\Users\\me\\t.csv\r\n"
                            "Quoted=\"a, b\" ; two values\r\n"
                            "\r\n"
                            "[Parcelwright]\r\n"
                            "# ours too\r\n";
    const QByteArray text1 = "Text1 = /srv/out/\r\n";
    const QByteArray rest = "Folder=C:\\Temp\\new\r\n"
                            "Extension=txt\r\n";
    const QByteArray tail = "\r\n"
                            "[Third]\r\n"
                            "Name = \"x\" ; trailing";
    // In the shared file our section sits between two others. Its Text1 line has spaces around
    // '=', and the file ends without a line break.
    const QByteArray shared = head + text1 + rest + tail;
    QString every;
    for (int code = 1; code <= 255; ++code)
        every.append(QChar(code));

    // Only the Text1 line is rewritten, without the spaces and still ending in CRLF. Comments, the
    // other tools' values and the missing final line break all stay.
    QTest::newRow("changed key") << shared << "Text1"
                                 << "/srv/new/" << head + "Text1=/srv/new/\r\n" + rest + tail;
    // A new key goes right after the last key of our section, ahead of the blank line before
    // [Third].
    QTest::newRow("new key at the end of our section")
        << shared << "LastFolder"
        << "/home/me/in" << head + text1 + rest + "LastFolder=/home/me/in\r\n" + tail;
    // The key's line is appended like a new key. Its escapes are not fixed, only that it is one
    // line starting with "Snapshot=".
    QTest::newRow("every character code")
        << shared << "Snapshot" << every << head + text1 + rest + "{line}\r\n" + tail;
    // With no section of ours, the last line first gets its line break, then a new section with
    // the key is added, using the file's CRLF.
    QTest::newRow("no section of ours, no final line break")
        << QByteArray("; others only\r\n[OtherTool]\r\nGreeting=hello; world") << "Extension"
        << "doc"
        << QByteArray("; others only\r\n[OtherTool]\r\nGreeting=hello; world\r\n"
                      "[Parcelwright]\r\nExtension=doc\r\n");
    // Every section of ours is edited. The value continued by a backslash loses its continuation
    // line "  still old", while the other tool's Text1 stays.
    QTest::newRow("key in two sections, one line continued")
        << QByteArray("[Parcelwright]\nText1=/old/\\\n  still old\nExtension=txt\n"
                      "[OtherTool]\nText1=theirs\n[Parcelwright]\nText1=/older/\n")
        << "Text1"
        << "/srv/new/"
        << QByteArray("[Parcelwright]\nText1=/srv/new/\nExtension=txt\n"
                      "[OtherTool]\nText1=theirs\n[Parcelwright]\nText1=/srv/new/\n");
    // A last line ending in a backslash gets a line break and an empty line, so that backslash
    // runs into the empty line and not into the new section header.
    QTest::newRow("last line ends in a backslash")
        << QByteArray("[OtherTool]\nDir=C:\\Temp\\") << "Text1"
        << "/srv/new/"
        << QByteArray("[OtherTool]\nDir=C:\\Temp\\\n\n[Parcelwright]\nText1=/srv/new/\n");
    // Lines that are no settings, including a header missing its ']', are kept byte for byte, and
    // our section is added after them.
    QTest::newRow("lines that are not settings stay")
        << QByteArray("\x01\x02 no settings here\n[broken\n") << "Text1"
        << "/srv/new/"
        << QByteArray("\x01\x02 no settings here\n[broken\n[Parcelwright]\nText1=/srv/new/\n");
    // "Extension/" is a key of its own, so it is left as it is and Extension is added at the end
    // of the section.
    QTest::newRow("key ending in / is no key of ours")
        << QByteArray("[Parcelwright]\nExtension/=x\nText1=/srv/out/\n") << "Extension"
        << "doc" << QByteArray("[Parcelwright]\nExtension/=x\nText1=/srv/out/\nExtension=doc\n");
}

void TestSettingsStore::writeChangesOnlyItsOwnLine()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    TempConfig config;
    const QString path = config.settingsPath();
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
    }
    // The store is opened on the given path, not the user's default.
    SettingsStore store(path);
    QStringList stored;
    // Every known key is read before the write, with "(absent)" as default, so each can be
    // compared afterwards.
    for (const QString &name : kKeys)
        stored.append(store.read(name, QStringLiteral("(absent)")));

    store.write(key, value);
    const QByteArray written = bytesOf(path);
    // "{line}" is 6 characters: the bytes before it and after it (from line + 6) must match
    // exactly, and what lies between is the key's own line.
    const qsizetype line = after.indexOf("{line}");
    if (line < 0) {
        QCOMPARE(written, after);
    } else {
        const QByteArray end = after.mid(line + 6);
        QCOMPARE(written.left(line), after.left(line));
        QCOMPARE(written.right(end.size()), end);
        const QByteArray own = written.mid(line, written.size() - line - end.size());
        QVERIFY2(own.startsWith(key.toUtf8() + '=') && !own.contains('\n') && !own.contains('\r'),
                 own.constData());
    }
    // A new store for each key reads the file again. Only the written key may differ from what was
    // read before.
    for (qsizetype i = 0; i < kKeys.size(); ++i)
        QCOMPARE(SettingsStore(path).read(kKeys[i], QStringLiteral("(absent)")),
                 kKeys[i] == key ? value : stored[i]);

    // Storing it again leaves the very file as it is.
    const ino_t inode = inodeOf(path);
    // Writing the same value again must keep the same inode and every byte, so an unchanged value
    // does not rewrite the file.
    store.write(key, value);
    QCOMPARE(inodeOf(path), inode);
    QCOMPARE(bytesOf(path), written);
}

void TestSettingsStore::storeThatCannotBeWrittenFailsTheWrite()
{
    TempTree tree;
    // A file where the folder should be denies the write even to root.
    tree.file(QStringLiteral("config"), "not a folder");
    // "config" is a regular file, so nothing can be created under it. The write throws Failure,
    // and a read then gives the default.
    SettingsStore store(tree.path(QStringLiteral("config/Corvanta.ini")));
    QVERIFY_THROWS_EXCEPTION(Failure, store.write(QStringLiteral("Text1"), QStringLiteral("x")));
    QCOMPARE(store.read(QStringLiteral("Text1"), QStringLiteral("default")),
             QStringLiteral("default"));
}

// Each row builds a store that cannot be used as asked and runs operations in a helper process. It
// checks the line printed for every operation, and that the store's path is left exactly as it
// was.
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
    // What each operation meets, with {store} for the store's path and {pid}, {program} and
    // {host} for the test that holds the store's lock.
    QTest::addColumn<QStringList>("expected");

    const QByteArray stored = "[Parcelwright]\nText1=/srv/out/\n";
    const QString writeDenied =
        QStringLiteral("failed: Permission denied: the settings file {store} cannot be written");
    const QStringList readWriteRead = {"read:Text1", "write:Text1=/elsewhere/", "read:Text1"};
    // With a 0444 store every read succeeds and every write is refused. The refused Extension
    // write leaves no value behind, so Extension still reads as the default.
    QTest::newRow("read-only store: a refused write leaves later reads as the file is")
        << "file" << stored << 0444 << 0777 << "-w"
        << "store" << QStringList{"read:Text1",          "write:Text1=/elsewhere/", "read:Text1",
                                  "write:Extension=txt", "read:Extension",          "read:Text1"}
        << QStringList{"value: /srv/out/", writeDenied,        "value: /srv/out/",
                       writeDenied,        "value: (default)", "value: /srv/out/"};
    // The file itself is writable (0666) but its folder is 0555, and the write is still expected
    // to be refused, with the same message.
    QTest::newRow("writable store in a read-only folder")
        << "file" << stored << 0666 << 0555 << "-w"
        << "folder" << QStringList{"write:Text1=/elsewhere/", "read:Text1", "read:Text1"}
        << QStringList{writeDenied, "value: /srv/out/", "value: /srv/out/"};
    // A 0200 store can be neither read nor written. Both reads report the read failure instead of
    // giving a default.
    QTest::newRow("store that may not be read")
        << "file" << stored << 0200 << 0777 << "-r"
        << "store" << readWriteRead
        << QStringList{"failed: Permission denied: the settings file {store} cannot be read",
                       writeDenied,
                       "failed: Permission denied: the settings file {store} cannot be read"};
    // With "config" a regular file, the write fails with the ENOTDIR text, while the read quietly
    // gives the default.
    QTest::newRow("config folder that is a file")
        << "folder is a file" << QByteArray() << 0 << 0 << ""
        << "" << QStringList{"write:Text1=/elsewhere/", "read:Text1"}
        << QStringList{"failed: Not a directory: the settings file {store} cannot be written",
                       "value: (default)"};

    // What is no settings file is refused at once, whatever reading it would do.
    const auto refused = [](const QString &why) {
        return QStringList{"failed: The settings file {store} cannot be read: " + why,
                           "failed: The settings file {store} cannot be written: " + why,
                           "failed: The settings file {store} cannot be read: " + why};
    };
    QTest::newRow("store that is a folder")
        << "store is a folder" << QByteArray() << 0 << 0777 << ""
        << "" << readWriteRead << refused("it is a folder, not a regular file");
    QTest::newRow("store that is a named pipe")
        << "store is a pipe" << QByteArray() << 0 << 0777 << ""
        << "" << readWriteRead << refused("it is a named pipe (FIFO), not a regular file");
    // The link is followed to see what it leads to, and the device there is refused without being
    // read.
    QTest::newRow("store that links to /dev/zero")
        << "store links to /dev/zero" << QByteArray() << 0 << 0777 << ""
        << "" << readWriteRead << refused("it is a device, not a regular file");
    // 18 * 1024 * 1024 = 18874368 bytes, above the 1 MiB (1048576 bytes) a store may hold, so the
    // file is refused on its size alone.
    QTest::newRow("store of 18 MB")
        << "store of 18 MB" << QByteArray() << 0 << 0777 << ""
        << "" << readWriteRead
        << refused("it is 18874368 bytes, more than the 1 MiB a settings file may hold");

    // Reads take no lock; a write gives up on one that is not free.
    QTest::newRow("lock that is a folder")
        << "lock is a folder" << stored << 0666 << 0777 << ""
        << "" << readWriteRead
        << QStringList{"value: /srv/out/",
                       "failed: The settings file {store} cannot be written: its lock "
                       "{store}.lock is a folder, not a lock file",
                       "value: /srv/out/"};
    // This test process holds the lock itself, so the expected pid, program and host are its own.
    QTest::newRow("lock held by a running program")
        << "lock is held" << stored << 0666 << 0777 << ""
        << "" << readWriteRead
        << QStringList{"value: /srv/out/",
                       "failed: The settings file {store} cannot be written: its lock "
                       "{store}.lock is held by process {pid} ({program}) on {host}",
                       "value: /srv/out/"};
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
    const QByteArray native = QFile::encodeName(store);
    // optional, so that a QLockFile exists only in the held-lock row and stays locked until the
    // function returns, across the helper's whole run.
    std::optional<QLockFile> heldLock;
    if (layout == u"folder is a file") {
        tree.file(QStringLiteral("config"), "not a folder");
    } else if (layout == u"store is a folder") {
        tree.folder(QStringLiteral("config/Corvanta.ini"));
    } else if (layout == u"store is a pipe") {
        tree.folder(QStringLiteral("config"));
        QCOMPARE(::mkfifo(native.constData(), 0644), 0);
    } else if (layout == u"store links to /dev/zero") {
        tree.folder(QStringLiteral("config"));
        QCOMPARE(::symlink("/dev/zero", native.constData()), 0);
    } else if (layout == u"store of 18 MB") {
        tree.file(QStringLiteral("config/Corvanta.ini"), "[Parcelwright]\nText1=/srv/out/\n");
        // Growing the file to 18 MiB keeps a valid header at the start, so only the size can be
        // the reason for refusing it.
        QVERIFY(QFile::resize(store, 18 * 1024 * 1024));
    } else {
        tree.file(QStringLiteral("config/Corvanta.ini"), content);
        tree.setMode(QStringLiteral("config/Corvanta.ini"), storeMode);
        if (layout == u"lock is a folder")
            tree.folder(QStringLiteral("config/Corvanta.ini.lock"));
        if (layout == u"lock is held")
            QVERIFY(heldLock.emplace(store + QStringLiteral(".lock")).tryLock());
    }
    // folderMode 0 leaves the folder with the mode it was created with.
    if (folderMode)
        tree.setMode(QStringLiteral("config"), folderMode);

    // Before trusting a row, the mode must really deny the user: sh runs test with the path passed
    // as $1, not spliced into the script. Exit status 1 means "denied", and anything else stops
    // the row.
    if (!denied.isEmpty()) {
        const QString target = deniedPath == u"store" ? store : tree.path(QStringLiteral("config"));
        QStringList probe = asOrdinaryUser(
            {"sh", "-c", QStringLiteral("test %1 \"$1\"").arg(denied), "sh", target});
        const QString program = probe.takeFirst();
        QVERIFY2(
            runProgram(program, probe) == 1,
            qPrintable(QStringLiteral("the user is not denied: test %1 %2").arg(denied, target)));
    }

    // Captured before the helper runs and compared after it, to show that failed operations
    // changed nothing at the path.
    const QByteArray before = stateOf(store);
    // In a process of its own, killed if it hangs; as an ordinary user where access is to be
    // denied, since root is let through.
    QStringList command =
        QStringList{QCoreApplication::applicationDirPath() + "/tst_settingsstore_helper", store} +
        operations;
    if (!denied.isEmpty())
        command = asOrdinaryUser(command);
    const QString program = command.takeFirst();
    QString output;
    // The helper must exit 0 even when operations fail, because each failure is reported as a line
    // of its output.
    QCOMPARE(runProgram(program, command, &output), 0);
    // SkipEmptyParts drops the empty piece after the final '\n'.
    QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    QStringList wanted;
    // line is taken by value because replace changes it in place. The placeholders become this
    // process's pid, application name and host name.
    for (QString line : expected)
        wanted.append(line.replace(QStringLiteral("{store}"), store)
                          .replace(QStringLiteral("{pid}"),
                                   QString::number(QCoreApplication::applicationPid()))
                          .replace(QStringLiteral("{program}"), QCoreApplication::applicationName())
                          .replace(QStringLiteral("{host}"), QSysInfo::machineHostName()));
    QCOMPARE(lines, wanted);
    QCOMPARE(stateOf(store), before);
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
