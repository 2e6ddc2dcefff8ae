// SPDX-License-Identifier: MIT
#include "batch/consoleprogress.h"

#include "batch/consolestream.h"
#include "batch/progress.h"
#include "batch/runner.h"

#include <algorithm>

// Draws nothing when not shown. The line is cut to one character short of the width, 79 characters
// for 80 columns, and never below one character, even for a width of 0 or less.
void ConsoleProgress::draw(const BatchRunner &runner, int rows, double seconds)
{
    if (!m_shown)
        return;
    QString line =
        ProgressLine(runner.rowsDone(), rows, runner.bytesDone(), runner.bytesTotal(), seconds);
    // A line that wraps cannot be drawn over in place.
    line.truncate(std::max(1, m_columns - 1));
    // The carriage return goes back to the start of the line, and the erase clears whatever a
    // longer earlier line left to the right of it.
    WriteText(m_err, u'\r' + line + QStringLiteral("\x1b[K"));
    m_drawn = true;
}

void ConsoleProgress::clear()
{
    if (m_drawn)
        WriteText(m_err, QStringLiteral("\r\x1b[K"));
    m_drawn = false;
}
