// SPDX-License-Identifier: MIT
#include "run/plan.h"

#include "common/archivenames.h"
#include "platform/fileidentity.h"
#include "platform/pathbytes.h"

#include <QDir>
#include <QFile>
#include <QHash>

namespace {

// What a shard is chosen by: the archive's name below the output folder, the same on every host
// whatever its mounts and links, and wherever it mounts the output.
QString shardKey(const PlannedRow &row)
{
    // With no '/' lastIndexOf gives -1 and mid(0) keeps the whole path; "/out/sub/X.zip" gives
    // "X.zip".
    const QString name = row.archive.mid(row.archive.lastIndexOf(u'/') + 1);
    // With folder "sub" the key is "sub/x.zip": case folding gives X.ZIP and x.zip one key.
    return QDir::cleanPath(row.folder.isEmpty() ? name : row.folder + u'/' + name).toCaseFolded();
}

// FNV-1a: stable across hosts, builds and Qt versions, unlike qHash.
quint64 stableHash(const QByteArray &bytes)
{
    // The 64-bit FNV offset basis; the multiplier below is the 64-bit FNV prime.
    quint64 hash = 14695981039346656037ull;
    for (const char byte : bytes) {
        // Through unsigned char, so a byte above 127 is not sign-extended into the upper bits.
        hash ^= quint64(static_cast<unsigned char>(byte));
        hash *= 1099511628211ull;
    }
    return hash;
}

class UnionFind
{
public:
    explicit UnionFind(qsizetype size) : m_parent(size)
    {
        for (qsizetype i = 0; i < size; ++i)
            m_parent[i] = i;
    }
    qsizetype find(qsizetype at)
    {
        while (m_parent[at] != at) {
            // Path halving: each visited index is pointed at its grandparent, shortening later
            // finds.
            m_parent[at] = m_parent[m_parent[at]];
            at = m_parent[at];
        }
        return at;
    }
    // The earlier row stays the root, so roots follow list order.
    void join(qsizetype a, qsizetype b)
    {
        a = find(a);
        b = find(b);
        // For example join(4, 1) on two roots makes 1 the parent of 4.
        if (a != b)
            m_parent[std::max(a, b)] = std::min(a, b);
    }

private:
    QList<qsizetype> m_parent;
};

// Inserts key with value unless the hash holds it: where the key stands, and whether it is new.
template <typename Key, typename Value>
std::pair<typename QHash<Key, Value>::iterator, bool> tryInsert(QHash<Key, Value> &hash,
                                                                const Key &key, const Value &value)
{
    const auto found = hash.find(key);
    if (found != hash.end())
        return {found, false};
    return {hash.insert(key, value), true};
}

} // namespace

ArchivePlan::ArchivePlan(const QList<PlannedSource> &sources, const QString &outputFolder)
{
    m_rows.reserve(sources.size());
    for (const PlannedSource &source : sources) {
        const QString folder =
            source.folder.isEmpty() ? outputFolder : outputFolder + u'/' + source.folder;
        // A given archive is kept as it is; a source with no look is looked at now.
        m_rows.append(
            {source.row, source.source,
             source.archive.isEmpty() ? ArchivePath(folder, ArchiveNamePart(source.source))
                                      : source.archive,
             source.folder, source.base, source.look ? source.look : LookAt(source.source)});
    }
    arrange();
}

// For shard: the rows carry their archives and looks already, so only arrange runs again.
ArchivePlan::ArchivePlan(QList<PlannedRow> rows) : m_rows(std::move(rows))
{
    arrange();
}

ArchivePlan ArchivePlan::fromList(const QStringList &sources, const QString &outputFolder,
                                  const QStringList &folders)
{
    QList<PlannedSource> numbered;
    numbered.reserve(sources.size());
    // Rows are numbered from 1; folders.value(i) gives "" where folders is shorter than sources.
    for (qsizetype i = 0; i < sources.size(); ++i)
        numbered.append(
            {int(i + 1), sources[i], folders.value(i), QString(), std::nullopt, QString()});
    return ArchivePlan(numbered, outputFolder);
}

MoveHold ArchivePlan::moveHold(qsizetype index) const
{
    // The checks go in this order, and the first that holds is the reason given.
    if (m_lastWithArchive.at(index) != index)
        return {MoveHold::LaterRowWritesTheArchive, m_lastWithArchive.at(index)};
    if (m_archiveOfSource.at(index) >= 0)
        return {MoveHold::SourceIsAnArchive, m_archiveOfSource.at(index)};
    if (m_laterWithSource.at(index) >= 0)
        return {MoveHold::LaterRowReadsTheSource, m_laterWithSource.at(index)};
    return {};
}

QList<qsizetype> ArchivePlan::laterWithArchive(qsizetype index) const
{
    QList<qsizetype> later;
    // Follows replacedBy down the list: rows 0, 2 and 5 sharing an archive give {2, 5} for row 0.
    for (qsizetype at = m_replacedBy.at(index); at >= 0; at = m_replacedBy.at(at))
        later.append(at);
    return later;
}

void ArchivePlan::arrange()
{
    const qsizetype count = m_rows.size();
    FileKeys fileKeys;
    m_keys = QList<QString>(count);
    QHash<QString, qsizetype> firstWithArchive;
    firstWithArchive.reserve(count);
    UnionFind chains(count);
    // Each later row with an archive key already seen joins the set of the first such row.
    for (qsizetype i = 0; i < count; ++i) {
        m_keys[i] = fileKeys.key(m_rows[i].archive);
        const auto [found, first] = tryInsert(firstWithArchive, m_keys[i], i);
        if (!first)
            chains.join(i, *found);
    }

    // Which listed file each archive path would replace: by name, or, where the archive is
    // there already, by the file it is (a hard link, a link to it).
    QHash<QString, qsizetype> firstWithSource;
    firstWithSource.reserve(count);
    QHash<FileIdentity, qsizetype> &sourceFiles = m_sourceFiles;
    sourceFiles.clear();
    sourceFiles.reserve(count);
    QList<QString> sourceKeys(count);
    for (qsizetype i = 0; i < count; ++i) {
        sourceKeys[i] = fileKeys.key(m_rows[i].source);
        tryInsert(firstWithSource, sourceKeys[i], i);
        // Only the first row per source key and per file identity is kept; a source with no look
        // enters no identity.
        if (const std::optional<FileLook> &look = m_rows[i].look)
            tryInsert(sourceFiles, look->file, i);
    }
    m_archiveIsFileOf = QList<qsizetype>(count, -1);
    for (qsizetype i = 0; i < count; ++i) {
        // An archive that is its own source refers to the row itself, even when an earlier row
        // lists that file.
        if (sourceKeys[i] == m_keys[i]) {
            m_archiveIsFileOf[i] = i;
            continue;
        }
        m_archiveIsFileOf[i] = firstWithSource.value(m_keys[i], -1);
        // No listed name matches: an archive path that exists is matched by file identity,
        // catching a hard link or a link to a listed file.
        if (m_archiveIsFileOf[i] < 0) {
            const std::optional<FileLook> archive = LookAt(m_rows[i].archive);
            if (archive)
                m_archiveIsFileOf[i] = sourceFiles.value(archive->file, -1);
        }
    }
    m_archiveOfSource = QList<qsizetype>(count, -1);
    for (qsizetype i = 0; i < count; ++i) {
        const auto found = firstWithArchive.constFind(sourceKeys[i]);
        if (found != firstWithArchive.cend()) {
            // *found is the first row writing that archive; joining puts both rows in one chain,
            // hence one shard.
            chains.join(i, *found);
            m_archiveOfSource[i] = *found;
        }
    }
    m_laterWithSource = QList<qsizetype>(count, -1);
    QHash<QString, qsizetype> nextWithSource;
    nextWithSource.reserve(count);
    // Walking upward, the hash holds the nearest lower row per source: sources a, b, a give 2, -1,
    // -1.
    for (qsizetype i = count - 1; i >= 0; --i) {
        m_laterWithSource[i] = nextWithSource.value(sourceKeys[i], -1);
        nextWithSource.insert(sourceKeys[i], i);
    }
    m_lastWithArchive = QList<qsizetype>(count, -1);
    m_replacedBy = QList<qsizetype>(count, -1);
    // Per archive key, walking up the list: its last row, and the nearest row below.
    QHash<QString, std::pair<qsizetype, qsizetype>> withArchive;
    withArchive.reserve(count);
    for (qsizetype i = count - 1; i >= 0; --i) {
        // Rows 1, 4 and 6 sharing a key, walked from 6: lastWithArchive is 6 for each, replacedBy
        // is 4 for row 1, 6 for row 4, -1 for row 6.
        const auto [found, first] = tryInsert(withArchive, m_keys[i], std::pair{i, i});
        m_lastWithArchive[i] = found->first;
        m_replacedBy[i] = first ? -1 : found->second;
        found->second = i;
    }

    m_chains.clear();
    m_chainKeys.clear();
    QHash<qsizetype, qsizetype> chainOfRoot;
    chainOfRoot.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype root = chains.find(i);
        auto found = chainOfRoot.find(root);
        const QString key = shardKey(m_rows[i]);
        if (found == chainOfRoot.end()) {
            found = chainOfRoot.insert(root, m_chains.size());
            m_chains.append(QList<qsizetype>());
            m_chainKeys.append(key);
        }
        m_chains[*found].append(i);
        // The chain's key is the smallest shardKey of its rows, so it does not depend on their
        // list order.
        m_chainKeys[*found] = std::min(m_chainKeys[*found], key);
    }
}

ArchivePlan ArchivePlan::shard(int index, int count) const
{
    QList<bool> taken(m_rows.size(), false);
    for (qsizetype c = 0; c < m_chains.size(); ++c) {
        // Shares count from 1: with count 3, a chain whose hash leaves remainder 1 goes to share
        // 2.
        if (stableHash(EncodePath(m_chainKeys[c])) % quint64(count) == quint64(index - 1)) {
            for (const qsizetype at : m_chains[c])
                taken[at] = true;
        }
    }
    // Kept rows stay in list order and keep their row numbers; the new plan's indexes count only
    // the share's rows.
    QList<PlannedRow> rows;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (taken[i])
            rows.append(m_rows[i]);
    }
    return ArchivePlan(std::move(rows));
}

qsizetype ArchivePlan::listedFileAt(const QString &path) const
{
    // The path is looked at now and matched against identities taken at planning; a path not there
    // gives -1.
    const std::optional<FileLook> look = LookAt(path);
    return look ? m_sourceFiles.value(look->file, -1) : -1;
}
