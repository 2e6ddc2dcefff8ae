// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_REPORTRECORDS_H
#define PARCELWRIGHT_REPORTRECORDS_H

#include "batch/report.h"

// A record by the fields a row of a test's report sets; the rest as a new record has them.
inline ReportRecord recordOf(int row, const char *source, const char *archive, RowStatus status,
                             const char *folder = "")
{
    ReportRecord record;
    record.row = row;
    record.source = QString::fromUtf8(source);
    record.archive = QString::fromUtf8(archive);
    record.status = status;
    record.folder = QString::fromUtf8(folder);
    return record;
}

#endif
