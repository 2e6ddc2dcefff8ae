// SPDX-License-Identifier: MIT
// The window's own zip run, offscreen with scripted answers: lists the files
// named on standard input (one per line), zips them into OUTPUT and prints
// the seconds the run took (PW_BENCH_SHOW=1: with the window shown).
#include "platform/scripteddialogs.h"
#include "window/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_ziprun OUTPUT < list\n");
        return 2;
    }
    QTemporaryDir config;
    ScriptedDialogs dialogs;
    dialogs.setRecordMessages(false);
    MainWindow::Setup setup;
    setup.dialogs = &dialogs;
    setup.settingsPath = config.path() + QStringLiteral("/Corvanta.ini");
    MainWindow form(setup);
    form.startUp();
    form.outputFolderField()->setText(QString::fromLocal8Bit(argv[1]));
    // PW_BENCH_SHOW=1 measures with the window shown, repaints included.
    if (qEnvironmentVariableIntValue("PW_BENCH_SHOW") == 1)
        form.show();

    QTextStream in(stdin);
    QString line;
    while (in.readLineInto(&line)) {
        if (!line.isEmpty())
            form.fileList().add(line);
    }
    QElapsedTimer timer;
    timer.start();
    form.startZipping();
    // The run works on the window's job thread; the window's loop carries its calls meanwhile.
    while (form.commandUnderWay())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("%.3f\n", static_cast<double>(timer.nsecsElapsed()) / 1e9);
    return 0;
}
