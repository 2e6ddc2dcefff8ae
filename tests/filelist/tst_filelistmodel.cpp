// SPDX-License-Identifier: MIT
#include "filelist/filelistmodel.h"
#include "platform/failure.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

// Exercises FileListModel both as a list with 1-based positions and as a Qt item model with
// 0-based rows.
class TestFileListModel : public QObject
{
    Q_OBJECT

private slots:
    void entriesKeepTheirOrderAndDuplicates();
    void removeAndClear();
    void indexesOutsideTheListFail();
    void listContainsComparesWholeTextsExactly();
};

void TestFileListModel::entriesKeepTheirOrderAndDuplicates()
{
    FileListModel list;
    // The tester watches the model for the whole test and fails it through QtTest on any
    // inconsistency in rows, columns or change signals.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    list.addColumn(QStringLiteral("File(s)"));
    list.add(QStringLiteral("/b/z.txt"));
    list.add(QStringLiteral("/a/a.txt"));
    list.add(QStringLiteral("/b/z.txt"));
    QCOMPARE(list.count(), 3);
    QCOMPARE(list.entries(), QStringList({"/b/z.txt", "/a/a.txt", "/b/z.txt"}));
    // text() counts from 1, so position 2 is the second entry added, while the item model below
    // reads row 0 for the first.
    QCOMPARE(list.text(2), QStringLiteral("/a/a.txt"));
    QCOMPARE(list.data(list.index(0, 0)).toString(), QStringLiteral("/b/z.txt"));
    QSignalSpy changed(&list, &FileListModel::dataChanged);
    list.setText(1, QStringLiteral("/c.txt"));
    // Changing one entry's text emits dataChanged exactly once.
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
    // After removing position 2 the list is "/1", "/3", "/4", so position 3 now holds "/4".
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
    // Position 0 and one past the end both throw Failure, for reading, removing and changing
    // alike, and the failed calls leave the list as it was.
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
    // The match is case-sensitive and over the whole text; an empty model holds nothing, not even
    // the empty string.
    QVERIFY(!ListContains(list, QStringLiteral("/samples/b.txt")));
    QVERIFY(!ListContains(list, QStringLiteral("/Samples/b.tx")));
    QVERIFY(!ListContains(FileListModel(), QString()));
}

QTEST_MAIN(TestFileListModel)
#include "tst_filelistmodel.moc"
