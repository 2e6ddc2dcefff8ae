// SPDX-License-Identifier: MIT
#include "batch/list.h"

#include "batch/names.h"
#include "common/errorreport.h"
#include "common/globals.h"
#include "filelist/addallfilesinfolder.h"
#include "filelist/droppaths.h"
#include "platform/pathbytes.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

// What the adders need besides the rows: somewhere to report.
struct BatchLister::Window
{
    explicit Window(std::function<void(const SkippedPath &)> told)
        : skipped(std::move(told)),
          // A failure the walk meets costs the path being added; it is named with its cause.
          report([this](const QString &, int, const QString &description) {
              skipped({current, QStringLiteral("cannot be listed: ") + description.simplified()});
          })
    {
        report.setLeftOutNotice([this](const QByteArray &path, const QString &reason) {
            skipped({path, reason});
        });
    }

    std::function<void(const SkippedPath &)> skipped;
    QByteArray current; // the path being added, for failures that name none
    ErrorReport report;
    QStringList rows;
    AddPath add = [this](const QString &path) { rows.append(path); };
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
    m_window->current = EncodePath(path);
    QString item = path;
    // A folder comes without its closing "/", as a drop or the picker gives it.
    while (item.size() > 1 && item.endsWith(u'/') && IsFolder(item))
        item.chop(1);
    // One look tells a plain file, most of what a long list holds, from the rest.
    struct stat info;
    const QByteArray native = EncodePath(item);
    const bool found = !native.isEmpty() && ::stat(native.constData(), &info) == 0;
    const bool folder = found && S_ISDIR(info.st_mode);
    std::optional<FileLook> look;
    if (extension && folder) {
        Procedure proc(m_window->report, QStringLiteral("parcelwright-batch "));
        AddFolderTree(proc, item, *extension, m_window->add, m_window->report);
    } else if (found && S_ISREG(info.st_mode)) {
        // As a drop lists a file: exactly as delivered.
        m_window->add(item);
        look = FileLook{{quint64(info.st_dev), quint64(info.st_ino)}, qint64(info.st_size), true};
    } else {
        DropPaths({item}, m_window->add, m_window->report);
    }
    while (m_bases.size() < rows().size())
        m_bases.append(folder ? item : QString());
    while (m_looks.size() < rows().size())
        m_looks.append(look);
}

QString FolderBelow(const QString &base, const QString &row)
{
    if (base.isEmpty())
        return QString();
    // The walk collapses doubled slashes in the rows it lists; the argument keeps them.
    const QString cleanBase = QDir::cleanPath(base);
    const QString cleanRow = QDir::cleanPath(row);
    const QString prefix = cleanBase.endsWith(u'/') ? cleanBase : cleanBase + u'/';
    if (!cleanRow.startsWith(prefix))
        return QString();
    const QString below = cleanRow.mid(prefix.size());
    const qsizetype slash = below.lastIndexOf(u'/');
    // Cleaning keeps a ".." that climbs above the root ("/../x"): no folder of the output's.
    if (slash < 0 || below.left(slash).split(u'/').contains(QStringLiteral("..")))
        return QString();
    return below.left(slash);
}

const QStringList &BatchLister::rows() const
{
    return m_window->rows;
}
