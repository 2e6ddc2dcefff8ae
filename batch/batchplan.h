#ifndef PARCELWRIGHT_BATCHPLAN_H
#define PARCELWRIGHT_BATCHPLAN_H

#include <QList>
#include <QString>
#include <QStringList>

struct BatchRow
{
    int row = 0; // 1-based place in the whole list
    QString source;
    QString archive;
};

// The rows of one batch with their archives, and the order they must keep.
// Rows whose archives coincide form a chain built one after the other in
// list order, so the last row's archive stands, as in the window's run.
// Archive paths are compared without regard to case, so a folder on a
// case-blind file system is safe too; a row that zips another row's archive
// joins that row's chain.
class BatchPlan
{
public:
    BatchPlan() = default;
    // sources: row numbers and paths, in list order.
    BatchPlan(const QList<QPair<int, QString>> &sources, const QString &outputFolder);
    static BatchPlan fromList(const QStringList &sources, const QString &outputFolder);

    const QList<BatchRow> &rows() const { return m_rows; }
    // Indexes into rows(); chains in the order of their first row.
    const QList<QList<qsizetype>> &chains() const { return m_chains; }
    // The index of the next row that writes exactly the same archive, or -1.
    qsizetype replacedBy(qsizetype index) const { return m_replacedBy.at(index); }

    // Share number index (1-based) of count: whole chains, chosen by a hash of the
    // chain's archive names, so every host that lists the same files agrees.
    BatchPlan shard(int index, int count) const;

private:
    explicit BatchPlan(QList<BatchRow> rows);
    void arrange();

    QList<BatchRow> m_rows;
    QList<QList<qsizetype>> m_chains;
    QList<QString> m_chainKeys;
    QList<qsizetype> m_replacedBy;
};

// True when building the archive would overwrite the listed file itself: the
// same path, or the same file under another path.
bool ArchiveWouldBeSource(const QString &source, const QString &archive);

#endif
