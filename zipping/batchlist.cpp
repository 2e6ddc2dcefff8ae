/*
 * Lets the command line fill a file list through the same adders the main window uses. A
 * BatchLister owns a Window that stands in for the real one: dialogs that answer from a preset
 * extension and folder and turn message boxes into warnings, a settings store in a temporary
 * folder, a pointer that does nothing, and the list model. add sends a folder with an extension to
 * AddAllFilesInFolder and anything else to DropPaths, and rows reads back the list's entries.
 */
#include "batchlist.h"

#include "addallfilesinfolder.h"
#include "commandcontext.h"
#include "dialogs.h"
#include "droppaths.h"
#include "errorreport.h"
#include "filelistmodel.h"
#include "globals.h"
#include "settingsstore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// The window's adders ask through dialogs; here the command line has
// already answered, and their error boxes become warnings.
class AnsweringDialogs : public Dialogs
{
public:
    explicit AnsweringDialogs(std::function<void(const QString &)> warn) : m_warn(std::move(warn))
    {}

    void answer(const QString &extension, const QString &folder)
    {
        m_extension = extension;
        m_folder = folder;
    }

    MessageAnswer messageBox(const QString &text, const QString &caption, MessageButtons,
                             MessageIcon) override
    {
        QString flat = text;
        // CRLF and lone CR become spaces and simplified collapses whitespace, so each box becomes
        // one warning line, caption first; the answer is always Ok.
        flat.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\r', u' ');
        m_warn(caption + QStringLiteral(": ") + flat.simplified());
        return MessageAnswer::Ok;
    }
    QString inputBox(const QString &, const QString &, const QString &) override
    {
        // Returns the preset extension whatever the prompt, so answer must run before each adder
        // call.
        return m_extension;
    }
    QString browseForFolder(const QString &, const QString &) override { return m_folder; }
    QStringList openFiles(const QString &, const QString &) override { return {}; }
    void openUrl(const QUrl &) override {}

private:
    std::function<void(const QString &)> m_warn;
    QString m_extension;
    QString m_folder;
};

class NoPointer : public MousePointer
{
public:
    int mousePointer() const override { return DefaultPointer; }
    void setMousePointer(int) override {}
};

} // namespace

// What the adders expect of the main window. The extension and folder they
// store go to a settings file of their own, so the window's stay as they were.
struct BatchLister::Window
{
    // Members are built in declaration order: scratch must exist before settings takes its path,
    // and dialogs before report and context take references to it.
    explicit Window(std::function<void(const QString &)> warn)
        : dialogs(std::move(warn)), settings(scratch.path() + QStringLiteral("/Corvanta.ini")),
          report(dialogs, QStringLiteral(PW_SUPPORT_EMAIL)),
          context{dialogs, settings, report, pointer, QStringLiteral("Parcelwright"), QString()}
    {}

    QTemporaryDir scratch;
    AnsweringDialogs dialogs;
    SettingsStore settings;
    ErrorReport report;
    NoPointer pointer;
    CommandContext context;
    FileListModel list;
};

QString ListedPath(const QString &path, const QString &workingFolder)
{
    // Absolute paths pass through as given; relative ones are joined and cleaned, so "a/../b.txt"
    // in "/home/x" becomes "/home/x/b.txt".
    if (QDir::isAbsolutePath(path))
        return path;
    return QDir::cleanPath(workingFolder + u'/' + path);
}

QStringList SplitPathList(const QByteArray &bytes, bool nulSeparated)
{
    QStringList paths;
    for (const QByteArray &part : bytes.split(nulSeparated ? '\0' : '\n')) {
        // Empty parts are dropped, so a trailing separator or a blank line adds nothing;
        // decodeName turns the bytes into a name in the local file-name encoding.
        if (!part.isEmpty())
            paths.append(QFile::decodeName(part));
    }
    return paths;
}

BatchLister::BatchLister(std::function<void(const QString &)> warn)
    : m_window(std::make_unique<Window>(std::move(warn)))
{}

BatchLister::~BatchLister() = default;

void BatchLister::add(const QString &path, const std::optional<QString> &extension)
{
    QString item = path;
    // A folder comes without its closing "/", as a drop or the picker gives it.
    while (item.size() > 1 && item.endsWith(u'/') && IsFolder(item))
        item.chop(1);
    // An extension given with a file, rather than a folder, is ignored and the file is dropped as
    // it is.
    if (extension && IsFolder(item)) {
        m_window->dialogs.answer(*extension, item);
        AddAllFilesInFolder(m_window->context, m_window->list);
    } else {
        DropPaths({item}, m_window->list, m_window->report);
    }
}

const QStringList &BatchLister::rows() const
{
    return m_window->list.entries();
}
