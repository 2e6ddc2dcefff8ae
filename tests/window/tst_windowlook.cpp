// SPDX-License-Identifier: MIT
#include "platform/scripteddialogs.h"
#include "testsupport.h"
#include "window/filelistview.h"
#include "window/mainwindow.h"
#include "window/progressbar.h"

#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QTest>

#include <memory>

namespace {

QString installFolder()
{
    return qEnvironmentVariable("PW_TEST_SOURCE_DIR") + QStringLiteral("/assets");
}

int darkest(const QImage &image, const QRect &area)
{
    int least = 255;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            least = std::min(least, QColor(image.pixel(x, y)).lightness());
    }
    return least;
}

} // namespace

// What the window shows and tells, on a real display in the desktop's theme: the test runs under
// Xvfb with a dark GTK theme, whose light text on the window's white would vanish.
class TestWindowLook : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void theThemeIsDark();
    void textOnTheWhiteIsDark();
    void headerReachesTheListsEdge();
    void accessibleNames_data();
    void accessibleNames();
    void progressBarTellsItsValue();

private:
    template <typename T> T *control(const char *name) const
    {
        return m_form->findChild<T *>(QLatin1String(name));
    }

    std::unique_ptr<TempConfig> m_config;
    ScriptedDialogs m_dialogs;
    std::unique_ptr<MainWindow> m_form;
};

void TestWindowLook::init()
{
    m_config = std::make_unique<TempConfig>();
    MainWindow::Setup setup;
    setup.dialogs = &m_dialogs;
    setup.installFolder = installFolder();
    setup.settingsPath = m_config->settingsPath();
    setup.homePageDraw = [] { return 0.5; };
    m_form = std::make_unique<MainWindow>(setup);
    m_form->startUp();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestWindowLook::cleanup()
{
    m_form.reset();
    m_config.reset();
}

// Without it every other check here could pass in a light theme and prove nothing.
void TestWindowLook::theThemeIsDark()
{
    if (qEnvironmentVariable("PW_EXPECT_DARK_THEME") != QLatin1String("1"))
        QSKIP("run without the dark theme it checks");
    const QPalette theme = QApplication::palette();
    QVERIFY2(theme.color(QPalette::WindowText).lightness() > 200,
             qPrintable(theme.color(QPalette::WindowText).name()));
    QVERIFY2(theme.color(QPalette::Button).lightness() < 100,
             qPrintable(theme.color(QPalette::Button).name()));
}

void TestWindowLook::textOnTheWhiteIsDark()
{
    auto *frame = control<QGroupBox>("Frame1");
    QVERIFY(frame);
    const QImage window = m_form->grab().toImage();
    // The window's background stays white, as it is designed.
    QCOMPARE(QColor(window.pixel(2, 2)), QColor(Qt::white));
    // The frame's title, "Save Results To This Folder", is written on that white: its strokes
    // must be dark, where a dark theme's own text colour would make them near white.
    const QImage image = frame->grab().toImage();
    const QRect title(0, 0, qMin(image.width(), 200), qMin(image.height(), 16));
    QVERIFY2(darkest(image, title) < 80, qPrintable(QString::number(darkest(image, title))));
    QCOMPARE(QColor(image.pixel(image.width() - 3, 3)), QColor(Qt::white));
}

void TestWindowLook::headerReachesTheListsEdge()
{
    auto *list = control<FileListView>("ListView1");
    QVERIFY(list);
    QHeaderView *header = list->header();
    // The column keeps its width, so that its edge can still be dragged out to reveal names.
    QCOMPARE(header->sectionSize(0), qRound(7000 / 15.0));
    QVERIFY(header->sectionSize(0) + 20 < header->width());
    const QImage image = header->grab().toImage();
    const int middle = image.height() / 2;
    const QColor inSection(image.pixel(4, middle));
    const QColor beyond(image.pixel(image.width() - 4, middle));
    // Beyond the column the header is drawn as an empty section, in the section's colour, not
    // the window's white.
    QVERIFY2(beyond != QColor(Qt::white), qPrintable(beyond.name()));
    QVERIFY2(qAbs(beyond.lightness() - inSection.lightness()) < 30,
             qPrintable(beyond.name() + QStringLiteral(" beside ") + inSection.name()));
}

void TestWindowLook::accessibleNames_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("the list") << "ListView1"
                              << "Files to zip";
    QTest::newRow("the progress bar") << "ProgressBar1"
                                      << "Zipping progress";
    QTest::newRow("the output field") << "Text1"
                                      << "Output folder";
    QTest::newRow("the browse button") << "PushButton3"
                                       << "Choose output folder";
    QTest::newRow("a button keeps its caption") << "PushButton2"
                                                << "Start Zipping";
}

// What a screen reader reads: Qt's accessibility interface, which AT-SPI serves from.
void TestWindowLook::accessibleNames()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    auto *widget = m_form->findChild<QWidget *>(control);
    QVERIFY(widget);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
}

void TestWindowLook::progressBarTellsItsValue()
{
    auto *bar = control<ProgressBar>("ProgressBar1");
    QVERIFY(bar);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(bar);
    QVERIFY(accessible && accessible->valueInterface());
    QCOMPARE(accessible->valueInterface()->maximumValue().toInt(), 100);
    bar->setValue(40);
    bar->setCaption(QStringLiteral("Processing: report.doc"));
    QCOMPARE(accessible->valueInterface()->currentValue().toInt(), 40);
    QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("Processing: report.doc"));
}

QTEST_MAIN(TestWindowLook)
#include "tst_windowlook.moc"
