// SPDX-License-Identifier: MIT
#include "common/errorreport.h"

#include "platform/dialogs.h"
#include "platform/failure.h"

QString ErrorReport::message(const QString &description, const QString &location, int line,
                             const QString &supportAddress)
{
    return description + QStringLiteral("\r\n") + location + QStringLiteral("at line ") +
           QString::number(line) + QStringLiteral("\r\r") +
           QStringLiteral("Please email screenshot of this message to ") + supportAddress;
}

void ErrorReport::show(const QString &location, int line, const QString &description)
{
    // A sink, once set, wins over the box even when dialogs exist; a report with neither loses the
    // failure.
    if (m_problems || !m_dialogs) {
        if (m_problems)
            m_problems(location, line, description);
        return;
    }
    m_dialogs->messageBox(message(description, location, line, m_supportAddress),
                          QStringLiteral("Application Error"), MessageButtons::Ok,
                          MessageIcon::Warning);
}

void Procedure::reportCurrent(int line)
{
    // Called only from the catch blocks of step() and test(), so the exception in flight is the
    // one described.
    m_report.show(m_location, line, describeCurrentException());
}
