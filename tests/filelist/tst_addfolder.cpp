// SPDX-License-Identifier: MIT
#include "commandharness.h"
#include "common/globals.h"
#include "filelist/addallfilesinfolder.h"
#include "filelist/addfolder.h"
#include "filelist/droppaths.h"
#include "filelist/filelistmodel.h"
#include "platform/failure.h"
#include "platform/fileattributes.h"
#include "platform/pathbytes.h"
#include "scopedattributes.h"
#include "treefixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Location text every walk failure report must carry, up to "at line "; tests append the number
// and the "\r\r" that follows it.
const QString kWalkReportStart =
    QStringLiteral("\r\nin BrelkTitle2021/08/31.AddFolder.GetSubDirectories2016 at line ");
// Location text for reports raised by the command itself rather than by the walk.
const QString kCommandLocation =
    QStringLiteral("in Parcelwright2021/08/31.Form1.PushButton1_Click ");
// The extension question's exact text, with its "\r\r" break, as the input dialog must show it.
const QString kPrompt = QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for "
                                       "all txt files, doc for all doc files, etc.)");

QString reportText(const QString &description, const QString &location, int line)
{
    // Builds the whole expected report through the same ErrorReport::message formatting the code
    // uses, with a fixed contact address, so only description, location and number are under test.
    return ErrorReport::message(description, location, line, QStringLiteral("help@example.org"));
}

QStringList walk(const QStringList &start, bool recurse, CommandHarness &harness,
                 const StopRequest &stop = {})
{
    // AppendSubfolders extends the list in place: the start entries stay first and found folders
    // are appended after them; the helper returns the grown list.
    QStringList folders = start;
    AppendSubfolders(folders, recurse, harness.report, stop);
    return folders;
}

QStringList sorted(QStringList list)
{
    // Takes its argument by value so the caller's order is left alone; used wherever sibling order
    // depends on the file system.
    list.sort();
    return list;
}

// Counts the times anything lets the window system in: one delivery of a posted event per pass.
class EventLoopPasses : public QObject
{
public:
    // The constructor posts the first event, so the count grows only when something processes
    // posted events; the test itself never returns to an event loop while the walk runs.
    EventLoopPasses() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }
    int count() const { return m_count; }

protected:
    bool event(QEvent *event) override
    {
        // Other events go to the base handler, so the object still behaves as a plain QObject.
        if (event->type() != QEvent::User)
            return QObject::event(event);
        ++m_count;
        // Posting the next event keeps exactly one pending, so each processing pass counts once.
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        return true;
    }

private:
    int m_count = 0;
};

// A stop request that runs action the n-th time it is asked, and never stops.
StopRequest AtAsk(int n, std::function<void()> action)
{
    // The counter lives in a shared_ptr so that copies of the returned callable all count the same
    // asks, and the lambda needs no mutable.
    auto asked = std::make_shared<int>(0);
    return [=] {
        if (++*asked == n)
            action();
        // Always answers "go on", so only action's side effect alters the run.
        return false;
    };
}

// A folder "big/" of that many files, beside a few small folders.
QList<QByteArray> largeFolderTree(int files)
{
    QList<QByteArray> entries{"a/one.txt", "a/b/two.txt", "c/"};
    // The three small entries come first, then files named f0.txt, f1.txt and so on, all in
    // "big/".
    for (int i = 0; i < files; ++i)
        entries.append(QByteArray("big/f") + QByteArray::number(i) + ".txt");
    return entries;
}

// Add All Files In Folder with "*", or a drop of the folder.
void addTree(const QString &command, const QString &folder, FileListModel &list,
             CommandHarness &harness, const StopRequest &stop)
{
    // A drop takes the folder directly; the command path instead needs both its questions
    // answered.
    if (command == u"drop") {
        DropPaths({folder}, AddingTo(list), harness.report, stop);
        return;
    }
    // Answers are queued in the order the command asks: first the extension, then the folder.
    harness.dialogs.answerInput(QStringLiteral("*"));
    harness.dialogs.answerFolder(folder);
    AddAllFilesInFolder(harness.context, list, stop);
}

// The files the command must add: folder by folder as the walk goes, each
// folder's files in the file system's order, those that keep() lets through.
QStringList expectedEntries(const QString &root, const std::function<bool(const QString &)> &keep)
{
    QStringList entries;
    // Built independently of the code under test: folders in BreadthFirstFolders order, each
    // folder's names in listing order.
    for (const QString &folder : BreadthFirstFolders(root)) {
        for (const QString &name : NamesInListingOrder(folder)) {
            struct stat info;
            // Folder paths end in "/", as the walk's do, so joining one with a name gives the full
            // path.
            const QString path = folder + name;
            // stat follows links, so a link to a regular file counts as a file, while folders and
            // FIFOs fail S_ISREG and a dangling link fails stat itself.
            if (::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode) &&
                keep(path))
                entries.append(path);
        }
    }
    return entries;
}

bool writableDotFile(const QString &path)
{
    struct stat info;
    // True for a name starting with "." whose owner-write bit is set; a dot file with mode 0444 is
    // therefore not matched.
    return GetFileName(path).startsWith(u'.') &&
           ::stat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & S_IWUSR);
}

} // namespace

// Tests the folder walk (AppendSubfolders), file listing (ListFiles, HasOddCharacters) and the Add
// All Files In Folder command with its drop counterpart; each test that needs a tree or harness
// builds its own.
class TestAddFolder : public QObject
{
    Q_OBJECT

private slots:
    void walkIsBreadthFirstInListingOrder();
    void walkNeverLetsTheWindowSystemIn();
    void walkLeavesOut_data();
    void walkLeavesOut();
    void walkStopsAtThePathLengthLimit();
    void foldersThatMayNotBeListedAreDroppedSilently();
    void vanishedFolder_data();
    void vanishedFolder();
    void otherListingFailuresAreReported();
    void rootFolderKeepsOutPseudoFileSystems();

    void listFilesNumbersEveryName_data();
    void listFilesNumbersEveryName();
    void listFilesTakesExistingFilesThatMatch();
    void hasOddCharacters_data();
    void hasOddCharacters();

    void addAllFilesAddsTheTreeFolderByFolder();
    void addAllFilesUsesTheAnswerAsTheExtension_data();
    void addAllFilesUsesTheAnswerAsTheExtension();
    void cancelledPromptsStoreOnlyWhatWasAnswered();
    void sameFolderTwiceAddsEveryFileTwice();
    void storeFailuresAreReportedAndTheCommandGoesOn();
    void stopEndsTheCommandAtItsNextAsk_data();
    void stopEndsTheCommandAtItsNextAsk();
};

void TestAddFolder::walkIsBreadthFirstInListingOrder()
{
    TreeFixture tree({"a/a1/deep/deeper/", "a/a2/", "a/x.txt", "b/b1/", "b/b2/b21/", "c/",
                      "empty/only/sub/", "d/", "d/d1/", "top.txt"});
    CommandHarness harness;
    const QStringList all = walk({tree.root() + u'/'}, true, harness);
    QCOMPARE(all, BreadthFirstFolders(tree.root()));
    // The root plus a, a/a1, a/a1/deep, a/a1/deep/deeper, a/a2, b, b/b1, b/b2, b/b2/b21, c, empty,
    // empty/only, empty/only/sub, d and d/d1 make 16.
    QCOMPARE(all.size(), 16);
    QVERIFY(harness.errorReports().isEmpty());

    const QStringList firstLevel = walk({tree.root() + u'/'}, false, harness);
    // Without recursion only the root's direct subfolders are added: root, a, b, c, empty and d,
    // the first six of the breadth-first list.
    QCOMPARE(firstLevel, BreadthFirstFolders(tree.root()).mid(0, 6));

    // What is no folder stays where it is; the walk goes on with the rest.
    const QString missing = tree.path("missing/");
    const QString file = tree.path("top.txt/");
    const QStringList mixed = walk({missing, file, tree.path("d/")}, true, harness);
    QCOMPARE(mixed, (QStringList{missing, file, tree.path("d/"), tree.path("d/d1/")}));
}

void TestAddFolder::walkNeverLetsTheWindowSystemIn()
{
    // It runs on a thread of its own in the window: an event loop inside it would run the
    // window's handlers in the middle of the walk. It asks whether to stop instead: once when a
    // folder is looked at, once when it is found and once when it is taken into the list.
    TreeFixture tree({"a/b/c/d/e/f/", "a/b2/", "g/", "g/x.txt"});
    CommandHarness harness;
    EventLoopPasses passes;
    int asked = 0;
    const QStringList folders = walk({tree.root() + u'/'}, true, harness, [&] {
        ++asked;
        return false;
    });
    // Nine folders: the root, a, a/b, a/b/c, a/b/c/d, a/b/c/d/e, a/b/c/d/e/f, a/b2 and g; eight
    // are found below the root, hence at least 9 + 8 + 8 asks.
    QCOMPARE(folders.size(), 9);
    QCOMPARE(passes.count(), 0);
    QVERIFY(asked >= 9 + 8 + 8);
}

void TestAddFolder::walkLeavesOut_data()
{
    // Columns: fixture entries, the folder given attributes ("" for none, "." for the picked
    // root), the attribute value, and the folders expected relative to the root, with "" standing
    // for the root itself.
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<QString>("injected");
    QTest::addColumn<int>("attributes");
    QTest::addColumn<QStringList>("expected");
    const QString none;
    QTest::newRow("hidden folder (18) is walked")
        << QList<QByteArray>{".h/x/"} << none << 0 << QStringList{"", ".h/", ".h/x/"};
    // A folder whose name has a control character is left out with everything below it; its
    // sibling is still walked.
    QTest::newRow("control character")
        << QList<QByteArray>{"ctl\x01name/x/", "ok/"} << none << 0 << QStringList{"", "ok/"};
    QTest::newRow("DEL and a C1 control")
        << QList<QByteArray>{"del\x7f/", "c1\xc2\x85/"} << none << 0 << QStringList{""};
    QTest::newRow("question mark") << QList<QByteArray>{"what?/x/"} << none << 0 << QStringList{""};
    // A name that is not valid UTF-8 is walked; DecodePath gives the form in which such a path
    // appears in the result.
    QTest::newRow("name that is not UTF-8 is walked")
        << QList<QByteArray>{"caf\xe9/x/", "ok/"} << none << 0
        << QStringList{"", DecodePath("caf\xe9/"), DecodePath("caf\xe9/x/"), "ok/"};
    QTest::newRow("typographic apostrophe and en dash are ordinary")
        << QList<QByteArray>{"it\xe2\x80\x99s/", "a\xe2\x80\x93z/"} << none << 0
        << QStringList{"", "a\u2013z/", "it\u2019s/"};
    QTest::newRow("protected folder (22) with all below")
        << QList<QByteArray>{"sys/x/", "ok/"} << "sys" << 22 << QStringList{"", "ok/"};
    QTest::newRow("protected folder through a link (1046)")
        << QList<QByteArray>{"real/x/", "sys -> real"} << "sys" << 1046
        << QStringList{"", "real/", "real/x/"};
    QTest::newRow("system folder with archive (54) is walked")
        << QList<QByteArray>{"sys/x/"} << "sys" << 54 << QStringList{"", "sys/", "sys/x/"};
    // When the picked folder itself carries those attributes it stays in the list, but nothing
    // below it is walked.
    QTest::newRow("picked folder protected: kept, nothing below")
        << QList<QByteArray>{"a/x/"} << "." << 22 << QStringList{""};
    // The link back to the root is not followed again, so the tree is listed once.
    QTest::newRow("link back up the tree") << QList<QByteArray>{"a/b/", "a/b/up -> ../.."} << none
                                           << 0 << QStringList{"", "a/", "a/b/"};
    QTest::newRow("link to itself and a link loop")
        << QList<QByteArray>{"self -> self", "p -> q", "q -> p"} << none << 0 << QStringList{""};
    QTest::newRow("link into the tree walks that folder once")
        << QList<QByteArray>{"a/x/y/", "a/l -> x"} << none << 0
        << QStringList{"", "a/", "a/l/", "a/l/y/"};
    QTest::newRow("no folders: files, FIFO, dangling link")
        << QList<QByteArray>{"f.txt", "p |", "gone -> nowhere"} << none << 0 << QStringList{""};
}

void TestAddFolder::walkLeavesOut()
{
    QFETCH(QList<QByteArray>, entries);
    QFETCH(QString, injected);
    QFETCH(int, attributes);
    QFETCH(QStringList, expected);
    TreeFixture tree(entries);
    std::optional<ScopedAttributes> injection;
    // The optional keeps the ScopedAttributes object alive until the test returns, so the
    // attributes stay on while the walk runs.
    if (!injected.isEmpty())
        injection.emplace(injected == u"." ? tree.root() : tree.path(injected.toUtf8()),
                          attributes);
    CommandHarness harness;
    const QStringList folders = walk({tree.root() + u'/'}, true, harness);
    // The picked folder stays first, exactly as passed in.
    QCOMPARE(folders.first(), tree.root() + u'/');
    QStringList relative = RelativePaths(tree.root(), folders);
    // Siblings come in the file system's order; which one is the link's
    // target or its twin does not change what is listed.
    if (QTest::currentDataTag() == QByteArray("link into the tree walks that folder once")) {
        QCOMPARE(relative.size(), expected.size());
        QVERIFY(relative.contains("a/l/") != relative.contains("a/x/"));
        return;
    }
    QCOMPARE(sorted(relative), sorted(expected));
    // Nothing left out in any row raises an error report.
    QVERIFY(harness.errorReports().isEmpty());
}

void TestAddFolder::walkStopsAtThePathLengthLimit()
{
    TreeFixture tree({"base/"});
    // The deepest folder of the chain is one byte short of the limit with its
    // closing "/"; beside it a twin one byte longer, below it one more level.
    const QByteArray deepest = tree.makeFolderChain("base", kMaxPathLength - 1);
    const QByteArray parent = deepest.left(deepest.lastIndexOf('/'));
    // parent is deepest without its last component; twin replaces that component with "e"s one
    // byte longer.
    const QByteArray twin = parent + '/' + QByteArray(deepest.size() - parent.size(), 'e');
    // Root, "/", twin and the closing "/" add up to exactly kMaxPathLength, so twin with its
    // closing "/" reaches the limit.
    QCOMPARE(QFile::encodeName(tree.root()).size() + 1 + twin.size() + 1, kMaxPathLength);
    tree.makeFolderChain(twin, kMaxPathLength);
    QCOMPARE(::mkdir((QFile::encodeName(tree.root()) + '/' + deepest).constData(), 0755), -1);

    CommandHarness harness;
    const QStringList folders = walk({tree.root() + u'/'}, true, harness);
    // The walk ends with the deepest folder at kMaxPathLength - 1 bytes; twin, and so everything
    // below it, is never listed, and no report is raised.
    QCOMPARE(folders.last(), tree.path(deepest) + u'/');
    QCOMPARE(QFile::encodeName(folders.last()).size(), kMaxPathLength - 1);
    QVERIFY(!folders.contains(tree.path(twin) + u'/'));
    QVERIFY(harness.errorReports().isEmpty());
}

void TestAddFolder::foldersThatMayNotBeListedAreDroppedSilently()
{
    TreeFixture tree({"denied/x/", "open/y/", "open/shut/", "alsodenied/"});
    // Mode 0000 takes every permission away, so these folders cannot be listed by an ordinary
    // user.
    tree.setMode("denied", 0000);
    tree.setMode("alsodenied", 0000);
    tree.setMode("open/shut", 0000);
    // Root reads any folder; the walk runs as an ordinary user then.
    QStringList command{QCoreApplication::applicationDirPath() + "/tst_addfolder_helper",
                        tree.root() + u'/'};
    if (runningAsRoot())
        command = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"} +
                  command;
    QProcess helper;
    // takeFirst splits off the program to start; the rest are its arguments, the folder last.
    helper.start(command.takeFirst(), command);
    QVERIFY(helper.waitForFinished(60000));
    QCOMPARE(helper.exitCode(), 0);
    // The helper's output is read as one folder per line; empty parts are skipped so a final
    // newline adds no entry.
    const QStringList lines =
        QString::fromUtf8(helper.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // The unlistable folders, open/shut included, are left out altogether, unlike a missing start
    // folder, which stays.
    QCOMPARE(sorted(RelativePaths(tree.root(), lines)), (QStringList{"", "open/", "open/y/"}));
}

void TestAddFolder::vanishedFolder_data()
{
    // With both folders empty, asks 1 and 2 fall on a and ask 3 is the first for b: at ask 1 b is
    // already gone when its turn comes, at ask 3 it vanishes during its turn.
    QTest::addColumn<int>("atAsk");
    QTest::addColumn<QStringList>("expected");
    // The walk asks whether to stop once per folder it looks at, before it lists it, and once
    // after.
    QTest::newRow("gone before it is looked at: stays, as no folder does")
        << 1 << QStringList{"a/", "b/"};
    QTest::newRow("gone while it is looked at: removed") << 3 << QStringList{"a/"};
}

void TestAddFolder::vanishedFolder()
{
    QFETCH(int, atAsk);
    QFETCH(QStringList, expected);
    TreeFixture tree({"a/", "b/"});
    CommandHarness harness;
    // The removal runs inside the stop request, so it happens at a precise point of the walk; the
    // QVERIFY inside checks that b was really removed.
    const StopRequest remove =
        AtAsk(atAsk, [&] { QVERIFY(QDir(tree.path("b")).removeRecursively()); });
    const QStringList folders = walk({tree.path("a/"), tree.path("b/")}, true, harness, remove);
    QCOMPARE(RelativePaths(tree.root(), folders), expected);
    // A folder that vanished is never reported as a failure.
    QVERIFY(harness.errorReports().isEmpty());
}

void TestAddFolder::otherListingFailuresAreReported()
{
    TreeFixture tree({"a/x/"});
    CommandHarness harness;
    QStringList folders{tree.path("a/")};
    // Every descriptor taken: the listing fails for a reason that is neither
    // "denied" nor "gone", so the folder stays and the report says why.
    rlimit limits;
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    // Opening /dev/null yields the lowest free descriptor number; closing it and setting the soft
    // limit to that number makes the walk's next open fail with EMFILE.
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowestFree);
    rlimit tight = limits;
    tight.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    AppendSubfolders(folders, true, harness.report);
    // The old limit is restored at once, before any check below can end the test and leave the
    // process short of descriptors.
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limits), 0);

    QCOMPARE(folders, QStringList{tree.path("a/")});
    // The description is the C library's message for EMFILE, decoded from the local 8-bit
    // encoding; the location ends in a blank before the number.
    QCOMPARE(
        harness.errorReports(),
        QStringList{reportText(QString::fromLocal8Bit(std::strerror(EMFILE)),
                               "in BrelkTitle2021/08/31.AddFolder.GetSubDirectories2016 ", 118)});
    QVERIFY(harness.errorReports().first().contains(kWalkReportStart + "118\r\r"));
}

void TestAddFolder::rootFolderKeepsOutPseudoFileSystems()
{
    // The command hands the root over as "//": the picked "/" and a closing "/".
    for (const QString &root : {QStringLiteral("/"), QStringLiteral("//")}) {
        CommandHarness harness;
        // Only the first level of the real root is walked.
        const QStringList folders = walk({root}, false, harness);
        QCOMPARE(folders.first(), root);
        // usr/ must be listed and proc/ must not, with both spellings of the root.
        QVERIFY(folders.contains(root + "usr/"));
        QVERIFY(!folders.contains(root + "proc/"));
        // No listed subfolder may be a pseudo file system mount point, and the "." and ".."
        // entries never appear.
        for (const QString &folder : folders.mid(1)) {
            QVERIFY2(!IsPseudoFileSystemMountPoint(folder), qPrintable(folder));
            QVERIFY(folder != root + "./" && folder != root + "../");
        }
        QVERIFY(harness.errorReports().isEmpty());
    }
}

void TestAddFolder::listFilesNumbersEveryName_data()
{
    QTest::addColumn<int>("files");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("many") << 151;
}

void TestAddFolder::listFilesNumbersEveryName()
{
    QFETCH(int, files);
    TreeFixture tree({"f/", "f/sub/"});
    QStringList made;
    for (int i = 0; i < files; ++i) {
        const QByteArray name = "file" + QByteArray::number(i) + ".dat";
        tree.make({"f/" + name});
        made.append(QString::fromLatin1(name));
    }
    // ListFiles numbers matching names from 1 to lastNumber; the folder sub is not counted, so
    // lastNumber equals the number of files made.
    const NameList names = ListFiles(tree.path("f"), "*.*");
    QCOMPARE(names.lastNumber(), files);
    QStringList listed;
    for (int number = 1; number <= names.lastNumber(); ++number)
        listed.append(names.name(number));
    // Numbers follow the listing order, not sorted order.
    QCOMPARE(listed, NamesInListingOrder(tree.path("f")).filter(QStringLiteral(".dat")));
    QCOMPARE(sorted(listed), sorted(made));
    // With no files, name(0) returns an empty string; otherwise 0 is out of range and throws
    // Failure, as does one past lastNumber in every row.
    if (files == 0)
        QCOMPARE(names.name(0), QString());
    else
        QVERIFY_THROWS_EXCEPTION(Failure, names.name(0));
    QVERIFY_THROWS_EXCEPTION(Failure, names.name(files + 1));
}

void TestAddFolder::listFilesTakesExistingFilesThatMatch()
{
    TreeFixture tree({"a.txt", "B.TXT", "c.txt.bak", ".hidden.txt", "sub.txt/", "pipe.txt |",
                      "link.txt -> a.txt", "gone.txt -> nowhere", "caf\xe9.txt", "~lock.txt",
                      "d..txt", "locked.txt 0000"});
    // Left out are c.txt.bak, which does not end in .txt, the folder sub.txt, the FIFO and the
    // dangling link; matching ignores case, and hidden, "~", unreadable and non-UTF-8 names all
    // count.
    const QStringList expected{"a.txt",     "B.TXT",  ".hidden.txt", "link.txt",
                               "~lock.txt", "d..txt", "locked.txt",  DecodePath("caf\xe9.txt")};
    // A folder given with or without its closing "/" lists the same names.
    for (const QString &folder : {tree.root(), tree.root() + u'/'}) {
        const NameList names = ListFiles(folder, "*.txt");
        QStringList listed;
        for (int number = 1; number <= names.lastNumber(); ++number)
            listed.append(names.name(number));
        QCOMPARE(sorted(listed), sorted(expected));
        QStringList inOrder = NamesInListingOrder(tree.root());
        inOrder.removeIf([&](const QString &name) { return !expected.contains(name); });
        // Besides the set, the order must be the listing order with the non-matching names
        // removed.
        QCOMPARE(listed, inOrder);
    }
    // "*..txt" keeps its doubled dot and so matches d..txt alone.
    QCOMPARE(ListFiles(tree.root(), "*..txt").lastNumber(), 1);
    // A missing folder and a path that is a file both give an empty list rather than a throw.
    QCOMPARE(ListFiles(tree.path("missing"), "*.*").lastNumber(), 0);
    QCOMPARE(ListFiles(tree.path("a.txt"), "*.*").lastNumber(), 0);
}

void TestAddFolder::hasOddCharacters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("odd");
    // The rule the rows pin down: codes 1 to 31, 127 to 159, "?" and half a surrogate pair on its
    // own are odd; blank, "~", 160 and above, a full pair and a decoded non-UTF-8 byte are not.
    QTest::newRow("plain") << "Reports 2021" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("code 1") << "a\x01" << true;
    QTest::newRow("code 31") << "a\x1f" << true;
    QTest::newRow("blank, code 32") << "a b" << false;
    QTest::newRow("question mark") << "why?" << true;
    QTest::newRow("code 126") << "a~" << false;
    QTest::newRow("code 127") << "a\x7f" << true;
    QTest::newRow("code 128") << QString("a") + QChar(0x80) << true;
    QTest::newRow("code 159") << QString("a") + QChar(0x9f) << true;
    QTest::newRow("code 160") << QString("a") + QChar(0xa0) << false;
    QTest::newRow("typographic apostrophe") << QString("it\u2019s") << false;
    QTest::newRow("en dash") << QString("a\u2013z") << false;
    QTest::newRow("pair of surrogates") << QString::fromUtf8("x\xf0\x9f\x93\x81") << false;
    QTest::newRow("half a surrogate pair") << QString("x") + QChar(0xd83d) << true;
    QTest::newRow("low half alone") << QString(QChar(0xdc01)) + "x" << true;
    QTest::newRow("a byte that is not UTF-8") << DecodePath("caf\xe9") << false;
}

void TestAddFolder::hasOddCharacters()
{
    QFETCH(QString, name);
    QFETCH(bool, odd);
    QCOMPARE(HasOddCharacters(name), odd);
}

void TestAddFolder::addAllFilesAddsTheTreeFolderByFolder()
{
    // Left out are the "~" names, writable dot files (.dot, a/deep/.cache) and the FIFO; kept are
    // the read-only .lockeddot, .systemdot through the attributes set below, the link to top.txt
    // and a name without extension.
    TreeFixture tree({"top.txt", "~owner.txt", ".dot", ".lockeddot 0444", ".systemdot", "pipe |",
                      "noext", "a/a.txt", "a/~$tmp.doc", "a/deep/d.txt", "a/deep/.cache", "b/b.txt",
                      "empty/sub/s.txt", "link -> top.txt"});
    // The attributes stay on while system lives, that is, for the rest of this test.
    const ScopedAttributes system(tree.path(".systemdot"), 38);
    CommandHarness harness;
    FileListModel list;
    harness.dialogs.answerInput("*");
    harness.dialogs.answerFolder(tree.root());
    AddAllFilesInFolder(harness.context, list);

    const QStringList expected = expectedEntries(tree.root(), [&](const QString &path) {
        const QString name = GetFileName(path);
        // Mirrors the tree above: no "~" names, and a dot file only when it is read-only or is
        // .systemdot.
        return !name.startsWith(u'~') && (name == ".systemdot" || !writableDotFile(path));
    });
    // Order is checked too: folder by folder in breadth-first order, each folder's files in
    // listing order.
    QCOMPARE(list.entries(), expected);
    QCOMPARE(sorted(RelativePaths(tree.root(), list.entries())),
             (QStringList{".lockeddot", ".systemdot", "a/a.txt", "a/deep/d.txt", "b/b.txt",
                          "empty/sub/s.txt", "link", "noext", "top.txt"}));
    QVERIFY(harness.errorReports().isEmpty());
    // The hourglass is shown once for the whole run and the default pointer comes back at the end.
    QCOMPARE(harness.pointer.history, (QList<int>{HourglassPointer, DefaultPointer}));

    const auto &shown = harness.dialogs.shown();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0].kind, ScriptedDialogs::Kind::Input);
    QCOMPARE(shown[0].text, kPrompt);
    QCOMPARE(shown[0].caption, QStringLiteral("Parcelwright"));
    // With nothing stored, the question offers "*"; the folder picker that follows starts empty.
    QCOMPARE(shown[0].initial, QStringLiteral("*"));
    QCOMPARE(shown[1].kind, ScriptedDialogs::Kind::Folder);
    QCOMPARE(shown[1].text, QStringLiteral("Please select folder:"));
    QCOMPARE(shown[1].initial, QString());
    // Both answers are stored: the pattern under Extension and the picked folder, without a
    // closing "/", under LastFolder.
    QCOMPARE(harness.settings.read("Extension", "?"), QStringLiteral("*"));
    QCOMPARE(harness.settings.read("LastFolder", "?"), tree.root());
}

void TestAddFolder::addAllFilesUsesTheAnswerAsTheExtension_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("expected");
    // The answer is the extension: "*" and "*.*" take every file, noext too; letters match any
    // case; a leading dot stays, so ".txt" needs "..txt"; "?" stands for one character; blanks
    // stay in the pattern; subfolders count.
    QTest::newRow("* takes every file")
        << "*"
        << QStringList{"a.txt", "b.TXT", "c.doc", "d..txt", "e.txt.bak", "noext", "sub/f.Txt"};
    QTest::newRow("*.* takes every file, also one without a dot")
        << "*.*"
        << QStringList{"a.txt", "b.TXT", "c.doc", "d..txt", "e.txt.bak", "noext", "sub/f.Txt"};
    QTest::newRow("capitals match any case")
        << "TXT" << QStringList{"a.txt", "b.TXT", "d..txt", "sub/f.Txt"};
    QTest::newRow("a leading dot is kept") << ".txt" << QStringList{"d..txt"};
    QTest::newRow("? is one character") << "d?c" << QStringList{"c.doc"};
    QTest::newRow("nothing matches") << "xyz" << QStringList{};
    QTest::newRow("blanks are kept") << " txt" << QStringList{};
}

void TestAddFolder::addAllFilesUsesTheAnswerAsTheExtension()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, expected);
    TreeFixture tree({"a.txt", "b.TXT", "c.doc", "d..txt", "e.txt.bak", "noext", "sub/f.Txt"});
    CommandHarness harness;
    FileListModel list;
    harness.dialogs.answerInput(answer);
    harness.dialogs.answerFolder(tree.root());
    AddAllFilesInFolder(harness.context, list);
    QCOMPARE(sorted(RelativePaths(tree.root(), list.entries())), expected);
    QCOMPARE(harness.dialogs.messageTexts(), QStringList());
    // The raw answer is stored, blanks and case unchanged.
    QCOMPARE(harness.settings.read("Extension", "?"), answer);
}

void TestAddFolder::cancelledPromptsStoreOnlyWhatWasAnswered()
{
    TreeFixture tree({"a.txt"});
    CommandHarness harness;
    FileListModel list;
    harness.settings.write("Extension", "doc");
    harness.settings.write("LastFolder", "/usr");

    // No answer is queued, so the question is cancelled: it offered the stored "doc", and nothing
    // is stored over it.
    AddAllFilesInFolder(harness.context, list);
    QCOMPARE(harness.dialogs.shown().size(), 1);
    QCOMPARE(harness.dialogs.shown()[0].initial, QStringLiteral("doc"));
    QCOMPARE(harness.settings.read("Extension", "?"), QStringLiteral("doc"));

    harness.dialogs.answerInput("txt");
    // The extension is answered but the folder picker cancelled: the new extension is stored at
    // once, while the picker started at the stored "/usr", which stays.
    AddAllFilesInFolder(harness.context, list);
    QCOMPARE(harness.dialogs.shown().size(), 3);
    QCOMPARE(harness.dialogs.shown()[2].initial, QStringLiteral("/usr"));
    QCOMPARE(harness.settings.read("Extension", "?"), QStringLiteral("txt"));
    QCOMPARE(harness.settings.read("LastFolder", "?"), QStringLiteral("/usr"));

    harness.dialogs.answerInput("txt");
    harness.dialogs.answerFolder(tree.root());
    // The question now offers "txt", the command completes, and the pointer history holds only
    // this run's pair, as the cancelled runs never changed the pointer.
    AddAllFilesInFolder(harness.context, list);
    QCOMPARE(harness.dialogs.shown()[3].initial, QStringLiteral("txt"));
    QCOMPARE(list.entries(), QStringList{tree.path("a.txt")});
    QCOMPARE(harness.pointer.history, (QList<int>{HourglassPointer, DefaultPointer}));
    QVERIFY(harness.errorReports().isEmpty());
}

void TestAddFolder::sameFolderTwiceAddsEveryFileTwice()
{
    TreeFixture tree({"a.txt", "s/b.txt"});
    CommandHarness harness;
    FileListModel list;
    for (int run = 0; run < 2; ++run) {
        harness.dialogs.answerInput("*");
        harness.dialogs.answerFolder(tree.root());
        AddAllFilesInFolder(harness.context, list);
    }
    QCOMPARE(list.count(), 4);
    // No duplicates are filtered: the second run appends the same two paths in the same order.
    QCOMPARE(list.entries().mid(2), list.entries().mid(0, 2));
}

void TestAddFolder::storeFailuresAreReportedAndTheCommandGoesOn()
{
    TreeFixture tree({"a.txt", "notafolder"});
    CommandHarness harness;
    // The store's folder is a file: reading finds nothing, writing fails.
    harness.settings = SettingsStore(tree.path("notafolder/Corvanta.ini"));
    FileListModel list;
    harness.dialogs.answerInput("txt");
    harness.dialogs.answerFolder(tree.root());
    AddAllFilesInFolder(harness.context, list);

    const QStringList reports = harness.errorReports();
    // Two failures, each reported with the command's location and its own number, and the files
    // are still added.
    QCOMPARE(reports.size(), 2);
    QVERIFY(reports[0].contains("\r\n" + kCommandLocation + "at line 104\r\r"));
    QVERIFY(reports[1].contains("\r\n" + kCommandLocation + "at line 333\r\r"));
    QCOMPARE(list.entries(), QStringList{tree.path("a.txt")});
    // The pointer is restored despite the failures.
    QCOMPARE(harness.pointer.history, (QList<int>{HourglassPointer, DefaultPointer}));
}

void TestAddFolder::stopEndsTheCommandAtItsNextAsk_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("whileAdding");
    QTest::newRow("Add All Files In Folder, during the walk") << "add all" << false;
    QTest::newRow("Add All Files In Folder, while adding the big folder") << "add all" << true;
    QTest::newRow("drop, during the walk") << "drop" << false;
    QTest::newRow("drop, while adding the big folder") << "drop" << true;
}

void TestAddFolder::stopEndsTheCommandAtItsNextAsk()
{
    QFETCH(QString, command);
    QFETCH(bool, whileAdding);
    // The big folder holds four times kNamesBetweenStops names, so adding it spans several stop
    // checks.
    const int files = 4 * NamePacer::kNamesBetweenStops;
    TreeFixture tree(largeFolderTree(files));
    CommandHarness harness;
    FileListModel list;
    int asked = 0;
    int listedAtStop = -1;
    // The request notes the list size the first time its condition holds and answers "stop" from
    // then on; without whileAdding that is the second ask, before any file is listed.
    const StopRequest stop = [&] {
        ++asked;
        if (listedAtStop < 0 && (whileAdding ? list.count() > 2 : asked == 2))
            listedAtStop = list.count();
        return listedAtStop >= 0;
    };
    addTree(command, tree.root(), list, harness, stop);

    QVERIFY(listedAtStop >= 0);
    // Nothing more was listed once the stop was seen.
    QCOMPARE(list.count(), listedAtStop);
    if (whileAdding)
        QVERIFY(listedAtStop < files);
    else
        QCOMPARE(listedAtStop, 0);
    // A drop asks nothing and the command at most its two questions; no message box follows the
    // stop.
    QVERIFY(harness.dialogs.shown().size() <= 2); // the two questions, no box
    QVERIFY(harness.errorReports().isEmpty());
}

QTEST_GUILESS_MAIN(TestAddFolder)
#include "tst_addfolder.moc"
