// SPDX-License-Identifier: MIT
#include "common/errorreport.h"
#include "platform/failure.h"
#include "platform/scripteddialogs.h"

#include <QTest>

// Checks two things. First, the text of an error report, built from a description, a location and
// a line number. Second, how Procedure turns what a step or a test throws into reported boxes
// while the calls after it still run.
class TestErrorReport : public QObject
{
    Q_OBJECT

private slots:
    void messageText_data();
    void messageText();
    void boxIsModalWarningWithItsCaption();
    void everyFailingStatementIsReportedAndTheProcedureGoesOn();
    void failedTestEntersTheGuardedBranch();
    void statementsSharingALabelReportTheSameNumber();
    void failureOfACalledRoutineIsReportedWithTheCallersLine();
};

// Each expected text joins the description, "\r\n", the location followed by "at line" and the
// number, then "\r\r" and the request to email a screenshot to the given address.
void TestErrorReport::messageText_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("start-up line 104")
        << QStringLiteral("File not found") << 104
        << QStringLiteral("File not found\r\nin Parcelwright2021/08/31.Form1.Form_Load at line "
                          "104\r\rPlease email screenshot of this message to help@example.org");
    // With an empty description the text begins directly with "\r\n": nothing is put in the
    // description's place and nothing is trimmed.
    QTest::newRow("empty description begins with the line break")
        << QString() << 132
        << QStringLiteral("\r\nin Parcelwright2021/08/31.Form1.Form_Load at line 132\r\rPlease "
                          "email screenshot of this message to help@example.org");
}

void TestErrorReport::messageText()
{
    QFETCH(QString, description);
    QFETCH(int, line);
    QFETCH(QString, expected);
    // message is called on the class with no dialogs, so the whole text can be compared without
    // anything being shown.
    QCOMPARE(ErrorReport::message(description,
                                  QStringLiteral("in Parcelwright2021/08/31.Form1.Form_Load "),
                                  line, QStringLiteral("help@example.org")),
             expected);
}

void TestErrorReport::boxIsModalWarningWithItsCaption()
{
    // Every box that is reported is kept in dialogs.shown(), so its caption, icon and buttons can
    // be read back after the step.
    ScriptedDialogs dialogs;
    ErrorReport report(dialogs, QStringLiteral("a@b.c"));
    Procedure proc(report, QStringLiteral("in X "));
    proc.step(100, [] { throw Failure(QStringLiteral("Permission denied")); });
    QCOMPARE(dialogs.shown().size(), 1);
    const auto &box = dialogs.shown().first();
    QCOMPARE(box.caption, QStringLiteral("Application Error"));
    QCOMPARE(box.icon, MessageIcon::Warning);
    QCOMPARE(box.buttons, MessageButtons::Ok);
    QVERIFY(box.text.startsWith(QStringLiteral("Permission denied\r\nin X at line 100\r\r")));
}

void TestErrorReport::everyFailingStatementIsReportedAndTheProcedureGoesOn()
{
    ScriptedDialogs dialogs;
    ErrorReport report(dialogs, QStringLiteral("a@b.c"));
    Procedure proc(report, QStringLiteral("in P "));
    QStringList ran;
    // Trace: for i = 0 and i = 2 the body adds "body" and throws, for i = 1 it does not. Each
    // round still adds "next", so three bodies, three nexts and "end" make 7 entries and two
    // boxes.
    for (int i = 0; i < 3; ++i) {
        proc.step(110, [&] {
            ran << QStringLiteral("body");
            if (i != 1)
                throw Failure(QStringLiteral("loop %1").arg(i));
        });
        proc.step(112, [&] { ran << QStringLiteral("next"); });
    }
    proc.step(120, [&] { ran << QStringLiteral("end"); });
    QCOMPARE(ran.size(), 7);
    QCOMPARE(ran.last(), QStringLiteral("end"));
    const QStringList texts = dialogs.messageTexts();
    QCOMPARE(texts.size(), 2);
    QVERIFY(texts[0].startsWith(QStringLiteral("loop 0\r\nin P at line 110")));
    QVERIFY(texts[1].startsWith(QStringLiteral("loop 2\r\nin P at line 110")));
}

void TestErrorReport::failedTestEntersTheGuardedBranch()
{
    ScriptedDialogs dialogs;
    ErrorReport report(dialogs, QStringLiteral("a@b.c"));
    Procedure proc(report, QStringLiteral("in P "));
    bool branchRan = false;
    if (proc.test(100, []() -> bool { throw Failure(QStringLiteral("test failed")); }))
        proc.step(102, [&] {
            branchRan = true;
            throw Failure(QStringLiteral("branch failed"));
        });
    QVERIFY(branchRan);
    const QStringList texts = dialogs.messageTexts();
    QCOMPARE(texts.size(), 2);
    QVERIFY(texts[0].contains(QStringLiteral("at line 100\r")));
    QVERIFY(texts[1].contains(QStringLiteral("at line 102\r")));
    // A test that returns false without throwing gives false and reports nothing.
    QVERIFY(!proc.test(104, [] { return false; }));
}

void TestErrorReport::statementsSharingALabelReportTheSameNumber()
{
    ScriptedDialogs dialogs;
    ErrorReport report(dialogs, QStringLiteral("a@b.c"));
    Procedure proc(report, QStringLiteral("in P "));
    // Two steps may carry one number. The failure of the second is reported with that same number,
    // and a std::runtime_error is reported with its what() text just as a Failure is.
    proc.step(118, [] {});
    proc.step(118, [] { throw std::runtime_error("second statement"); });
    QVERIFY(dialogs.messageTexts().value(0).startsWith(
        QStringLiteral("second statement\r\nin P at line 118\r")));
}

void TestErrorReport::failureOfACalledRoutineIsReportedWithTheCallersLine()
{
    ScriptedDialogs dialogs;
    ErrorReport report(dialogs, QStringLiteral("a@b.c"));
    Procedure proc(report, QStringLiteral("in Caller "));
    auto routineWithoutReport = [] { throw Failure::fromErrno(ENOENT); };
    proc.step(126, routineWithoutReport);
    QCOMPARE(dialogs.messageTexts().value(0),
             QStringLiteral("No such file or directory\r\nin Caller at line 126\r\rPlease email "
                            "screenshot of this message to a@b.c"));
}

QTEST_GUILESS_MAIN(TestErrorReport)
#include "tst_errorreport.moc"
