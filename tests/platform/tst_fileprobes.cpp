// SPDX-License-Identifier: MIT
#include "platform/directorylisting.h"
#include "platform/fileattributes.h"
#include "platform/filenamepattern.h"
#include "platform/fileprobe.h"
#include "platform/pathbytes.h"
#include "platform/systemfailure.h"
#include "scopedattributes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The leading separator lets the name be appended to the root's bytes, and mid(1) gives the bare
// entry name that a listing reports; Qt cannot name this file, so it is created and removed
// through the system calls with raw bytes.
const QByteArray kUndecodableName = "/caf\xe9.txt";

// Every system call in this test takes the bytes QFile::encodeName gives, the same bytes the
// probes under test are handed.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// open's mode is filtered by the umask, so chmod afterwards sets the exact mode; that is what
// makes 0444, 0400 and 0000 files come out as asked.
void makeFile(const QString &path, mode_t mode = 0644)
{
    const int fd = ::open(native(path).constData(), O_CREAT | O_WRONLY | O_TRUNC, mode);
    QVERIFY2(fd >= 0, qPrintable(path));
    ::close(fd);
    QCOMPARE(::chmod(native(path).constData(), mode), 0);
}

// A socket file that stays bound while the test looks at it.
int makeSocket(const QString &path)
{
    // Returns -1 when the socket cannot be made, the path does not fit, or bind fails. On success
    // the caller owns the descriptor, and bind has created the socket file at the path.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = native(path);
    // The check is >= because the path must leave room for a terminating NUL; address{} zeroed the
    // rest of sun_path.
    if (fd < 0 || size_t(bytes.size()) >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Runs the call and gives the error number of a thrown SystemFailure, or 0 when nothing was
// thrown; any other exception passes through to the test.
int errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const SystemFailure &failure) {
        return failure.error();
    }
    return 0;
}

} // namespace

// Every test function gets a fresh temporary folder that init fills with one entry of each kind
// (files, dot-files, folders, links, FIFO, socket), and cleanup removes it.
class TestFileProbes : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void attributes_data();
    void attributes();
    void attributesOfWhatCannotBeExamined();
    void pseudoFileSystemMountPointsAreProtected();
    void injectedAttributesHoldWhileInScope();
    void onlyDotNamesMayBeHiddenFiles();
    void existenceProbeOpensNothingThatCouldWait();
    void listingSaysWhyItFailed();
    void listingNamesEveryEntryWithItsBytes();
    void namePattern_data();
    void namePattern();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    // Keeps the socket bound for the whole test so that its file stays a live socket; -1 means
    // none is open.
    int m_socket = -1;
};

// The socket is closed before the folder goes. The undecodable file is unlinked by bytes, and only
// then does resetting the QTemporaryDir remove the folder.
void TestFileProbes::cleanup()
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    // Qt cannot remove what it cannot name.
    ::unlink((native(m_root) + kUndecodableName).constData());
    m_dir.reset();
}

// Link targets are relative, so each link resolves inside m_root. ".danglinglink" points at
// "nowhere", which is never created.
void TestFileProbes::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_root = m_dir->path();
    makeFile(m_root + "/plain.txt");
    makeFile(m_root + "/locked.txt", 0444);
    makeFile(m_root + "/.dotfile");
    makeFile(m_root + "/.lockeddot", 0400);
    QVERIFY(QDir().mkpath(m_root + "/folder"));
    QVERIFY(QDir().mkpath(m_root + "/.hiddenfolder"));
    QVERIFY(QDir().mkpath(m_root + "/lockedfolder"));
    // The folder is made first and locked afterwards, so it can still be created; being empty, it
    // holds nothing that would need write permission to remove.
    QCOMPARE(::chmod(native(m_root + "/lockedfolder").constData(), 0555), 0);
    QCOMPARE(::symlink("plain.txt", native(m_root + "/filelink").constData()), 0);
    QCOMPARE(::symlink("folder", native(m_root + "/folderlink").constData()), 0);
    QCOMPARE(::symlink("nowhere", native(m_root + "/.danglinglink").constData()), 0);
    QCOMPARE(::mkfifo(native(m_root + "/pipe").constData(), 0644), 0);
    m_socket = makeSocket(m_root + "/socket");
    QVERIFY(m_socket >= 0);
}

// existingFile is true only for regular files and the link to one, and special only for the FIFO
// and the socket. Each closing-separator row expects the same value as the row without the
// separator.
void TestFileProbes::attributes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("attributes");
    QTest::addColumn<bool>("existingFile");
    QTest::addColumn<bool>("special");
    QTest::newRow("writable file: archive") << "plain.txt" << 32 << true << false;
    QTest::newRow("read-only file") << "locked.txt" << 33 << true << false;
    QTest::newRow("writable dot-file: hidden + archive") << ".dotfile" << 34 << true << false;
    QTest::newRow("read-only dot-file") << ".lockeddot" << 35 << true << false;
    QTest::newRow("folder") << "folder" << 16 << false << false;
    QTest::newRow("folder with closing separator") << "folder/" << 16 << false << false;
    QTest::newRow("hidden folder") << ".hiddenfolder" << 18 << false << false;
    QTest::newRow("read-only folder") << "lockedfolder" << 17 << false << false;
    QTest::newRow("link to a file") << "filelink" << 1056 << true << false;
    QTest::newRow("link to a folder") << "folderlink" << 1040 << false << false;
    QTest::newRow("link to a folder, closing separator") << "folderlink/" << 1040 << false << false;
    QTest::newRow("dangling dot-link") << ".danglinglink" << 1026 << false << false;
    QTest::newRow("FIFO") << "pipe" << 0 << false << true;
    QTest::newRow("socket") << "socket" << 0 << false << true;
}

// Runs all three probes on the same entry; ProbeExistingFile takes native bytes rather than a
// QString.
void TestFileProbes::attributes()
{
    QFETCH(QString, name);
    QFETCH(int, attributes);
    QFETCH(bool, existingFile);
    QFETCH(bool, special);
    const QString path = m_root + u'/' + name;
    QCOMPARE(GetAttributes(path), attributes);
    QCOMPARE(ProbeExistingFile(native(path)), existingFile);
    QCOMPARE(IsSpecialFile(path), special);
}

// An empty path reports ENOENT, like a missing one, and a single 5000-character name reports
// ENAMETOOLONG.
void TestFileProbes::attributesOfWhatCannotBeExamined()
{
    QCOMPARE(errorOf([&] { GetAttributes(m_root + "/missing"); }), ENOENT);
    QCOMPARE(errorOf([&] { GetAttributes(m_root + "/plain.txt/below"); }), ENOTDIR);
    QCOMPARE(errorOf([&] { GetAttributes(QString()); }), ENOENT);
    QCOMPARE(errorOf([&] { GetAttributes(m_root + u'/' + QString(5000, u'x')); }), ENAMETOOLONG);
    // The text a Failure describes must be the system's own message for the error number.
    try {
        GetAttributes(m_root + "/missing");
    } catch (const Failure &failure) {
        QCOMPARE(failure.description(), QString::fromLocal8Bit(std::strerror(ENOENT)));
    }
}

void TestFileProbes::pseudoFileSystemMountPointsAreProtected()
{
    // We read the mount table from /proc ourselves, so proc is there.
    QVERIFY(IsPseudoFileSystemMountPoint("/proc"));
    // With or without a closing separator, the mount point gets the same value.
    QCOMPARE(GetAttributes("/proc"), 22);
    QCOMPARE(GetAttributes("/proc/"), 22);
    // Only the top of the mount is protected: below it, plain rules apply.
    QVERIFY(!IsPseudoFileSystemMountPoint("/proc/self"));
    QCOMPARE(GetAttributes("/proc/self") & (SystemAttribute | AliasAttribute), int(AliasAttribute));
    QCOMPARE(GetAttributes("/proc/self/fdinfo") & SystemAttribute, 0);
    // The root folder gets the same value as the plain folder row, so being the top of some mount
    // is not enough to be protected.
    QCOMPARE(GetAttributes("/"), 16);
    QVERIFY(!IsPseudoFileSystemMountPoint(m_root));
    // A link to a mount point is a protected folder reached through an alias.
    QCOMPARE(::symlink("/proc", native(m_root + "/proclink").constData()), 0);
    QCOMPARE(GetAttributes(m_root + "/proclink"), 1046);
}

void TestFileProbes::injectedAttributesHoldWhileInScope()
{
    const QString file = m_root + "/plain.txt";
    {
        // Registered with a closing separator, the injected value still applies to the path
        // without one. Other paths keep their real value, and once the scope ends the real value
        // (32) returns.
        const ScopedAttributes system(file + "/", 38);
        QCOMPARE(GetAttributes(file), 38);
        QCOMPARE(GetAttributes(m_root + "/locked.txt"), 33);
    }
    QCOMPARE(GetAttributes(file), 32);
}

void TestFileProbes::onlyDotNamesMayBeHiddenFiles()
{
    // A plain name cannot take the hidden value (34), while a dot-file can; the plain value (32)
    // is always acceptable here.
    QVERIFY(!MayHaveAttributes(m_root + "/plain.txt", 34));
    QVERIFY(MayHaveAttributes(m_root + "/.dotfile", 34));
    QVERIFY(MayHaveAttributes(m_root + "/plain.txt", 32));
    // A pseudo file system's mount point is hidden whatever its name.
    QVERIFY(MayHaveAttributes("/proc", 22));
    // While this injected value is in scope, the path accepts it and refuses the plain value it
    // accepted a moment before.
    const ScopedAttributes hidden(m_root + "/plain.txt", 34);
    QVERIFY(MayHaveAttributes(m_root + "/plain.txt", 34));
    QVERIFY(!MayHaveAttributes(m_root + "/plain.txt", 32));
}

void TestFileProbes::existenceProbeOpensNothingThatCouldWait()
{
    // Opening any of these to read would wait for a writer or never end; the
    // probe must answer at once. A hang here ends in the test's timeout.
    QVERIFY(!ProbeExistingFile(native(m_root + "/pipe")));
    // /dev/null is special, so the probe reports it as no existing file.
    QVERIFY(!ProbeExistingFile("/dev/null"));
    QVERIFY(IsSpecialFile("/dev/null"));
    QVERIFY(!ProbeExistingFile(native(m_root + "/missing")));
    // Empty bytes give false rather than a failure.
    QVERIFY(!ProbeExistingFile(QByteArray()));
    // No read permission is needed: the probe asks for no access at all.
    makeFile(m_root + "/unreadable", 0000);
    QVERIFY(ProbeExistingFile(native(m_root + "/unreadable")));
}

void TestFileProbes::listingSaysWhyItFailed()
{
    QCOMPARE(errorOf([&] { DirectoryListing listing(m_root + "/missing"); }), ENOENT);
    QCOMPARE(errorOf([&] { DirectoryListing listing(m_root + "/plain.txt"); }), ENOTDIR);
    // Braces are needed: with parentheses, this line would declare a function instead of a
    // listing.
    QCOMPARE(errorOf([&] { DirectoryListing listing{QString()}; }), ENOENT);
}

void TestFileProbes::listingNamesEveryEntryWithItsBytes()
{
    const QByteArray undecodable = native(m_root) + kUndecodableName;
    // Created with a raw open because Qt cannot name it. Closing the descriptor returns 0 only if
    // the open succeeded.
    QVERIFY(::close(::open(undecodable.constData(), O_CREAT | O_WRONLY, 0644)) == 0);
    QStringList names;
    QList<QByteArray> escaped;
    QStringList folders;
    QStringList files;
    DirectoryListing listing(m_root);
    while (listing.next()) {
        const QString name = listing.name();
        names.append(name);
        // Each shown name must encode back to exactly the bytes the system listed, escaped bytes
        // included.
        QCOMPARE(EncodePath(name), QByteArray(listing.nativeName()));
        if (HoldsEscapedBytes(name))
            escaped.append(EncodePath(name));
        if (listing.folderIdentity())
            folders.append(name);
        if (listing.isExistingFile())
            files.append(name);
    }
    // Only the undecodable entry holds escaped bytes, and they come back as its raw name without
    // the leading separator.
    QCOMPARE(escaped, QList<QByteArray>{kUndecodableName.mid(1)});
    folders.sort();
    // "." and ".." appear, and so does the link to a folder; the dangling link does not.
    QCOMPARE(folders,
             (QStringList{".", "..", ".hiddenfolder", "folder", "folderlink", "lockedfolder"}));
    files.sort();
    // The undecodable file counts as a file under its decoded name, which is also the name it
    // sorts by.
    const QString latin1 = DecodePath(kUndecodableName.mid(1));
    QCOMPARE(files, (QStringList{".dotfile", ".lockeddot", latin1, "filelink", "locked.txt",
                                 "plain.txt"}));
    // Fifteen entries: ".", "..", the four files, the three folders, the three links, the FIFO,
    // the socket and the undecodable file.
    QCOMPARE(names.size(), 15);
    // Once the listing has ended, further calls keep returning false.
    QCOMPARE(listing.next(), false);
}

void TestFileProbes::namePattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");
    QTest::newRow("*.* takes a name without a dot") << "*.*"
                                                    << "README" << true;
    QTest::newRow("*.* takes a dot-file") << "*.*"
                                          << ".profile" << true;
    QTest::newRow("extension in any case") << "*.TXT"
                                           << "notes.txt" << true;
    QTest::newRow("extension in any case, other way") << "*.txt"
                                                      << "NOTES.Txt" << true;
    QTest::newRow("non-ASCII letters fold") << "*.ÄRG"
                                            << "x.ärg" << true;
    QTest::newRow("last extension counts") << "*.txt"
                                           << "a.b.txt" << true;
    QTest::newRow("longer extension refused") << "*.txt"
                                              << "a.txt.bak" << false;
    QTest::newRow("no dot refused") << "*.txt"
                                    << "txt" << false;
    QTest::newRow("dot-file with that extension") << "*.txt"
                                                  << ".txt" << true;
    QTest::newRow("leading dot in the answer: two dots") << "*..txt"
                                                         << "a..txt" << true;
    QTest::newRow("leading dot in the answer: one dot") << "*..txt"
                                                        << "a.txt" << false;
    QTest::newRow("? is one character") << "*.t?t"
                                        << "a.tXt" << true;
    QTest::newRow("? is not zero characters") << "*.t?t"
                                              << "a.tt" << false;
    QTest::newRow("star inside the answer") << "*.d*c"
                                            << "a.dxyzc" << true;
    QTest::newRow("star inside the answer, mismatch") << "*.d*c"
                                                      << "a.dxyzd" << false;
    QTest::newRow("closing .* may match nothing") << "a*.*"
                                                  << "abc" << true;
    QTest::newRow("closing .* still needs the rest") << "a*.*"
                                                     << "bc" << false;
    QTest::newRow("the answer *.* takes a name without a dot") << "*.*.*"
                                                               << "Makefile" << true;
    QTest::newRow("the answer *.* takes a dotted name") << "*.*.*"
                                                        << "a.b" << true;
    QTest::newRow("closing .* after an extension may match nothing") << "*.txt.*"
                                                                     << "a.txt" << true;
    QTest::newRow("closing .* after an extension, longer name") << "*.txt.*"
                                                                << "a.txt.bak" << true;
    QTest::newRow("closing .* after an extension, other extension") << "*.txt.*"
                                                                    << "a.doc" << false;
    QTest::newRow("a name that begins with *") << "*.txt"
                                               << "*draft.txt" << true;
    QTest::newRow("a name of stars and ?") << "*.txt"
                                           << "*?*.txt" << true;
    QTest::newRow("? is a character beyond the first plane")
        << "*.t?" << QStringLiteral("a.t\U0001F600") << true;
    QTest::newRow("?? is not one such character")
        << "*.t??" << QStringLiteral("a.t\U0001F600") << false;
    QTest::newRow("* backs off whole characters")
        << "*?.txt" << QStringLiteral("\U0001F600.txt") << true;
    // Two hundred "a"s and no "b" can never match. The row proves that the many ways of splitting
    // the name among the stars end within the test's timeout.
    QTest::newRow("many stars stay quick") << "*a*a*a*a*a*a*a*a*a*b" << QString(200, u'a') << false;
}

void TestFileProbes::namePattern()
{
    QFETCH(QString, pattern);
    QFETCH(QString, name);
    QFETCH(bool, matches);
    QCOMPARE(FileNamePattern(pattern).matches(name), matches);
}

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestFileProbes)
#include "tst_fileprobes.moc"
