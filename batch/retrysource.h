// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_RETRYSOURCE_H
#define PARCELWRIGHT_BATCH_RETRYSOURCE_H

#include "batch/report.h"
#include "platform/base/expected.h"
#include "run/plan.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class BatchJournal;
class ConsoleMessages;

// Locks the journal beside the --retry report at report, which a run killed before its final
// report left. Null when that is reportJournal, which this run holds already as its own. Else
// why not, for the user.
Expected<std::unique_ptr<BatchJournal>, QString>
LockRetriedJournal(const QString &report, const BatchJournal *reportJournal);

// A --retry report read back: the run as its journal and the disk complete it, and the sources
// to build again.
struct RetrySource
{
    BatchReport report;
    QList<PlannedSource> sources;
};

// Reads the report reportFile names, with the rows its journal (locked, or null) holds. Into the
// report's own output folder (keepArchives) a row keeps the archive it had. Else why the retry is
// refused.
Expected<RetrySource, QString> ReadRetrySource(const QString &reportFile, BatchJournal *journal,
                                               bool keepArchives, const ConsoleMessages &messages);

// The entries each archive of the retried run (none: null) holds, by archive: the retry's own,
// which may be built again.
QHash<QString, QStringList> RetriedEntries(const BatchReport *retried);

#endif
