// SPDX-License-Identifier: MIT
// parcelwright-batch --encrypt: the real program on real files. Every archive opens in 7-Zip,
// bsdtar and libzip with its password and with no other, and keeps its CRCs to itself; the
// password comes only from the terminal, a file only its owner (the caller or root) may read or
// change, or a descriptor; and it is in nothing the run writes, nor in a core.
#include "batchscript.h"
#include "testsupport.h"
#include "zip32testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <zip.h>

#include <sys/stat.h>

#include <csignal>
#include <memory>

namespace {

// One password used throughout; every output, report, journal and core is searched for it.
const QByteArray kPassword = "Tr0ub4dor&3, sesame";

// What the terminal driver reports; -1 marks a field it did not give.
struct Screen
{
    int exitCode = -1;
    QString screen;
    int unanswered = -1;
};

// The program on a terminal of its own, answering each prompt with the next answer.
Screen runOnTerminal(const QString &folder, const QStringList &answers,
                     const QStringList &arguments)
{
    // The driver gets the answers as one compact JSON array, then the program and its arguments.
    // It prints a JSON object with the exit code, the screen and the unanswered count.
    QProcess python;
    python.setWorkingDirectory(folder);
    const QString driver = qEnvironmentVariable("PW_TEST_SOURCE_DIR") +
                           QStringLiteral("/tests/batch/answer_prompts.py");
    python.start(QStringLiteral("python3"),
                 QStringList{driver,
                             QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(answers))
                                                   .toJson(QJsonDocument::Compact)),
                             batchProgram()} +
                     arguments);
    Screen screen;
    // A driver that has not finished within 300 s leaves every field at -1 and the screen empty.
    if (!python.waitForFinished(300000))
        return screen;
    const QJsonObject result = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    screen.exitCode = result.value(QStringLiteral("exit")).toInt(-1);
    screen.screen = result.value(QStringLiteral("screen")).toString();
    screen.unanswered = result.value(QStringLiteral("unanswered")).toInt(-1);
    // When the driver printed no JSON object, its standard error stands as the screen, so the
    // failing check shows why.
    if (result.isEmpty())
        screen.screen = QString::fromLocal8Bit(python.readAllStandardError());
    return screen;
}

// Every *.ZIP below the folder, subfolders included, sorted so the order does not depend on the
// directory.
QStringList archivesBelow(const QString &folder)
{
    QStringList archives;
    QDirIterator it(folder, {"*.ZIP"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        archives.append(it.next());
    archives.sort();
    return archives;
}

// "" when the archive holds exactly the one file, AES-256 encrypted, and opens in 7-Zip and
// libzip with the password and with no other; else what is wrong.
QString whyNotEncrypted(const QString &archive, const QByteArray &content,
                        const QByteArray &password = kPassword)
{
    // The checks run in order and the first failure is returned. The wrong passwords differ from
    // the right one by a trailing "x" for 7-Zip and a leading "not " for libzip.
    QByteArray said;
    if (sevenZipTestWithPassword(archive, password, &said) != 0)
        return archive + QStringLiteral(": 7-Zip does not read it: ") +
               QString::fromLocal8Bit(said);
    if (sevenZipTestWithPassword(archive, password + "x", &said) == 0)
        return archive + QStringLiteral(": 7-Zip reads it with another password");
    const Decrypted decrypted = readEncrypted(archive, password);
    if (!decrypted.ok)
        return archive + QStringLiteral(": libzip does not read it: ") + decrypted.error;
    // One method is listed per entry, so this asks for exactly one entry, and that one AES-256.
    if (decrypted.encryption != QList<int>{ZIP_EM_AES_256})
        return archive + QStringLiteral(": not one AES-256 entry");
    if (decrypted.content.first() != content)
        return archive + QStringLiteral(": its entry is not the file");
    if (readEncrypted(archive, "not " + password).ok)
        return archive + QStringLiteral(": libzip reads it with another password");
    return QString();
}

// content is keyed by base name, which the tests recover from an archive's entry, so the four
// names must differ.
struct Sources
{
    QString folder;
    QMap<QString, QByteArray> content; // by file name
};

// A file for each way into an archive: packed, tiny (no CRC in its headers), stored because
// deflate cannot shrink it, and large enough to be deflated in chunks.
Sources makeSources(TempTree &tree)
{
    // Fixed seeds 1 to 3 make the content the same on every run. The 60 KiB of mixed content
    // deflates, and the 100 KiB of random bytes does not shrink and so is stored. The 5 MiB + 3
    // bytes are read in chunks.
    Sources sources;
    sources.folder = tree.folder(QStringLiteral("in"));
    sources.content.insert(QStringLiteral("notes.txt"), mixedContent(60 * 1024, 1));
    sources.content.insert(QStringLiteral("tiny.txt"), "hi");
    sources.content.insert(QStringLiteral("noise.bin"), randomContent(100 * 1024, 2));
    sources.content.insert(QStringLiteral("big.log"), mixedContent(5 * 1024 * 1024 + 3, 3));
    // Only big.log goes in a subfolder, in/sub/, so --keep-tree gives its archive a folder of its
    // own while the other three land at the top of the output.
    for (auto it = sources.content.cbegin(); it != sources.content.cend(); ++it)
        tree.file(QStringLiteral("in/") +
                      (it.key() == u"big.log" ? QStringLiteral("sub/") : QString()) + it.key(),
                  it.value());
    return sources;
}

// Writes secret/password, by default the password and a newline. It can then be read and written
// by its owner alone, the mode the program accepts.
QString passwordFile(TempTree &tree, const QByteArray &line = kPassword + '\n')
{
    const QString file = tree.file(QStringLiteral("secret/password"), line);
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    return file;
}

} // namespace

// Each test function, and each row of a data-driven one, gets a fresh TempConfig, made in init and
// destroyed in cleanup.
class TestBatchEncrypt : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void encryptsWithEveryOption_data();
    void encryptsWithEveryOption();
    void passwordSources_data();
    void passwordSources();
    void promptOnTheTerminal_data();
    void promptOnTheTerminal();
    void updateTellsEncryptedFromPlain();
    void retryAsksForThePasswordAgain();
    void retryTriesThePasswordOnAnyName();
    void dryRunAsksForNothing();
    void passwordIsInNoReportJournalOrMessage();
    void noCoreDumpWhileThePasswordIsHeld();
    void promptThroughJobControl_data();
    void promptThroughJobControl();
    void stopWhileWaitingForThePassword_data();
    void stopWhileWaitingForThePassword();
    void noCrcInTheClear_data();
    void noCrcInTheClear();

private:
    std::unique_ptr<TempConfig> m_config;
};

void TestBatchEncrypt::init()
{
    m_config = std::make_unique<TempConfig>();
}

void TestBatchEncrypt::cleanup()
{
    m_config.reset();
}

// Each row adds options and says what follows from them: whether entries lose their folders,
// whether the archive of in/sub/big.log sits in a subfolder, and whether the sources are moved.
// REPORT stands for the report's path.
void TestBatchEncrypt::encryptsWithEveryOption_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("junkPaths");
    QTest::addColumn<bool>("keepTree");
    QTest::addColumn<bool>("moves");

    QTest::newRow("alone") << QStringList() << false << false << false;
    QTest::newRow("-j 1") << QStringList{"-j", "1"} << false << false << false;
    QTest::newRow("-j 4") << QStringList{"-j", "4"} << false << false << false;
    QTest::newRow("-l 0 stores") << QStringList{"-l", "0"} << false << false << false;
    QTest::newRow("-l 9") << QStringList{"-l", "9"} << false << false << false;
    QTest::newRow("--verify") << QStringList{"--verify"} << false << false << false;
    QTest::newRow("--move") << QStringList{"--move"} << false << false << true;
    QTest::newRow("--move -j 1 with a report")
        << QStringList{"--move", "-j", "1", "--report", "REPORT"} << false << false << true;
    QTest::newRow("--keep-tree") << QStringList{"--keep-tree"} << false << true << false;
    QTest::newRow("--junk-paths") << QStringList{"--junk-paths"} << true << false << false;
    QTest::newRow("--no-clobber") << QStringList{"--no-clobber"} << false << false << false;
    QTest::newRow("--update, nothing there yet")
        << QStringList{"--update"} << false << false << false;
    QTest::newRow("--report") << QStringList{"--report", "REPORT"} << false << false << false;
    QTest::newRow("--shard 1/1") << QStringList{"--shard", "1/1"} << false << false << false;
}

void TestBatchEncrypt::encryptsWithEveryOption()
{
    QFETCH(QStringList, options);
    QFETCH(bool, junkPaths);
    QFETCH(bool, keepTree);
    QFETCH(bool, moves);

    TempTree tree;
    const Sources sources = makeSources(tree);
    const QString out = tree.folder(QStringLiteral("out"));
    const QString report = tree.path(QStringLiteral("run.json"));
    // Puts the real report path in place of REPORT in every option.
    options.replaceInStrings(QStringLiteral("REPORT"), report);
    // setsid -w runs the program in a new session with no controlling terminal and waits for its
    // status. $1 is the password file, $2 the output folder and $3 the input folder. "${@:4}"
    // passes the row's options, before the input.
    const Run run = runScript(tree.path(),
                              QStringLiteral("setsid -w \"$B\" --encrypt --password-file "
                                             "\"$1\" -o \"$2\" \"${@:4}\" \"$3\""),
                              QStringList{passwordFile(tree), out, sources.folder} + options);
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    // Four sources make four archives.
    QVERIFY2(run.err.contains("4 archives written, 0 failed, 0 skipped") &&
                 run.err.contains("encrypted with AES-256"),
             qPrintable(describe(run)));
    QVERIFY(!run.err.contains(kPassword) && !run.out.contains(kPassword));

    const QStringList archives = archivesBelow(out);
    QCOMPARE(archives.size(), 4);
    for (const QString &archive : archives) {
        const Decrypted decrypted = readEncrypted(archive, kPassword);
        QVERIFY2(decrypted.ok, qPrintable(archive + u' ' + decrypted.error));
        // The single entry's name, which holds a '/' when folders are kept.
        const QString entry = decrypted.content.firstKey();
        const QString name = QFileInfo(entry).fileName();
        QCOMPARE(entry.contains(u'/'), !junkPaths);
        // Only big.log lies in a subfolder, so with --keep-tree its archive alone is off the top
        // of out.
        QCOMPARE(QFileInfo(archive).path() == out, !(keepTree && name == u"big.log"));
        const QString why = whyNotEncrypted(archive, sources.content.value(name));
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    // QDir::Files counts no folders, so after --move the top folder has no files even though sub/
    // remains.
    QCOMPARE(QDir(sources.folder).entryList(QDir::Files).isEmpty(), moves);
    // run.json exists only for rows with --report; it must mark the run encrypted and hold no
    // password.
    if (QFile::exists(report)) {
        const QByteArray json = readFile(report);
        QVERIFY(QJsonDocument::fromJson(json).object().value(QStringLiteral("encrypted")).toBool());
        QVERIFY(!json.contains(kPassword));
    }
}

// Each script zips src/a.txt into out/; a null password means the run must write nothing at all.
void TestBatchEncrypt::passwordSources_data()
{
    QTest::addColumn<QString>("script"); // $B, with src/a.txt to zip into out/
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");        // on stderr
    QTest::addColumn<QByteArray>("password"); // what opens the archive; null: none is written

    const QString run = QStringLiteral("setsid -w \"$B\" --encrypt -o out ");
    // The trailing newline is no part of the password; with CRLF the carriage return is dropped
    // too, and only the first line counts.
    QTest::newRow("file, mode 600")
        << "printf 'in a file\\n' > p; chmod 600 p; " + run + "--password-file p src/a.txt" << 0
        << "1 archive written" << QByteArray("in a file");
    QTest::newRow("file, its first line only, CRLF")
        << "printf 'first\\r\\nsecond\\n' > p; chmod 600 p; " + run + "--password-file p src/a.txt"
        << 0 << "1 archive written" << QByteArray("first");
    // With no newline the whole content is the password, spaces at both ends included; a read-only
    // 0400 file is accepted.
    QTest::newRow("file without a newline")
        << "printf ' spaces kept ' > p; chmod 400 p; " + run + "--password-file p src/a.txt" << 0
        << "1 archive written" << QByteArray(" spaces kept ");
    // Any read or write bit for group or others is refused with exit code 2, the mode in octal and
    // the chmod that would clear it. 0604 and 0640 can be read by others; 0620 and 0602 can be
    // changed by them.
    QTest::newRow("file others may read")
        << "printf 'open\\n' > p; chmod 604 p; " + run + "--password-file p src/a.txt" << 2
        << "may be read by others (mode 0604): chmod go-rw it first" << QByteArray();
    QTest::newRow("file the group may read")
        << "printf 'open\\n' > p; chmod 640 p; " + run + "--password-file p src/a.txt" << 2
        << "may be read by others (mode 0640)" << QByteArray();
    QTest::newRow("file the group may change")
        << "printf 'open\\n' > p; chmod 620 p; " + run + "--password-file p src/a.txt" << 2
        << "may be changed by others (mode 0620): chmod go-w it first" << QByteArray();
    QTest::newRow("file others may change")
        << "printf 'open\\n' > p; chmod 602 p; " + run + "--password-file p src/a.txt" << 2
        << "may be changed by others (mode 0602): chmod go-w it first" << QByteArray();
    // Made as root (as CI runs) for another user; a run without root fails here, never passes.
    QTest::newRow("file of another user, the run as root")
        << "printf 'theirs\\n' > p; chmod 600 p; chown 65534 p || exit 99; [ \"$(id -u)\" = 0 ] "
           "|| exit 99; " +
               run + "--password-file p src/a.txt"
        << 2 << "belongs to nobody, who may change it: chown root it first" << QByteArray();
    // The folders are opened so the unprivileged user can reach src and write to out. p is given
    // to uid 1, the account the message calls daemon. The program runs as 65534 with no groups, so
    // the file belongs to neither the caller nor root.
    QTest::newRow("file of another user, the run as nobody")
        << "chmod 755 . src && chmod 777 out && printf 'theirs\\n' > p && chmod 600 p && "
           "chown 1 p || exit 99; setsid -w setpriv --reuid=65534 --regid=65534 --clear-groups "
           "-- \"$B\" --encrypt -o out --password-file p src/a.txt"
        << 2 << "belongs to daemon, who may change it: chown nobody it first" << QByteArray();
    // A file of root's is accepted by a run as root.
    QTest::newRow("file of root, the run as root")
        << "printf 'of root\\n' > p; chmod 600 p; chown 0 p || exit 99; " + run +
               "--password-file p src/a.txt"
        << 0 << "1 archive written" << QByteArray("of root");
    QTest::newRow("empty file") << ": > p; chmod 600 p; " + run + "--password-file p src/a.txt" << 2
                                << "the password from " << QByteArray();
    QTest::newRow("empty first line")
        << "printf '\\nsecond\\n' > p; chmod 600 p; " + run + "--password-file p src/a.txt" << 2
        << "is empty" << QByteArray();
    // 1024 bytes of 'x' are one beyond the 1023 the message allows.
    QTest::newRow("line too long") << "head -c 1024 /dev/zero | tr '\\0' x > p; chmod 600 p; " +
                                          run + "--password-file p src/a.txt"
                                   << 2 << "the password is longer than 1023 bytes" << QByteArray();
    // Root may lock any amount: the limit is tried as nobody.
    QTest::newRow("file with a NUL byte")
        << "printf 'half\\0the rest\\n' > p; chmod 600 p; " + run + "--password-file p src/a.txt"
        << 2 << "holds a NUL byte, which would cut it short" << QByteArray();
    // The process substitution gives the program a pipe as descriptor 3.
    QTest::newRow("descriptor with a NUL byte")
        << run + "--password-fd 3 src/a.txt 3< <(printf 'half\\0the rest\\n')" << 2
        << "the password from descriptor 3 holds a NUL byte" << QByteArray();
    // N holds the setpriv prefix only under root, so the locked-memory limit binds; ulimit sets
    // that limit to 0 in the shell before exec. "$0" is the program, passed as bash -c's name.
    QTest::newRow("no memory may be locked")
        << "chmod 755 . src && chmod 777 out && printf 'x\\n' > p && chmod 600 p && N= && "
           "if [ \"$(id -u)\" = 0 ]; then chown 65534 p; "
           "N='setpriv --reuid=65534 --regid=65534 --clear-groups --'; fi; "
           "setsid -w $N bash -c 'ulimit -l 0 && exec \"$0\" --encrypt --password-file p "
           "-o out src/a.txt' \"$B\""
        << 2 << "no place for the password: its memory cannot be locked (mlock: " << QByteArray();
    QTest::newRow("no such file") << run + "--password-file nowhere src/a.txt" << 2
                                  << "cannot read the password file" << QByteArray();
    // From a descriptor, too, only the first line is read: "more" is no part of the password.
    QTest::newRow("descriptor, from a pipe")
        << run + "--password-fd 3 src/a.txt 3< <(printf 'from a pipe\\nmore\\n')" << 0
        << "1 archive written" << QByteArray("from a pipe");
    // "-" reads the list of files from standard input, which --password-fd 0 would also read, so
    // the pair is refused.
    QTest::newRow("descriptor 0 and the list on standard input")
        << "printf 'stdin pw\\n' | " + run + "--password-fd 0 -" << 2
        << "--password-fd 0 and - would both read standard input" << QByteArray();
    QTest::newRow("descriptor not open")
        << run + "--password-fd 7 src/a.txt" << 2 << "cannot read the password from descriptor 7"
        << QByteArray();
    // 3<p opens the same file as descriptor 3; giving both ways is refused.
    QTest::newRow("both ways") << "printf 'x\\n' > p; chmod 600 p; " + run +
                                      "--password-file p --password-fd 3 src/a.txt 3<p"
                               << 2 << "give the password one way" << QByteArray();
    QTest::newRow("a password source without --encrypt")
        << "printf 'x\\n' > p; chmod 600 p; setsid -w \"$B\" -o out --password-file p src/a.txt"
        << 2 << "--password-file and --password-fd go with --encrypt" << QByteArray();
    // Neither an argument nor the environment is ever read: with no terminal, the run is refused.
    QTest::newRow("no terminal, a variable set")
        << "PASSWORD=env PW_PASSWORD=env ZIP_PASSWORD=env " + run + "src/a.txt" << 2
        << "no terminal to ask for the password on" << QByteArray();
    QTest::newRow("no option takes the password")
        << run + "--password=arg src/a.txt" << 2 << "unknown option --password" << QByteArray();
}

void TestBatchEncrypt::passwordSources()
{
    QFETCH(QString, script);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(QByteArray, password);
#ifdef __SANITIZE_ADDRESS__
    if (QByteArray(QTest::currentDataTag()) == "no memory may be locked")
        QSKIP("AddressSanitizer makes mlock do nothing: the check needs a build without it");
#endif

    TempTree tree;
    const QByteArray content = "a file worth a password";
    tree.file(QStringLiteral("src/a.txt"), content);
    const QString out = tree.folder(QStringLiteral("out"));
    const Run run = runScript(tree.path(), script);
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(said.toUtf8()), qPrintable(describe(run)));
    // No archive and no temporary file, hidden ones included, may be in out.
    if (password.isNull()) {
        QVERIFY(QDir(out).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        return;
    }
    // The archive must open with the row's password and with no other.
    const QString why = whyNotEncrypted(out + QStringLiteral("/a.ZIP"), content, password);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // The password read is echoed in no message.
    QVERIFY(!run.err.contains(password));
}

// The answers are typed in order, one at each prompt; an empty source means the prompt is on
// /dev/tty.
void TestBatchEncrypt::promptOnTheTerminal_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QStringList>("source"); // the password's option; none: /dev/tty

    QTest::newRow("twice the same")
        << QStringList{kPassword, kPassword} << 0
        << "1 archive written, 0 failed, 0 skipped, encrypted" << QStringList();
    QTest::newRow("two that differ") << QStringList{kPassword, kPassword + "!"} << 2
                                     << "the two passwords typed differ" << QStringList();
    // An empty first answer is refused before the second prompt, so one answer is all it takes.
    QTest::newRow("empty") << QStringList{QString()} << 2 << "the password from /dev/tty is empty"
                           << QStringList();
    QTest::newRow("empty the second time")
        << QStringList{kPassword, QString()} << 2 << "the password from /dev/tty is empty"
        << QStringList();
    // A terminal named as the password's descriptor or file is the prompt too.
    QTest::newRow("--password-fd 0, twice the same")
        << QStringList{kPassword, kPassword} << 0
        << "1 archive written, 0 failed, 0 skipped, encrypted" << QStringList{"--password-fd", "0"};
    QTest::newRow("--password-fd 0, two that differ")
        << QStringList{kPassword, kPassword + "!"} << 2 << "the two passwords typed differ"
        << QStringList{"--password-fd", "0"};
    // Under the driver, /dev/stdin is the terminal, so it is prompted on as well.
    QTest::newRow("--password-file /dev/stdin, twice the same")
        << QStringList{kPassword, kPassword} << 0
        << "1 archive written, 0 failed, 0 skipped, encrypted"
        << QStringList{"--password-file", "/dev/stdin"};
}

void TestBatchEncrypt::promptOnTheTerminal()
{
    QFETCH(QStringList, answers);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(QStringList, source);

    TempTree tree;
    const QByteArray content = "typed at a terminal";
    const QString file = tree.file(QStringLiteral("src/t.txt"), content);
    const QString out = tree.folder(QStringLiteral("out"));
    // The source's path is absolute and comes before the password's options.
    const Screen screen =
        runOnTerminal(tree.path(), answers, QStringList{"--encrypt", "-o", out, file} + source);
    QVERIFY2(screen.exitCode == exitCode, qPrintable(screen.screen));
    // The driver must report nothing left unanswered.
    QCOMPARE(screen.unanswered, 0);
    QVERIFY2(screen.screen.contains(QStringLiteral("Password for the archives: ")),
             qPrintable(screen.screen));
    QVERIFY2(screen.screen.contains(said), qPrintable(screen.screen));
    // No echo: what was typed is nowhere on the screen.
    for (const QString &answer : answers) {
        // Empty answers are skipped, since every screen contains the empty string.
        if (!answer.isEmpty())
            QVERIFY2(!screen.screen.contains(answer), qPrintable(screen.screen));
    }
    // A refused run leaves out empty.
    if (exitCode != 0) {
        QVERIFY(QDir(out).isEmpty());
        return;
    }
    // The confirming prompt is asserted only for runs that succeed.
    QVERIFY(screen.screen.contains(QStringLiteral("The same password again: ")));
    const QString why = whyNotEncrypted(out + QStringLiteral("/t.ZIP"), content);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void TestBatchEncrypt::updateTellsEncryptedFromPlain()
{
    TempTree tree;
    const QByteArray content = "kept up to date";
    const QString file = tree.file(QStringLiteral("src/u.txt"), content);
    const QString out = tree.folder(QStringLiteral("out"));
    const QString password = passwordFile(tree);
    const QString archive = out + QStringLiteral("/u.ZIP");
    // Runs with --update and the report on standard output, and returns the first row's status and
    // message, such as "up-to-date up to date".
    const auto update = [&](bool encrypt) {
        QStringList arguments{"--update", "--report", "-", "-o", out, file};
        if (encrypt)
            arguments += QStringList{"--encrypt", "--password-file", password};
        const Run run =
            runScript(tree.path(), QStringLiteral("setsid -w \"$B\" \"$@\""), arguments);
        const QJsonObject row = QJsonDocument::fromJson(run.out)
                                    .object()
                                    .value(QStringLiteral("rows"))
                                    .toArray()
                                    .first()
                                    .toObject();
        return row.value(QStringLiteral("status")).toString() + u' ' +
               row.value(QStringLiteral("message")).toString();
    };
    // Each archive must be newer than the file to be up to date.
    QVERIFY(setModificationTime(file, time(nullptr) - 100));
    // In turn: plain, then encrypted over the plain archive, then encrypted again (up to date),
    // then plain over the encrypted one. An archive stays up to date only for a run asking for the
    // same kind.
    QCOMPARE(update(false).left(7), QStringLiteral("written"));
    // readEncrypted with an empty password still tells the method, and ZIP_EM_NONE means no
    // encryption.
    QVERIFY(readEncrypted(archive, "").encryption == QList<int>{ZIP_EM_NONE});
    QCOMPARE(update(true).left(7), QStringLiteral("written"));
    QVERIFY2(whyNotEncrypted(archive, content).isEmpty(),
             qPrintable(whyNotEncrypted(archive, content)));
    QCOMPARE(update(true), QStringLiteral("up-to-date up to date"));
    QCOMPARE(update(false).left(7), QStringLiteral("written"));
    QVERIFY(readEncrypted(archive, "").encryption == QList<int>{ZIP_EM_NONE});

    // One of another password is not up to date: the run's archives would ask for two.
    QCOMPARE(update(true).left(7), QStringLiteral("written"));
    // The password file is replaced by one holding "another password", readable by its owner
    // alone.
    const QString other = tree.file(QStringLiteral("secret/other"), "another password\n");
    QFile::setPermissions(other, QFile::ReadOwner);
    QVERIFY(QFile::remove(password) && QFile::copy(other, password));
    QFile::setPermissions(password, QFile::ReadOwner);
    QCOMPARE(update(true).left(7), QStringLiteral("written"));
    QVERIFY2(whyNotEncrypted(archive, content, "another password").isEmpty(),
             qPrintable(whyNotEncrypted(archive, content, "another password")));
    QCOMPARE(update(true), QStringLiteral("up-to-date up to date"));

    // An archive of the weak traditional kind, as zip -e writes it, is not up to date either.
    QVERIFY(QFile::remove(archive));
    // zip -P old writes a traditionally encrypted archive of the file, with password "old".
    QVERIFY(QProcess::execute("zip", {"-q", "-P", "old", archive, file}) == 0);
    // Dated 100 s ahead, so only its kind of encryption, not its age, can make it out of date.
    QVERIFY(setModificationTime(archive, time(nullptr) + 100));
    QCOMPARE(update(true).left(7), QStringLiteral("written"));
    QVERIFY2(whyNotEncrypted(archive, content, "another password").isEmpty(),
             qPrintable(whyNotEncrypted(archive, content, "another password")));
}

void TestBatchEncrypt::retryAsksForThePasswordAgain()
{
    TempTree tree;
    const QString ok = tree.file(QStringLiteral("in/ok.txt"), "there from the start");
    const QString late = tree.path(QStringLiteral("in/late.txt"));
    const QString out = tree.folder(QStringLiteral("out"));
    const QString report = tree.path(QStringLiteral("run.json"));
    // late.txt does not exist yet, so the first run writes ok.ZIP, fails on late.txt and exits 1.
    const Run first = runScript(
        tree.path(), QStringLiteral("setsid -w \"$B\" --encrypt --password-file '%1' -o '%2' "
                                    "--report '%3' '%4' '%5'")
                         .arg(passwordFile(tree), out, report, ok, late));
    QVERIFY2(first.exitCode == 1, qPrintable(describe(first)));
    const QByteArray json = readFile(report);
    QVERIFY(QJsonDocument::fromJson(json).object().value(QStringLiteral("encrypted")).toBool());
    QVERIFY(!json.contains(kPassword) && !first.err.contains(kPassword));
    // The bytes of ok.ZIP are kept to show later that the retry does not rebuild it.
    const QByteArray okArchive = readFile(out + QStringLiteral("/ok.ZIP"));

    tree.file(QStringLiteral("in/late.txt"), "here now");
    // Without a terminal to ask on, the retry does not go on unencrypted: it is refused.
    const Run unasked = runScript(
        tree.path(), QStringLiteral("setsid -w \"$B\" --retry '%1' --report '%1'").arg(report));
    QVERIFY2(unasked.exitCode == 2 && unasked.err.contains("no terminal to ask for the password"),
             qPrintable(describe(unasked)));
    QVERIFY(!QFile::exists(out + QStringLiteral("/late.ZIP")));
    // Nor with another password than the first run's, which would leave archives asking for two.
    const Run another = runScript(
        tree.path(), QStringLiteral("setsid -w \"$B\" --retry '%1' --report '%1' --password-fd 3 "
                                    "3< <(echo another)")
                         .arg(report));
    QVERIFY2(another.exitCode == 2 &&
                 another.err.contains(QStringLiteral("the password does not open %1/ok.ZIP, which "
                                                     "the run being retried wrote")
                                          .arg(out)
                                          .toUtf8()),
             qPrintable(describe(another)));
    QVERIFY(!QFile::exists(out + QStringLiteral("/late.ZIP")));

    // At a terminal the right password is typed twice; the retry builds late.ZIP and leaves ok.ZIP
    // byte for byte as it was.
    const Screen retry =
        runOnTerminal(tree.path(), {kPassword, kPassword}, {"--retry", report, "--report", report});
    QVERIFY2(retry.exitCode == 0, qPrintable(retry.screen));
    QVERIFY(retry.screen.contains(QStringLiteral("Password for the archives: ")));
    QVERIFY(!retry.screen.contains(kPassword));
    const QString why = whyNotEncrypted(out + QStringLiteral("/late.ZIP"), "here now");
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QCOMPARE(readFile(out + QStringLiteral("/ok.ZIP")), okArchive);
    const QByteArray retried = readFile(report);
    QVERIFY(QJsonDocument::fromJson(retried).object().value(QStringLiteral("encrypted")).toBool());
    QVERIFY(!retried.contains(kPassword));
}

// The archive the password is tried on may bear any bytes in its name.
void TestBatchEncrypt::retryTriesThePasswordOnAnyName()
{
    TempTree tree;
    tree.folder(QStringLiteral("in"));
    tree.folder(QStringLiteral("out"));
    // $'\377' is bash's quoting for the single byte 0377, which is not valid UTF-8. The file of
    // that name holds "x", and late.txt is missing, so the run fails on it. s keeps the program's
    // status, returned when the archive of the odd name exists.
    const Run first = runScript(
        tree.path(),
        QStringLiteral("printf x > in/ok$'\\377'.txt; setsid -w \"$B\" --encrypt --password-file "
                       "'%1' -o out --report run.json in/ok$'\\377'.txt in/late.txt; s=$?; "
                       "[ -f out/ok$'\\377'.ZIP ] && exit $s")
            .arg(passwordFile(tree)));
    QVERIFY2(first.exitCode == 1, qPrintable(describe(first)));
    // With late.txt now there, only the password check can stop the retry.
    tree.file(QStringLiteral("in/late.txt"), "here now");

    const Run another =
        runScript(tree.path(), QStringLiteral("setsid -w \"$B\" --retry run.json --report run.json "
                                              "--password-fd 3 3< <(echo another)"));
    QVERIFY2(another.exitCode == 2 && another.err.contains("the password does not open"),
             qPrintable(describe(another)));
    QVERIFY(!QFile::exists(tree.path(QStringLiteral("out/late.ZIP"))));
}

void TestBatchEncrypt::dryRunAsksForNothing()
{
    TempTree tree;
    const QString file = tree.file(QStringLiteral("src/d.txt"), "not written");
    const QString out = tree.folder(QStringLiteral("out"));
    // -n is a dry run. No password source is given and setsid leaves no terminal, yet the run
    // succeeds without asking.
    const Run run = runScript(
        tree.path(), QStringLiteral("setsid -w \"$B\" -n --encrypt -o '%1' '%2'").arg(out, file));
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QVERIFY2(run.err.contains("every archive encrypted with AES-256, the password asked for when "
                              "the run builds"),
             qPrintable(describe(run)));
    QVERIFY(QDir(out).isEmpty());
}

// A run killed once its journal holds rows leaves the journal and the first report; the retry
// finishes the report. The password is in none of them, nor in what either run printed.
void TestBatchEncrypt::passwordIsInNoReportJournalOrMessage()
{
    TempTree tree;
    QStringList files;
    // Thirty files of 3 << 20 = 3145728 bytes each, with seeds 0 to 29, named f00 to f29 so they
    // sort in order. -j1 and -l9 keep the run busy long enough to be killed partway.
    for (int i = 0; i < 30; ++i)
        files.append(tree.file(QStringLiteral("in/f%1.txt").arg(i, 2, 10, QLatin1Char('0')),
                               mixedContent(3 << 20, quint32(i))));
    // A row that fails, so that the run has a message to say.
    files.append(tree.path(QStringLiteral("in/missing.txt")));
    const QString out = tree.folder(QStringLiteral("out"));
    const QString report = tree.path(QStringLiteral("run.json"));
    // The journal lives beside the report, named as the report plus ".journal".
    const QString journal = report + QStringLiteral(".journal");
    const QString password = passwordFile(tree);

    QProcess killed;
    killed.start(batchProgram(), QStringList{"-j1", "-l9", "--encrypt", "--password-file", password,
                                             "-o", out, "--report", report} +
                                     files);
    QVERIFY(killed.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    // Waits, 5 ms at a time and at most 120 s, until the journal holds at least two lines, and
    // fails if the run ends first. SIGKILL then stops the program with no chance to tidy up.
    while (readFile(journal).count('\n') < 2) {
        QVERIFY2(killed.state() == QProcess::Running, "the run ended before it could be killed");
        QVERIFY(waited.elapsed() < 120000);
        QThread::msleep(5);
    }
    ::kill(pid_t(killed.processId()), SIGKILL);
    killed.waitForFinished();
    const QByteArray journalled = readFile(journal);
    QVERIFY(journalled.count('\n') >= 2);
    QVERIFY(!journalled.contains(kPassword));
    QVERIFY(!readFile(report).contains(kPassword));
    QVERIFY(!killed.readAllStandardError().contains(kPassword));

    // The retry reads the password from descriptor 3, opened on the same file. It still exits 1,
    // since missing.txt still fails.
    const Run retry = runScript(
        tree.path(),
        QStringLiteral("setsid -w \"$B\" --retry '%1' --report '%1' --password-fd 3 3<'%2'")
            .arg(report, password));
    QVERIFY2(retry.exitCode == 1 && retry.err.contains("missing.txt"), qPrintable(describe(retry)));
    QVERIFY(!retry.err.contains(kPassword) && !retry.out.contains(kPassword));
    const QByteArray final = readFile(report);
    QVERIFY(!final.contains(kPassword));
    // All thirty sources have archives after the retry, and the last of them opens with the
    // password.
    QCOMPARE(archivesBelow(out).size(), 30);
    const QString why = whyNotEncrypted(out + QStringLiteral("/f29.ZIP"), readFile(files[29]));
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

// Killed with SIGABRT while it holds the password, the program leaves no core: it is undumpable
// for as long as it holds it. The same kill before a password is held does leave a core, which
// shows that this system writes them here and that the check is not empty.
void TestBatchEncrypt::noCoreDumpWhileThePasswordIsHeld()
{
    // CoresGoElsewhere gives a reason when cores would not land where this test looks, and the
    // test then skips.
    if (const QString elsewhere = CoresGoElsewhere(); !elsewhere.isEmpty())
        QSKIP(qPrintable(elsewhere));

    TempTree tree;
    const QString password = passwordFile(tree);
    // The marker, unique by process ID, is the output folder's name, so it sits in the program's
    // memory and any readable core of it contains the marker.
    const QString marker = QStringLiteral("not-secret-marker-%1").arg(::getpid());
    const QString out = tree.folder(marker);
    // Aborted while it waits for its list on standard input, with or without a password held.
    const auto abortWhileListing = [&](bool encrypt, const QString &folder) {
        QProcess batch;
        batch.setWorkingDirectory(folder);
        QStringList arguments{
            "-c",       "ulimit -c unlimited && exec \"$0\" \"$@\"", batchProgram(), "-o", out,
            "--report", folder + QStringLiteral("/run.json")};
        if (encrypt)
            arguments += QStringList{"--encrypt", "--password-file", password};
        arguments += QStringLiteral("-");
        batch.start(QStringLiteral("bash"), arguments);
        if (!batch.waitForStarted())
            return QStringLiteral("did not start");
        // The journal exists once the run has begun; the locked page once it holds the password.
        QElapsedTimer waited;
        waited.start();
        // Waits at most 60 s, 5 ms at a time; with encryption it also waits until lockedKiB
        // reports locked memory for the process.
        while (!QFile::exists(folder + QStringLiteral("/run.json.journal")) ||
               (encrypt && lockedKiB(batch.processId()) <= 0)) {
            if (batch.state() != QProcess::Running || waited.elapsed() > 60000)
                return QStringLiteral("did not come to its list: ") +
                       QString::fromLocal8Bit(batch.readAllStandardError());
            QThread::msleep(5);
        }
        ::kill(pid_t(batch.processId()), SIGABRT);
        batch.waitForFinished();
        // SIGABRT must end the process by a crash; the empty string says it did.
        return batch.exitStatus() == QProcess::CrashExit ? QString()
                                                         : QStringLiteral("was not killed");
    };
    // The first file named core* in the folder, which is the program's working directory; empty
    // when there is none.
    const auto coreIn = [](const QString &folder) {
        const QStringList cores = QDir(folder).entryList({"core*"}, QDir::Files);
        return cores.isEmpty() ? QByteArray() : readFile(folder + u'/' + cores.first());
    };

    // The plain run comes first: its core proves cores are written here and hold the program's
    // memory, or the test skips.
    const QString plain = tree.folder(QStringLiteral("plain"));
    QString wrong = abortWhileListing(false, plain);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const QByteArray plainCore = coreIn(plain);
    if (plainCore.isEmpty())
        QSKIP("this system writes no core for an aborted process (a container's limits): the "
              "check cannot be made");
    QVERIFY2(plainCore.contains(marker.toUtf8()), "the core holds not even the marker");

    const QString encrypted = tree.folder(QStringLiteral("encrypted"));
    wrong = abortWhileListing(true, encrypted);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const QByteArray encryptedCore = coreIn(encrypted);
    // The password must be in no core, and no core may be written at all.
    QVERIFY2(!encryptedCore.contains(kPassword), "the password is in a core dump");
    QVERIFY2(encryptedCore.isEmpty(), "a core was written while the password was held");
}

void TestBatchEncrypt::promptThroughJobControl_data()
{
    // Each step is ["expect", text], ["type", text] or ["kill", signal], played by the driver in
    // order.
    QTest::addColumn<QJsonArray>("steps"); // for tests/batch/job_control.py
    QTest::addColumn<int>("exitCode");     // minus the signal that ended it
    QTest::addColumn<QList<int>>("echo");  // the echo the shell finds at each stop and at the end

    const QJsonArray first{"expect", "Password for the archives: "};
    const QJsonArray second{"expect", "The same password again: "};
    const QJsonArray stopped{"expect", "[stopped"};
    // "\x1a" is Ctrl-Z and "\x04" is end of input, as the rows' names say.
    const QJsonArray suspend{"type", "\x1a"};
    const QJsonArray typed{"type", QString::fromUtf8(kPassword + '\n')};
    // Each stop expects the prompt it left to be shown again after fg. The echo list has one entry
    // per stop plus one for the end: two for one stop, three for two.
    QTest::newRow("Ctrl-Z at the first prompt, then fg")
        << QJsonArray{first, suspend, stopped, first, typed, second, typed} << 0
        << QList<int>{1, 1};
    QTest::newRow("Ctrl-Z at each prompt") << QJsonArray{first,  suspend, stopped, first,  typed,
                                                         second, suspend, stopped, second, typed}
                                           << 0 << QList<int>{1, 1, 1};
    // SIGTERM ends the run with exit code 128 + SIGTERM. SIGHUP and SIGQUIT end it by the signal
    // itself, given as its negative.
    QTest::newRow("SIGTERM") << QJsonArray{first, QJsonArray{"kill", SIGTERM}} << 128 + SIGTERM
                             << QList<int>{1};
    QTest::newRow("SIGHUP") << QJsonArray{first, QJsonArray{"kill", SIGHUP}} << -SIGHUP
                            << QList<int>{1};
    QTest::newRow("SIGQUIT") << QJsonArray{first, QJsonArray{"kill", SIGQUIT}} << -SIGQUIT
                             << QList<int>{1};
    // End of input at the first prompt is refused with exit code 2.
    QTest::newRow("end of input") << QJsonArray{first, QJsonArray{"type", "\x04"}} << 2
                                  << QList<int>{1};
}

void TestBatchEncrypt::promptThroughJobControl()
{
    QFETCH(QJsonArray, steps);
    QFETCH(int, exitCode);
    QFETCH(QList<int>, echo);

    TempTree tree;
    const QByteArray content = "typed between two stops";
    const QString file = tree.file(QStringLiteral("src/j.txt"), content);
    const QString out = tree.folder(QStringLiteral("out"));
    QProcess python;
    // The driver gets the steps as compact JSON, then the program and its arguments, and prints a
    // JSON object.
    python.start(
        QStringLiteral("python3"),
        {qEnvironmentVariable("PW_TEST_SOURCE_DIR") + QStringLiteral("/tests/batch/job_control.py"),
         QString::fromUtf8(QJsonDocument(steps).toJson(QJsonDocument::Compact)), batchProgram(),
         "--encrypt", "-o", out, file});
    QVERIFY(python.waitForFinished(300000));
    const QJsonObject result = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    const QString screen = result.value(QStringLiteral("screen")).toString();
    const QString said = screen + QString::fromLocal8Bit(python.readAllStandardError());
    // Every step must have been played. A missing exit field reads as -999, which no row expects.
    QVERIFY2(result.value(QStringLiteral("unplayed")).toInt(-1) == 0, qPrintable(said));
    QVERIFY2(result.value(QStringLiteral("exit")).toInt(-999) == exitCode, qPrintable(said));
    QList<int> echoes;
    for (const QJsonValue &value : result.value(QStringLiteral("echo")).toArray())
        echoes.append(value.toInt());
    QVERIFY2(echoes == echo, qPrintable(said));
    // Typed after fg: the echo must be off again.
    QVERIFY2(!screen.contains(QString::fromUtf8(kPassword)), qPrintable(said));
    // Usage text may appear only in rows that end with exit code 2.
    QVERIFY2(!screen.contains(QStringLiteral("usage:")) || exitCode == 2, qPrintable(said));
    if (exitCode != 0) {
        QVERIFY(QDir(out).isEmpty());
        return;
    }
    const QString why = whyNotEncrypted(out + QStringLiteral("/j.ZIP"), content);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void TestBatchEncrypt::stopWhileWaitingForThePassword_data()
{
    // F is a FIFO made with mode 600 that nothing ever writes.
    QTest::addColumn<QString>("source"); // the password's option, "$F" a FIFO nobody writes
    QTest::addColumn<int>("signal");

    QTest::newRow("SIGTERM, a FIFO with no writer yet") << "--password-file \"$F\"" << SIGTERM;
    QTest::newRow("SIGINT, a FIFO with no writer yet") << "--password-file \"$F\"" << SIGINT;
    // 3<> opens the FIFO for reading and writing, so the open does not wait and the program blocks
    // in read instead.
    QTest::newRow("SIGTERM, a descriptor nobody writes") << "--password-fd 3 3<>\"$F\"" << SIGTERM;
}

void TestBatchEncrypt::stopWhileWaitingForThePassword()
{
    QFETCH(QString, source);
    QFETCH(int, signal);

    TempTree tree;
    tree.file(QStringLiteral("src/a.txt"), "never zipped");
    const QString out = tree.folder(QStringLiteral("out"));
    // Signalled once it waits in the system call that gets the password (openat, read); the
    // exit status is what the shell saw.
    const Run run = runScript(
        tree.path(),
        QStringLiteral("F=$PWD/fifo; mkfifo -m 600 \"$F\"; "
                       "setsid -w \"$B\" --encrypt %1 -o out src/a.txt & p=$!; "
                       "for i in $(seq 6000); do read -r call _ < /proc/$p/syscall 2>/dev/null; "
                       "[ \"$call\" = 257 ] || [ \"$call\" = 0 ] && break; sleep 0.01; done; "
                       "kill -%2 $p; wait $p; echo \"exit $?\"; rm -f \"$F\"")
            .arg(source)
            .arg(signal));
    // The status must be 128 plus the signal: the wait for the password must not turn the signal
    // into some other exit.
    QVERIFY2(run.out.trimmed() == "exit " + QByteArray::number(128 + signal),
             qPrintable(describe(run)));
    // No usage text and no interrupted-call message: the signal is not reported as an error.
    QVERIFY2(!run.err.contains("usage:") && !run.err.contains("Interrupted system call"),
             qPrintable(describe(run)));
    QVERIFY(QDir(out).isEmpty());
}

void TestBatchEncrypt::noCrcInTheClear_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("unprivileged"); // the run may not lease the file: --move reads it again

    // A four-digit PIN padded with spaces to 20 bytes.
    const QByteArray pin = QByteArray("PIN: 4711").leftJustified(20, ' ');
    QTest::newRow("a four-digit PIN in 20 bytes") << pin << "" << false;
    // Sizes of 20, 19 and 1 byte, then stored, deflated and chunked content, each also under
    // --verify or --move.
    QTest::newRow("19 bytes") << QByteArray("nineteen bytes, yes") << "" << false;
    QTest::newRow("one byte") << QByteArray("1") << "" << false;
    QTest::newRow("text, deflated") << mixedContent(60 * 1024, 4) << "" << false;
    QTest::newRow("noise, stored") << randomContent(100 * 1024, 5) << "" << false;
    QTest::newRow("-l 0 stores") << QByteArray("stored at level 0, 30 bytes..") << "-l 0" << false;
    QTest::newRow("in chunks") << mixedContent(5 * 1024 * 1024 + 3, 6) << "" << false;
    QTest::newRow("--verify") << pin << "--verify" << false;
    QTest::newRow("--verify, in chunks")
        << mixedContent(5 * 1024 * 1024 + 3, 7) << "--verify" << false;
    QTest::newRow("--move") << pin << "--move" << false;
    QTest::newRow("--move, by a run that may not lease it") << pin << "--move" << true;
    QTest::newRow("--move --verify -j 2, by a run that may not lease it")
        << mixedContent(200 * 1024, 8) << "--move --verify -j 2" << true;
}

void TestBatchEncrypt::noCrcInTheClear()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, options);
    QFETCH(bool, unprivileged);

    TempTree tree;
    const QString source = tree.file(QStringLiteral("src/f.txt"), content);
    // The content as it was, for the readers to compare with once the source is gone.
    const QString expected = tree.file(QStringLiteral("expected"), content);
    // The source's SHA-256 before the run, to show that a run without --move leaves it unchanged.
    const QByteArray before = sha256OfFile(source);
    tree.folder(QStringLiteral("out"));
    const QString password = passwordFile(tree);
    // Root may lease any file: a run as nobody on root's file must read it again to check it.
    const QString as = unprivileged ? QStringLiteral("chmod 755 . src/f.txt && chmod 777 src out "
                                                     "&& chmod 711 secret && chown 65534 \"$1\" "
                                                     "&& setpriv --reuid=65534 --regid=65534 "
                                                     "--clear-groups -- ")
                                    : QString();
    const Run run =
        runScript(tree.path(),
                  as + QStringLiteral("setsid -w \"$B\" --encrypt --password-file \"$1\" -o out %1 "
                                      "src/f.txt")
                           .arg(options),
                  {password});
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));

    QString said;
    // check_hidden_crc.py gets the archive, the password and the file of expected content; it must
    // exit 0 within 300 s.
    const int checked =
        runProgram(QStringLiteral("python3"),
                   {qEnvironmentVariable("PW_TEST_SOURCE_DIR") +
                        QStringLiteral("/tests/batch/check_hidden_crc.py"),
                    tree.path(QStringLiteral("out/f.ZIP")), QString::fromUtf8(kPassword), expected},
                   &said, 300000);
    QVERIFY2(checked == 0, qPrintable(said));
    // --move must remove the source; otherwise its SHA-256 must be unchanged.
    if (options.contains(QLatin1String("--move"))) {
        QVERIFY2(!QFile::exists(source), qPrintable(describe(run)));
    } else {
        QCOMPARE(sha256OfFile(source), before);
    }
}

QTEST_GUILESS_MAIN(TestBatchEncrypt)
#include "tst_batchencrypt.moc"
