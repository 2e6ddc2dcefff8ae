// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_CONSOLESTREAM_H
#define PARCELWRIGHT_BATCH_CONSOLESTREAM_H

#include <QString>

#include <cstdio>

// Flushes stream at once; false when that failed. The first error on standard output is kept,
// for the closing message to name (BatchOutputError).
bool FlushStream(FILE *stream);

// Writes text in the locale's encoding, flushed at once.
void WriteText(FILE *stream, const QString &text);

// The errno of the first write to standard output that failed, or 0.
int BatchOutputError();

#endif
