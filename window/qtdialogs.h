// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_WINDOW_QTDIALOGS_H
#define PARCELWRIGHT_WINDOW_QTDIALOGS_H

#include "platform/dialogs.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

// The desktop's dialogs. Every text is shown as plain text, its line breaks
// as breaks.
class QtDialogs : public Dialogs
{
public:
    QtDialogs();

    void setOwner(QWidget *owner) { m_owner = owner; }
    // While free answers true, a box leaves its owner free to be closed, as it is while a long
    // command goes on: that command's boxes must not keep the user from ending it.
    void setOwnerStaysFree(std::function<bool()> free) { m_ownerStaysFree = std::move(free); }
    // Closes the boxes that left their owner free, as if each was cancelled.
    void dismissBoxes();

    MessageAnswer messageBox(const QString &text, const QString &caption, MessageButtons buttons,
                             MessageIcon icon) override;
    QString inputBox(const QString &prompt, const QString &title,
                     const QString &defaultText) override;
    QString browseForFolder(const QString &title, const QString &startFolder) override;
    QStringList openFiles(const QString &title, const QString &filter) override;
    void openUrl(const QUrl &url) override;

private:
    QPointer<QWidget> m_owner;
    std::function<bool()> m_ownerStaysFree;
    QList<QPointer<QDialog>> m_freeBoxes;
};

#endif
