// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_PARTREPORTS_H
#define PARCELWRIGHT_BATCH_PARTREPORTS_H

#include <QString>

#include <cstdio>

class ConsoleMessages;

// --report DIR/: a folder (its name ends in "/" or it is one) where each part of a split writes
// a report of its own, so that no two tasks share one.
bool IsReportFolder(const QString &report, const QString &workingFolder);
// The report of part index of count in folder: FOLDER/report-3-of-8.json.
QString PartReportPath(const QString &folder, int index, int count);

// --summary DIR: every part's report in folder added up on out, what is missing or doubled said
// too. 0 when every part finished once and no row failed, 1 when not, 2 when there is no such
// folder to read.
int SummarizePartReports(const QString &folder, FILE *out, const ConsoleMessages &messages);

#endif
