#include "form1.h"
#include "startup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QScreen>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Parcelwright"));
    QApplication::setApplicationVersion(QStringLiteral(PW_VERSION));
    // Lets the desktop match the window to its menu entry and icon.
    QApplication::setDesktopFileName(QStringLiteral(PW_APP_ID));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Packs each file of a list into a zip archive of its own."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("paths"),
                                 QStringLiteral("Files and folders to list, as a drop lists them."),
                                 QStringLiteral("[FILE|FOLDER...]"));
    parser.process(app);
    const QStringList paths = CommandLinePaths(parser.positionalArguments(), QDir::currentPath());

    Form1 window;
    window.Form_Load();
    const QRect screen = window.screen()->availableGeometry();
    window.move(screen.center() - window.rect().center());
    window.show();
    // Listed from the event loop, as a drop is: a folder's walk keeps the
    // shown window responsive.
    if (!paths.isEmpty())
        QTimer::singleShot(0, &window, [&window, paths] { window.dropPaths(paths); });
    return app.exec();
}
