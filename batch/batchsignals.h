// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCHSIGNALS_H
#define PARCELWRIGHT_BATCHSIGNALS_H

// SIGINT and SIGTERM stop a batch: every build under way aborts and cleans up
// after itself, and no new row starts.
void InstallBatchStopHandlers();

// The signal that asked the batch to stop, 0 while none did.
int BatchStopSignal();

#endif
