#include "batchlist.h"

#include "addallfilesinfolder.h"
#include "dialogs.h"
#include "droppaths.h"
#include "errorreport.h"
#include "filelistmodel.h"
#include "globals.h"

#include <QDir>
#include <QFile>

namespace {

// The walk's error reports become warnings on the command line.
class WarningDialogs : public Dialogs
{
public:
    explicit WarningDialogs(std::function<void(const QString &)> warn) : m_warn(std::move(warn)) {}

    MessageAnswer messageBox(const QString &text, const QString &caption, MessageButtons,
                             MessageIcon) override
    {
        QString flat = text;
        flat.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\r', u' ');
        m_warn(caption + QStringLiteral(": ") + flat.simplified());
        return MessageAnswer::Ok;
    }
    QString inputBox(const QString &, const QString &, const QString &) override { return {}; }
    QString browseForFolder(const QString &, const QString &) override { return {}; }
    QStringList openFiles(const QString &, const QString &) override { return {}; }
    void openUrl(const QUrl &) override {}

private:
    std::function<void(const QString &)> m_warn;
};

} // namespace

// What the adders need besides the list: somewhere to report.
struct BatchLister::Window
{
    explicit Window(std::function<void(const QString &)> warn)
        : dialogs(std::move(warn)), report(dialogs, QStringLiteral(PW_SUPPORT_EMAIL))
    {}

    WarningDialogs dialogs;
    ErrorReport report;
    FileListModel list;
};

QString ListedPath(const QString &path, const QString &workingFolder)
{
    if (QDir::isAbsolutePath(path))
        return path;
    return QDir::cleanPath(workingFolder + u'/' + path);
}

QStringList SplitPathList(const QByteArray &bytes, bool nulSeparated)
{
    QStringList paths;
    for (const QByteArray &part : bytes.split(nulSeparated ? '\0' : '\n')) {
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
    if (extension && IsFolder(item)) {
        Procedure proc(m_window->report,
                       QStringLiteral("in Parcelwright2021/08/31.Form1.PushButton1_Click "));
        AddFolderTree(proc, item, *extension, m_window->list, m_window->report);
    } else {
        DropPaths({item}, m_window->list, m_window->report);
    }
}

const QStringList &BatchLister::rows() const
{
    return m_window->list.entries();
}
