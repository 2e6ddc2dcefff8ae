// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_FORM1_H
#define PARCELWRIGHT_FORM1_H

#include "commandcontext.h"
#include "errorreport.h"
#include "filelistmodel.h"
#include "settingsstore.h"
#include "stoprequest.h"
#include "windowjob.h"

#include <QCursor>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class Dialogs;
class FileListView;
class ListInteractions;
class ProgressBar;
class QGroupBox;
class QLineEdit;
class QPushButton;

// The main window. Every command of the program is one of its handlers.
class Form1 : public QWidget, public MousePointer
{
    Q_OBJECT

public:
    struct Setup
    {
        Dialogs *dialogs = nullptr;           // null: the desktop's real dialogs
        QString installFolder;                // empty: the program file's folder
        QString settingsPath;                 // empty: the user's store
        QString supportAddress;               // empty: the build's address
        QString homePage;                     // empty: the build's address
        std::function<double()> homePageDraw; // empty: drawn from the time of day
    };

    Form1();
    explicit Form1(Setup setup);
    ~Form1() override;

    // The start-up handler; runs while the window is still hidden.
    void Form_Load();

    int mousePointer() const override { return m_mousePointer; }
    bool isBusy() const override { return commandUnderWay() || MousePointer::isBusy(); }
    // A command is asking or its job is working; a job's last calls count as its own.
    bool commandUnderWay() const { return m_working > 0; }
    void setMousePointer(int value) override;

    CommandContext &context() { return m_context; }
    FileListModel &fileList() { return m_fileList; }
    FileListView *ListView1() const { return m_listView; }
    ListInteractions *listInteractions() const { return m_listInteractions; }
    ProgressBar *ProgressBar1() const { return m_progressBar; }
    QGroupBox *Frame1() const { return m_frame; }
    QLineEdit *Text1() const { return m_text1; }
    QPushButton *PushButton1() const { return m_pushButton1; }
    QPushButton *PushButton2() const { return m_pushButton2; }
    QPushButton *PushButton3() const { return m_pushButton3; }
    QPushButton *PushButton4() const { return m_pushButton4; }
    QPushButton *PushButton8() const { return m_pushButton8; }
    QPushButton *PushButton9() const { return m_pushButton9; }
    bool hasHandCursor() const { return m_handCursor.has_value(); }
    bool skinApplied() const { return m_skinApplied; }
    const QString &applicationTitle() const { return m_context.applicationTitle; }

    void PushButton1_Click();
    void PushButton2_Click();
    void PushButton3_Click();
    void PushButton4_Click();
    void PushButton8_Click();
    void PushButton9_Click();
    // Lists files and folders exactly as dropping them onto the list does.
    void dropPaths(const QStringList &paths);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    void ApplySkin();
    void browseForOutputFolder();
    void Text1_Change(const QString &text);
    // Sets the field; a store failure of the change handler fails this call.
    void setOutputFolderText(const QString &text);
    // True once the window is closing: the long commands end as soon as they ask.
    StopRequest closing();
    // Runs work as the job of a command; failures it meets are shown as the command's own.
    void startJob(std::function<void(ErrorReport &)> work, std::function<void()> done = {});
    // The same for a job that lists files: what it leaves out is named in one box at its end.
    void startListingJob(std::function<void(ErrorReport &)> work, std::function<void()> done = {});

    std::unique_ptr<Dialogs> m_ownDialogs;
    Dialogs *m_dialogs;
    SettingsStore m_settings;
    ErrorReport m_report;
    CommandContext m_context;
    QString m_homePage;
    std::function<double()> m_homePageDraw;

    FileListModel m_fileList;
    FileListView *m_listView = nullptr;
    ListInteractions *m_listInteractions = nullptr;
    ProgressBar *m_progressBar = nullptr;
    QGroupBox *m_frame = nullptr;
    QLineEdit *m_text1 = nullptr;
    QPushButton *m_pushButton1 = nullptr;
    QPushButton *m_pushButton2 = nullptr;
    QPushButton *m_pushButton3 = nullptr;
    QPushButton *m_pushButton4 = nullptr;
    QPushButton *m_pushButton8 = nullptr;
    QPushButton *m_pushButton9 = nullptr;

    int m_mousePointer = DefaultPointer;
    std::optional<QCursor> m_handCursor;
    bool m_skinApplied = false;
    std::optional<QString> m_storeFailure;
    std::atomic<bool> m_closing{false};
    // Commands under way, asking or working on their job: while one runs, nothing else may
    // change the list or start a run, or a run would go on with shifted rows.
    int m_working = 0;
    template <typename Command> void work(Command command);
    // Declared last, so its thread has ended before anything it may call is gone.
    WindowJob m_job;
};

#endif
