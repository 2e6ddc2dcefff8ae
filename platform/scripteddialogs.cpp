// SPDX-License-Identifier: MIT
#include "platform/scripteddialogs.h"

QStringList ScriptedDialogs::messageTexts() const
{
    QStringList texts;
    // Only recorded messages are listed, so boxes shown while recording was off are missing here.
    for (const Shown &shown : m_shown) {
        if (shown.kind == Kind::Message)
            texts.append(shown.text);
    }
    return texts;
}

void ScriptedDialogs::clear()
{
    // Answers and records are emptied, but the hook and the recording flag stay as set.
    m_messages.clear();
    m_inputs.clear();
    m_folders.clear();
    m_files.clear();
    m_shown.clear();
    m_urls.clear();
}

MessageAnswer ScriptedDialogs::messageBox(const QString &text, const QString &caption,
                                          MessageButtons buttons, MessageIcon icon)
{
    const Shown shown{Kind::Message, text, caption, buttons, icon, QString()};
    // The flag governs message boxes only; the other kinds are always recorded, and the hook runs
    // either way.
    if (m_recordMessages)
        m_shown.append(shown);
    // The hook runs before any scripted answer is taken from the queue.
    if (m_onMessage)
        m_onMessage(shown);
    // A box with only an Ok button takes no scripted answer, so queued answers are kept for the
    // next question.
    if (buttons == MessageButtons::Ok)
        return MessageAnswer::Ok;
    // Unscripted questions are declined, as a cautious user would.
    return m_messages.isEmpty() ? MessageAnswer::No : m_messages.dequeue();
}

QString ScriptedDialogs::inputBox(const QString &prompt, const QString &title,
                                  const QString &defaultText)
{
    m_shown.append(
        {Kind::Input, prompt, title, MessageButtons::Ok, MessageIcon::None, defaultText});
    // An empty queue gives an empty string.
    return m_inputs.isEmpty() ? QString() : m_inputs.dequeue();
}

QString ScriptedDialogs::browseForFolder(const QString &title, const QString &startFolder)
{
    m_shown.append(
        {Kind::Folder, title, QString(), MessageButtons::Ok, MessageIcon::None, startFolder});
    return m_folders.isEmpty() ? QString() : m_folders.dequeue();
}

QStringList ScriptedDialogs::openFiles(const QString &title, const QString &filter)
{
    // The filter is kept in the record's initial field, and an empty queue gives an empty list.
    m_shown.append({Kind::Files, title, QString(), MessageButtons::Ok, MessageIcon::None, filter});
    return m_files.isEmpty() ? QStringList() : m_files.dequeue();
}
