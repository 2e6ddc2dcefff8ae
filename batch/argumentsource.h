// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_ARGUMENTSOURCE_H
#define PARCELWRIGHT_BATCH_ARGUMENTSOURCE_H

#include "batch/list.h"
#include "batch/report.h"
#include "platform/base/expected.h"
#include "run/plan.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

struct BatchOptions;
class ConsoleMessages;
class ConsoleProgress;

// The sources the command line gives: its paths, and for "-" those read from standard input,
// listed by the window's own rules, each file once and numbered in list order.
class ArgumentSource
{
public:
    ArgumentSource(const BatchOptions &options, const QString &workingFolder,
                   std::function<Expected<QByteArray, QString>()> readStandardInput,
                   const ConsoleMessages &messages, ConsoleProgress &progress);

    // The sources; else why the run is refused, or "" when a stop signal ended the listing.
    Expected<QList<PlannedSource>, QString> list();
    // The paths the listing left out, each warned of once, as the report's rows.
    const QList<ReportRecord> &skipped() const { return m_skipped; }

private:
    void skip(const SkippedPath &skipped);

    const BatchOptions &m_options;
    QString m_workingFolder;
    std::function<Expected<QByteArray, QString>()> m_readStandardInput;
    const ConsoleMessages &m_messages;
    ConsoleProgress &m_progress;
    QList<ReportRecord> m_skipped;
};

#endif
