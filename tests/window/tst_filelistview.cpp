// SPDX-License-Identifier: MIT
#include "commandharness.h"
#include "filelist/droppaths.h"
#include "filelist/filelistmodel.h"
#include "platform/fileattributes.h"
#include "platform/pathbytes.h"
#include "scopedattributes.h"
#include "treefixture.h"
#include "window/filelistview.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTest>
#include <QUrl>

namespace {

// A drop onto the list view as the window system delivers it.
bool dropOnto(FileListView &view, QMimeData *data)
{
    // The drop is sent only if the enter event was accepted, so a refused drag returns false
    // without the handler ever running.
    const QPoint point(10, 10);
    QDragEnterEvent enter(point, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(point), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &drop);
    return drop.isAccepted();
}

} // namespace

class TestFileListView : public QObject
{
    Q_OBJECT

private slots:
    void viewAddressesEntriesByIndex();
    void holdsAHundredThousandEntries();
    void dropAddsItemsInTheOrderOfTheDrop();
    void dropWithoutLocalFilesIsRefused();
    void droppedNamesKeepTheirBytes();
};

// The view counts entries from 1 and uses 0 for none, while model rows start at 0. So the
// rectangle of row 2 is hit-tested as entry 3, and entry 150 is row 149.
void TestFileListView::viewAddressesEntriesByIndex()
{
    FileListModel list;
    FileListView view;
    view.setFileList(&list);
    list.addColumn(QStringLiteral("File(s)"));
    for (int i = 1; i <= 200; ++i)
        list.add(QStringLiteral("/data/file%1.txt").arg(i));
    view.resize(300, 150);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.selectedIndex(), 0);
    view.setSelectedIndex(3);
    QCOMPARE(view.selectedIndex(), 3);
    const QRect third = view.visualRect(list.index(2, 0));
    QCOMPARE(view.hitTest(third.center()), 3);
    view.ensureVisible(150);
    QVERIFY(view.viewport()->rect().intersects(view.visualRect(list.index(149, 0))));
    QCOMPARE(view.hitTest(view.visualRect(list.index(149, 0)).center()), 150);

    list.clear();
    list.add(QStringLiteral("/only"));
    // Near the bottom of the 150-pixel viewport, the single entry no longer reaches, so the point
    // hits no entry. Clearing the list has also reset the selection to 0.
    QCOMPARE(view.hitTest(QPoint(5, view.viewport()->height() - 2)), 0);
    QCOMPARE(view.selectedIndex(), 0);
}

void TestFileListView::holdsAHundredThousandEntries()
{
    FileListModel list;
    FileListView view;
    view.setFileList(&list);
    list.addColumn(QStringLiteral("File(s)"));
    // Twenty files per folder, so the last file, 99999, lies in folder 99999 / 20 = 4999.
    for (int i = 0; i < 100000; ++i)
        list.add(QStringLiteral("/tree/folder%1/file%2.txt").arg(i / 20).arg(i));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.ensureVisible(100000);
    QCOMPARE(list.text(100000), QStringLiteral("/tree/folder4999/file99999.txt"));
    QCOMPARE(view.hitTest(view.visualRect(list.index(99999, 0)).center()), 100000);
}

void TestFileListView::dropAddsItemsInTheOrderOfTheDrop()
{
    TreeFixture tree({"~a.txt", "folder/one.txt", "folder/~owner.doc", "folder/.dot",
                      "folder/.lockeddot 0444", "folder/.systemdot", "folder/pipe |",
                      "folder/sub/two.txt", "folder/sub/deeper/three", "folder/emptysub/", "c.txt",
                      ".dropped-dot"});
    // Its attributes are set for the lifetime of this object. The expected list below keeps
    // .systemdot even though it is writable.
    const ScopedAttributes system(tree.path("folder/.systemdot"), 38);
    CommandHarness harness;
    FileListModel list;
    FileListView view;
    view.setFileList(&list);
    view.setDropHandler(
        [&](const QStringList &paths) { DropPaths(paths, AddingTo(list), harness.report); });

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(tree.path("~a.txt")),
                  QUrl::fromLocalFile(tree.path("folder")), QUrl::fromLocalFile(tree.path("c.txt")),
                  QUrl::fromLocalFile(tree.path(".dropped-dot"))});
    // The folder entry expands in place between ~a.txt and c.txt. The FIFO, the empty folder,
    // "~owner.doc" and ".dot" add nothing.
    QVERIFY(dropOnto(view, &data));

    // Dropped files go in as they are; inside a dropped folder "~" names and
    // writable dot-files stay out, breadth first as the walk goes.
    const QStringList folderFiles = DroppedTreeFiles(
        tree, "folder", {"one.txt", ".lockeddot", ".systemdot", "sub/two.txt", "sub/deeper/three"});
    // All five named files exist, so a wrong name cannot quietly shorten the expected list.
    QCOMPARE(folderFiles.size(), 5);
    const QStringList expected = QStringList{tree.path("~a.txt")} + folderFiles +
                                 QStringList{tree.path("c.txt"), tree.path(".dropped-dot")};
    QCOMPARE(list.entries(), expected);
    QVERIFY(harness.errorReports().isEmpty());
    // An empty history means the drop never changed the mouse pointer.
    QCOMPARE(harness.pointer.history, QList<int>());
}

// Plain text carries no URL, and an https URL is not a local file, so both drags are refused at
// the enter event and nothing is added.
void TestFileListView::dropWithoutLocalFilesIsRefused()
{
    CommandHarness harness;
    FileListModel list;
    FileListView view;
    view.setFileList(&list);
    view.setDropHandler(
        [&](const QStringList &paths) { DropPaths(paths, AddingTo(list), harness.report); });
    QMimeData text;
    text.setText(QStringLiteral("/etc/hostname"));
    QVERIFY(!dropOnto(view, &text));
    QMimeData web;
    web.setUrls({QUrl("https://example.org/a.txt")});
    QVERIFY(!dropOnto(view, &web));
    QCOMPARE(list.count(), 0);
}

void TestFileListView::droppedNamesKeepTheirBytes()
{
    // The literal is split after \xff because a hex escape runs on through hex digits: "\xffbad"
    // would be read as a single escape.
    TreeFixture tree({"bad\xff.txt",
                      "dir\xff"
                      "bad/inner.txt",
                      "good.txt"});
    CommandHarness harness;
    FileListModel list;
    FileListView view;
    view.setFileList(&list);
    view.setDropHandler(
        [&](const QStringList &paths) { DropPaths(paths, AddingTo(list), harness.report); });
    // As a file manager sends them: the bytes of each path, percent-encoded.
    const auto url = [&](const QByteArray &name) {
        const QByteArray path = QFile::encodeName(tree.root()) + '/' + name;
        // toPercentEncoding keeps '/' and encodes every other byte outside the unreserved set, so
        // the 0xff byte reaches the URL unchanged as %FF.
        return QUrl::fromEncoded("file://" + path.toPercentEncoding("/"));
    };
    QMimeData data;
    data.setUrls({url("bad\xff.txt"),
                  url("dir\xff"
                      "bad"),
                  url("good.txt")});
    QVERIFY(dropOnto(view, &data));
    const QByteArray root = EncodePath(tree.root());
    // The expected paths are decoded from the raw bytes, so the comparison checks that the same
    // bytes came back through the drop. The dropped folder contributes its inner.txt.
    QCOMPARE(list.entries(), (QStringList{DecodePath(root + "/bad\xff.txt"),
                                          DecodePath(root + "/dir\xff"
                                                            "bad/inner.txt"),
                                          tree.path("good.txt")}));
    // Shown with a stand-in mark; the entry keeps the bytes.
    list.addColumn(QStringLiteral("Files"));
    // The column is added only now, after the entries; the shown text has U+FFFD in place of the
    // 0xff byte.
    QCOMPARE(list.data(list.index(0, 0), Qt::DisplayRole).toString(),
             tree.root() + QStringLiteral("/bad\uFFFD.txt"));
    QVERIFY(harness.errorReports().isEmpty());
}

QTEST_MAIN(TestFileListView)
#include "tst_filelistview.moc"
