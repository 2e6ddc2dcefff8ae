// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_WATCH_H
#define PARCELWRIGHT_BATCH_WATCH_H

#include "batch/program.h"

struct BatchOptions;

// --watch: zips each file that comes into the folders of options.paths, as a plain run of the
// same options would, until SIGINT or SIGTERM. Runs round after round: each takes the files
// that have settled since the last one and builds them as one small plain run. Returns
// 128 + the signal's number once stopped, kRefusedStatus when it cannot begin, 1 when a watched
// folder is lost.
int RunWatch(const BatchOptions &options, BatchConsole &console);

#endif
