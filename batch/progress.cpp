// SPDX-License-Identifier: MIT
#include "batch/progress.h"

#include "batch/names.h"

#include <cmath>

// Below 1024 the count is shown in bytes. Above that it is divided by 1024 until under 1024, or
// until TiB, with one decimal. For example, 1536 gives "1.5 KiB", and 5 × 1024⁵ stops at TiB as
// "5120.0 TiB".
QString FormatBytes(qint64 bytes)
{
    static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    double value = double(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit + 1 < int(std::size(kUnits))) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(kUnits[unit]));
}

// Rounds up to whole seconds. Hours show only when there are any, and minutes are padded only
// then. For example, 3725.2 gives "1:02:06" and 59.1 gives "1:00". Negative, infinite or NaN
// values give "--:--".
QString FormatDuration(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("--:--");
    const qint64 whole = qint64(std::ceil(seconds));
    const qint64 hours = whole / 3600;
    const qint64 minutes = whole / 60 % 60;
    const qint64 rest = whole % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

QString ProgressLine(int rowsDone, int rowsTotal, qint64 bytesDone, qint64 bytesTotal,
                     double seconds)
{
    // Zero before any time has passed, which avoids dividing by zero.
    const double rate = seconds > 0 ? double(bytesDone) / seconds : 0;
    // Bytes say more about the time left than rows, unless there are none.
    const double share = bytesTotal > 0  ? double(bytesDone) / double(bytesTotal)
                         : rowsTotal > 0 ? double(rowsDone) / double(rowsTotal)
                                         : 1.0;
    // Time left is scaled from the share done. For example, 25% done in 30 s gives 90 s left,
    // shown as "1:30". Nothing done yet gives -1, shown as "--:--". With neither bytes nor rows,
    // the share is 1 and the time left is "0:00".
    const double left = share > 0 ? seconds * (1.0 - share) / share : -1.0;
    return QStringLiteral("%1/%2 files  %3 of %4  %5/s  %6 left")
        .arg(rowsDone)
        .arg(rowsTotal)
        .arg(FormatBytes(bytesDone), FormatBytes(bytesTotal), FormatBytes(qint64(rate)),
             FormatDuration(left));
}

// Failed and skipped counts come from the modes, not the totals, so the caller decides what
// counts. The other parts show only when their mode is on or their count is above zero. A stop
// puts "Stopped: " in front and adds the interrupted and never-run rows as not built.
QString SummaryLine(const ReportTotals &totals, const SummaryModes &modes)
{
    // The first counts keep their order: the file managers' action reads them.
    QString summary =
        QStringLiteral("%1 written, %2 failed, %3 skipped")
            .arg(Counted(totals.written, QStringLiteral("archive"), QStringLiteral("archives")))
            .arg(modes.failed)
            .arg(modes.skipped);
    if (modes.update || totals.upToDate > 0)
        summary += QStringLiteral(", %1 up to date").arg(totals.upToDate);
    if (modes.noClobber || totals.exists > 0)
        summary += QStringLiteral(", %1 already there").arg(totals.exists) + modes.ownArchivesNote;
    if (modes.move)
        summary +=
            QStringLiteral(", %1 removed, %2 kept")
                .arg(Counted(totals.removed, QStringLiteral("source"), QStringLiteral("sources")))
                .arg(totals.kept);
    if (totals.refused > 0)
        summary += QStringLiteral(", %1 refused").arg(totals.refused);
    if (modes.encrypted)
        summary += QStringLiteral(", encrypted with AES-256");
    if (totals.replaced > 0)
        summary += QStringLiteral(" (%1 replaced by a later row's archive of the same name)")
                       .arg(totals.replaced);
    if (modes.stopped)
        summary = QStringLiteral("Stopped: ") + summary +
                  QStringLiteral(", %1 not built").arg(totals.interrupted + totals.notRun);
    return summary + u'.';
}
