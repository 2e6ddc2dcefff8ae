// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_PLATFORM_DIALOGS_H
#define PARCELWRIGHT_PLATFORM_DIALOGS_H

#include <QString>
#include <QStringList>
#include <QUrl>

enum class MessageButtons { Ok, YesNo };
enum class MessageIcon { None, Warning };
enum class MessageAnswer { Ok, Yes, No };

// Every box, prompt and chooser the program shows goes through here, so that
// nothing below the main window opens a dialog by itself and tests can answer.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // Always modal.
    virtual MessageAnswer messageBox(const QString &text, const QString &caption,
                                     MessageButtons buttons, MessageIcon icon) = 0;
    // "" when cancelled.
    virtual QString inputBox(const QString &prompt, const QString &title,
                             const QString &defaultText) = 0;
    // An existing folder without a closing "/" (but "/" itself), or "" when cancelled.
    virtual QString browseForFolder(const QString &title, const QString &startFolder) = 0;
    // Absolute paths of the chosen existing files, in the chooser's order; empty when cancelled.
    virtual QStringList openFiles(const QString &title, const QString &filter) = 0;
    // Hands a folder or web address to the desktop, never to a shell.
    virtual void openUrl(const QUrl &url) = 0;
};

#endif
