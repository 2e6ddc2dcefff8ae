#ifndef PARCELWRIGHT_STARTUP_H
#define PARCELWRIGHT_STARTUP_H

#include <QString>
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

// The folder of the program file; resources are found beside it.
QString InstallFolder();

#endif
