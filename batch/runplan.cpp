// SPDX-License-Identifier: MIT
#include "batch/runplan.h"

#include "batch/options.h"
#include "batch/runmodes.h"
#include "batch/uniquenames.h"

ArchivePlan PlanRun(QList<PlannedSource> numbered, const QString &output,
                    const BatchOptions &options, const RunModes &modes, int *ownArchives)
{
    *ownArchives = 0;
    if (options.uniqueNames) {
        const QList<QString> archives = UniqueArchivePaths(numbered, output, modes.junkPaths);
        for (qsizetype i = 0; i < numbered.size(); ++i)
            numbered[i].archive = archives[i];
    }
    ArchivePlan plan(numbered, output);
    if (modes.noClobber) {
        // x.ZIP stands where its own archive would go: zipping it could only replace it, and it
        // would be counted as an archive already there of a file that is itself an archive.
        QList<PlannedSource> sources;
        for (qsizetype i = 0; i < numbered.size(); ++i) {
            if (plan.archiveIsFileOf(i) == i)
                ++*ownArchives;
            else
                sources.append(numbered[i]);
        }
        if (*ownArchives > 0)
            plan = ArchivePlan(sources, output);
    }
    if (options.shardCount > 0)
        plan = plan.shard(options.shardIndex, options.shardCount);
    return plan;
}

QString OwnArchivesNote(int ownArchives)
{
    if (ownArchives == 0)
        return QString();
    return QStringLiteral(", %1 .ZIP %2 left alone")
        .arg(ownArchives)
        .arg(ownArchives == 1 ? QStringLiteral("file") : QStringLiteral("files"));
}
