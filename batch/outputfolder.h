// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_OUTPUTFOLDER_H
#define PARCELWRIGHT_BATCH_OUTPUTFOLDER_H

#include "batch/consolemessages.h"
#include "platform/base/expected.h"

#include <QString>

#include <optional>

struct BatchReport;

// The folder the archives go to: the one -o names (named), else the retried run's (retried not
// null), else the window's stored one, or the Desktop when none is stored. Else why not.
Expected<QString, QString> ChooseOutputFolder(const std::optional<QString> &named,
                                              const QString &workingFolder,
                                              const BatchReport *retried);

// Makes the folder -o named (named) when only its last level is missing (a dry run says it
// would), and refuses an output that is no folder.
Expected<void, Refusal> PrepareOutputFolder(const QString &output, bool named, bool dryRun,
                                            const ConsoleMessages &messages);

#endif
