// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_RUNPLAN_H
#define PARCELWRIGHT_BATCH_RUNPLAN_H

#include "run/plan.h"

#include <QList>
#include <QString>

struct BatchOptions;
struct RunModes;

// The plan of a run from its numbered sources: each archive named --unique-names' way when asked,
// under --no-clobber the files that are their own archive left out (counted in *ownArchives),
// and only the rows of the shard when --shard names one.
ArchivePlan PlanRun(QList<PlannedSource> numbered, const QString &output,
                    const BatchOptions &options, const RunModes &modes, int *ownArchives);

// What the summary adds for the files --no-clobber left out as their own archive; "" for none.
QString OwnArchivesNote(int ownArchives);

#endif
