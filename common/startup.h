// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_COMMON_STARTUP_H
#define PARCELWRIGHT_COMMON_STARTUP_H

#include <QString>
#include <QStringList>
#include <functional>

class Dialogs;

inline const QString kProductName = QStringLiteral("Parcelwright");

// The caption of boxes and prompts that give none of their own: the product
// name shortened at word boundaries to 40 characters or fewer, always losing
// its last word. A name without a blank stays whole.
QString SetApplicationTitle(const QString &productName);

// Now and then (one start in a hundred) shows the maker's home page.
// draw is a number in [0, 1); an empty address switches this off.
void OccasionalHomePage(Dialogs &dialogs, const QString &address, double draw);
// A draw seeded from the time of day, as the start-up handler uses it.
double DrawFromTimeOfDay();

// The folder that holds the program's resources: the program file's own
// folder when they sit beside it (the build tree), else the installed data
// folder found relative to the program, so that a moved prefix still works;
// the program's folder when neither holds them.
QString InstallFolder();
QString InstallFolderOf(const QString &programFolder);

// The paths named on the command line as a file manager would hand them
// over: relative ones taken from the working folder, "file://" addresses as
// the local paths they name, "." and ".." components resolved by name.
QStringList CommandLinePaths(const QStringList &arguments, const QString &workingFolder);

#endif
