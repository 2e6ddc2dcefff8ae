// SPDX-License-Identifier: MIT
#include "batch/consolemessages.h"

#include "batch/consolestream.h"
#include "batch/options.h"

QString BatchProgramName()
{
    return QStringLiteral("parcelwright-batch");
}

void ConsoleMessages::say(const QString &line) const
{
    if (!m_quiet)
        WriteText(m_err, line + u'\n');
}

void ConsoleMessages::warn(const QString &line) const
{
    WriteText(m_err, BatchProgramName() + QStringLiteral(": ") + line + u'\n');
}

// The usage line only where the command line itself was wrong: after any other refusal it would
// send the reader looking for a mistake they did not make.
int ConsoleMessages::refuse(const Refusal &refusal) const
{
    warn(refusal.why);
    if (!refusal.detail.isEmpty())
        WriteText(m_err, QStringLiteral("  ") + refusal.detail + u'\n');
    if (refusal.usage)
        WriteText(m_err, BatchUsageLine() + u'\n');
    return kRefusedStatus;
}
