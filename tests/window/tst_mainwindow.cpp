// SPDX-License-Identifier: MIT
#include "common/globals.h"
#include "common/settingsstore.h"
#include "platform/scripteddialogs.h"
#include "testsupport.h"
#include "window/filelistview.h"
#include "window/mainwindow.h"
#include "window/progressbar.h"
#include "windowwait.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace {

// Builds a path under the assets folder of the test sources, taken from the PW_TEST_SOURCE_DIR
// environment variable; with that variable unset, the result begins at "/assets/".
QString assetPath(const char *name)
{
    return qEnvironmentVariable("PW_TEST_SOURCE_DIR") + QStringLiteral("/assets/") +
           QLatin1String(name);
}

// Owns a MainWindow together with the scripted dialogs it shows through, so a test can queue
// answers and read back what was shown. The member order matters: dialogs is declared before form,
// so it is built first and destroyed last, outliving the window that points at it.
struct Window
{
    explicit Window(const QString &install, const QString &settingsPath)
    {
        MainWindow::Setup setup;
        setup.dialogs = &dialogs;
        setup.installFolder = install;
        setup.settingsPath = settingsPath;
        setup.supportAddress = QStringLiteral("help@example.org");
        setup.homePage = QStringLiteral("https://example.org/");
        // A constant draw, so whatever start-up decides from it comes out the same on every run.
        setup.homePageDraw = [] { return 0.5; };
        form = std::make_unique<MainWindow>(setup);
    }
    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> form;
};

// The mouse moving over a widget, delivered as the window system would.
void hover(QWidget *widget, QPoint pos)
{
    // Both the local and the global position are given, so a handler that reads either one sees
    // the same point; no button is held, as in a plain hover.
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // sendEvent delivers at once, so any pointer change is already visible to the very next check.
    QApplication::sendEvent(widget, &move);
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void windowShowsItsTexts();
    void controlsDoNotOverlap();
    void firstStartShowsAndStoresTheDesktopFolder();
    void storedFolderIsShownEvenWhenEmpty();
    void failingStepIsReportedAndStartUpGoesOn();
    void startUpBoxesStandOverTheWindow();
    void handCursorOnlyWithTheCursorFile();
    void skinOnlyWithAnOrdinarySkinFile();
    void pointerFollowsTheMouseUnlessBusy();
    void everyChangeOfTheFieldIsStored();
    void browse_data();
    void browse();
    void browseCancelChangesNothing();
    void everyButtonReachesItsCommand();
    void pathsAreListedAsADropListsThem();
};

// Checks the fixed texts, fonts, sizes and tab order that a fresh window shows after startUp, and
// that start-up in an empty install raised no dialog.
void TestMainWindow::windowShowsItsTexts()
{
    TempConfig config;
    TempTree install;
    Window w(install.path(), config.settingsPath());
    w.form->startUp();
    MainWindow &f = *w.form;
    QCOMPARE(f.windowTitle(), QStringLiteral("Parcelwright"));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(f.minimumSize(), f.maximumSize());
    // The icon comes from the library's resource, as the program links it.
    QCOMPARE(f.windowIcon().availableSizes(), QList<QSize>{QSize(64, 64)});
    // availableSizes only lists sizes; taking the pixmap proves the 64 by 64 picture actually
    // loads.
    QVERIFY(!f.windowIcon().pixmap(QSize(64, 64)).isNull());
    const QStringList captions = {
        f.addFilesButton()->text(),           f.addAllFilesInFolderButton()->text(),
        f.clearListButton()->text(),          f.loadSampleFilesButton()->text(),
        f.chooseOutputFolderButton()->text(), f.startZippingButton()->text()};
    QCOMPARE(captions, QStringList({"Add File(s)", "Add All Files In Folder", "Clear List",
                                    "Load Sample/Example Files", "...", "Start Zipping"}));
    QCOMPARE(f.outputFolderFrame()->title(), QStringLiteral("Save Results To This Folder"));
    QCOMPARE(f.progressBar()->text(), QStringLiteral("Progress Bar"));
    QCOMPARE(f.progressBar()->value(), 0);
    QCOMPARE(f.startZippingButton()->font().pointSizeF(), 11.25);
    QVERIFY(f.startZippingButton()->font().bold());
    QCOMPARE(f.fileListView()->font().pointSizeF(), 9.0);
    QCOMPARE(f.fileListView()->toolTip(),
             QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | "
                            "line to right and out of window to reveal full names."));
    QCOMPARE(f.fileList().columnCount(), 1);
    QCOMPARE(f.fileList().headerData(0, Qt::Horizontal).toString(), QStringLiteral("File(s)"));
    QCOMPARE(f.fileList().count(), 0);
    const QList<QWidget *> order = {f.fileListView(),
                                    f.progressBar(),
                                    f.outputFolderFrame(),
                                    f.outputFolderField(),
                                    f.chooseOutputFolderButton(),
                                    f.addFilesButton(),
                                    f.addAllFilesInFolderButton(),
                                    f.startZippingButton(),
                                    f.clearListButton(),
                                    f.loadSampleFilesButton()};
    // Walks the expected tab order pair by pair; a step passes when focus goes straight to the
    // next control, or when the next in the chain is a child of the current control, which covers
    // controls with inner widgets of their own.
    for (int i = 1; i < order.size(); ++i)
        QCOMPARE(order[i - 1]->nextInFocusChain() == order[i] ||
                     order[i - 1]->nextInFocusChain()->parentWidget() == order[i - 1],
                 true);
    // No dialog of any kind came up during construction and start-up.
    QVERIFY(w.dialogs.shown().isEmpty());
}

// Every control can be seen and reached whole: inside the window, none over another, each
// caption within its button.
void TestMainWindow::controlsDoNotOverlap()
{
    TempConfig config;
    TempTree install;
    Window w(install.path(), config.settingsPath());
    w.form->startUp();
    MainWindow &f = *w.form;
    const QList<QWidget *> onWindow = {f.fileListView(),
                                       f.addFilesButton(),
                                       f.addAllFilesInFolderButton(),
                                       f.clearListButton(),
                                       f.loadSampleFilesButton(),
                                       f.outputFolderFrame(),
                                       f.startZippingButton(),
                                       f.progressBar()};
    const QList<QWidget *> inFrame = {f.outputFolderField(), f.chooseOutputFolderButton()};
    // Overlap is checked only within a group: the field and its button are placed in frame
    // coordinates, so comparing them with window-level controls would mix two coordinate systems.
    for (const QList<QWidget *> &group : {onWindow, inFrame}) {
        for (qsizetype i = 0; i < group.size(); ++i) {
            const QWidget *control = group[i];
            QVERIFY2(control->isVisibleTo(&f), qPrintable(control->objectName()));
            // geometry is in parent coordinates and rect starts at 0,0, so containment means the
            // control lies wholly inside its parent.
            QVERIFY2(control->parentWidget()->rect().contains(control->geometry()),
                     qPrintable(control->objectName()));
            // Each pair is compared once, as j starts past i; the eight window-level controls give
            // 8 times 7 over 2, that is 28 checks.
            for (qsizetype j = i + 1; j < group.size(); ++j)
                QVERIFY2(!control->geometry().intersects(group[j]->geometry()),
                         qPrintable(control->objectName() + u' ' + group[j]->objectName()));
        }
    }
    // Every push button found in the window is checked, not only those listed above; the test
    // requires a caption narrower than its button, so one exactly as wide fails.
    for (QPushButton *button : f.findChildren<QPushButton *>())
        QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) < button->width(),
                 qPrintable(button->text()));
}

// With no stored value, the field shows the desktop folder with its closing separator, and the
// same text is written under Text1.
void TestMainWindow::firstStartShowsAndStoresTheDesktopFolder()
{
    TempConfig config;
    TempTree install;
    Window w(install.path(), config.settingsPath());
    w.form->startUp();
    QCOMPARE(w.form->outputFolderField()->text(), DesktopFolder());
    QVERIFY(w.form->outputFolderField()->text().endsWith(u'/'));
    QCOMPARE(SettingsStore(config.settingsPath()).read(QStringLiteral("Text1"), QString()),
             DesktopFolder());
    QCOMPARE(w.form->applicationTitle(), QStringLiteral("Parcelwright"));
}

void TestMainWindow::storedFolderIsShownEvenWhenEmpty()
{
    // Longer than a line edit holds unless told otherwise.
    const QString longFolder = QStringLiteral("/srv/") + QString(40000, u'x') + u'/';
    // An empty stored text counts as stored: it is shown empty rather than replaced by the desktop
    // folder. The long one is 5 + 40000 + 1 = 40006 characters, above the 32767 a QLineEdit holds
    // by default.
    for (const QString &stored : {QStringLiteral("/srv/out/"), QString(), longFolder}) {
        // A fresh settings file and install for each value, so nothing carries over between
        // rounds.
        TempConfig config;
        TempTree install;
        SettingsStore(config.settingsPath()).write(QStringLiteral("Text1"), stored);
        Window w(install.path(), config.settingsPath());
        w.form->startUp();
        QCOMPARE(w.form->outputFolderField()->text(), stored);
        QCOMPARE(SettingsStore(config.settingsPath()).read(QStringLiteral("Text1"), QString()),
                 stored);
        QVERIFY(w.dialogs.shown().isEmpty());
    }
}

// The settings path runs through a plain file named config, so nothing can be stored there;
// start-up must report each failing step and still finish building the window.
void TestMainWindow::failingStepIsReportedAndStartUpGoesOn()
{
    TempTree install;
    TempTree broken;
    broken.file(QStringLiteral("config"), "a file where the folder should be");
    Window w(install.path(), broken.path(QStringLiteral("config/Corvanta.ini")));
    w.form->startUp();
    // Recording the (empty) sample list failed at line 110; the field was
    // set, but storing it failed: line 132 reports it.
    QCOMPARE(w.dialogs.messageTexts().size(), 2);
    QVERIFY(w.dialogs.messageTexts().first().contains(QStringLiteral("Form_Load at line 110\r")));
    const QString text = w.dialogs.messageTexts().last();
    // The expected text keeps its CR LF and double CR breaks exactly as written; the dialogs test
    // checks how such breaks become lines on screen.
    QVERIFY2(text.contains(QStringLiteral(
                 "\r\nin Parcelwright2021/08/31.Form1.Form_Load at line 132\r\rPlease email "
                 "screenshot of this message to help@example.org")),
             qPrintable(text));
    // shown() records each box's caption as well as its text.
    QCOMPARE(w.dialogs.shown().first().caption, QStringLiteral("Application Error"));
    // The list still got its single column, so start-up went on past both failures.
    QCOMPARE(w.form->fileList().columnCount(), 1);
}

void TestMainWindow::startUpBoxesStandOverTheWindow()
{
    TempTree install;
    TempTree broken;
    broken.file(QStringLiteral("config"), "a file where the folder should be");
    // No dialogs are set here, so real message boxes come up modally and must be closed by a
    // timer.
    MainWindow::Setup setup; // the desktop's own dialogs
    setup.installFolder = install.path();
    setup.settingsPath = broken.path(QStringLiteral("config/Corvanta.ini"));
    setup.homePage = QStringLiteral("https://example.org/");
    setup.homePageDraw = [] { return 0.5; };
    MainWindow form(setup);

    QList<QRect> boxes;
    QTimer closer;
    // Runs inside each box's own event loop while startUp is blocked; every 10 ms it records the
    // active modal box's frame and accepts it, so start-up can go on.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxes.append(box->frameGeometry());
            box->accept();
        }
    });
    closer.start(10);
    form.startUp();
    closer.stop();

    // Two boxes, as many as the two reports in the scripted test above.
    QCOMPARE(boxes.size(), 2);
    const QPoint windowCenter = form.frameGeometry().center();
    const QRect screen = form.screen()->availableGeometry();
    // The window itself sits centred on its screen's available area, within 2 pixels of Manhattan
    // distance to allow for rounding.
    QVERIFY((windowCenter - screen.center()).manhattanLength() <= 2);
    for (const QRect &box : boxes) {
        // Each box must be centred on the window within the same 2 pixels, which by the check
        // above also puts it near the screen's centre.
        const QPoint offset = box.center() - windowCenter;
        QVERIFY2(offset.manhattanLength() <= 2,
                 qPrintable(QStringLiteral("box at %1,%2, window centre %3,%4")
                                .arg(box.center().x())
                                .arg(box.center().y())
                                .arg(windowCenter.x())
                                .arg(windowCenter.y())));
    }
}

void TestMainWindow::handCursorOnlyWithTheCursorFile()
{
    TempConfig config;
    TempTree install;
    {
        // Scoped, so this first window is gone before the cursor file is copied into the same
        // install.
        Window w(install.path(), config.settingsPath());
        w.form->startUp();
        QVERIFY(!w.form->hasHandCursor());
        w.form->setMousePointer(CustomPointer);
        QCOMPARE(w.form->cursor().shape(), Qt::ArrowCursor);
    }
    // QFile::copy fails when the target already exists; the install tree is fresh, so a failure
    // here means the asset was not found.
    QVERIFY(QFile::copy(assetPath("HAND-M.CUR"), install.path(QStringLiteral("HAND-M.CUR"))));
    Window w(install.path(), config.settingsPath());
    w.form->startUp();
    QVERIFY(w.dialogs.shown().isEmpty());
    QVERIFY(w.form->hasHandCursor());
    w.form->setMousePointer(CustomPointer);
    // With the file present, the custom pointer is a bitmap cursor rather than one of the standard
    // shapes.
    QCOMPARE(w.form->cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(w.form->cursor().hotSpot(), QPoint(12, 2));

    // A cursor file that holds no picture is reported at its line.
    TempTree badInstall;
    // Content that holds no cursor picture: the window goes on without a hand cursor and reports
    // the failure in its first message.
    badInstall.file(QStringLiteral("HAND-M.CUR"), "not a cursor");
    Window bad(badInstall.path(), config.settingsPath());
    bad.form->startUp();
    QVERIFY(!bad.form->hasHandCursor());
    // value(0) gives an empty string when no message came, so the check fails rather than reading
    // past an empty list.
    QVERIFY(bad.dialogs.messageTexts().value(0).contains(QStringLiteral("at line 108\r")));
}

// A skin is applied only when x/o.cjs in the install folder is an ordinary file; its text becomes
// the window's style sheet and the window colour is no longer white.
void TestMainWindow::skinOnlyWithAnOrdinarySkinFile()
{
    TempConfig config;
    TempTree install;
    {
        Window w(install.path(), config.settingsPath());
        w.form->startUp();
        QVERIFY(!w.form->skinApplied());
        QCOMPARE(w.form->palette().color(QPalette::Window), QColor(Qt::white));
    }
    // Made in the same install as the unskinned window, so the only change is a folder standing at
    // the skin's path.
    install.folder(QStringLiteral("x/o.cjs")); // a folder is no skin file
    {
        Window w(install.path(), config.settingsPath());
        w.form->startUp();
        QVERIFY(!w.form->skinApplied());
    }
    TempTree skinned;
    skinned.file(QStringLiteral("x/o.cjs"), "QPushButton { color: rgb(1, 2, 3); }");
    // The skinned tree serves as the install folder.
    Window w(skinned.path(), config.settingsPath());
    w.form->startUp();
    QVERIFY(w.form->skinApplied());
    QCOMPARE(w.form->styleSheet(), QStringLiteral("QPushButton { color: rgb(1, 2, 3); }"));
    // The style sheet only colours buttons, yet the window colour must differ from white, so
    // applying a skin also changes the palette.
    QVERIFY(w.form->palette().color(QPalette::Window) != QColor(Qt::white));
}

// With the hand cursor present, hovering any of the six buttons switches to the custom pointer and
// hovering the window or the frame goes back to the default; once the hourglass is set, hovering
// changes nothing.
void TestMainWindow::pointerFollowsTheMouseUnlessBusy()
{
    TempConfig config;
    TempTree install;
    QVERIFY(QFile::copy(assetPath("HAND-M.CUR"), install.path(QStringLiteral("HAND-M.CUR"))));
    Window w(install.path(), config.settingsPath());
    w.form->startUp();
    w.form->show();
    // The window is shown and exposed first, so mapToGlobal in hover yields real screen positions.
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    const QList<QPushButton *> buttons = {
        w.form->addAllFilesInFolderButton(), w.form->startZippingButton(),
        w.form->chooseOutputFolderButton(),  w.form->addFilesButton(),
        w.form->clearListButton(),           w.form->loadSampleFilesButton()};
    for (QPushButton *button : buttons) {
        // Returning to the window's corner before each button proves every button sets the pointer
        // by itself, not as a leftover from the one before.
        hover(w.form.get(), QPoint(2, 2));
        QCOMPARE(w.form->mousePointer(), int(DefaultPointer));
        hover(button, button->rect().center());
        QCOMPARE(w.form->mousePointer(), int(CustomPointer));
    }
    // A point inside the frame, clear of its field and button; the frame brings back the default
    // pointer.
    hover(w.form->outputFolderFrame(), QPoint(3, 40));
    QCOMPARE(w.form->mousePointer(), int(DefaultPointer));

    w.form->setMousePointer(HourglassPointer);
    QCOMPARE(w.form->cursor().shape(), Qt::WaitCursor);
    // These hovers would otherwise switch the pointer; the hourglass must stay until it is set
    // again.
    hover(w.form->startZippingButton(), QPoint(5, 5));
    hover(w.form.get(), QPoint(2, 2));
    hover(w.form->outputFolderFrame(), QPoint(3, 40));
    QCOMPARE(w.form->mousePointer(), int(HourglassPointer));
}

// Every edit of the field is written to the settings at once, clearing included, and a new window
// shows the empty stored value.
void TestMainWindow::everyChangeOfTheFieldIsStored()
{
    TempConfig config;
    TempTree install;
    Window w(install.path(), config.settingsPath());
    w.form->startUp();
    w.form->outputFolderField()->clear();
    // keyClicks types one character at a time, so each partial text is stored in turn; the last
    // one stored is the full text.
    QTest::keyClicks(w.form->outputFolderField(), QStringLiteral("/no/such"));
    SettingsStore store(config.settingsPath());
    // The "?" fallback shows that a value was really written rather than absent.
    QCOMPARE(store.read(QStringLiteral("Text1"), QStringLiteral("?")), QStringLiteral("/no/such"));
    w.form->outputFolderField()->clear();
    // The empty text is stored too, rather than the last typed value being left behind.
    QCOMPARE(store.read(QStringLiteral("Text1"), QStringLiteral("?")), QString());

    Window again(install.path(), config.settingsPath());
    again.form->startUp();
    // An empty stored value survives a restart and is not replaced by the desktop folder.
    QCOMPARE(again.form->outputFolderField()->text(), QString());
}

// A closing separator is added only when the pick lacks one: "/srv/out" becomes "/srv/out/", while
// "/" stays "/" rather than becoming "//".
void TestMainWindow::browse_data()
{
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("shown");
    QTest::newRow("folder gains a closing separator") << "/srv/out"
                                                      << "/srv/out/";
    QTest::newRow("root keeps its one separator") << "/"
                                                  << "/";
}

// Clicking the choose button opens the picker at LastFolderDot, stores the pick as chosen under
// LastFolderDot and the shown form under Text1.
void TestMainWindow::browse()
{
    QFETCH(QString, picked);
    QFETCH(QString, shown);
    TempConfig config;
    TempTree install;
    SettingsStore store(config.settingsPath());
    store.write(QStringLiteral("LastFolderDot"), QStringLiteral("/srv/last"));
    Window w(install.path(), config.settingsPath());
    w.form->startUp();
    // The answer is queued before the click, as the picker runs during the click.
    w.dialogs.answerFolder(picked);
    QTest::mouseClick(w.form->chooseOutputFolderButton(), Qt::LeftButton);
    QCOMPARE(w.dialogs.shown().size(), 1);
    QCOMPARE(w.dialogs.shown().first().text, QStringLiteral("Please select folder:"));
    QCOMPARE(w.dialogs.shown().first().initial, QStringLiteral("/srv/last"));
    QCOMPARE(w.form->outputFolderField()->text(), shown);
    // LastFolderDot keeps the pick without the added separator.
    QCOMPARE(store.read(QStringLiteral("LastFolderDot"), QString()), picked);
    QCOMPARE(store.read(QStringLiteral("Text1"), QString()), shown);
}

void TestMainWindow::browseCancelChangesNothing()
{
    TempConfig config;
    TempTree install;
    SettingsStore store(config.settingsPath());
    store.write(QStringLiteral("Text1"), QStringLiteral("/typed/"));
    Window w(install.path(), config.settingsPath());
    w.form->startUp();
    // No folder answer is queued, and the test treats this as a cancelled pick: the field keeps
    // its stored text.
    w.form->chooseOutputFolder();
    QCOMPARE(w.form->outputFolderField()->text(), QStringLiteral("/typed/"));
    // The "absent" fallback shows the key was never written.
    QCOMPARE(store.read(QStringLiteral("LastFolderDot"), QStringLiteral("absent")),
             QStringLiteral("absent"));
}

// Drives each control in turn and checks its effect on the shared file list.
void TestMainWindow::everyButtonReachesItsCommand()
{
    TempConfig config;
    TempTree install;
    TempTree data;
    install.file(QStringLiteral("Samples/letter.txt"), "Dear reader");
    const QString a = data.file(QStringLiteral("in/a.txt"), "a");
    const QString b = data.file(QStringLiteral("in/b.doc"), "b");
    Window w(install.path(), config.settingsPath());
    w.form->startUp();
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    FileListModel &list = w.form->fileList();

    // Both answers are queued before the click: an extension first, then a folder; with "txt",
    // only a.txt is listed and b.doc is left out.
    w.dialogs.answerInput(QStringLiteral("txt"));
    w.dialogs.answerFolder(data.path(QStringLiteral("in")));
    QTest::mouseClick(w.form->addAllFilesInFolderButton(), Qt::LeftButton);
    // Adding a folder and drops finish later as commands, so the test waits before reading the
    // list; adding files needs no wait.
    waitForCommand(*w.form);
    QCOMPARE(list.entries(), QStringList{a});

    w.dialogs.answerFiles({b});
    QTest::mouseClick(w.form->addFilesButton(), Qt::LeftButton);
    QCOMPARE(list.entries(), QStringList({a, b}));

    // Dropping a file already listed appends it again; duplicates are kept.
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(a)});
    // The enter event comes first so the view accepts the drag before the drop; both go to the
    // viewport, where item views take drags.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &drop, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.form->fileListView()->viewport(), &enter);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &drop, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.form->fileListView()->viewport(), &event);
    waitForCommand(*w.form);
    QCOMPARE(list.entries(), QStringList({a, b, a}));

    // Delete on the focused view removes the selected entry; from a, b, a the entry removed is b.
    w.form->fileListView()->setSelectedIndex(2);
    w.form->fileListView()->setFocus();
    QTest::keyClick(w.form->fileListView(), Qt::Key_Delete);
    QCOMPARE(list.entries(), QStringList({a, a}));

    QTest::mouseClick(w.form->clearListButton(), Qt::LeftButton);
    QCOMPARE(list.count(), 0);
    // Clearing asks nothing, so no message has been shown up to here.
    QVERIFY(w.dialogs.messageTexts().isEmpty());

    // The samples were recorded at start-up; the button loads them and asks.
    QTest::mouseClick(w.form->loadSampleFilesButton(), Qt::LeftButton);
    QCOMPARE(list.entries(), QStringList{install.path(QStringLiteral("Samples/letter.txt"))});
    QCOMPARE(w.dialogs.messageTexts().size(), 1);
    // Loading the samples ends with one question to the user.
    QVERIFY(w.dialogs.messageTexts().first().startsWith(QStringLiteral("Would you like")));
}

// What the program's command line hands over after start-up: a dropped file
// as it is named (even with "~", even when missing), a folder's tree without
// its "~" files, in the order given.
void TestMainWindow::pathsAreListedAsADropListsThem()
{
    TempConfig config;
    TempTree install;
    TempTree data;
    const QString file = data.file(QStringLiteral("~first.txt"), "1");
    const QString a = data.file(QStringLiteral("folder/a.txt"), "a");
    data.file(QStringLiteral("folder/~skipped.txt"), "s");
    const QString b = data.file(QStringLiteral("folder/sub/b.txt"), "b");
    // Never created, yet it must still be listed.
    const QString missing = data.path(QStringLiteral("missing.txt"));
    Window w(install.path(), config.settingsPath());
    w.form->startUp();
    // A folder expands in place, between the entries given before and after it.
    w.form->dropPaths({file, data.path(QStringLiteral("folder")), missing});
    waitForCommand(*w.form);
    // The subfolder's file comes after its parent's; ~skipped.txt is left out, while ~first.txt,
    // dropped by name, stays.
    QCOMPARE(w.form->fileList().entries(), QStringList({file, a, b, missing}));
    QVERIFY(w.dialogs.messageTexts().isEmpty());
}

// QTEST_MAIN creates the QApplication that the widgets need before any slot runs.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
