// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_RUNPASSWORD_H
#define PARCELWRIGHT_BATCH_RUNPASSWORD_H

#include "batch/password.h"
#include "platform/base/expected.h"

#include <QString>

#include <memory>

struct BatchOptions;
struct BatchReport;

// The password an encrypting run builds with, from where options say, asked for before the list
// is read (a retry's, once its report says the run encrypted), so that no prompt comes after a
// long walk. Null when the run needs none: it does not encrypt, or it is a dry run. Else why not,
// with *stopped set when a stop signal came while it was asked for.
Expected<std::unique_ptr<BatchPassword>, QString>
ObtainRunPassword(const BatchOptions &options, const QString &workingFolder, bool encrypt,
                  const BatchReport *retried, bool *stopped);

#endif
