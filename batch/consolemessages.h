// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_CONSOLEMESSAGES_H
#define PARCELWRIGHT_BATCH_CONSOLEMESSAGES_H

#include <QString>

#include <cstdio>

// The exit status of a run refused before it began, or of bad usage.
inline constexpr int kRefusedStatus = 2;
// EX_TEMPFAIL: some rows failed for what a later run may not meet (a full disk, an output folder
// out of reach, a file another run holds); a scheduler may run the task again.
inline constexpr int kRetryLaterStatus = 75;

// The program's name, which its warnings start with.
QString BatchProgramName();

// Why a run does not begin: the reason, a line that details it, and whether the command line
// itself was wrong (then the usage line follows).
struct Refusal
{
    QString why;
    QString detail;
    bool usage = false;
};

// What the batch tells its user on standard error: the words of its progress, which --quiet
// leaves out, its warnings and its refusals.
class ConsoleMessages
{
public:
    ConsoleMessages(FILE *err, bool quiet) : m_err(err), m_quiet(quiet) {}

    void say(const QString &line) const;
    void warn(const QString &line) const;
    // Says why and returns kRefusedStatus.
    int refuse(const Refusal &refusal) const;
    int refuse(const QString &why) const { return refuse(Refusal{why, QString()}); }

private:
    FILE *m_err;
    bool m_quiet;
};

#endif
