// SPDX-License-Identifier: MIT
#include "batch/runmodes.h"

#include "batch/options.h"
#include "batch/report.h"

RunModes MergedModes(const BatchOptions &options, const BatchReport *retried)
{
    RunModes modes;
    // Each mode is an OR, so a retry keeps every mode the retried run had, and the command line
    // can add modes but never turn one off.
    modes.move = options.move || (retried && retried->move);
    // This reads modes.move, so it must follow the line above: a retry of a --move run thus
    // verifies even without --move or --verify given.
    modes.verify = options.verify || modes.move || (retried && retried->verify);
    modes.update = options.update || (retried && retried->update);
    modes.junkPaths = options.junkPaths || (retried && retried->junkPaths);
    modes.noClobber = options.noClobber || (retried && retried->noClobber);
    modes.encrypt = options.encrypt || (retried && retried->encrypted);
    return modes;
}
