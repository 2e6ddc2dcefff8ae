// SPDX-License-Identifier: MIT
#include "testsupport.h"
#include "window/qtdialogs.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Runs answer on the modal dialog that comes up while show runs, again and
// again until it is gone; one that will not go is rejected, and fails.
void whileShown(const std::function<void()> &show, const std::function<void(QDialog *)> &answer)
{
    // show blocks inside the modal dialog's own event loop; the timer fires within that loop,
    // which is how answers reach the dialog.
    QTimer poll;
    int answers = 0;
    bool stuck = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // Ticks with no modal dialog up, before it appears or between two dialogs, are skipped.
        if (!dialog)
            return;
        // After 100 answers, about a second at 10 ms, the dialog counts as stuck and is rejected
        // so that show can return.
        if (++answers > 100) {
            stuck = true;
            dialog->reject();
            return;
        }
        answer(dialog);
    });
    poll.start(10);
    show();
    poll.stop();
    // A failing QVERIFY here returns only from this helper, so callers check
    // QTest::currentTestFailed afterwards.
    QVERIFY2(answers > 0, "no dialog came up");
    QVERIFY2(!stuck, "the dialog did not take its answer");
}

// The text a label shows, as assistive technology reads it off the screen.
QString shownText(QLabel *label)
{
    // With no accessible interface, a fixed marker is returned so the comparison fails visibly
    // instead of matching an empty text.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(label);
    return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("(no interface)");
}

QStringList entriesOf(const QString &folder)
{
    // Lists every entry, hidden and system ones included, leaving out . and ..; a missing folder
    // gives an empty list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

} // namespace

class TestQtDialogs : public QObject
{
    Q_OBJECT

private slots:
    void textsShowAsPlainTextWithTheirLineBreaks_data();
    void textsShowAsPlainTextWithTheirLineBreaks();
    void choosersWriteNoFile_data();
    void choosersWriteNoFile();
};

void TestQtDialogs::textsShowAsPlainTextWithTheirLineBreaks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("lines");
    // Each CR LF pair or lone CR is one break: the report has one CR LF and then two CRs, so 3
    // breaks give 4 lines; the prompt's two CRs give 3 lines. Markup must appear literally.
    QTest::newRow("box naming a folder that looks like markup")
        << "box"
        << "Not a directory: /home/<b>cfg/Corvanta.ini"
        << "Not a directory: /home/<b>cfg/Corvanta.ini" << 1;
    QTest::newRow("error report with its line breaks")
        << "box"
        << "Not a directory\r\nin X at line 132\r\rPlease email <help@example.org>"
        << "Not a directory\nin X at line 132\n\nPlease email <help@example.org>" << 4;
    QTest::newRow("extension prompt")
        << "prompt"
        << "Enter file extension to load:\r\r(* for all files, txt for all txt files)"
        << "Enter file extension to load:\n\n(* for all files, txt for all txt files)" << 3;
    QTest::newRow("prompt that looks like markup") << "prompt"
                                                   << "<i>a</i> &amp; b"
                                                   << "<i>a</i> &amp; b" << 1;
}

void TestQtDialogs::textsShowAsPlainTextWithTheirLineBreaks()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(int, lines);
    QtDialogs dialogs;
    QString seen;
    int height = 0;
    int lineSpacing = 0;
    QString answer;
    whileShown(
        [&] {
            if (kind == u"box")
                dialogs.messageBox(text, QStringLiteral("Caption"), MessageButtons::Ok,
                                   MessageIcon::Warning);
            else
                answer = dialogs.inputBox(text, QStringLiteral("Title"), QStringLiteral("txt"));
        },
        [&](QDialog *dialog) {
            QLabel *label = nullptr;
            // Picks the longest label with text as the message, since a dialog may hold other
            // labels, such as an empty one for the icon.
            for (QLabel *candidate : dialog->findChildren<QLabel *>()) {
                if (!candidate->text().isEmpty() &&
                    (!label || candidate->text().size() > label->text().size()))
                    label = candidate;
            }
            if (label) {
                seen = shownText(label);
                height = label->sizeHint().height();
                lineSpacing = label->fontMetrics().lineSpacing();
            }
            // Accepting an input dialog keeps its default "txt", which is checked at the end.
            dialog->accept();
        });
    // A failure inside whileShown only left the helper, so the test stops here.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(seen, shown);
    // Each line break is a line of its own on the screen.
    QVERIFY2(height >= lines * lineSpacing,
             qPrintable(QStringLiteral("%1 pixels high, %2 a line").arg(height).arg(lineSpacing)));
    if (kind == u"prompt")
        QCOMPARE(answer, QStringLiteral("txt"));
}

void TestQtDialogs::choosersWriteNoFile_data()
{
    QTest::addColumn<bool>("folderPicker");
    QTest::newRow("folder picker") << true;
    QTest::newRow("file chooser") << false;
}

// Both choosers return the picked path, and the test's settings folder stays empty afterwards.
void TestQtDialogs::choosersWriteNoFile()
{
    QFETCH(bool, folderPicker);
    TempConfig config;
    TempTree tree;
    const QString folder = tree.folder(QStringLiteral("picked"));
    const QString file = tree.file(QStringLiteral("picked/a.txt"), "a");
    QtDialogs dialogs;
    QString folderResult;
    QStringList fileResult;
    whileShown(
        [&] {
            if (folderPicker)
                folderResult =
                    dialogs.browseForFolder(QStringLiteral("Please select folder:"), tree.path());
            else
                fileResult = dialogs.openFiles(QStringLiteral("Add File(s)"),
                                               QStringLiteral("All Files (*)"));
        },
        [&](QDialog *dialog) {
            auto *chooser = qobject_cast<QFileDialog *>(dialog);
            // Any dialog other than a file chooser is rejected.
            if (!chooser)
                return dialog->reject();
            // For the folder picker, accepting with this directory set returns the folder itself.
            chooser->setDirectory(folder);
            // Typed, as selecting waits for the chooser to have read the folder.
            if (auto *typed = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                typed && !folderPicker)
                typed->setText(file);
            dialog->accept(); // QFileDialog::accept, through its base
        });
    if (QTest::currentTestFailed())
        return;
    if (folderPicker)
        QCOMPARE(folderResult, folder);
    else
        QCOMPARE(fileResult, QStringList{file});
    // Neither chooser left any entry in the test's config folder.
    QCOMPARE(entriesOf(config.folder()), QStringList());
}

QTEST_MAIN(TestQtDialogs)
#include "tst_qtdialogs.moc"
