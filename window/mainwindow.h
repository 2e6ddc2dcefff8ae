// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_WINDOW_MAINWINDOW_H
#define PARCELWRIGHT_WINDOW_MAINWINDOW_H

#include "common/commandcontext.h"
#include "common/errorreport.h"
#include "common/settingsstore.h"
#include "filelist/filelistmodel.h"
#include "platform/stoprequest.h"
#include "window/windowjob.h"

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

// The main window. Every command of the program is one of its functions, wired to its button.
class MainWindow : public QWidget, public MousePointer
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

    MainWindow();
    explicit MainWindow(Setup setup);
    ~MainWindow() override;

    // The start-up handler; runs while the window is still hidden.
    void startUp();

    int mousePointer() const override { return m_mousePointer; }
    bool isBusy() const override { return commandUnderWay() || MousePointer::isBusy(); }
    // A command is asking or its job is working; a job's last calls count as its own.
    bool commandUnderWay() const { return m_working > 0; }
    void setMousePointer(int value) override;

    CommandContext &context() { return m_context; }
    FileListModel &fileList() { return m_fileList; }
    FileListView *fileListView() const { return m_fileListView; }
    ListInteractions *listInteractions() const { return m_listInteractions; }
    ProgressBar *progressBar() const { return m_progressBar; }
    QGroupBox *outputFolderFrame() const { return m_outputFolderFrame; }
    QLineEdit *outputFolderField() const { return m_outputFolderField; }
    QPushButton *addAllFilesInFolderButton() const { return m_addAllFilesInFolderButton; }
    QPushButton *startZippingButton() const { return m_startZippingButton; }
    QPushButton *chooseOutputFolderButton() const { return m_chooseOutputFolderButton; }
    QPushButton *addFilesButton() const { return m_addFilesButton; }
    QPushButton *clearListButton() const { return m_clearListButton; }
    QPushButton *loadSampleFilesButton() const { return m_loadSampleFilesButton; }
    bool hasHandCursor() const { return m_handCursor.has_value(); }
    bool skinApplied() const { return m_skinApplied; }
    const QString &applicationTitle() const { return m_context.applicationTitle; }

    void addAllFilesInFolder();
    void startZipping();
    void chooseOutputFolder();
    void addFiles();
    void clearList();
    void loadSampleFiles();
    // Lists files and folders exactly as dropping them onto the list does.
    void dropPaths(const QStringList &paths);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    void applySkin();
    void browseForOutputFolder();
    // Stores every change of the field; a failure is kept for the command that set the text.
    void storeOutputFolder(const QString &text);
    // Sets the field; a failure to store it fails this call.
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
    FileListView *m_fileListView = nullptr;
    ListInteractions *m_listInteractions = nullptr;
    ProgressBar *m_progressBar = nullptr;
    QGroupBox *m_outputFolderFrame = nullptr;
    QLineEdit *m_outputFolderField = nullptr;
    QPushButton *m_addAllFilesInFolderButton = nullptr;
    QPushButton *m_startZippingButton = nullptr;
    QPushButton *m_chooseOutputFolderButton = nullptr;
    QPushButton *m_addFilesButton = nullptr;
    QPushButton *m_clearListButton = nullptr;
    QPushButton *m_loadSampleFilesButton = nullptr;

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
