#ifndef PARCELWRIGHT_ERRORREPORT_H
#define PARCELWRIGHT_ERRORREPORT_H

#include <QString>

class Dialogs;

// The "Application Error" box that every reporting procedure shows for a
// failure it did not foresee.
class ErrorReport
{
public:
    ErrorReport(Dialogs &dialogs, QString supportAddress)
        : m_dialogs(dialogs), m_supportAddress(std::move(supportAddress))
    {}

    static QString message(const QString &description, const QString &location, int line,
                           const QString &supportAddress);

    void show(const QString &location, int line, const QString &description);

private:
    Dialogs &m_dialogs;
    QString m_supportAddress;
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
