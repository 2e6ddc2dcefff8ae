// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_DRYRUN_H
#define PARCELWRIGHT_BATCH_DRYRUN_H

#include "run/plan.h"

#include <QHash>
#include <QString>
#include <QStringList>

// What the run would do with each row, as --dry-run tells it.
struct DryRunModes
{
    bool verify = false;
    bool move = false;
    bool update = false;
    bool noClobber = false;
    bool keepTree = false;
    bool encrypt = false;
    QHash<QString, QStringList> retriedEntries; // --retry: what the retried run wrote, by archive
    int skipped = 0;                            // paths the listing left out
    QString ownArchivesNote;                    // --no-clobber: the .ZIP files left alone, if any
};

struct DryRunText
{
    QStringList lines; // "source -> archive" and what becomes of it, one per row
    QString summary;
};

// Looks at the disk as the run would, and writes nothing.
DryRunText DescribeDryRun(const ArchivePlan &plan, const QString &output, const DryRunModes &modes);

#endif
