// SPDX-License-Identifier: MIT
// Encrypted builds: every way an entry goes in comes out AES-256 encrypted, opens with its
// password in 7-Zip and libzip and with no other, and the password's pages stay out of core
// dumps.
#include "zip32/pack.h"
#include "zip32/target.h"
#include "zip32/verify.h"
#include "zip32/zip32.h"
#include "zip32testing.h"
#include "zip32testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <tuple>

namespace {

// The password the callback hands over unless a test row changes g_given; init puts it back before
// each test.
const QByteArray kPassword = "Correct horse, battery staple";

// What the password callback gives, per test.
QByteArray g_given;
// Counts calls to givePassword since buildEncrypted last reset it; a successful build is expected
// to ask exactly once.
int g_asked = 0;
// The name passed with the password request; everyPathEncrypts expects it to be the archive's
// encoded path.
QByteArray g_nameAskedFor;

// Returns 1 to decline when g_given is null, or when it would not fit in size bytes together with
// its terminating zero. Otherwise it copies the bytes plus that zero (QByteArray data is
// zero-terminated) and returns 0. An empty but non-null g_given is handed over, so refusing it is
// left to the library ("the password is empty").
int givePassword(char *password, int size, const char *, const char *name)
{
    ++g_asked;
    g_nameAskedFor = name ? QByteArray(name) : QByteArray();
    if (g_given.isNull() || g_given.size() >= size)
        return 1;
    std::memcpy(password, g_given.constData(), size_t(g_given.size()) + 1);
    return 0;
}

// Every message from one build, joined together; each call to buildEncrypted clears it first.
QByteArray g_messages;

// Appends exactly length bytes and does not rely on a terminator being there.
int keepMessage(char *buffer, unsigned long length)
{
    g_messages.append(buffer, qsizetype(length));
    return 0;
}

// The comment callback: it returns its buffer untouched.
char *sameComment(char *buffer)
{
    return buffer;
}

// A zero level and the character '0' are different values here: everyPathEncrypts sends its 0 rows
// as a zero byte and its -1 rows ("level 0 stores") as '0'. A null password means ZipCallbacks
// gets no password callback.
struct Encrypted
{
    unsigned char level = 0;
    bool verify = false;
    bool ignorePath = true;
    ZipPasswordCallback password = givePassword;
};

// Resets the message log and the ask counter, turns on encryption, sets the test and ignore-path
// flags from how, uses "/" as the root, and returns ZpArchive's code. The names list points into
// encoded, so encoded must outlive the ZpArchive call.
int buildEncrypted(const QString &archive, const QStringList &files, const Encrypted &how = {})
{
    g_messages.clear();
    g_asked = 0;
    QList<QByteArray> encoded;
    for (const QString &file : files)
        encoded.append(QFile::encodeName(file));
    ZipNameList names{};
    for (qsizetype i = 0; i < encoded.size(); ++i)
        names.names[i] = encoded[i].constData();
    // ZpInit comes before ZpSetOptions, in the same order buildArchive uses.
    const ZipCallbacks callbacks{keepMessage, how.password, sameComment, nullptr};
    ZipOptions options{};
    options.flags[ZIP_FLAG_ENCRYPT] = 1;
    options.flags[ZIP_FLAG_TEST] = how.verify ? 1 : 0;
    options.flags[ZIP_FLAG_IGNORE_PATH] = how.ignorePath ? 1 : 0;
    options.level = how.level;
    options.rootDirectory = "/";
    ZpInit(&callbacks);
    ZpSetOptions(&options);
    const QByteArray path = QFile::encodeName(archive);
    return ZpArchive(int32_t(encoded.size()), path.constData(), &names);
}

} // namespace

class TestZipEncrypt : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyPathEncrypts_data();
    void everyPathEncrypts();
    void withoutAPasswordNothingIsWritten_data();
    void withoutAPasswordNothingIsWritten();
    void readBackHoldsEncryptionToWhatWasAsked();
    void lookAtArchiveTellsTheEncryption();
    void checkPasswordTellsRightFromWrong();
    void secretPagesAreLockedAndLeftOutOfCores();

private:
    QString src(const QString &name = {}) const { return m_dir->path() + "/src/" + name; }
    QString out(const QString &name = {}) const { return m_dir->path() + "/out/" + name; }
    // Created anew in init and dropped in cleanup, so every row starts with empty src and out
    // folders.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The zip32 settings are process-wide atomics that any row may change, so each test first puts all
// of them back to their defaults and calls ZpResetAbort.
void TestZipEncrypt::init()
{
    ZpResetAbort();
    zip32::setPackLimit(zip32::kPackLimit);
    zip32::setChunkedDeflate(true);
    zip32::setChunkSize(0);
    zip32::setUnnamedTemporaryFiles(true);
    g_given = kPassword;
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(src()));
    QVERIFY(QDir().mkpath(out()));
}

// Puts the same defaults back after each test, so a row that fails partway leaves no setting
// behind for the next test.
void TestZipEncrypt::cleanup()
{
    zip32::setPackLimit(zip32::kPackLimit);
    zip32::setChunkedDeflate(true);
    zip32::setChunkSize(0);
    zip32::setUnnamedTemporaryFiles(true);
    m_dir.reset();
}

void TestZipEncrypt::everyPathEncrypts_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("level");
    QTest::addColumn<qint64>("packLimit"); // 0: the default
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<bool>("unnamed");

    const QByteArray text = mixedContent(300 * 1024, 7);
    const QByteArray noise = randomContent(200 * 1024, 8);
    // The AE-2 layout leaves the CRC out below 20 bytes, and --verify must still check them.
    QTest::newRow("tiny, packed") << QByteArray("tiny") << 0 << qint64(0) << true << true << true;
    QTest::newRow("empty") << QByteArray() << 0 << qint64(0) << true << true << true;
    QTest::newRow("text, packed") << text << 0 << qint64(0) << true << false << true;
    QTest::newRow("text, packed, verified") << text << 9 << qint64(0) << true << true << true;
    QTest::newRow("noise, packed, stored") << noise << 0 << qint64(0) << true << true << true;
    // -1 is mapped to the character '0', not to a zero byte.
    QTest::newRow("level 0 stores") << text << -1 << qint64(0) << true << true << true;
    // Rows with a pack limit also get 32 KiB chunks from everyPathEncrypts.
    QTest::newRow("text, chunked") << text << 6 << qint64(64 * 1024) << true << true << true;
    QTest::newRow("noise, chunked, stored in a second pass")
        << noise << 6 << qint64(64 * 1024) << true << true << true;
    QTest::newRow("text, streamed through zlib")
        << text << 6 << qint64(64 * 1024) << false << true << true;
    QTest::newRow("noise, streamed, stored in a second pass")
        << noise << 6 << qint64(64 * 1024) << false << true << true;
    // unnamed false takes the hidden-name temporary path; the final folderEntries check shows that
    // no temporary file is left behind.
    QTest::newRow("hidden temporary name") << text << 0 << qint64(0) << true << true << false;
}

void TestZipEncrypt::everyPathEncrypts()
{
    QFETCH(QByteArray, content);
    QFETCH(int, level);
    QFETCH(qint64, packLimit);
    QFETCH(bool, chunked);
    QFETCH(bool, verify);
    QFETCH(bool, unnamed);

    if (packLimit > 0) {
        zip32::setPackLimit(uint64_t(packLimit));
        zip32::setChunkSize(32 * 1024);
    }
    zip32::setChunkedDeflate(chunked);
    zip32::setUnnamedTemporaryFiles(unnamed);
    const QString file = src("data.txt");
    writeFile(file, content);
    const QString archive = out("data.ZIP");
    Encrypted how;
    // Worked mapping: level 9 becomes '9', 0 stays a zero byte, and -1 becomes '0'.
    how.level = level < 0 ? '0' : level == 0 ? 0 : static_cast<unsigned char>('0' + level);
    how.verify = verify;
    QCOMPARE(buildEncrypted(archive, {file}, how), int(ZIP_OK));
    QCOMPARE(g_asked, 1);
    QCOMPARE(g_nameAskedFor, QFile::encodeName(archive));
    // The password must not appear in any message the build reported.
    QVERIFY2(!g_messages.contains(kPassword), g_messages.constData());

    QByteArray said;
    // 7-Zip must accept the right password and reject one that differs from it by a single letter.
    QVERIFY2(sevenZipTestWithPassword(archive, kPassword, &said) == 0, said.constData());
    QVERIFY2(sevenZipTestWithPassword(archive, "Correct horse, battery stable", &said) != 0,
             said.constData());
    // libzip and bsdtar must both read the archive; it must hold exactly one entry, encrypted with
    // AES-256, and that entry must match the content.
    const Decrypted decrypted = readEncrypted(archive, kPassword);
    QVERIFY2(decrypted.ok, qPrintable(decrypted.error));
    QCOMPARE(decrypted.encryption, QList<int>{ZIP_EM_AES_256});
    QCOMPARE(decrypted.content.value(QStringLiteral("data.txt")), content);
    // The same password with its first letter in lower case must fail to open the archive.
    QVERIFY(!readEncrypted(archive, "correct horse, battery staple").ok);
    // Nothing of the content is in the archive as it was.
    if (content.size() >= 64)
        QVERIFY(!readFile(archive).contains(content.left(64)));
    // Only the archive remains in out, so no temporary file survived the build.
    QCOMPARE(folderEntries(out()), QStringList{"data.ZIP"});
}

void TestZipEncrypt::withoutAPasswordNothingIsWritten_data()
{
    QTest::addColumn<QByteArray>("given"); // null: the callback declines
    QTest::addColumn<bool>("noCallback");
    QTest::addColumn<QString>("why");

    QTest::newRow("declined") << QByteArray() << false << "no password was given";
    QTest::newRow("empty") << QByteArray("") << false << "the password is empty";
    QTest::newRow("no callback") << kPassword << true << "no password was given";
    // ZIP_PASSWORD_SIZE bytes of 'p': givePassword declines it whenever the buffer it is offered
    // is no larger than that.
    QTest::newRow("longer than the buffer")
        << QByteArray(ZIP_PASSWORD_SIZE, 'p') << false << "no password was given";
}

void TestZipEncrypt::withoutAPasswordNothingIsWritten()
{
    QFETCH(QByteArray, given);
    QFETCH(bool, noCallback);
    QFETCH(QString, why);

    g_given = given;
    const QString file = src("a.txt");
    writeFile(file, "what must not go out unencrypted");
    const QString archive = out("a.ZIP");
    // An archive already sits at the target name; a refused build must leave it exactly as it was,
    // byte for byte.
    writeFile(archive, "the archive that was there");
    Encrypted how;
    if (noCallback)
        how.password = nullptr;
    // Each row must fail with ZIP_ERR_PASSWORD and report a message that names the archive and the
    // row's reason.
    QCOMPARE(buildEncrypted(archive, {file}, how), int(ZIP_ERR_PASSWORD));
    QVERIFY2(
        g_messages.contains(QFile::encodeName(archive) + " cannot be encrypted: " + why.toUtf8()),
        g_messages.constData());
    QCOMPARE(readFile(archive), QByteArray("the archive that was there"));
    QCOMPARE(folderEntries(out()), QStringList{"a.ZIP"});
}

void TestZipEncrypt::readBackHoldsEncryptionToWhatWasAsked()
{
    const QString file = src("r.txt");
    const QByteArray content = mixedContent(5000, 3);
    writeFile(file, content);
    // The expected entry (name, size and the CRC that crcOfFile computes from the source) is
    // checked against both archives, with and without a password.
    zip32::ExpectedEntry expected;
    expected.name = "r.txt";
    expected.size = uint64_t(content.size());
    const int source = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(source >= 0);
    const auto crc = zip32::crcOfFile(source);
    ::close(source);
    QVERIFY(crc);
    expected.crc = crc->crc;

    const QString encrypted = out("encrypted.ZIP");
    QCOMPARE(buildEncrypted(encrypted, {file}), int(ZIP_OK));
    const QString plain = out("plain.ZIP");
    BuildOptions options;
    options.ignorePath = true;
    QCOMPARE(buildArchive(plain, {file}, options), int(ZIP_OK));

    // Returns an empty string when verifyArchive accepts the archive, and its error text
    // otherwise.
    const auto check = [&](const QString &archive, const char *password) {
        const int fd = ::open(QFile::encodeName(archive).constData(), O_RDONLY | O_CLOEXEC);
        const auto verified = zip32::verifyArchive(fd, {expected}, password);
        ::close(fd);
        return verified ? QString() : QString::fromStdString(verified.error());
    };
    QCOMPARE(check(encrypted, kPassword.constData()), QString());
    QCOMPARE(check(plain, nullptr), QString());
    // A wrong password may fail at decryption or when the content is compared, so either message
    // is accepted; check runs a second time only if the first text does not match.
    QVERIFY(check(encrypted, "another password").contains("does not read back") ||
            check(encrypted, "another password").contains("cannot be read"));
    QCOMPARE(check(encrypted, nullptr), QStringLiteral("entry r.txt is encrypted"));
    QCOMPARE(check(plain, kPassword.constData()),
             QStringLiteral("entry r.txt is not encrypted with AES-256"));
}

void TestZipEncrypt::lookAtArchiveTellsTheEncryption()
{
    const QString file = src("l.txt");
    writeFile(file, "looked at, never decrypted");
    QCOMPARE(buildEncrypted(out("e.ZIP"), {file}), int(ZIP_OK));
    BuildOptions options;
    options.ignorePath = true;
    QCOMPARE(buildArchive(out("p.ZIP"), {file}, options), int(ZIP_OK));
    // The weak traditional kind, as another tool writes it.
    QVERIFY(QProcess::execute("zip", {"-q", "-j", "-P", "old", out("t.ZIP"), file}) == 0);

    // Each archive holds one entry, which is looked at without being decrypted; encryption starts
    // at -1 so that a field left unset shows up.
    const QList<std::pair<QString, int>> cases = {{"e.ZIP", ZIP_ENCRYPTION_AES_256},
                                                  {"p.ZIP", ZIP_ENCRYPTION_NONE},
                                                  {"t.ZIP", ZIP_ENCRYPTION_OTHER}};
    for (const auto &[name, encryption] : cases) {
        ZipSoleEntry entry{};
        entry.encryption = -1;
        char why[256] = {};
        QCOMPARE(ZpLookAtArchive(QFile::encodeName(out(name)).constData(), &entry, why, sizeof why),
                 int(ZIP_OK));
        QCOMPARE(QByteArray(entry.name), QByteArray("l.txt"));
        QCOMPARE(entry.encryption, encryption);
    }
}

void TestZipEncrypt::checkPasswordTellsRightFromWrong()
{
    const QString file = src("c.txt");
    writeFile(file, mixedContent(100 * 1024, 5));
    QCOMPARE(buildEncrypted(out("e.ZIP"), {file}), int(ZIP_OK));
    BuildOptions options;
    options.ignorePath = true;
    QCOMPARE(buildArchive(out("p.ZIP"), {file}, options), int(ZIP_OK));
    writeFile(out("not a zip"), "just text");

    // Each case gives an archive name, a password, the expected code and a message prefix. The
    // cases cover a trailing space, an empty password, a plain archive, a text file and a missing
    // file. The empty name makes out("") the out folder itself, which is a directory.
    const QList<std::tuple<QString, QByteArray, int, QByteArray>> cases = {
        {"e.ZIP", kPassword, ZIP_OK, ""},
        {"e.ZIP", kPassword + " ", ZIP_ERR_PASSWORD, "the password does not open it"},
        {"e.ZIP", "", ZIP_ERR_PASSWORD, "the password does not open it"},
        {"p.ZIP", kPassword, ZIP_ERR_VERIFY, "it holds no encrypted entry"},
        {"not a zip", kPassword, ZIP_ERR_VERIFY, "it does not open as a zip archive"},
        {"missing.ZIP", kPassword, ZIP_ERR_VERIFY, "it cannot be looked at"},
        {"", kPassword, ZIP_ERR_VERIFY, "it is not a regular file"},
    };
    for (const auto &[name, password, result, why] : cases) {
        char said[256] = {};
        const int checked = ZpCheckPassword(QFile::encodeName(out(name)).constData(),
                                            password.constData(), said, sizeof said);
        QVERIFY2(checked == result, qPrintable(name + u' ' + password + u' ' + said));
        QVERIFY2(QByteArray(said).startsWith(why), qPrintable(name + u' ' + said));
    }
}

// The pages of a secret are locked; a core dump of the process holds what its other memory
// held, and not them.
void TestZipEncrypt::secretPagesAreLockedAndLeftOutOfCores()
{
#ifdef __SANITIZE_ADDRESS__
    QSKIP("AddressSanitizer makes mlock do nothing and turns core dumps off: the check needs a "
          "build without it");
#endif
    // A non-empty reason means core dumps will not land in the working folder, so the test skips.
    if (const QString elsewhere = CoresGoElsewhere(); !elsewhere.isEmpty())
        QSKIP(qPrintable(elsewhere));

    // VmLck is read before the allocation; a locked page must add at least 4 KiB, and freeing it
    // must bring the count back exactly to before.
    const qint64 before = lockedKiB();
    char why[256] = {};
    void *held = ZpAllocateSecret(ZIP_PASSWORD_SIZE, why, sizeof why);
    QVERIFY2(held, why);
    QVERIFY2(lockedKiB() >= before + 4, "the secret's page is not locked");
    ZpFreeSecret(held, ZIP_PASSWORD_SIZE);
    QCOMPARE(lockedKiB(), before);

    // Both spelled backwards in the program, so that neither stands in it as searched for; the
    // secret is made in its page alone, after the fork, so no other memory of the child holds it.
    static const char kBackwards[] = "terces-eht-si-siht";
    // The length without the terminating zero.
    const size_t secretLength = sizeof kBackwards - 1;
    QByteArray marker = "enif-si-nwohs-gnieb";
    std::reverse(marker.begin(), marker.end());

    const QString folder = m_dir->path() + QStringLiteral("/cores");
    QVERIFY(QDir().mkpath(folder));
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Raises the soft core limit to the hard one, which is the most an unprivileged process
        // may set; if the hard limit is 0, no core is written and the parent skips.
        rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        rlimit hard{};
        ::getrlimit(RLIMIT_CORE, &hard);
        unlimited.rlim_cur = unlimited.rlim_max = hard.rlim_max;
        ::setrlimit(RLIMIT_CORE, &unlimited);
        // core_pattern was checked to hold no '/', so the core is written into this folder. Exit
        // code 3 means the chdir failed.
        if (::chdir(QFile::encodeName(folder).constData()) != 0)
            ::_exit(3);
        char reason[256];
        // Exit code 4 means no secret page could be had.
        char *page = static_cast<char *>(ZpAllocateSecret(ZIP_PASSWORD_SIZE, reason, 256));
        if (!page)
            ::_exit(4);
        // Copies the constant back to front, so the un-reversed text exists in the child only
        // inside the locked page.
        for (size_t i = 0; i < secretLength; ++i)
            page[i] = kBackwards[secretLength - 1 - i];
        // The marker in ordinary memory, where a core keeps it.
        char *plain = static_cast<char *>(::malloc(4096));
        std::memcpy(plain, marker.constData(), size_t(marker.size()));
        // The test framework's own handler would print a stack and take the dump's place.
        ::signal(SIGABRT, SIG_DFL);
        ::abort();
    }
    int status = 0;
    // The child must die of SIGABRT, not exit with its own code 3 or 4.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT,
             qPrintable(QStringLiteral("status %1").arg(status)));
    const QStringList cores = QDir(folder).entryList({"core*"}, QDir::Files);
    if (!WCOREDUMP(status) || cores.isEmpty())
        QSKIP("this system writes no core dump for an aborted process (ulimit -c, or a "
              "container's limits): the check cannot be made");
    // The parent rebuilds the secret only now, after the child has died.
    QByteArray secret(kBackwards);
    std::reverse(secret.begin(), secret.end());
    const QByteArray core = readFile(folder + u'/' + cores.first());
    // Finding the marker proves the core holds ordinary heap memory, which makes the secret's
    // absence meaningful.
    QVERIFY2(core.contains(marker), "the core lacks the marker: it shows nothing");
    QVERIFY2(!core.contains(secret), "the secret's page is in the core dump");
}

QTEST_GUILESS_MAIN(TestZipEncrypt)
#include "tst_zipencrypt.moc"
