// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_PROGRESS_H
#define PARCELWRIGHT_BATCH_PROGRESS_H

#include "batch/report.h"

#include <QString>
#include <QtGlobal>

// "1.5 MiB": binary units, one decimal from KiB up.
QString FormatBytes(qint64 bytes);

// "1:05", "1:02:03"; "--:--" for a time not known yet.
QString FormatDuration(double seconds);

// The one progress line a terminal shows while the batch runs: files done of
// the total, bytes, rate and time left, e.g.
// "120/5000 files  480.0 KiB of 19.5 MiB  1.2 MiB/s  0:16 left".
QString ProgressLine(int rowsDone, int rowsTotal, qint64 bytesDone, qint64 bytesTotal,
                     double seconds);

// What the run's last line counts besides written, failed and skipped.
struct SummaryModes
{
    bool update = false;
    bool noClobber = false;
    bool move = false;
    bool stopped = false;
    bool encrypted = false;
    int failed = 0;          // failures the user must see: not the rows a stop kept from running
    int skipped = 0;         // paths the listing left out
    QString ownArchivesNote; // --no-clobber: the .ZIP files left alone, if any
};

// "N archives written, M failed, K skipped." and what the modes add, as the run ends.
QString SummaryLine(const ReportTotals &totals, const SummaryModes &modes);

#endif
