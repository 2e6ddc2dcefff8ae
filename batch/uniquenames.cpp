// SPDX-License-Identifier: MIT
#include "batch/uniquenames.h"

#include "batch/output.h"
#include "common/archivenames.h"
#include "platform/pathbytes.h"
#include "zip32/zip32.h"

#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>

#include <algorithm>

namespace {

// Beyond a few, a clash is no accident of naming: the file keeps the usual name and its row says
// what stands there.
constexpr int kCandidates = 8;

QString candidate(const QString &folder, const QString &source, int index)
{
    if (index == 0)
        return ArchivePath(folder, ArchiveNamePart(source));
    const QString name = QFileInfo(source).fileName();
    return folder + u'/' + name + (index == 1 ? QString() : QStringLiteral(" (%1)").arg(index)) +
           QStringLiteral(".ZIP");
}

bool exists(const QString &path)
{
    struct stat status;
    return ::lstat(EncodePath(path).constData(), &status) == 0;
}

bool holds(const QString &archive, const QByteArray &entryName)
{
    ZipSoleEntry entry;
    char why[ZIP_MESSAGE_BUFFER_SIZE] = {};
    return ZpLookAtArchive(EncodePath(archive).constData(), &entry, why, sizeof why) == ZIP_OK &&
           QByteArray(entry.name) == entryName;
}

} // namespace

QList<QString> UniqueArchivePaths(const QList<PlannedSource> &sources, const QString &output,
                                  bool junkPaths)
{
    const qsizetype count = sources.size();
    QList<QString> archives(count);
    QList<QString> folders(count);
    QList<bool> settled(count, false);
    FileKeys keys;
    QHash<QString, qsizetype> taken;
    for (qsizetype i = 0; i < count; ++i) {
        const PlannedSource &source = sources[i];
        folders[i] = source.folder.isEmpty() ? output : output + u'/' + source.folder;
        // x.ZIP where its own archive would go is left alone by --no-clobber, as before.
        settled[i] = SameFile(candidate(folders[i], source.source, 0), source.source);
    }
    // First the archives that stand already and hold their file: they were named by a run
    // before this one.
    for (qsizetype i = 0; i < count; ++i) {
        if (settled[i])
            continue;
        const QByteArray entry = EncodePath(junkPaths ? QFileInfo(sources[i].source).fileName()
                                                      : EntryNameOf(sources[i].source));
        for (int index = 0; index < kCandidates; ++index) {
            const QString path = candidate(folders[i], sources[i].source, index);
            if (!exists(path))
                break;
            const QString key = keys.key(path);
            if (!taken.contains(key) && holds(path, entry)) {
                archives[i] = path;
                taken.insert(key, i);
                settled[i] = true;
                break;
            }
        }
    }
    // Then the rest, in the order of their names, so that two runs over one folder agree.
    QList<qsizetype> order;
    for (qsizetype i = 0; i < count; ++i) {
        if (!settled[i])
            order.append(i);
    }
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return EncodePath(sources[a].source) < EncodePath(sources[b].source);
    });
    for (const qsizetype i : std::as_const(order)) {
        for (int index = 0; index < kCandidates; ++index) {
            const QString path = candidate(folders[i], sources[i].source, index);
            const QString key = keys.key(path);
            if (taken.contains(key) || exists(path))
                continue;
            taken.insert(key, i);
            if (index > 0)
                archives[i] = path;
            break;
        }
    }
    return archives;
}
