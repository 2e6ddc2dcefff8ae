// SPDX-License-Identifier: MIT
// bench_addfolder TREE: "Add All Files In Folder" with "*" on TREE, offscreen
// with scripted answers, clicked in the real window. Prints
// the entries added, the command's seconds (wall and processor), how often
// the window's thread waited for events and its longest stretch busy between
// two waits (wall and the thread's own processor time), and the resident
// memory it took per entry.
// bench_addfolder --checks TREE: only the file-system calls the command cannot
// do without (each folder listed, two existence probes per file), in a plain
// loop, to show what the rest of the command costs on top.
#include "filelist/filelistmodel.h"
#include "platform/directorylisting.h"
#include "platform/fileprobe.h"
#include "platform/scripteddialogs.h"
#include "testsupport.h"
#include "window/mainwindow.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <time.h>

namespace {
// A line of /proc/self/status in KiB, such as VmRSS or VmHWM.
long statusKiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').first().toLong();
    }
    return -1;
}
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
int checksOnly(const QString &tree)
{
    const double cpuBefore = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    QStringList folders{tree};
    long files = 0;
    for (qsizetype next = 0; next < folders.size(); ++next) {
        const QString folder = folders.at(next);
        DirectoryListing listing(folder);
        while (listing.next()) {
            const QByteArrayView name(listing.nativeName());
            if (name == "." || name == "..")
                continue;
            if (listing.folderIdentity())
                folders.append(folder + u'/' + listing.name());
            else if (listing.isExistingFile() &&
                     ProbeExistingFile(QFile::encodeName(folder + u'/' + listing.name())))
                ++files;
        }
    }
    std::printf("entries %ld\nseconds %.3f\ncpu %.3f\n", files,
                static_cast<double>(timer.nsecsElapsed()) / 1e9, cpuSeconds() - cpuBefore);
    return 0;
}
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}
} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--checks") == 0)
        return checksOnly(QFile::decodeName(argv[2]));
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_addfolder [--checks] TREE\n");
        return 2;
    }
    // The real window, with scripted answers and a settings file of its own: the walk runs on
    // the window's job thread and its rows come to the shown list in blocks.
    TempConfig config;
    TempTree install;
    ScriptedDialogs dialogs;
    MainWindow::Setup setup;
    setup.dialogs = &dialogs;
    setup.installFolder = install.path();
    setup.settingsPath = config.settingsPath();
    MainWindow form(setup);
    form.startUp();
    form.show();
    dialogs.answerInput(QStringLiteral("*"));
    dialogs.answerFolder(QFile::decodeName(argv[1]));
    FileListModel &list = form.fileList();
    QApplication::processEvents();

    // The window can answer whenever its thread waits for events; what it cannot answer is a
    // stretch from waking to waiting again, spent in the handlers (rows laid out, boxes). The
    // longest such stretch is how long a click or a repaint could have had to wait.
    // On a busy machine the wall clock also counts the time the thread waited for a processor:
    // the thread's own processor time tells what the window itself spent.
    long yields = 0;
    qint64 longestGap = 0;
    double longestGapCpu = 0;
    double cpuAtWake = threadCpuSeconds();
    QElapsedTimer sinceYield;
    auto *dispatcher = QAbstractEventDispatcher::instance();
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] {
        sinceYield.start();
        cpuAtWake = threadCpuSeconds();
    });
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] {
        ++yields;
        if (sinceYield.isValid())
            longestGap = std::max(longestGap, sinceYield.nsecsElapsed());
        longestGapCpu = std::max(longestGapCpu, threadCpuSeconds() - cpuAtWake);
    });
    const long before = statusKiB("VmRSS:");
    const double cpuBefore = cpuSeconds();
    const double windowCpuBefore = threadCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    sinceYield.start();
    form.addAllFilesInFolder();
    while (form.commandUnderWay())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const double windowCpu = threadCpuSeconds() - windowCpuBefore;
    const double cpu = cpuSeconds() - cpuBefore;
    const long peak = statusKiB("VmHWM:");

    const QStringList boxes = dialogs.messageTexts();
    std::printf("entries %d\nseconds %.3f\ncpu %.3f\nyields %ld\nlongest_gap_ms %.1f\n"
                "longest_gap_cpu_ms %.1f\nwindow_cpu %.3f\nreports %lld\n",
                list.count(), seconds, cpu, yields, static_cast<double>(longestGap) / 1e6,
                longestGapCpu * 1e3, windowCpu, qlonglong(boxes.size()));
    for (const QString &text : boxes)
        std::fprintf(stderr, "report: %s\n", qPrintable(text));
    std::printf("bytes_per_entry %.0f\n",
                list.count() ? static_cast<double>(peak - before) * 1024.0 / list.count() : 0.0);
    return 0;
}
