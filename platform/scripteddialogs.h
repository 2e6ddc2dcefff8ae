// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_PLATFORM_SCRIPTEDDIALOGS_H
#define PARCELWRIGHT_PLATFORM_SCRIPTEDDIALOGS_H

#include "platform/dialogs.h"

#include <QList>
#include <QQueue>
#include <functional>

// Answers prompts from a queue and records everything shown, for tests and
// benchmarks that run without a person at the screen.
class ScriptedDialogs : public Dialogs
{
public:
    enum class Kind { Message, Input, Folder, Files };

    struct Shown
    {
        Kind kind;
        QString text;    // message text, prompt, or chooser title
        QString caption; // caption of a box or prompt
        MessageButtons buttons = MessageButtons::Ok;
        MessageIcon icon = MessageIcon::None;
        QString initial; // default answer, start folder or filter
    };

    void answerMessage(MessageAnswer answer) { m_messages.enqueue(answer); }
    void answerInput(const QString &text) { m_inputs.enqueue(text); }
    void answerFolder(const QString &folder) { m_folders.enqueue(folder); }
    void answerFiles(const QStringList &files) { m_files.enqueue(files); }

    // Runs while a message box is "open", e.g. to look at the window then.
    void onMessage(std::function<void(const Shown &)> hook) { m_onMessage = std::move(hook); }
    // When false, message boxes are recorded only.
    void setRecordMessages(bool record) { m_recordMessages = record; }

    const QList<Shown> &shown() const { return m_shown; }
    QStringList messageTexts() const;
    const QList<QUrl> &openedUrls() const { return m_urls; }
    void clear();

    MessageAnswer messageBox(const QString &text, const QString &caption, MessageButtons buttons,
                             MessageIcon icon) override;
    QString inputBox(const QString &prompt, const QString &title,
                     const QString &defaultText) override;
    QString browseForFolder(const QString &title, const QString &startFolder) override;
    QStringList openFiles(const QString &title, const QString &filter) override;
    void openUrl(const QUrl &url) override { m_urls.append(url); }

private:
    QQueue<MessageAnswer> m_messages;
    QQueue<QString> m_inputs;
    QQueue<QString> m_folders;
    QQueue<QStringList> m_files;
    QList<Shown> m_shown;
    QList<QUrl> m_urls;
    std::function<void(const Shown &)> m_onMessage;
    bool m_recordMessages = true;
};

#endif
