// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_WATCHLOG_H
#define PARCELWRIGHT_BATCH_WATCHLOG_H

#include "batch/report.h"
#include "platform/base/expected.h"

#include <QString>

// --log: one JSON line per row as it ends, a report's row with the time it ended, appended by
// one write each so that lines of two processes never mix. Opened again on request, after
// logrotate moved the file away.
class WatchLog
{
public:
    WatchLog() = default;
    ~WatchLog();
    WatchLog(const WatchLog &) = delete;
    WatchLog &operator=(const WatchLog &) = delete;

    // Why not, when the file cannot be opened for appending.
    Expected<void, QString> open(const QString &path);
    // The old file stays in use when the new one cannot be opened: why, then.
    Expected<void, QString> reopen();
    // Why not, when the line did not all reach the file; true for no log.
    Expected<void, QString> append(const ReportRecord &record);

private:
    QString m_path;
    int m_fd = -1;
};

#endif
