// SPDX-License-Identifier: MIT
#include "commandharness.h"
#include "filelist/addfilesbydialog.h"
#include "filelist/droppaths.h"
#include "filelist/filelistmodel.h"
#include "platform/fileattributes.h"
#include "treefixture.h"

#include <QTest>
#include <QUrl>

namespace {

// The exact message the chooser command shows when the selection is too long; the "\r\r" breaks
// are part of the compared text, so the command's string must match it character for character.
const QString kTooMany = QStringLiteral(
    "You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.");

} // namespace

// Covers the two ways single files reach the list: the chooser dialog through AddFilesByDialog and
// a drop through DropPaths; each test builds its own CommandHarness and FileListModel, so scripted
// answers and recorded dialogs never carry over.
class TestAddFiles : public QObject
{
    Q_OBJECT

private slots:
    void chooserIsSetUpForManyFiles();
    void chosenFilesAreAdded_data();
    void chosenFilesAreAdded();
    void cancelAddsNothing();
    void tooManyFilesAddNothing_data();
    void tooManyFilesAddNothing();
    void resultText_data();
    void resultText();

    void droppedFoldersAddTheirTreesOneAfterTheOther();
    void dropSkipsWhatItCannotOrMustNotOpen();
};

// No answer is queued; the test only inspects the one request the harness recorded: its kind, its
// title text and the filter passed as the initial value.
void TestAddFiles::chooserIsSetUpForManyFiles()
{
    CommandHarness harness;
    FileListModel list;
    AddFilesByDialog(harness.context, list);
    QCOMPARE(harness.dialogs.shown().size(), 1);
    const auto &shown = harness.dialogs.shown().first();
    QCOMPARE(shown.kind, ScriptedDialogs::Kind::Files);
    QCOMPARE(shown.text,
             QStringLiteral("Add File(s) - Hold Ctrl or Shift to select multiple files"));
    QCOMPARE(shown.initial, QStringLiteral("All Files (*)"));
}

// A single path comes back exactly as returned, doubled separator included, while several paths
// are rebuilt from a shared folder and names, which collapses "//" in the folder part; the order
// the chooser returned ("b" before "a") is kept.
void TestAddFiles::chosenFilesAreAdded_data()
{
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("one file exactly as returned")
        << QStringList{"/home/u/a//b.txt"} << QStringList{"/home/u/a//b.txt"};
    QTest::newRow("several in one folder") << QStringList{"/home/u/b.txt", "/home/u/a.txt"}
                                           << QStringList{"/home/u/b.txt", "/home/u/a.txt"};
    QTest::newRow("several in the root folder")
        << QStringList{"/a.txt", "/b.txt"} << QStringList{"/a.txt", "/b.txt"};
    QTest::newRow("several: doubled separators collapsed")
        << QStringList{"/home//u/a.txt", "/home//u/b.txt"}
        << QStringList{"/home/u/a.txt", "/home/u/b.txt"};
    QTest::newRow("names with blanks, dots and no extension")
        << QStringList{"/d/my file.tar.gz", "/d/README", "/d/.hidden"}
        << QStringList{"/d/my file.tar.gz", "/d/README", "/d/.hidden"};
}

void TestAddFiles::chosenFilesAreAdded()
{
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, entries);
    CommandHarness harness;
    FileListModel list;
    harness.dialogs.answerFiles(chosen);
    AddFilesByDialog(harness.context, list);
    QCOMPARE(list.entries(), entries);
    // Choosing the same files again adds them again.
    harness.dialogs.answerFiles(chosen);
    AddFilesByDialog(harness.context, list);
    // Entries are appended without any check for duplicates, so the list holds each chosen path
    // twice, in the same order.
    QCOMPARE(list.entries(), entries + entries);
    QCOMPARE(harness.dialogs.messageTexts(), QStringList());
}

void TestAddFiles::cancelAddsNothing()
{
    CommandHarness harness;
    FileListModel list;
    // An empty answer stands for a cancelled chooser: nothing is added and no message box appears.
    harness.dialogs.answerFiles({});
    AddFilesByDialog(harness.context, list);
    QCOMPARE(list.count(), 0);
    QCOMPARE(harness.dialogs.messageTexts(), QStringList());
}

void TestAddFiles::tooManyFilesAddNothing_data()
{
    QTest::addColumn<int>("textLength");
    QTest::addColumn<bool>("added");
    // The limit is inclusive: a result text of exactly kFileNameBufferSize characters is accepted,
    // one more is refused.
    QTest::newRow("exactly the buffer") << int(kFileNameBufferSize) << true;
    QTest::newRow("one character more") << int(kFileNameBufferSize) + 1 << false;
    QTest::newRow("far more") << 100000 << false;
}

void TestAddFiles::tooManyFilesAddNothing()
{
    QFETCH(int, textLength);
    QFETCH(bool, added);
    // "/files" and names of 9 characters: each name takes 10 with its NUL.
    const QString folder = QStringLiteral("/files");
    QStringList chosen;
    qsizetype length = folder.size();
    // For textLength 30: "/files" gives 6, f0000.txt brings it to 16 and f0001.txt to 26; a third
    // name would reach 36, so the loop stops there.
    for (int i = 0; length + 10 <= textLength; ++i, length += 10)
        chosen.append(folder + QStringLiteral("/f%1.txt").arg(i, 4, 10, QChar(u'0')));
    // The gap is filled with one name of "z"s, one shorter than the gap to leave room for its
    // separator: with 26 of 30 used, rest is 3 and the text ends in "\0zzz", exactly 30.
    if (length < textLength) {
        const int rest = int(textLength - length) - 1;
        chosen.append(folder + u'/' + QString(rest, u'z'));
        length += rest + 1;
    }
    // Confirms the built selection really has the intended length before the command runs, so the
    // boundary under test is the one claimed.
    QCOMPARE(ChooserResultText(chosen).size(), qsizetype(textLength));

    CommandHarness harness;
    FileListModel list;
    harness.dialogs.answerFiles(chosen);
    AddFilesByDialog(harness.context, list);
    QCOMPARE(list.count(), added ? chosen.size() : 0);
    if (added) {
        QCOMPARE(harness.dialogs.messageTexts(), QStringList());
        return;
    }
    // Refusal is a plain Ok message box with the application's caption, and it raises no error
    // report.
    QCOMPARE(harness.dialogs.messageTexts(), QStringList{kTooMany});
    const auto &box = harness.dialogs.shown().last();
    QCOMPARE(box.caption, QStringLiteral("Parcelwright"));
    QCOMPARE(box.buttons, MessageButtons::Ok);
    QVERIFY(harness.errorReports().isEmpty());
}

void TestAddFiles::resultText_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << QStringList{} << QString();
    QTest::newRow("one path") << QStringList{"/a/b.txt"} << "/a/b.txt";
    // The text is the shared folder, then each name relative to it, all separated by NUL
    // characters; one path alone has no separator and an empty list gives an empty string.
    QTest::newRow("folder and names")
        << QStringList{"/a/x", "/a/y"} << QStringLiteral("/a%1x%1y").arg(QChar(0));
    QTest::newRow("root folder") << QStringList{"/x", "/y"}
                                 << QStringLiteral("/%1x%1y").arg(QChar(0));
    QTest::newRow("folders that differ share their parent")
        << QStringList{"/a/b/x", "/a/c/y"} << QStringLiteral("/a%1b/x%1c/y").arg(QChar(0));
    // The shared folder is decided by whole path components: "/a/b" is not taken as the folder of
    // "/a/bc/y", so both names keep their subfolder part under "/a".
    QTest::newRow("a folder name that begins like another")
        << QStringList{"/a/b/x", "/a/bc/y"} << QStringLiteral("/a%1b/x%1bc/y").arg(QChar(0));
}

void TestAddFiles::resultText()
{
    QFETCH(QStringList, files);
    QFETCH(QString, text);
    QCOMPARE(ChooserResultText(files), text);
    CommandHarness harness;
    FileListModel list;
    harness.dialogs.answerFiles(files);
    AddFilesByDialog(harness.context, list);
    QCOMPARE(list.entries(), files);
}

void TestAddFiles::droppedFoldersAddTheirTreesOneAfterTheOther()
{
    TreeFixture tree({"first/a.txt", "first/s/b.txt", "second/c.txt", "second/t/d.txt", "empty/",
                      "onlyfolders/x/y/z.txt", "onlyfolders/w/"});
    CommandHarness harness;
    FileListModel list;
    DropPaths(
        {tree.path("first"), tree.path("empty"), tree.path("second"), tree.path("onlyfolders")},
        AddingTo(list), harness.report);
    // Each dropped folder contributes all its files as one group, groups follow the drop order, a
    // folder with no files adds nothing, and one holding only subfolders still gives its deep
    // file.
    QCOMPARE(list.entries(), DroppedTreeFiles(tree, "first", {"a.txt", "s/b.txt"}) +
                                 DroppedTreeFiles(tree, "second", {"c.txt", "t/d.txt"}) +
                                 QStringList{tree.path("onlyfolders/x/y/z.txt")});
}

void TestAddFiles::dropSkipsWhatItCannotOrMustNotOpen()
{
    TreeFixture tree(
        {"a.txt", "pipe |", "folder/b.txt", "folder/again -> ../folder", "link -> folder"});
    CommandHarness harness;
    FileListModel list;
    const QString tooLong = tree.root() + u'/' + QString(5000, u'x');
    // Dropped are a FIFO, a path of over 5000 characters, a device file, an empty path, a plain
    // file, a link to a folder and a path to nothing; "folder/again" links back to its own folder.
    DropPaths({tree.path("pipe"), tooLong, "/dev/null", QString(), tree.path("a.txt"),
               tree.path("link"), tree.path("gone.txt")},
              AddingTo(list), harness.report);
    // A path that names nothing was a file when it was dragged: it goes in
    // as delivered, as any dropped file does.
    QCOMPARE(list.entries(),
             (QStringList{tree.path("a.txt"), tree.path("link/b.txt"), tree.path("gone.txt")}));
    // The folder behind "link" gives its file once, under the link's path, although "folder/again"
    // leads back into it, and nothing skipped raises an error report.
    QVERIFY(harness.errorReports().isEmpty());
}

QTEST_MAIN(TestAddFiles)
#include "tst_addfiles.moc"
