#include "failure.h"
#include "filelistmodel.h"
#include "filelistview.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

class TestFileListModel : public QObject
{
    Q_OBJECT

private slots:
    void entriesKeepTheirOrderAndDuplicates();
    void removeAndClear();
    void indexesOutsideTheListFail();
    void listContainsComparesWholeTextsExactly();
    void viewAddressesEntriesByIndex();
    void holdsAHundredThousandEntries();
};

void TestFileListModel::entriesKeepTheirOrderAndDuplicates()
{
    FileListModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    list.addColumn(QStringLiteral("File(s)"));
    list.add(QStringLiteral("/b/z.txt"));
    list.add(QStringLiteral("/a/a.txt"));
    list.add(QStringLiteral("/b/z.txt"));
    QCOMPARE(list.count(), 3);
    QCOMPARE(list.entries(), QStringList({"/b/z.txt", "/a/a.txt", "/b/z.txt"}));
    QCOMPARE(list.text(2), QStringLiteral("/a/a.txt"));
    QCOMPARE(list.data(list.index(0, 0)).toString(), QStringLiteral("/b/z.txt"));
    QSignalSpy changed(&list, &FileListModel::dataChanged);
    list.setText(1, QStringLiteral("/c.txt"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(list.text(1), QStringLiteral("/c.txt"));
}

void TestFileListModel::removeAndClear()
{
    FileListModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    list.addColumn(QStringLiteral("File(s)"));
    for (const char *path : {"/1", "/2", "/3", "/4"})
        list.add(QLatin1String(path));
    list.remove(2);
    QCOMPARE(list.entries(), QStringList({"/1", "/3", "/4"}));
    list.remove(3);
    QCOMPARE(list.entries(), QStringList({"/1", "/3"}));
    list.clear();
    QCOMPARE(list.count(), 0);
    QCOMPARE(list.columnCount(), 1); // the header stays
}

void TestFileListModel::indexesOutsideTheListFail()
{
    FileListModel list;
    list.add(QStringLiteral("/only"));
    QVERIFY_THROWS_EXCEPTION(Failure, list.text(0));
    QVERIFY_THROWS_EXCEPTION(Failure, list.text(2));
    QVERIFY_THROWS_EXCEPTION(Failure, list.remove(2));
    QVERIFY_THROWS_EXCEPTION(Failure, list.setText(-1, QString()));
    QCOMPARE(list.count(), 1);
}

void TestFileListModel::listContainsComparesWholeTextsExactly()
{
    FileListModel list;
    list.add(QStringLiteral("/Samples/a.txt"));
    list.add(QStringLiteral("/Samples/b.txt"));
    QVERIFY(ListContains(list, QStringLiteral("/Samples/b.txt")));
    QVERIFY(!ListContains(list, QStringLiteral("/samples/b.txt")));
    QVERIFY(!ListContains(list, QStringLiteral("/Samples/b.tx")));
    QVERIFY(!ListContains(FileListModel(), QString()));
}

void TestFileListModel::viewAddressesEntriesByIndex()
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
    QCOMPARE(view.hitTest(QPoint(5, view.viewport()->height() - 2)), 0);
    QCOMPARE(view.selectedIndex(), 0);
}

void TestFileListModel::holdsAHundredThousandEntries()
{
    FileListModel list;
    FileListView view;
    view.setFileList(&list);
    list.addColumn(QStringLiteral("File(s)"));
    for (int i = 0; i < 100000; ++i)
        list.add(QStringLiteral("/tree/folder%1/file%2.txt").arg(i / 20).arg(i));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.ensureVisible(100000);
    QCOMPARE(list.text(100000), QStringLiteral("/tree/folder4999/file99999.txt"));
    QCOMPARE(view.hitTest(view.visualRect(list.index(99999, 0)).center()), 100000);
}

QTEST_MAIN(TestFileListModel)
#include "tst_filelistmodel.moc"
