// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_QTDIALOGS_H
#define PARCELWRIGHT_QTDIALOGS_H

#include "dialogs.h"

#include <QPointer>
#include <QWidget>

// The desktop's dialogs. Every text is shown as plain text, its line breaks
// as breaks.
class QtDialogs : public Dialogs
{
public:
    QtDialogs();

    void setOwner(QWidget *owner) { m_owner = owner; }

    MessageAnswer messageBox(const QString &text, const QString &caption, MessageButtons buttons,
                             MessageIcon icon) override;
    QString inputBox(const QString &prompt, const QString &title,
                     const QString &defaultText) override;
    QString browseForFolder(const QString &title, const QString &startFolder) override;
    QStringList openFiles(const QString &title, const QString &filter) override;
    void openUrl(const QUrl &url) override;

private:
    QPointer<QWidget> m_owner;
};

#endif
