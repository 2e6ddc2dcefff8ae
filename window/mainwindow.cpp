// SPDX-License-Identifier: MIT
#include "window/mainwindow.h"

#include "common/folderpicker.h"
#include "common/globals.h"
#include "common/settingsstore.h"
#include "common/shownnames.h"
#include "common/startup.h"
#include "filelist/addallfilesinfolder.h"
#include "filelist/addfilesbydialog.h"
#include "filelist/droppaths.h"
#include "filelist/samplefiles.h"
#include "platform/dialogs.h"
#include "platform/failure.h"
#include "run/listrun.h"
#include "window/cursorfile.h"
#include "window/filelistview.h"
#include "window/listinteractions.h"
#include "window/progressbar.h"
#include "window/qtdialogs.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

#include <limits>
#include <utility>

// The icon sits in this static library, where nothing would refer to it and
// the linker would leave it out of the program.
static void loadWindowResources()
{
    Q_INIT_RESOURCE(window);
}

namespace {

const QString kListToolTip =
    QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | line to "
                   "right and out of window to reveal full names.");
const QString kPickFolderTitle = QStringLiteral("Please select folder:");

QString location(const char *procedure)
{
    return QStringLiteral("in Parcelwright2021/08/31.Form1.%1 ").arg(QLatin1String(procedure));
}

// The window is laid out in twips, 15 to a pixel.
QRect twips(int left, int top, int width, int height)
{
    return QRect(qRound(left / 15.0), qRound(top / 15.0), qRound(width / 15.0),
                 qRound(height / 15.0));
}

QFont arialBold(qreal points)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

} // namespace

MainWindow::MainWindow(Setup setup)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      m_ownDialogs(setup.dialogs ? nullptr : std::make_unique<QtDialogs>()),
      m_dialogs(setup.dialogs ? setup.dialogs : m_ownDialogs.get()),
      m_settings(setup.settingsPath.isEmpty() ? SettingsStore::userStorePath()
                                              : setup.settingsPath),
      m_report(*m_dialogs, setup.supportAddress.isEmpty() ? QStringLiteral(PW_SUPPORT_EMAIL)
                                                          : setup.supportAddress),
      m_context{
          *m_dialogs,   m_settings,
          m_report,     *this,
          kProductName, setup.installFolder.isEmpty() ? InstallFolder() : setup.installFolder},
      m_homePage(setup.homePage.isEmpty() ? QStringLiteral(PW_HOME_PAGE) : setup.homePage),
      m_homePageDraw(setup.homePageDraw ? setup.homePageDraw : DrawFromTimeOfDay)
{
    loadWindowResources();
    if (auto *qtDialogs = dynamic_cast<QtDialogs *>(m_dialogs)) {
        qtDialogs->setOwner(this);
        qtDialogs->setOwnerStaysFree([this] { return m_job.running(); });
    }
    createControls();
    m_job.setPathTaker([this](const QStringList &paths) { m_fileList.add(paths); });
    // The window takes its place before start-up, so that a box shown while
    // it is still hidden stands over where it will appear.
    const QRect available = screen()->availableGeometry();
    move(available.center() - rect().center());
}

MainWindow::MainWindow() : MainWindow(Setup()) {}

MainWindow::~MainWindow()
{
    // A job still under way calls nothing of ours from now on.
    m_closing = true;
    m_job.abandon();
    m_job.finish();
}

void MainWindow::createControls()
{
    setFixedSize(536, 380);
    setAutoFillBackground(true);
    // The window is white by design, whatever the theme; a dark theme's light text would vanish
    // on it, so what is written straight on the window is dark. Controls with a face of their
    // own (buttons, list, field) keep the theme's colours, which suit each other.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    white.setColor(QPalette::Disabled, QPalette::WindowText, Qt::darkGray);
    setPalette(white);
    setFont(arialBold(9));
    setMouseTracking(true);

    // The controls keep the object names a skin's style sheet selects them by.
    m_fileListView = new FileListView(this);
    m_fileListView->setObjectName(QStringLiteral("ListView1"));
    m_fileListView->setGeometry(twips(120, 120, 7800, 2535));
    m_fileListView->setFont(arialBold(9));
    m_fileListView->setToolTip(kListToolTip);
    m_fileListView->setAccessibleName(QStringLiteral("Files to zip"));
    m_fileListView->setFileList(&m_fileList);
    m_fileListView->setDropHandler([this](const QStringList &paths) { dropPaths(paths); });
    m_listInteractions = new ListInteractions(
        *m_fileListView, *this, m_context.installFolder + QStringLiteral("/drag.ico"));

    m_progressBar = new ProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("ProgressBar1"));
    m_progressBar->setGeometry(twips(120, 5190, 7800, 405));
    m_progressBar->setCaption(QStringLiteral("Progress Bar"));
    m_progressBar->setAccessibleName(QStringLiteral("Zipping progress"));

    m_outputFolderFrame = new QGroupBox(QStringLiteral("Save Results To This Folder"), this);
    m_outputFolderFrame->setObjectName(QStringLiteral("Frame1"));
    m_outputFolderFrame->setGeometry(twips(120, 3720, 7800, 810));
    m_outputFolderFrame->setAutoFillBackground(true);
    m_outputFolderFrame->setPalette(white);
    m_outputFolderFrame->setMouseTracking(true);
    m_outputFolderFrame->installEventFilter(this);

    m_outputFolderField = new QLineEdit(m_outputFolderFrame);
    m_outputFolderField->setObjectName(QStringLiteral("Text1"));
    m_outputFolderField->setAccessibleName(QStringLiteral("Output folder"));
    m_outputFolderField->setGeometry(twips(240, 300, 6630, 345));
    // A line edit keeps 32,767 characters unless told otherwise, and a cut
    // folder would be stored back in place of the whole one.
    m_outputFolderField->setMaxLength(std::numeric_limits<int>::max());
    connect(m_outputFolderField, &QLineEdit::textChanged, this, &MainWindow::storeOutputFolder);

    auto makeButton = [this](QWidget *parent, const char *name, const QString &caption,
                             QRect geometry) {
        auto *button = new QPushButton(caption, parent);
        button->setObjectName(QLatin1String(name));
        button->setGeometry(geometry);
        button->setFont(arialBold(11.25));
        button->setMouseTracking(true);
        button->installEventFilter(this);
        return button;
    };
    m_chooseOutputFolderButton = makeButton(m_outputFolderFrame, "PushButton3",
                                            QStringLiteral("..."), twips(6960, 300, 600, 345));
    m_chooseOutputFolderButton->setAccessibleName(QStringLiteral("Choose output folder"));
    m_addFilesButton =
        makeButton(this, "PushButton4", QStringLiteral("Add File(s)"), twips(120, 2760, 3840, 405));
    m_addAllFilesInFolderButton =
        makeButton(this, "PushButton1", QStringLiteral("Add All Files In Folder"),
                   twips(4080, 2760, 3840, 405));
    m_startZippingButton = makeButton(this, "PushButton2", QStringLiteral("Start Zipping"),
                                      twips(120, 4650, 7800, 405));
    m_clearListButton =
        makeButton(this, "PushButton8", QStringLiteral("Clear List"), twips(120, 3270, 3840, 405));
    m_loadSampleFilesButton =
        makeButton(this, "PushButton9", QStringLiteral("Load Sample/Example Files"),
                   twips(4080, 3270, 3840, 405));
    connect(m_addAllFilesInFolderButton, &QPushButton::clicked, this,
            &MainWindow::addAllFilesInFolder);
    connect(m_startZippingButton, &QPushButton::clicked, this, &MainWindow::startZipping);
    connect(m_chooseOutputFolderButton, &QPushButton::clicked, this,
            &MainWindow::chooseOutputFolder);
    connect(m_addFilesButton, &QPushButton::clicked, this, &MainWindow::addFiles);
    connect(m_clearListButton, &QPushButton::clicked, this, &MainWindow::clearList);
    connect(m_loadSampleFilesButton, &QPushButton::clicked, this, &MainWindow::loadSampleFiles);

    QWidget *tabOrder[] = {m_fileListView,
                           m_progressBar,
                           m_outputFolderFrame,
                           m_outputFolderField,
                           m_chooseOutputFolderButton,
                           m_addFilesButton,
                           m_addAllFilesInFolderButton,
                           m_startZippingButton,
                           m_clearListButton,
                           m_loadSampleFilesButton};
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    m_fileListView->setFocus();
}

void MainWindow::startUp()
{
    Procedure proc(m_report, location("Form_Load"));
    const QString &install = m_context.installFolder;

    proc.step(102, [&] { applySkin(); });
    proc.step(104, [&] {
        setWindowTitle(kProductName);
        setWindowIcon(QIcon(QStringLiteral(":/parcelwright.png")));
        m_context.applicationTitle = SetApplicationTitle(kProductName);
    });
    if (proc.test(106, [&] { return FileExists(install + QStringLiteral("/HAND-M.CUR")); }))
        proc.step(108,
                  [&] { m_handCursor = LoadCursorFile(install + QStringLiteral("/HAND-M.CUR")); });
    proc.step(110, [&] {
        OccasionalHomePage(*m_dialogs, m_homePage, m_homePageDraw());
        if (m_settings.read(SettingsKey::Snapshot, QString()).isEmpty())
            RecordSampleList(m_context);
    });
    proc.step(128, [&] { m_fileList.addColumn(QStringLiteral("File(s)")); });
    proc.step(130, [&] { m_fileListView->header()->resizeSection(0, qRound(7000 / 15.0)); });
    proc.step(132, [&] {
        setOutputFolderText(m_settings.read(SettingsKey::OutputFolder, DesktopFolder()));
    });
}

void MainWindow::dropPaths(const QStringList &paths)
{
    work([&] {
        startListingJob([this, paths](ErrorReport &report) {
            DropPaths(
                paths, [this](const QString &path) { m_job.addPath(path); }, report, closing());
        });
    });
}

void MainWindow::applySkin()
{
    const QString skin = m_context.installFolder + QStringLiteral("/x/o.cjs");
    const QFileInfo info(skin);
    if (!info.isFile() || info.fileName().startsWith(u'.'))
        return;
    QFile file(skin);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Failure(file.errorString());
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    m_outputFolderFrame->setPalette(face);
    setStyleSheet(QString::fromUtf8(file.readAll()));
    m_skinApplied = true;
}

void MainWindow::setMousePointer(int value)
{
    m_mousePointer = value;
    if (value == HourglassPointer)
        setCursor(Qt::WaitCursor);
    else if (value == CustomPointer && m_handCursor)
        setCursor(*m_handCursor);
    else
        setCursor(Qt::ArrowCursor);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseMove && !isBusy()) {
        // A move that a button ignored reaches its parent too: only the
        // frame's own surface sets the default pointer.
        const auto *move = static_cast<QMouseEvent *>(event);
        if (watched == m_outputFolderFrame &&
            !m_outputFolderFrame->childAt(move->position().toPoint()))
            setMousePointer(DefaultPointer);
        else if (qobject_cast<QPushButton *>(watched))
            setMousePointer(CustomPointer);
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (!isBusy() && !childAt(event->position().toPoint()))
        setMousePointer(DefaultPointer);
    QWidget::mouseMoveEvent(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Everything is already stored; closing ends the program at once. A build
    // under way is stopped so that it can take its temporary file with it; a
    // walk or a zip run under way ends as soon as it asks, and shows nothing more.
    m_closing = true;
    m_job.abandon();
    // A job waiting for the user's answer ends as soon as its box is gone.
    if (auto *qtDialogs = dynamic_cast<QtDialogs *>(m_dialogs))
        qtDialogs->dismissBoxes();
    event->accept();
    QCoreApplication::quit();
}

void MainWindow::storeOutputFolder(const QString &text)
{
    try {
        m_settings.write(SettingsKey::OutputFolder, text);
    } catch (const Failure &failure) {
        // Storing reports nothing itself; a command that set the text does.
        m_storeFailure = failure.description();
    }
}

void MainWindow::setOutputFolderText(const QString &text)
{
    m_storeFailure.reset();
    m_outputFolderField->setText(text);
    if (m_storeFailure) {
        const QString description = *m_storeFailure;
        m_storeFailure.reset();
        throw Failure(description);
    }
}

void MainWindow::chooseOutputFolder()
{
    // The folder a run writes to was taken when it started; choosing another one meanwhile
    // would only seem to change it.
    work([this] { browseForOutputFolder(); });
}

void MainWindow::browseForOutputFolder()
{
    Procedure proc(m_report, location("PushButton3_Click"));
    QString folder;
    proc.step(100, [&] {
        folder = PickFolder(*m_dialogs, kPickFolderTitle,
                            m_settings.read(SettingsKey::LastFolderDot, QString()));
    });
    if (proc.test(102, [&] { return folder.isEmpty(); }))
        return;
    proc.step(104, [&] { m_settings.write(SettingsKey::LastFolderDot, folder); });
    if (proc.test(104, [&] { return !folder.endsWith(u'/'); }))
        proc.step(106, [&] { setOutputFolderText(folder + u'/'); });
    else
        proc.step(108, [&] { setOutputFolderText(folder); });
}

StopRequest MainWindow::closing()
{
    return [this] { return m_closing.load(); };
}

void MainWindow::startJob(std::function<void(ErrorReport &)> work, std::function<void()> done)
{
    ++m_working;
    m_job.start(
        [this, work = std::move(work)] {
            ErrorReport report([this](const QString &location, int line, const QString &what) {
                m_job.wait([&] { m_report.show(location, line, what); });
            });
            work(report);
        },
        [this, done = std::move(done)] {
            --m_working;
            if (done && !m_closing)
                done();
        });
}

void MainWindow::startListingJob(std::function<void(ErrorReport &)> work,
                                 std::function<void()> done)
{
    startJob(
        [this, work = std::move(work)](ErrorReport &report) {
            // What the walk cannot list is named together once it is over, not left out unsaid.
            QStringList leftOut;
            report.setLeftOutNotice([&leftOut](const QByteArray &path, const QString &reason) {
                leftOut.append(ShownName(path) + QStringLiteral(": ") + reason);
            });
            work(report);
            if (leftOut.isEmpty() || m_closing)
                return;
            m_job.wait([&] {
                const QString count =
                    leftOut.size() == 1
                        ? QStringLiteral("One file or folder was")
                        : QStringLiteral("%1 files or folders were").arg(leftOut.size());
                m_dialogs->messageBox(QStringLiteral("%1 left out of the list:\n\n%2")
                                          .arg(count, ShownLines(leftOut)),
                                      m_context.applicationTitle, MessageButtons::Ok,
                                      MessageIcon::None);
            });
        },
        std::move(done));
}

namespace {

// The zip run's view of the window, from the run's thread: every call is carried over to the
// window's thread, and a box is waited for. What is only posted may run after the run, and
// this sink, have ended: it holds nothing of the sink's.
class WindowZipSink : public RunSink
{
public:
    WindowZipSink(MainWindow &form, WindowJob &job, const StopRequest &closing,
                  const std::atomic<bool> &closingToken, QString outputFolder)
        : m_form(form), m_job(job), m_closing(closing), m_closingToken(closingToken),
          m_outputFolder(std::move(outputFolder))
    {}
    // A value or pointer the window already has is not sent again: a run of many small files
    // would spend its time carrying them over.
    void setProgressValue(int percent) override
    {
        if (std::exchange(m_value, percent) == percent)
            return;
        m_job.post([form = &m_form, percent] { form->progressBar()->setValue(percent); });
    }
    void setProgressCaption(const QString &caption) override
    {
        m_job.post([form = &m_form, caption] { form->progressBar()->setCaption(caption); });
    }
    void setMousePointer(int value) override
    {
        if (std::exchange(m_pointer, value) == value)
            return;
        m_job.post([form = &m_form, value] { form->setMousePointer(value); });
    }
    QString outputFolder() override { return m_outputFolder; }
    bool stopRequested() override { return StopRequested(m_closing); }
    const std::atomic<bool> *stopToken() override { return &m_closingToken; }
    void message(const QString &text) override
    {
        m_job.wait([this, &text] {
            CommandContext &context = m_form.context();
            context.dialogs.messageBox(text, context.applicationTitle, MessageButtons::Ok,
                                       MessageIcon::None);
        });
    }

private:
    MainWindow &m_form;
    WindowJob &m_job;
    StopRequest m_closing;
    const std::atomic<bool> &m_closingToken;
    QString m_outputFolder;
    int m_value = -1;
    int m_pointer = -1;
};

} // namespace

void MainWindow::startZipping()
{
    // The run takes the list and the output folder as they stand: neither may change until the
    // run is over.
    work([this] {
        m_outputFolderField->setReadOnly(true);
        startJob(
            [this, rows = m_fileList.entries(),
             folder = m_outputFolderField->text()](ErrorReport &report) {
                WindowZipSink sink(*this, m_job, closing(), m_closing, folder);
                ZipListedFiles(rows, report, sink);
            },
            [this] { m_outputFolderField->setReadOnly(false); });
    });
}

// A command that changes the list or runs over it waits its turn: while another is under way
// (its job works on a thread of its own, so a click or a drop can arrive), it is not started.
// A job counts as its command until it has ended.
template <typename Command> void MainWindow::work(Command command)
{
    if (m_working > 0)
        return;
    ++m_working;
    struct Done
    {
        int &working;
        ~Done() { --working; }
    } done{m_working};
    command();
}

void MainWindow::addAllFilesInFolder()
{
    work([this] {
        const std::optional<FolderTreeQuestion> question = AskForFolderTree(m_context);
        if (!question)
            return;
        setMousePointer(HourglassPointer);
        startListingJob(
            [this, question = *question](ErrorReport &report) {
                AddFolderTree(
                    question, [this](const QString &path) { m_job.addPath(path); }, report,
                    closing());
            },
            [this] { setMousePointer(DefaultPointer); });
    });
}

void MainWindow::addFiles()
{
    work([this] { AddFilesByDialog(m_context, m_fileList); });
}

void MainWindow::clearList()
{
    // Clearing takes no time of its own; it is refused while the window is busy.
    ClearList(m_context, m_fileList);
}

void MainWindow::loadSampleFiles()
{
    work([this] { LoadSampleFiles(m_context, m_fileList); });
}
