// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_SIGNALS_H
#define PARCELWRIGHT_BATCH_SIGNALS_H

// SIGINT and SIGTERM stop a batch: every build under way aborts and cleans up
// after itself, and no new row starts.
void InstallBatchStopHandlers();

// A descriptor the handlers write a byte to as a stop comes, -1 for none: a handler may run on
// any thread, so a wait elsewhere learns of it by waiting on this too.
void SetBatchStopWake(int fd);

// The signal that asked the batch to stop, 0 while none did.
int BatchStopSignal();

#endif
