// SPDX-License-Identifier: MIT
#include "window/qtdialogs.h"

#include "platform/pathbytes.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>

namespace {

// The texts come with the line breaks of their origin ("\r\n", and "\r"
// alone); a label shows only "\n" as a break.
QString shownText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

} // namespace

QtDialogs::QtDialogs()
{
    // Qt's file dialogs keep their history in Qt's own user settings file;
    // the program keeps no file but the archives and its settings store, so
    // that file is placed where no file can ever be made.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
}

MessageAnswer QtDialogs::messageBox(const QString &text, const QString &caption,
                                    MessageButtons buttons, MessageIcon icon)
{
    QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                    caption, QString(),
                    buttons == MessageButtons::YesNo ? QMessageBox::Yes | QMessageBox::No
                                                     : QMessageBox::Ok,
                    m_owner);
    // Paths and file names are shown as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    // A name that is not UTF-8 shows its stand-in marks, as in the list.
    box.setText(shownText(ReadablePath(text)));
    int answer = 0;
    if (m_ownerStaysFree && m_ownerStaysFree()) {
        // Not modal, so that the window still takes a close; its commands wait for the one under
        // way by themselves.
        box.setWindowModality(Qt::NonModal);
        QEventLoop loop;
        QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
        m_freeBoxes.append(&box);
        box.show();
        loop.exec();
        m_freeBoxes.removeAll(&box);
        answer = box.result();
    } else {
        box.setWindowModality(Qt::ApplicationModal);
        answer = box.exec();
    }
    if (buttons == MessageButtons::Ok)
        return MessageAnswer::Ok;
    return answer == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

void QtDialogs::dismissBoxes()
{
    for (const QPointer<QDialog> &box : std::as_const(m_freeBoxes)) {
        if (box)
            box->reject();
    }
}

QString QtDialogs::inputBox(const QString &prompt, const QString &title, const QString &defaultText)
{
    QInputDialog dialog(m_owner);
    dialog.setWindowTitle(title);
    dialog.setInputMode(QInputDialog::TextInput);
    // The prompt's label names the entry field as its buddy, which makes a
    // lone "&" a shortcut mark; doubled, it shows as itself.
    dialog.setLabelText(shownText(prompt).replace(u'&', QStringLiteral("&&")));
    dialog.setTextValue(defaultText);
    for (QLabel *label : dialog.findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    return dialog.exec() == QDialog::Accepted ? dialog.textValue() : QString();
}

QString QtDialogs::browseForFolder(const QString &title, const QString &startFolder)
{
    // A start folder that no longer exists opens the chooser where it likes.
    const QString start = QFileInfo(startFolder).isDir() ? startFolder : QString();
    QString folder =
        QFileDialog::getExistingDirectory(m_owner, title, start, QFileDialog::ShowDirsOnly);
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return RecoverChosenPath(folder);
}

QStringList QtDialogs::openFiles(const QString &title, const QString &filter)
{
    // Qt's chooser reads names as UTF-8 and hands back replacement marks for the other bytes.
    QStringList files = QFileDialog::getOpenFileNames(m_owner, title, QString(), filter);
    for (QString &file : files)
        file = RecoverChosenPath(file);
    return files;
}

void QtDialogs::openUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}
