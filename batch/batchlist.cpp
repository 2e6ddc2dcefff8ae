// SPDX-License-Identifier: MIT
#include "batchlist.h"

#include "addallfilesinfolder.h"
#include "batchnames.h"
#include "dialogs.h"
#include "droppaths.h"
#include "errorreport.h"
#include "filelistmodel.h"
#include "globals.h"

#include <QDir>
#include <QFile>

namespace {

// Failures the walk would show in the window's error box: on the command
// line each is a path left out, named with its plain cause.
class ListingDialogs : public Dialogs
{
public:
    explicit ListingDialogs(std::function<void(const QString &)> failed)
        : m_failed(std::move(failed))
    {}

    MessageAnswer messageBox(const QString &text, const QString &, MessageButtons,
                             MessageIcon) override
    {
        // The first line is the cause; the rest is the window's request for a screenshot.
        m_failed(text.section(QStringLiteral("\r\n"), 0, 0).simplified());
        return MessageAnswer::Ok;
    }
    QString inputBox(const QString &, const QString &, const QString &) override { return {}; }
    QString browseForFolder(const QString &, const QString &) override { return {}; }
    QStringList openFiles(const QString &, const QString &) override { return {}; }
    void openUrl(const QUrl &) override {}

private:
    std::function<void(const QString &)> m_failed;
};

} // namespace

// What the adders need besides the list: somewhere to report.
struct BatchLister::Window
{
    explicit Window(std::function<void(const SkippedPath &)> told)
        : skipped(std::move(told)), dialogs([this](const QString &cause) {
              skipped({current, QStringLiteral("cannot be listed: ") + cause});
          }),
          report(dialogs, QString())
    {
        report.setLeftOutNotice([this](const QByteArray &path, const QString &reason) {
            skipped({path, reason});
        });
    }

    std::function<void(const SkippedPath &)> skipped;
    QByteArray current; // the path being added, for failures that name none
    ListingDialogs dialogs;
    ErrorReport report;
    FileListModel list;
};

QString ListedPath(const QString &path, const QString &workingFolder)
{
    return ResolvedPath(path, workingFolder);
}

QStringList SplitPathList(const QByteArray &bytes, bool nulSeparated)
{
    QStringList paths;
    for (const QByteArray &part : bytes.split(nulSeparated ? '\0' : '\n')) {
        if (!part.isEmpty())
            paths.append(PathFromBytes(part));
    }
    return paths;
}

BatchLister::BatchLister(std::function<void(const SkippedPath &)> skipped)
    : m_window(std::make_unique<Window>(std::move(skipped)))
{}

BatchLister::~BatchLister() = default;

void BatchLister::add(const QString &path, const std::optional<QString> &extension)
{
    if (const auto bytes = UndecodedBytes(path)) {
        m_window->skipped({*bytes, QStringLiteral("name is not valid UTF-8")});
        return;
    }
    m_window->current = QFile::encodeName(path);
    QString item = path;
    // A folder comes without its closing "/", as a drop or the picker gives it.
    while (item.size() > 1 && item.endsWith(u'/') && IsFolder(item))
        item.chop(1);
    const bool folder = IsFolder(item);
    if (extension && folder) {
        Procedure proc(m_window->report,
                       QStringLiteral("in Parcelwright2021/08/31.Form1.PushButton1_Click "));
        AddFolderTree(proc, item, *extension, m_window->list, m_window->report);
    } else {
        DropPaths({item}, m_window->list, m_window->report);
    }
    while (m_bases.size() < rows().size())
        m_bases.append(folder ? item : QString());
}

QString FolderBelow(const QString &base, const QString &row)
{
    if (base.isEmpty())
        return QString();
    const QString prefix = base.endsWith(u'/') ? base : base + u'/';
    if (!row.startsWith(prefix))
        return QString();
    const QString below = row.mid(prefix.size());
    const qsizetype slash = below.lastIndexOf(u'/');
    return slash < 0 ? QString() : below.left(slash);
}

const QStringList &BatchLister::rows() const
{
    return m_window->list.entries();
}
