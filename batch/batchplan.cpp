/*
 * Builds one output archive path per source and groups the rows into chains that must run in list
 * order. Rows join a chain when their case-folded archive paths match, or when one row's source is
 * another row's archive; a union-find keeps each chain's earliest row as its root. arrange() runs
 * after every construction and fills all per-row index tables, which moveHold() and shard() then
 * read. shard() keeps whole chains, picked by a stable hash of each chain's smallest key.
 */
#include "batchplan.h"

#include "cgzipfiles.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <sys/stat.h>

namespace {

QString chainKey(const QString &path)
{
    // Cleaning and case-folding make "Out/./A.zip" and "out/a.zip" the same key.
    return QDir::cleanPath(path).toCaseFolded();
}

// FNV-1a: stable across hosts, builds and Qt versions, unlike qHash.
quint64 stableHash(const QByteArray &bytes)
{
    // 64-bit FNV-1a offset basis; each byte is XORed in and then multiplied by the FNV prime.
    quint64 hash = 14695981039346656037ull;
    for (const char byte : bytes) {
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
            // Path halving: each visited node is pointed at its grandparent, so later finds take
            // fewer steps.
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
        // For example, join(5, 2) makes 2 the parent of 5's root.
        if (a != b)
            m_parent[std::max(a, b)] = std::min(a, b);
    }

private:
    QList<qsizetype> m_parent;
};

} // namespace

BatchPlan::BatchPlan(const QList<PlannedSource> &sources, const QString &outputFolder)
{
    m_rows.reserve(sources.size());
    for (const PlannedSource &source : sources) {
        // An empty folder means the output folder itself; "a/b" gives "<output>/a/b".
        const QString folder =
            source.folder.isEmpty() ? outputFolder : outputFolder + u'/' + source.folder;
        m_rows.append({source.row, source.source,
                       ArchivePath(folder, ArchiveNamePart(source.source)), source.folder});
    }
    arrange();
}

BatchPlan::BatchPlan(QList<BatchRow> rows) : m_rows(std::move(rows))
{
    arrange();
}

BatchPlan BatchPlan::fromList(const QStringList &sources, const QString &outputFolder,
                              const QStringList &folders)
{
    QList<PlannedSource> numbered;
    numbered.reserve(sources.size());
    for (qsizetype i = 0; i < sources.size(); ++i)
        numbered.append({int(i + 1), sources[i], folders.value(i)});
    return BatchPlan(numbered, outputFolder);
}

MoveHold BatchPlan::moveHold(qsizetype index) const
{
    // A later writer of the same key takes precedence over the other two holds.
    if (m_lastWithKey.at(index) != index)
        return {MoveHold::LaterRowWritesTheArchive, m_lastWithKey.at(index)};
    if (m_archiveOfSource.at(index) >= 0)
        return {MoveHold::SourceIsAnArchive, m_archiveOfSource.at(index)};
    if (m_laterWithSource.at(index) >= 0)
        return {MoveHold::LaterRowReadsTheSource, m_laterWithSource.at(index)};
    return {};
}

void BatchPlan::arrange()
{
    const qsizetype count = m_rows.size();
    QList<QString> keys(count);
    QHash<QString, qsizetype> firstWithArchive;
    UnionFind chains(count);
    for (qsizetype i = 0; i < count; ++i) {
        keys[i] = chainKey(m_rows[i].archive);
        const auto found = firstWithArchive.constFind(keys[i]);
        // The first row with a key owns it, and later rows with that key join its chain.
        if (found == firstWithArchive.cend())
            firstWithArchive.insert(keys[i], i);
        else
            chains.join(i, *found);
    }
    m_archiveOfSource = QList<qsizetype>(count, -1);
    for (qsizetype i = 0; i < count; ++i) {
        // A source that is some row's archive joins that row's chain. That row may be the source's
        // own row, when a file is its own archive.
        const auto found = firstWithArchive.constFind(chainKey(m_rows[i].source));
        if (found != firstWithArchive.cend()) {
            chains.join(i, *found);
            m_archiveOfSource[i] = *found;
        }
    }
    m_laterWithSource = QList<qsizetype>(count, -1);
    QHash<QString, qsizetype> nextWithSource;
    // The backward pass leaves the nearest later row with the same cleaned, case-sensitive source
    // in the hash.
    for (qsizetype i = count - 1; i >= 0; --i) {
        const QString source = QDir::cleanPath(m_rows[i].source);
        m_laterWithSource[i] = nextWithSource.value(source, -1);
        nextWithSource.insert(source, i);
    }
    m_lastWithArchive = QList<qsizetype>(count, -1);
    m_lastWithKey = QList<qsizetype>(count, -1);
    QHash<QString, qsizetype> lastWithArchive;
    QHash<QString, qsizetype> lastWithKey;
    // value(key, i) carries the last row's index back to earlier rows. If rows 0, 2 and 4 share a
    // key, all three get 4, and row 4 maps to itself.
    for (qsizetype i = count - 1; i >= 0; --i) {
        m_lastWithArchive[i] = lastWithArchive.value(m_rows[i].archive, i);
        lastWithArchive.insert(m_rows[i].archive, m_lastWithArchive[i]);
        m_lastWithKey[i] = lastWithKey.value(keys[i], i);
        lastWithKey.insert(keys[i], m_lastWithKey[i]);
    }

    m_chains.clear();
    m_chainKeys.clear();
    QHash<qsizetype, qsizetype> chainOfRoot;
    // Roots are the earliest rows, so chains are numbered by their first row. The smallest key
    // does not depend on row order.
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype root = chains.find(i);
        auto found = chainOfRoot.find(root);
        if (found == chainOfRoot.end()) {
            found = chainOfRoot.insert(root, m_chains.size());
            m_chains.append(QList<qsizetype>());
            m_chainKeys.append(keys[i]);
        }
        m_chains[*found].append(i);
        m_chainKeys[*found] = std::min(m_chainKeys[*found], keys[i]);
    }

    m_replacedBy = QList<qsizetype>(count, -1);
    QHash<QString, qsizetype> nextWithArchive;
    // Uses the exact archive string, not the folded key, and records the nearest later row.
    for (qsizetype i = count - 1; i >= 0; --i) {
        const auto found = nextWithArchive.constFind(m_rows[i].archive);
        if (found != nextWithArchive.cend())
            m_replacedBy[i] = *found;
        nextWithArchive.insert(m_rows[i].archive, i);
    }
}

BatchPlan BatchPlan::shard(int index, int count) const
{
    QList<bool> taken(m_rows.size(), false);
    for (qsizetype c = 0; c < m_chains.size(); ++c) {
        // count must be positive. index is 1-based, so share 1 takes chains whose hash mod count
        // is 0.
        if (stableHash(m_chainKeys[c].toUtf8()) % quint64(count) == quint64(index - 1)) {
            for (const qsizetype at : m_chains[c])
                taken[at] = true;
        }
    }
    QList<BatchRow> rows;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (taken[i])
            rows.append(m_rows[i]);
    }
    // The kept rows keep their order and row numbers, and the private constructor rebuilds every
    // table for them.
    return BatchPlan(std::move(rows));
}

bool ArchiveWouldBeSource(const QString &source, const QString &archive)
{
    // A path match is enough. Otherwise both paths must exist and share a device and inode, for
    // example through a hard link.
    if (QDir::cleanPath(source) == QDir::cleanPath(archive))
        return true;
    struct stat a;
    struct stat b;
    return ::stat(QFile::encodeName(source).constData(), &a) == 0 &&
           ::stat(QFile::encodeName(archive).constData(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}
