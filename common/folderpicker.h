// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_COMMON_FOLDERPICKER_H
#define PARCELWRIGHT_COMMON_FOLDERPICKER_H

#include <QString>

class Dialogs;

// The folder chooser, modal to the main window, opening at startFolder.
// Returns the folder without a closing "/" (except "/" itself), "" on cancel.
QString PickFolder(Dialogs &dialogs, const QString &title, const QString &startFolder);

#endif
