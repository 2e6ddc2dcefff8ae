// SPDX-License-Identifier: MIT
#include "form1.h"
#include "startup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTimer>

#include <string_view>

namespace {

void describeCommandLine(QCommandLineParser &parser)
{
    QCoreApplication::setApplicationName(QStringLiteral("Parcelwright"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PW_VERSION));
    parser.setApplicationDescription(
        QStringLiteral("Packs each file of a list into a zip archive of its own."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("paths"),
                                 QStringLiteral("Files and folders to list, as a drop lists them."),
                                 QStringLiteral("[FILE|FOLDER...]"));
}

// Help and version need no display, so that they answer over ssh too.
bool asksForTextOnly(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            break;
        for (std::string_view option : {"-h", "-?", "--help", "--help-all", "-v", "--version"}) {
            if (argument == option)
                return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (asksForTextOnly(argc, argv)) {
        QCoreApplication app(argc, argv);
        QCommandLineParser parser;
        describeCommandLine(parser);
        parser.process(app);
        return 0;
    }

    QApplication app(argc, argv);
    QCommandLineParser parser;
    describeCommandLine(parser);
    // Lets the desktop match the window to its menu entry and icon.
    QApplication::setDesktopFileName(QStringLiteral(PW_APP_ID));
    parser.process(app);
    const QStringList paths = CommandLinePaths(parser.positionalArguments(), QDir::currentPath());

    Form1 window;
    window.Form_Load();
    window.show();
    // Listed from the event loop, as a drop is: a folder's walk keeps the
    // shown window responsive.
    if (!paths.isEmpty())
        QTimer::singleShot(0, &window, [&window, paths] { window.dropPaths(paths); });
    return app.exec();
}
