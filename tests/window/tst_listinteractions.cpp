// SPDX-License-Identifier: MIT
#include "commandharness.h"
#include "filelist/filelistmodel.h"
#include "platform/failure.h"
#include "testsupport.h"
#include "window/filelistview.h"
#include "window/listinteractions.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

namespace {

QString assetPath(const char *name)
{
    return qEnvironmentVariable("PW_TEST_SOURCE_DIR") + QStringLiteral("/assets/") +
           QLatin1String(name);
}

// Stands for "below the last entry" in a list of entry indexes.
constexpr int kBelowEntries = -1;

// A shown list of entries with the interactions on it, driven by mouse and
// key events as the window system delivers them.
struct ListFixture
{
    // interactions is declared after list, view, pointer and screenPos, so they already exist when
    // it is constructed here. The lambda reads screenPos each time it is called, so a test can
    // move the pointer after construction.
    explicit ListFixture(const QStringList &entries,
                         const QString &dragIcon = assetPath("drag.ico"))
        : interactions(view, pointer, dragIcon, [this] { return screenPos; })
    {
        list.addColumn(QStringLiteral("File(s)"));
        for (const QString &entry : entries)
            list.add(entry);
        view.setFileList(&list);
        view.resize(320, 240);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            qFatal("the list was never shown");
    }

    QWidget *viewport() const { return view.viewport(); }
    // Entries are counted from 1 as the view counts them and turned into model rows by subtracting
    // 1. The point for kBelowEntries lies below the last entry only while the entries do not fill
    // the 240-pixel viewport.
    QPoint at(int index) const
    {
        if (index == kBelowEntries)
            return QPoint(10, viewport()->height() - 3);
        return view.visualRect(list.index(index - 1, 0)).center();
    }

    void press(QPoint pos, Qt::MouseButton button = Qt::LeftButton)
    {
        // The button is remembered so later moves report it as held.
        m_buttons = button;
        QTest::mousePress(viewport(), button, {}, pos);
    }
    void moveTo(QPoint pos)
    {
        // The event is built by hand so it carries the held buttons as the window system would
        // send them.
        QMouseEvent move(QEvent::MouseMove, pos, viewport()->mapToGlobal(pos), Qt::NoButton,
                         m_buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &move);
    }
    void release(QPoint pos)
    {
        // m_buttons only ever holds the single button given to press, so it converts back to one
        // Qt::MouseButton.
        QTest::mouseRelease(viewport(), Qt::MouseButton(m_buttons.toInt()), {}, pos);
        m_buttons = Qt::NoButton;
    }
    void click(QPoint pos)
    {
        press(pos);
        release(pos);
    }
    void click(int index) { click(at(index)); }
    // What the window system delivers for a double-click: the second press
    // comes before the double-click event.
    void doubleClick(QPoint pos)
    {
        click(pos);
        press(pos);
        QMouseEvent twice(QEvent::MouseButtonDblClick, pos, viewport()->mapToGlobal(pos),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &twice);
        release(pos);
    }
    // Presses at the first place, moves over each of the others and lets go.
    void drag(int from, const QList<int> &over)
    {
        press(at(from));
        for (int index : over)
            moveTo(at(index));
        // With no moves, the button is let go where it was pressed.
        release(at(over.isEmpty() ? from : over.last()));
    }

    FileListModel list;
    FileListView view;
    RecordingPointer pointer;
    QPoint screenPos{0, 330}; // between the scroll lines: no scrolling
    ListInteractions interactions;

private:
    Qt::MouseButtons m_buttons;
};

struct ThrowingPointer : MousePointer
{
    // Every read of the pointer throws, so a command that reads it fails; clearListReportsAFailure
    // uses this to check how that failure is reported.
    int mousePointer() const override { throw Failure(QStringLiteral("Object required")); }
    void setMousePointer(int) override {}
};

} // namespace

class TestListInteractions : public QObject
{
    Q_OBJECT

private slots:
    void dragExchangesTexts_data();
    void dragExchangesTexts();
    void draggedEntryOutlivesTheDrag();
    void dragFromTheSelectedEntryKeepsItSelected_data();
    void dragFromTheSelectedEntryKeepsItSelected();
    void removedDraggedEntryTakesNoPart_data();
    void removedDraggedEntryTakesNoPart();
    void dragScrollsByScreenLine_data();
    void dragScrollsByScreenLine();
    void pressAndReleaseSetFlagAndPointer_data();
    void pressAndReleaseSetFlagAndPointer();
    void movesGiveTheWindowItsArrowUnlessBusy();
    void removal_data();
    void removal();
    void clearList_data();
    void clearList();
    void clearListReportsAFailure();
};

void TestListInteractions::dragExchangesTexts_data()
{
    // from, over and selected are 1-based entry indexes. selected is also the index the dragged
    // entry must end at.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("from");
    QTest::addColumn<QList<int>>("over");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("selected");

    const QStringList abc{"/d/A", "/d/B", "/d/C"};
    const QStringList abcd{"/d/A", "/d/B", "/d/C", "/d/D"};
    // Over itself nothing happens. Over 2 the texts of 1 and 2 swap (B, A, C), then over 3 those
    // of 2 and 3 swap (B, C, A).
    QTest::newRow("slowly down over B and C")
        << abc << 1 << QList<int>{1, 2, 3} << QStringList{"/d/B", "/d/C", "/d/A"} << 3;
    // The texts of the two entries are exchanged, not shifted: moving straight from 1 to 4 leaves
    // B and C where they are.
    QTest::newRow("one move lands on D")
        << abcd << 1 << QList<int>{4} << QStringList{"/d/D", "/d/B", "/d/C", "/d/A"} << 4;
    QTest::newRow("slowly up from D")
        << abcd << 4 << QList<int>{3, 2, 1} << QStringList{"/d/D", "/d/A", "/d/B", "/d/C"} << 1;
    // 2 over 3 gives A, C, B, D; over 4 gives A, C, D, B; back over 3 gives A, C, B, D again.
    QTest::newRow("down and back")
        << abcd << 2 << QList<int>{3, 4, 3} << QStringList{"/d/A", "/d/C", "/d/B", "/d/D"} << 3;
    QTest::newRow("below the entries") << abc << 2 << QList<int>{kBelowEntries} << abc << 2;
    // An entry holding the same text is not exchanged with, so the dragged entry stays at 1.
    QTest::newRow("onto the same path") << QStringList{"/d/A", "/d/B", "/d/A"} << 1 << QList<int>{3}
                                        << QStringList{"/d/A", "/d/B", "/d/A"} << 1;
    // Over 2, with the same text, nothing changes. Over 3 the texts of 1 and 3 swap, giving B, A,
    // A.
    QTest::newRow("past the same path")
        << QStringList{"/d/A", "/d/A", "/d/B"} << 1 << QList<int>{2, 3}
        << QStringList{"/d/B", "/d/A", "/d/A"} << 3;
    // Texts are compared with their letter case, so "/d/a" and "/d/A" count as different and are
    // exchanged.
    QTest::newRow("letter case differs")
        << QStringList{"/d/a", "/d/A"} << 1 << QList<int>{2} << QStringList{"/d/A", "/d/a"} << 2;
}

void TestListInteractions::dragExchangesTexts()
{
    QFETCH(QStringList, entries);
    QFETCH(int, from);
    QFETCH(QList<int>, over);
    QFETCH(QStringList, expected);
    QFETCH(int, selected);

    ListFixture f(entries);
    f.press(f.at(from));
    QCOMPARE(f.view.selectedIndex(), from);
    QCOMPARE(f.interactions.draggedIndex(), from);
    for (int index : over)
        f.moveTo(f.at(index));
    QCOMPARE(f.list.entries(), expected);
    QCOMPARE(f.view.selectedIndex(), selected);
    QCOMPARE(f.interactions.draggedIndex(), selected);
    // The release is at the starting point, and the list and selection stay as the moves left
    // them.
    f.release(f.at(from));
    QCOMPARE(f.list.entries(), expected);
    QCOMPARE(f.view.selectedIndex(), selected);
}

void TestListInteractions::draggedEntryOutlivesTheDrag()
{
    ListFixture f({"/d/A", "/d/B", "/d/C"});
    // The click makes A, at entry 1, the dragged entry, and the release ends the drag.
    f.click(1);

    // Released: moving over the entries changes nothing.
    f.moveTo(f.at(2));
    f.moveTo(f.at(3));
    QCOMPARE(f.list.entries(), QStringList({"/d/A", "/d/B", "/d/C"}));

    // A press on no entry arms the drag again, and it still carries A.
    f.press(f.at(kBelowEntries));
    QVERIFY(f.interactions.mouseDown());
    f.moveTo(f.at(3));
    f.release(f.at(3));
    // The press on no entry keeps entry 1 as the dragged one, so the move onto 3 exchanges A with
    // C.
    QCOMPARE(f.list.entries(), QStringList({"/d/C", "/d/B", "/d/A"}));
    QCOMPARE(f.view.selectedIndex(), 3);
    QCOMPARE(f.interactions.draggedIndex(), 3);
}

void TestListInteractions::dragFromTheSelectedEntryKeepsItSelected_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("from");
    QTest::addColumn<QList<int>>("over");
    QTest::addColumn<int>("releaseAt");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("selected");

    const QStringList abc{"/d/A", "/d/B", "/d/C"};
    // Released over entry 1, which now holds B, the list stays B, C, A and the selection stays on
    // A at 3.
    QTest::newRow("let go over an entry it passed")
        << abc << 1 << QList<int>{2, 3} << 1 << QStringList{"/d/B", "/d/C", "/d/A"} << 3;
    QTest::newRow("let go over the entry it swapped with")
        << abc << 3 << QList<int>{2} << 3 << QStringList{"/d/A", "/d/C", "/d/B"} << 2;
    // The move below the entries leaves the list as the move over 2 made it.
    QTest::newRow("let go below the entries")
        << abc << 1 << QList<int>{2, kBelowEntries} << kBelowEntries
        << QStringList{"/d/B", "/d/A", "/d/C"} << 2;
    QTest::newRow("let go where it landed")
        << abc << 1 << QList<int>{2} << 2 << QStringList{"/d/B", "/d/A", "/d/C"} << 2;
    QTest::newRow("over an entry of the same path: nothing swapped")
        << QStringList{"/d/A", "/d/B", "/d/A"} << 1 << QList<int>{3} << 3
        << QStringList{"/d/A", "/d/B", "/d/A"} << 1;
}

void TestListInteractions::dragFromTheSelectedEntryKeepsItSelected()
{
    QFETCH(QStringList, entries);
    QFETCH(int, from);
    QFETCH(QList<int>, over);
    QFETCH(int, releaseAt);
    QFETCH(QStringList, expected);
    QFETCH(int, selected);

    ListFixture f(entries);
    // The click selects the entry first, so the press that follows starts on an entry that is
    // already selected.
    f.click(from);
    QCOMPARE(f.view.selectedIndex(), from);
    f.press(f.at(from));
    for (int index : over)
        f.moveTo(f.at(index));
    f.release(f.at(releaseAt));
    QCOMPARE(f.list.entries(), expected);
    QCOMPARE(f.view.selectedIndex(), selected);

    // Delete takes the entry that was dragged, and no other.
    f.view.setFocus();
    QTest::keyClick(&f.view, Qt::Key_Delete);
    QStringList left = expected;
    // The selection is 1-based and removeAt takes a model row, hence the -1.
    left.removeAt(selected - 1);
    QCOMPARE(f.list.entries(), left);
}

void TestListInteractions::removedDraggedEntryTakesNoPart_data()
{
    QTest::addColumn<QString>("removal");
    QTest::newRow("Delete key") << QStringLiteral("delete");
    QTest::newRow("double-click") << QStringLiteral("double-click");
    QTest::newRow("Clear List") << QStringLiteral("clear");
}

void TestListInteractions::removedDraggedEntryTakesNoPart()
{
    QFETCH(QString, removal);
    ListFixture f({"/d/A", "/d/B", "/d/C", "/d/D"});
    CommandHarness harness;
    // Each way of removing takes entry 2, B. The Clear List case refills the list afterwards, so
    // there is still something to drag over.
    QStringList left{"/d/A", "/d/C", "/d/D"};

    if (removal == QLatin1String("delete")) {
        f.click(2);
        QTest::keyClick(&f.view, Qt::Key_Delete);
    } else if (removal == QLatin1String("double-click")) {
        f.doubleClick(f.at(2));
    } else {
        f.click(2);
        ClearList(harness.context, f.list);
        left = QStringList{"/d/A", "/d/B", "/d/C"};
        for (const QString &entry : left)
            f.list.add(entry);
    }
    QCOMPARE(f.list.entries(), left);
    // Once the dragged entry is removed, draggedIndex falls back to 0, and that holds for the
    // Clear List case too.
    QCOMPARE(f.interactions.draggedIndex(), 0);

    // With no dragged entry, a press on no entry arms nothing to move, so the moves over 3, 2 and
    // 1 exchange nothing.
    f.press(f.at(kBelowEntries));
    for (int index : {3, 2, 1})
        f.moveTo(f.at(index));
    f.release(f.at(1));
    QCOMPARE(f.list.entries(), left);

    // A new click brings a new dragged entry.
    f.drag(1, {2});
    QCOMPARE(f.list.entries(), QStringList({left[1], left[0], left[2]}));
}

void TestListInteractions::dragScrollsByScreenLine_data()
{
    // screenY is the pointer's screen position during the move. edge names the entry at the top or
    // the bottom of the view that the move lands on.
    QTest::addColumn<int>("screenY");
    QTest::addColumn<QString>("edge");
    QTest::addColumn<bool>("exchange");
    QTest::addColumn<int>("scroll"); // -1 back to the entry before, 1 on to the one after

    // The rows fix the bounds: onto the top entry, y 304 scrolls back but 305 does not; onto the
    // bottom entry, 365 scrolls on but 364 does not. A pointer past the other edge (700 for the
    // top, 100 for the bottom) does not scroll.
    QTest::newRow("y 304, onto the top entry") << 304 << "top" << true << -1;
    QTest::newRow("y 305, onto the top entry") << 305 << "top" << true << 0;
    QTest::newRow("y 700, onto the top entry") << 700 << "top" << true << 0;
    QTest::newRow("y 364, onto the bottom entry") << 364 << "bottom" << true << 0;
    QTest::newRow("y 365, onto the bottom entry") << 365 << "bottom" << true << 1;
    QTest::newRow("y 100, onto the bottom entry") << 100 << "bottom" << true << 0;
    // When no exchange takes place, the press is already on the edge entry, and even y 0 or 900
    // does not scroll.
    QTest::newRow("y 0, still on the top entry") << 0 << "top" << false << 0;
    QTest::newRow("y 900, still on the bottom entry") << 900 << "bottom" << false << 0;
}

void TestListInteractions::dragScrollsByScreenLine()
{
    QFETCH(int, screenY);
    QFETCH(QString, edge);
    QFETCH(bool, exchange);
    QFETCH(int, scroll);

    QStringList entries;
    for (int i = 1; i <= 40; ++i)
        entries.append(QStringLiteral("/samples/file%1.txt").arg(i, 2, 10, QLatin1Char('0')));
    ListFixture f(entries);
    // Five and a half entries in view, so the bottom one is cut off.
    const int rowHeight = f.view.visualRect(f.list.index(0, 0)).height();
    // The frame's extra height is kept and the viewport is set to 5.5 rows, so the last row shown
    // is cut off.
    f.view.resize(f.view.width(), f.view.height() - f.viewport()->height() + rowHeight * 11 / 2);
    // Starting in the middle leaves entries both above and below the view to scroll to.
    f.view.verticalScrollBar()->setValue(f.view.verticalScrollBar()->maximum() / 2);
    f.screenPos = QPoint(500, screenY);

    // top is the first entry in view and bottom is the cut-off entry under the last pixel row. The
    // checks that follow make sure both have neighbours outside the view.
    const int top = f.view.hitTest(QPoint(5, 1));
    const int bottom = f.view.hitTest(QPoint(5, f.viewport()->height() - 2));
    QVERIFY(top > 1 && bottom < f.list.count());
    const QRect inView = f.viewport()->rect();
    QVERIFY(!inView.contains(f.view.visualRect(f.list.index(bottom - 1, 0))));

    const int target = edge == QLatin1String("top") ? top : bottom;
    const QPoint targetPoint =
        edge == QLatin1String("top") ? QPoint(5, 2) : QPoint(5, f.viewport()->height() - 2);
    // For an exchange, the press is one entry inward from the edge entry, and the move then lands
    // on that edge entry.
    const int from = exchange ? (target == top ? top + 1 : bottom - 1) : target;
    f.press(exchange ? f.at(from) : targetPoint);
    const int before = f.view.verticalScrollBar()->value();
    f.moveTo(targetPoint);
    const int after = f.view.verticalScrollBar()->value();
    f.release(targetPoint);

    QCOMPARE(f.list.entries() != entries, exchange);
    switch (scroll) {
    case -1:
        QVERIFY(after < before);
        // Scrolling back brings the entry before the top one into full view; its model row is
        // target-2 because target counts from 1.
        QVERIFY(inView.contains(f.view.visualRect(f.list.index(target - 2, 0))));
        break;
    case 1:
        QVERIFY(after > before);
        QVERIFY(inView.contains(f.view.visualRect(f.list.index(target, 0))));
        break;
    default:
        QCOMPARE(after, before);
    }
}

void TestListInteractions::pressAndReleaseSetFlagAndPointer_data()
{
    QTest::addColumn<QString>("icon");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<Qt::CursorShape>("shape");

    // A missing icon file, or one that is not an icon, falls back to the closed-hand cursor. The
    // right button arms the drag just as the left does.
    QTest::newRow("our drag icon") << assetPath("drag.ico") << Qt::LeftButton << Qt::BitmapCursor;
    QTest::newRow("right button") << assetPath("drag.ico") << Qt::RightButton << Qt::BitmapCursor;
    QTest::newRow("icon missing") << QStringLiteral("/nonexistent/drag.ico") << Qt::LeftButton
                                  << Qt::ClosedHandCursor;
    QTest::newRow("icon unreadable")
        << assetPath("CMakeLists.txt") << Qt::LeftButton << Qt::ClosedHandCursor;
}

void TestListInteractions::pressAndReleaseSetFlagAndPointer()
{
    QFETCH(QString, icon);
    QFETCH(Qt::MouseButton, button);
    QFETCH(Qt::CursorShape, shape);

    ListFixture f({"/d/A", "/d/B"}, icon);
    QCOMPARE(f.interactions.dragPointer().shape(), shape);
    QVERIFY(!f.interactions.mouseDown());
    QCOMPARE(f.interactions.draggedIndex(), 0);

    // A press on no entry sets the mouse-down flag but shows no drag pointer, so no cursor is set
    // on the viewport.
    f.press(f.at(kBelowEntries), button);
    QVERIFY(f.interactions.mouseDown());
    QVERIFY(!f.interactions.showsDragPointer());
    QVERIFY(!f.viewport()->testAttribute(Qt::WA_SetCursor));
    f.release(f.at(kBelowEntries));
    QVERIFY(!f.interactions.mouseDown());

    f.press(f.at(2), button);
    QVERIFY(f.interactions.mouseDown());
    QCOMPARE(f.interactions.draggedIndex(), 2);
    QCOMPARE(f.view.selectedIndex(), 2);
    QVERIFY(f.interactions.showsDragPointer());
    // The viewport's cursor is the one dragPointer gave, whether that is the bitmap or the
    // fallback.
    QCOMPARE(f.viewport()->cursor().shape(), shape);
    f.moveTo(f.at(1));
    QCOMPARE(f.list.entries(), QStringList({"/d/B", "/d/A"}));
    f.release(f.at(1));
    QVERIFY(!f.interactions.mouseDown());
    QVERIFY(!f.interactions.showsDragPointer());
    // The release takes the cursor off the viewport again, so WA_SetCursor is cleared.
    QVERIFY(!f.viewport()->testAttribute(Qt::WA_SetCursor));
}

void TestListInteractions::movesGiveTheWindowItsArrowUnlessBusy()
{
    ListFixture f({"/d/A", "/d/B"});
    f.pointer.setMousePointer(CustomPointer);
    // A plain move with no button held puts the default pointer back in place of the custom one.
    f.moveTo(f.at(2));
    QCOMPARE(f.pointer.mousePointer(), int(DefaultPointer));

    // While a long command runs the list keeps the order it took; the pointer stays.
    f.pointer.setMousePointer(HourglassPointer);
    f.pointer.history.clear();
    f.moveTo(f.at(1));
    // While the hourglass is up, no move sets the pointer and no drag exchanges entries, so the
    // history stays empty.
    f.drag(1, {2});
    QCOMPARE(f.list.entries(), QStringList({"/d/A", "/d/B"}));
    QCOMPARE(f.pointer.mousePointer(), int(HourglassPointer));
    QVERIFY(f.pointer.history.isEmpty());
}

void TestListInteractions::removal_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("select");
    // key and modifiers are used only by the "key" rows; select 0 means no click is made first.
    QTest::addColumn<QString>("gesture"); // "key", or a double-click "on entry 2" or "below"
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QStringList>("expected");

    const QStringList abc{"/d/A", "/d/B", "/d/C"};
    const QStringList ac{"/d/A", "/d/C"};
    const Qt::KeyboardModifiers none;
    // Delete removes the selected entry whatever modifiers are held, but Backspace removes
    // nothing.
    QTest::newRow("Delete") << abc << 2 << "key" << int(Qt::Key_Delete) << none << false << ac;
    QTest::newRow("Shift+Delete") << abc << 2 << "key" << int(Qt::Key_Delete)
                                  << Qt::KeyboardModifiers(Qt::ShiftModifier) << false << ac;
    QTest::newRow("Ctrl+Alt+Delete")
        << abc << 2 << "key" << int(Qt::Key_Delete)
        << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier) << false << ac;
    QTest::newRow("last entry") << abc << 3 << "key" << int(Qt::Key_Delete) << none << false
                                << QStringList{"/d/A", "/d/B"};
    QTest::newRow("Backspace") << abc << 2 << "key" << int(Qt::Key_Backspace) << none << false
                               << abc;
    QTest::newRow("Delete while busy")
        << abc << 2 << "key" << int(Qt::Key_Delete) << none << true << abc;
    QTest::newRow("Delete, nothing selected")
        << abc << 0 << "key" << int(Qt::Key_Delete) << none << false << abc;
    QTest::newRow("Delete, empty list")
        << QStringList() << 0 << "key" << int(Qt::Key_Delete) << none << false << QStringList();
    // A double-click needs no selection made beforehand: its own clicks select entry 2 and then
    // remove it.
    QTest::newRow("double-click") << abc << 0 << "on entry 2" << 0 << none << false << ac;
    QTest::newRow("double-click while busy")
        << abc << 0 << "on entry 2" << 0 << none << true << abc;
    // Its first click has taken the selection away.
    QTest::newRow("double-click below the entries")
        << abc << 2 << "below" << 0 << none << false << abc;
    QTest::newRow("double-click, empty list")
        << QStringList() << 0 << "below" << 0 << none << false << QStringList();
}

void TestListInteractions::removal()
{
    QFETCH(QStringList, entries);
    QFETCH(int, select);
    QFETCH(QString, gesture);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, busy);
    QFETCH(QStringList, expected);

    ListFixture f(entries);
    if (select)
        f.click(select);
    if (busy)
        f.pointer.setMousePointer(HourglassPointer);
    const int selectedBefore = f.view.selectedIndex();

    if (gesture == QLatin1String("key"))
        QTest::keyClick(&f.view, Qt::Key(key), modifiers);
    else
        f.doubleClick(f.at(gesture == QLatin1String("below") ? kBelowEntries : 2));

    QCOMPARE(f.list.entries(), expected);
    // When an entry was removed, the selection must fall to 0 rather than move to a neighbour.
    // When nothing was removed by a key, the selection stays where it was.
    if (expected != entries)
        QCOMPARE(f.view.selectedIndex(), 0); // no other entry takes the selection
    else if (gesture == QLatin1String("key"))
        QCOMPARE(f.view.selectedIndex(), selectedBefore);
}

void TestListInteractions::clearList_data()
{
    QTest::addColumn<bool>("busy");
    QTest::addColumn<int>("left");
    QTest::newRow("idle") << false << 0;
    QTest::newRow("busy") << true << 3;
}

void TestListInteractions::clearList()
{
    QFETCH(bool, busy);
    QFETCH(int, left);

    CommandHarness harness;
    FileListModel list;
    list.addColumn(QStringLiteral("File(s)"));
    // "/d/A" appears twice, so clearing must take both copies and not just one per text.
    for (const char *path : {"/d/A", "/d/B", "/d/A"})
        list.add(QLatin1String(path));
    if (busy)
        harness.pointer.setMousePointer(HourglassPointer);

    // While the hourglass is up, ClearList leaves all three entries and the hourglass stays. When
    // idle it empties the list and sets the default pointer.
    ClearList(harness.context, list);
    QCOMPARE(list.count(), left);
    // Clearing takes the entries but keeps the column, and it shows no dialog.
    QCOMPARE(list.columnCount(), 1);
    QVERIFY(harness.dialogs.shown().isEmpty());
    QCOMPARE(harness.pointer.mousePointer(), busy ? int(HourglassPointer) : int(DefaultPointer));
}

void TestListInteractions::clearListReportsAFailure()
{
    CommandHarness harness;
    ThrowingPointer pointer;
    // The context is built by hand so that ClearList reads the throwing pointer in place of the
    // harness's recording one.
    CommandContext context{
        harness.dialogs, harness.settings, harness.report, pointer, QStringLiteral("Parcelwright"),
        QString()};
    FileListModel list;
    list.add(QStringLiteral("/d/A"));

    ClearList(context, list);
    // The Failure is caught and reported, and the list is left as it was.
    QCOMPARE(list.count(), 1);
    const QStringList reports = harness.errorReports();
    QCOMPARE(reports.size(), 1);
    // The report starts with the thrown message, then a CRLF and the location text.
    QVERIFY(reports[0].startsWith(QStringLiteral(
        "Object required\r\nin Parcelwright2021/08/31.Form1.PushButton8_Click at line 100")));
}

QTEST_MAIN(TestListInteractions)
#include "tst_listinteractions.moc"
