// SPDX-License-Identifier: MIT
// Appends 100,000 paths to the window's list (model and shown view) and the
// same strings to a plain QStringList, and prints both times and the ratio.
#include "filelist/filelistmodel.h"
#include "window/filelistview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int entries = 100000;
    QStringList paths;
    // The paths vary in folder i/20 and sub i%7: i=45 gives folder2/sub3/file45.txt.
    for (int i = 0; i < entries; ++i)
        paths.append(QStringLiteral("/home/user/projects/folder%1/sub%2/file%3.txt")
                         .arg(i / 20)
                         .arg(i % 7)
                         .arg(i));

    std::vector<double> listTimes;
    std::vector<double> plainTimes;
    // Each of the five rounds builds a fresh model and view. The printed min and max show the
    // spread, and the ratio uses the fastest rounds.
    for (int round = 0; round < 5; ++round) {
        FileListModel model;
        FileListView view;
        view.setFileList(&model);
        model.addColumn(QStringLiteral("File(s)"));
        view.resize(520, 169);
        view.show();
        // Events run before the timer starts, so showing and laying out the empty view is not
        // timed.
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        for (const QString &path : paths)
            model.add(path);
        // Events run again before the time is taken, so the view's handling of the new rows counts
        // in the list time.
        QApplication::processEvents();
        listTimes.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);

        // The plain list is timed in the same round with the same strings, as the baseline.
        QStringList plain;
        timer.restart();
        for (const QString &path : paths)
            plain.append(path);
        plainTimes.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    const auto [listMin, listMax] = std::minmax_element(listTimes.begin(), listTimes.end());
    const auto [plainMin, plainMax] = std::minmax_element(plainTimes.begin(), plainTimes.end());
    std::printf("list of the window: %.1f ms (min) .. %.1f ms (max)\n", *listMin, *listMax);
    std::printf("plain QStringList:  %.2f ms (min) .. %.2f ms (max)\n", *plainMin, *plainMax);
    // The ratio is the fastest list time over the fastest plain time: 120 ms and 2 ms give 60.0.
    std::printf("ratio (min/min):    %.1f\n", *listMin / *plainMin);
    return 0;
}
