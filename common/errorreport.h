// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_COMMON_ERRORREPORT_H
#define PARCELWRIGHT_COMMON_ERRORREPORT_H

#include <QByteArray>
#include <QString>

#include <functional>

class Dialogs;

// Told of a path that a listing leaves out for a cause of its own (cannot be
// read, too long, not UTF-8, not a regular file): the native bytes and why.
using LeftOutNotice = std::function<void(const QByteArray &path, const QString &reason)>;

// A failure as a procedure met it: where (location and statement number) and what, for a caller
// that reports it in its own way instead of the box.
using ProblemSink =
    std::function<void(const QString &location, int line, const QString &description)>;

// The "Application Error" box that every reporting procedure shows for a
// failure it did not foresee.
class ErrorReport
{
public:
    ErrorReport(Dialogs &dialogs, QString supportAddress)
        : m_dialogs(&dialogs), m_supportAddress(std::move(supportAddress))
    {}
    // A report with no box at all: every failure goes to the sink, as it is (the command line,
    // a job on a thread of its own).
    explicit ErrorReport(ProblemSink sink) : m_problems(std::move(sink)) {}

    static QString message(const QString &description, const QString &location, int line,
                           const QString &supportAddress);

    void show(const QString &location, int line, const QString &description);
    // The command line has no box: each failure goes to the sink, as it is, instead.
    void setProblemSink(ProblemSink sink) { m_problems = std::move(sink); }

    // The window leaves such paths out without a word; the command line names
    // every one, so its exit status can tell. Returns whether anyone was told.
    void setLeftOutNotice(LeftOutNotice notice) { m_leftOut = std::move(notice); }
    bool wantsLeftOut() const { return bool(m_leftOut); }
    bool leftOut(const QByteArray &path, const QString &reason) const
    {
        if (!m_leftOut)
            return false;
        m_leftOut(path, reason);
        return true;
    }

private:
    Dialogs *m_dialogs = nullptr;
    QString m_supportAddress;
    LeftOutNotice m_leftOut;
    ProblemSink m_problems;
};

// A reporting procedure: each numbered statement runs through step() or
// test(); a failure is reported with that number and the procedure goes on
// with its next statement.
class Procedure
{
public:
    Procedure(ErrorReport &report, QString location)
        : m_report(report), m_location(std::move(location))
    {}

    // Runs one numbered statement; false when it failed (and was reported).
    template <typename Statement> bool step(int line, Statement &&statement)
    {
        try {
            statement();
            return true;
        } catch (...) {
            reportCurrent(line);
            return false;
        }
    }

    // The test of a conditional statement. A test that fails is reported and
    // counts as passed, so the guarded branch runs.
    template <typename Condition> bool test(int line, Condition &&condition)
    {
        try {
            return bool(condition());
        } catch (...) {
            reportCurrent(line);
            return true;
        }
    }

    const QString &location() const { return m_location; }

private:
    void reportCurrent(int line);

    ErrorReport &m_report;
    QString m_location;
};

#endif
