// SPDX-License-Identifier: MIT
#include "common/startup.h"
#include "platform/pathbytes.h"
#include "window/mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// -V as parcelwright-batch spells it, and Qt's own -v.
const QCommandLineOption kVersionOption({QStringLiteral("V"), QStringLiteral("v"),
                                         QStringLiteral("version")},
                                        QStringLiteral("Displays version information."));

void describeCommandLine(QCommandLineParser &parser)
{
    QCoreApplication::setApplicationName(QStringLiteral("Parcelwright"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PW_VERSION));
    parser.setApplicationDescription(
        QStringLiteral("Packs each file of a list into a zip archive of its own."));
    parser.addHelpOption();
    parser.addOption(kVersionOption);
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
        for (std::string_view option :
             {"-h", "-?", "--help", "--help-all", "-v", "-V", "--version"}) {
            if (argument == option)
                return true;
        }
    }
    return false;
}

bool showVersion(const QCommandLineParser &parser)
{
    if (!parser.isSet(kVersionOption))
        return false;
    std::printf("Parcelwright %s\n", PW_VERSION);
    return true;
}

// Qt ends a program whose display cannot be opened with an abort and advice to reinstall; a
// user who started it over ssh or from a console needs to hear what is missing.
void noDisplay(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        return;
    }
    const char *display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display)
        display = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "parcelwright: cannot open the display %s\n"
                 "The window needs a desktop session; parcelwright-batch zips without one.\n",
                 display && *display ? display : "");
    std::fflush(stderr);
    std::_Exit(1);
}

bool displayNamed(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-platform" || argument == "--platform")
            return true;
    }
    for (const char *variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(variable);
        if (value && *value)
            return true;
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
        showVersion(parser);
        return 0;
    }
    if (!displayNamed(argc, argv)) {
        std::fputs("parcelwright: no display: DISPLAY and WAYLAND_DISPLAY are not set\n"
                   "The window needs a desktop session; parcelwright-batch zips without one.\n",
                   stderr);
        return 1;
    }

    const QtMessageHandler previous = qInstallMessageHandler(noDisplay);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    QCommandLineParser parser;
    describeCommandLine(parser);
    // Lets the desktop match the window to its menu entry and icon.
    QApplication::setDesktopFileName(QStringLiteral(PW_APP_ID));
    // Qt decodes arguments with replacement marks; a file named with bytes that are not UTF-8
    // must reach the list as its bytes. QApplication has taken its own options out of argv.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(DecodePath(argv[i]));
    parser.process(arguments);
    if (showVersion(parser))
        return 0;
    const QStringList paths = CommandLinePaths(parser.positionalArguments(), QDir::currentPath());

    MainWindow window;
    window.startUp();
    window.show();
    // Listed from the event loop, as a drop is: a folder's walk keeps the
    // shown window responsive.
    if (!paths.isEmpty())
        QTimer::singleShot(0, &window, [&window, paths] { window.dropPaths(paths); });
    return app.exec();
}
