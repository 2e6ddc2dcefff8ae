// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_SHARDSOURCE_H
#define PARCELWRIGHT_BATCH_SHARDSOURCE_H

#include "platform/base/expected.h"

#include <QProcessEnvironment>
#include <QString>

// The part of the list a task of a cluster's engine takes, and the variables that said so.
struct ShardChoice
{
    int index = 0; // 1-based
    int count = 0;
    QString source; // e.g. "SLURM_ARRAY_TASK_ID=3, SLURM_ARRAY_TASK_COUNT=4"
};

// --shard auto: the part from Slurm array jobs, Kubernetes Indexed Jobs, Cloud Run jobs or GNU
// parallel, with shards (--shards N, 0 when not given) for the engines that do not tell the
// count. Else why no part can be taken: none found, or two engines that disagree.
Expected<ShardChoice, QString> ShardFromEngine(const QProcessEnvironment &environment, int shards);

#endif
