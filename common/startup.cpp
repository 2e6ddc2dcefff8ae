#include "startup.h"

#include "dialogs.h"

#include <QCoreApplication>
#include <QTime>
#include <random>

QString SetApplicationTitle(const QString &productName)
{
    QString title = productName;
    do {
        const qsizetype blank = title.lastIndexOf(u' ');
        if (blank < 0)
            break;
        title.truncate(blank);
    } while (title.size() > 40);
    return title;
}

void OccasionalHomePage(Dialogs &dialogs, const QString &address, double draw)
{
    if (address.isEmpty())
        return;
    if (int(draw * 100) + 1 == 7)
        dialogs.openUrl(QUrl(address));
}

double DrawFromTimeOfDay()
{
    std::mt19937 generator(QTime::currentTime().msecsSinceStartOfDay() / 1000);
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

QString InstallFolder()
{
    return QCoreApplication::applicationDirPath();
}
