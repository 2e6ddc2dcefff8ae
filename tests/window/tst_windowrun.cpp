// SPDX-License-Identifier: MIT
#include "commandharness.h"
#include "common/shownnames.h"
#include "filelist/addfolder.h"
#include "platform/pathbytes.h"
#include "treefixture.h"
#include "window/filelistview.h"
#include "window/mainwindow.h"
#include "window/progressbar.h"
#include "windowwait.h"
#include "zip32/zip32.h"
#include "zip32testsupport.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// The main window after its start-up, with scripted dialogs and a settings file of its own.
struct LoadedWindow
{
    LoadedWindow() : form(setup()) { form.startUp(); }

    MainWindow::Setup setup()
    {
        MainWindow::Setup made;
        made.dialogs = &dialogs;
        made.installFolder = tree.folder(QStringLiteral("install"));
        made.settingsPath = config.settingsPath();
        return made;
    }

    // A folder "in/big" of that many files, shown, with "Add All Files In Folder" answered for
    // "in" and every extension.
    void bigFolderToAdd(int files)
    {
        for (int i = 0; i < files; ++i)
            tree.file(QStringLiteral("in/big/f%1.txt").arg(i));
        form.show();
        dialogs.answerInput(QStringLiteral("*"));
        dialogs.answerFolder(tree.path(QStringLiteral("in")));
    }

    TempConfig config;
    TempTree tree;
    ScriptedDialogs dialogs;
    MainWindow form;
};

} // namespace

// The zip run as the window drives it: the bar, the pointer and closing mid-build.
class TestWindowRun : public QObject
{
    Q_OBJECT

private slots:
    void runThroughTheWindow();
    void closingTheWindowMidBuildLeavesNothingBehind();
    void commandsDuringARunWaitTheirTurn();
    void aLargeFolderIsListedInBlocksWhileTheWindowGoesOn();
    // Closing asks the application to quit: this one comes last.
    void closingTheWindowWhileAFolderIsAddedEndsTheCommand();
    void closingTheWindowDuringARunsBoxEndsTheRun();
    void whatAWalkLeavesOutIsNamedInOneBox_data();
    void whatAWalkLeavesOutIsNamedInOneBox();
};

void TestWindowRun::runThroughTheWindow()
{
    LoadedWindow window;
    TempTree &tree = window.tree;
    ScriptedDialogs &dialogs = window.dialogs;
    MainWindow &form = window.form;
    form.outputFolderField()->setText(tree.folder(QStringLiteral("out")) + u'/');
    for (int i = 1; i <= 4; ++i)
        form.fileList().add(tree.file(QStringLiteral("in/file%1.txt").arg(i), "text"));
    QList<int> values;
    QList<int> pointers;
    QStringList captions;
    connect(form.progressBar(), &QProgressBar::valueChanged, this, [&](int value) {
        values.append(value);
        captions.append(form.progressBar()->text());
        pointers.append(form.mousePointer());
    });
    QStringList atDone;
    dialogs.onMessage([&](const ScriptedDialogs::Shown &shown) {
        atDone << shown.text << form.progressBar()->text()
               << QString::number(form.progressBar()->value())
               << QString::number(form.mousePointer());
    });
    QTest::mouseClick(form.startZippingButton(), Qt::LeftButton);
    waitForCommand(form);
    QCOMPARE(values, QList<int>({25, 50, 75, 100, 0}));
    // The value is set just before the caption of the same row.
    QCOMPARE(captions,
             QStringList({"Progress Bar", "Processing: file1.txt", "Processing: file2.txt",
                          "Processing: file3.txt", "Processing: file4.txt"}));
    QCOMPARE(pointers.first(), int(HourglassPointer));
    QCOMPARE(atDone, QStringList({"Done.", "Progress Bar", "0", "0"}));
    QCOMPARE(QDir(tree.path(QStringLiteral("out"))).entryList(QDir::Files).size(), 4);
}

void TestWindowRun::closingTheWindowMidBuildLeavesNothingBehind()
{
    LoadedWindow window;
    TempTree &tree = window.tree;
    ScriptedDialogs &dialogs = window.dialogs;
    MainWindow &form = window.form;
    const QString out = tree.folder(QStringLiteral("out"));
    form.outputFolderField()->setText(out + u'/');
    writeFile(out + QStringLiteral("/big.ZIP"), "previous archive");
    // Big enough that compressing it takes many heartbeats.
    tree.file(QStringLiteral("in/big.bin"), randomContent(48 << 20));
    form.fileList().add(tree.path(QStringLiteral("in/big.bin")));
    form.fileList().add(tree.file(QStringLiteral("in/after.txt"), "never reached"));
    form.show();
    int heartbeatsSeen = 0;
    connect(form.progressBar(), &QProgressBar::valueChanged, this, [&] {
        // Close once the build is under way on the run's thread.
        QTimer::singleShot(200, &form, [&] {
            heartbeatsSeen = 1;
            form.close();
        });
    });
    QTest::mouseClick(form.startZippingButton(), Qt::LeftButton);
    waitForCommand(form);
    ZpResetAbort();
    QCOMPARE(heartbeatsSeen, 1);
    QVERIFY(dialogs.messageTexts().isEmpty()); // neither a failure box nor "Done."
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"big.ZIP"});
    QCOMPARE(readFile(out + QStringLiteral("/big.ZIP")), QByteArray("previous archive"));
}

// The window's loop goes on during a run. A nested "Add All Files In Folder" once reset the
// pointer at its end, which let Delete remove entry 1 mid-run: the run went on with shifted
// rows, skipped a file without a word and ended on an error box.
void TestWindowRun::commandsDuringARunWaitTheirTurn()
{
    LoadedWindow window;
    TempTree &tree = window.tree;
    ScriptedDialogs &dialogs = window.dialogs;
    MainWindow &form = window.form;
    const QString out = tree.folder(QStringLiteral("out"));
    form.outputFolderField()->setText(out + u'/');
    for (const char *name : {"a", "b", "c", "d"})
        form.fileList().add(tree.file(QStringLiteral("in/%1.txt").arg(QLatin1String(name)), name));
    tree.file(QStringLiteral("more/e.txt"), "e");
    form.show();
    dialogs.answerInput(QStringLiteral("txt"));
    dialogs.answerFolder(tree.path(QStringLiteral("more")));
    bool nested = false;
    connect(form.progressBar(), &QProgressBar::valueChanged, this, [&] {
        if (nested || form.progressBar()->value() != 50)
            return;
        nested = true;
        QTest::mouseClick(form.addAllFilesInFolderButton(), Qt::LeftButton);
        QTest::mouseClick(form.loadSampleFilesButton(), Qt::LeftButton);
        form.dropPaths({tree.path(QStringLiteral("more/e.txt"))});
        QTest::mouseClick(form.startZippingButton(), Qt::LeftButton);
        form.fileListView()->setSelectedIndex(1);
        QTest::keyClick(form.fileListView(), Qt::Key_Delete);
        QTest::mouseClick(form.clearListButton(), Qt::LeftButton);
        // The output folder was taken at the start: the field and "..." wait too.
        dialogs.answerFolder(tree.folder(QStringLiteral("elsewhere")));
        QTest::mouseClick(form.chooseOutputFolderButton(), Qt::LeftButton);
        form.outputFolderField()->selectAll();
        QTest::keyClick(form.outputFolderField(), Qt::Key_Delete);
        QTest::keyClicks(form.outputFolderField(), QStringLiteral("/"));
    });
    QTest::mouseClick(form.startZippingButton(), Qt::LeftButton);
    waitForCommand(form);
    QVERIFY(nested);
    QCOMPARE(dialogs.messageTexts(), QStringList{QStringLiteral("Done.")});
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList({"a.ZIP", "b.ZIP", "c.ZIP", "d.ZIP"}));
    QCOMPARE(form.fileList().count(), 4);
    QCOMPARE(form.outputFolderField()->text(), out + u'/');
    QVERIFY(QDir(tree.path(QStringLiteral("elsewhere"))).isEmpty());
    QVERIFY(!form.outputFolderField()->isReadOnly());
    // Once the run is over, the commands work again.
    QTest::mouseClick(form.addAllFilesInFolderButton(), Qt::LeftButton);
    waitForCommand(form);
    QCOMPARE(form.fileList().count(), 5);
}

void TestWindowRun::aLargeFolderIsListedInBlocksWhileTheWindowGoesOn()
{
    LoadedWindow window;
    TempTree &tree = window.tree;
    ScriptedDialogs &dialogs = window.dialogs;
    MainWindow &form = window.form;
    const int files = 4 * NamePacer::kNamesBetweenStops;
    window.bigFolderToAdd(files);
    QStringList expected;
    const NameList names = ListFiles(tree.path(QStringLiteral("in/big")), QStringLiteral("*.*"));
    for (int i = 1; i <= names.lastNumber(); ++i)
        expected.append(tree.path(QStringLiteral("in/big/")) + names.name(i));
    // Each block of rows is laid out at once; the list grows while the walk goes on.
    QList<int> listedAtBlocks;
    connect(&form.fileList(), &QAbstractItemModel::rowsInserted, this,
            [&] { listedAtBlocks.append(form.fileList().count()); });
    QTest::mouseClick(form.addAllFilesInFolderButton(), Qt::LeftButton);
    QVERIFY(form.commandUnderWay());
    waitForCommand(form);
    QCOMPARE(form.fileList().entries(), expected);
    const auto midway = std::count_if(listedAtBlocks.cbegin(), listedAtBlocks.cend(),
                                      [&](int listed) { return listed > 0 && listed < files; });
    QVERIFY2(midway >= 2, qPrintable(QStringLiteral("%1 blocks in the middle").arg(midway)));
    QCOMPARE(form.mousePointer(), int(DefaultPointer));
    QVERIFY(dialogs.messageTexts().isEmpty());
}

void TestWindowRun::closingTheWindowWhileAFolderIsAddedEndsTheCommand()
{
    LoadedWindow window;
    ScriptedDialogs &dialogs = window.dialogs;
    MainWindow &form = window.form;
    const int files = 4 * NamePacer::kNamesBetweenStops;
    window.bigFolderToAdd(files);
    // Close as the first rows arrive: nothing the walk finds afterwards is listed.
    int listedAtClose = -1;
    connect(&form.fileList(), &QAbstractItemModel::rowsInserted, this, [&] {
        if (listedAtClose < 0) {
            listedAtClose = form.fileList().count();
            form.close();
        }
    });
    QTest::mouseClick(form.addAllFilesInFolderButton(), Qt::LeftButton);
    waitForCommand(form);
    ZpResetAbort();
    QVERIFY(listedAtClose > 0 && listedAtClose < files);
    QCOMPARE(form.fileList().count(), listedAtClose);
    QVERIFY(dialogs.messageTexts().isEmpty());
}

// A run's boxes leave the window free to be closed: a run of many failing files is not a run the
// user cannot stop. The desktop's own dialogs, as the program shows them.
void TestWindowRun::closingTheWindowDuringARunsBoxEndsTheRun()
{
    TempConfig config;
    TempTree tree;
    MainWindow::Setup setup;
    setup.installFolder = tree.folder(QStringLiteral("install"));
    setup.settingsPath = config.settingsPath();
    setup.homePage = QStringLiteral("https://example.org/");
    setup.homePageDraw = [] { return 0.5; };
    MainWindow form(setup);
    form.startUp();
    const QString out = tree.folder(QStringLiteral("out"));
    form.outputFolderField()->setText(out + u'/');
    for (int i = 0; i < 20; ++i)
        form.fileList().add(tree.path(QStringLiteral("in/gone%1.txt").arg(i)));
    form.show();

    int boxes = 0;
    bool windowWasFree = false;
    bool boxOutlivedTheWindow = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible())
                continue;
            if (box->property("seen").toBool()) {
                // Still up after the window closed: answered here, so the test ends and fails.
                boxOutlivedTheWindow = true;
                box->reject();
                continue;
            }
            box->setProperty("seen", true);
            if (++boxes == 1) {
                windowWasFree = QGuiApplication::modalWindow() == nullptr;
                form.close();
            } else {
                box->reject();
            }
        }
    });
    watcher.start(10);
    QTest::mouseClick(form.startZippingButton(), Qt::LeftButton);
    waitForCommand(form);
    watcher.stop();
    ZpResetAbort();
    QVERIFY(windowWasFree);
    QVERIFY(!boxOutlivedTheWindow);
    QCOMPARE(boxes, 1);
}

// Names Linux allows that the walk leaves out, and a folder deeper than a path can reach: each is
// named in the one box the command shows when it is over, and everything else is listed.
void TestWindowRun::whatAWalkLeavesOutIsNamedInOneBox_data()
{
    QTest::addColumn<bool>("drop");
    QTest::newRow("Add All Files In Folder") << false;
    QTest::newRow("a dropped folder") << true;
}

void TestWindowRun::whatAWalkLeavesOutIsNamedInOneBox()
{
    QFETCH(bool, drop);
    LoadedWindow window;
    TreeFixture fixture({"in/plain/a.txt", "in/what?/b.txt", "in/new\nline/c.txt",
                         "in/tab\there/d.txt", "in/e.txt"});
    const QByteArray deep = fixture.makeFolderChain("in/deep", 4200);
    const QString in = fixture.path("in");
    const QStringList leftOut = {ShownName(EncodePath(fixture.path("in/what?"))),
                                 ShownName(EncodePath(fixture.path("in/new\nline"))),
                                 ShownName(EncodePath(fixture.path("in/tab\there")))};
    window.form.show();
    if (drop) {
        window.form.dropPaths({in});
    } else {
        window.dialogs.answerInput(QStringLiteral("*"));
        window.dialogs.answerFolder(in);
        QTest::mouseClick(window.form.addAllFilesInFolderButton(), Qt::LeftButton);
    }
    waitForCommand(window.form);
    QStringList listed = window.form.fileList().entries();
    listed.sort();
    QCOMPARE(listed,
             QStringList({in + QStringLiteral("/e.txt"), in + QStringLiteral("/plain/a.txt")}));
    const QStringList boxes = window.dialogs.messageTexts();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(
        boxes.first().startsWith(QStringLiteral("4 files or folders were left out of the list:")),
        qPrintable(boxes.first()));
    for (const QString &name : leftOut)
        QVERIFY2(boxes.first().contains(name + QStringLiteral(": ")), qPrintable(name));
    QVERIFY2(boxes.first().contains(fixture.path(deep.left(deep.indexOf("/ddd")))),
             qPrintable(boxes.first()));
}

QTEST_MAIN(TestWindowRun)
#include "tst_windowrun.moc"
