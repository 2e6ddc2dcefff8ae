// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_RUNMODES_H
#define PARCELWRIGHT_BATCH_RUNMODES_H

struct BatchOptions;
struct BatchReport;

// The modes a run builds by.
struct RunModes
{
    bool verify = false;
    bool move = false;
    bool update = false;
    bool junkPaths = false;
    bool noClobber = false;
    bool encrypt = false;
};

// The command line's modes; for a retry (retried not null), the retried run's modes hold too,
// with what the command line adds. --move reads every archive back, so it sets verify.
RunModes MergedModes(const BatchOptions &options, const BatchReport *retried);

#endif
