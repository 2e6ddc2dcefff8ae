// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_CONSOLEPROGRESS_H
#define PARCELWRIGHT_BATCH_CONSOLEPROGRESS_H

#include <cstdio>

class BatchRunner;

// The progress line, drawn over in place on a terminal's standard error; shown tells whether
// there is one to draw on (a terminal, and no --quiet).
class ConsoleProgress
{
public:
    ConsoleProgress(FILE *err, bool shown, int columns)
        : m_err(err), m_shown(shown), m_columns(columns)
    {}

    void draw(const BatchRunner &runner, int rows, double seconds);
    // Before any other line, which would otherwise run on from the progress line.
    void clear();

private:
    FILE *m_err;
    bool m_shown;
    int m_columns;
    bool m_drawn = false;
};

#endif
