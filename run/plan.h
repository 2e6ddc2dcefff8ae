// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_RUN_PLAN_H
#define PARCELWRIGHT_RUN_PLAN_H

#include "platform/fileidentity.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct PlannedRow
{
    int row = 0; // 1-based place in the whole list
    QString source;
    QString archive;
    QString folder; // the archive's folder below the output ("" right in it)
    QString base;   // the folder argument it was found under; "" for a file named itself
    std::optional<FileLook> look; // the source as the plan saw it; none when it was not there
};

// A listed file with its place in the list and, for --keep-tree, its folder below the output.
struct PlannedSource
{
    int row = 0;
    QString source;
    QString folder;
    QString base;
    std::optional<FileLook> look; // the listing's look at it, when it took one
    QString archive;              // --unique-names: its archive, where not the usual one
};

// Why --move must leave a row's source in place, whatever its build gives.
struct MoveHold
{
    enum Reason {
        None,
        LaterRowWritesTheArchive,
        SourceIsAnArchive,
        LaterRowReadsTheSource
    } reason = None;
    qsizetype by = -1; // the index of the row that holds it
};

// The rows of one batch with their archives, and the order they must keep.
// Rows whose archives coincide form a chain built one after the other in
// list order, so the last row's archive stands, as in the window's run.
// Archive paths are compared as their file system compares names (FileKeys),
// so a linked folder or a case-blind file system cannot make two chains write
// one file; a row that zips another row's archive joins that row's chain.
class ArchivePlan
{
public:
    ArchivePlan() = default;
    // sources: in list order.
    ArchivePlan(const QList<PlannedSource> &sources, const QString &outputFolder);
    // folders: for each source, the folder below the output its archive goes to, or none.
    static ArchivePlan fromList(const QStringList &sources, const QString &outputFolder,
                                const QStringList &folders = QStringList());

    const QList<PlannedRow> &rows() const { return m_rows; }
    // Indexes into rows(); chains in the order of their first row.
    const QList<QList<qsizetype>> &chains() const { return m_chains; }
    // The index of the next row that writes the same archive, or -1.
    qsizetype replacedBy(qsizetype index) const { return m_replacedBy.at(index); }
    // The last row writing the same archive as this one (itself when none follows).
    qsizetype lastWithArchive(qsizetype index) const { return m_lastWithArchive.at(index); }
    // The row whose listed file this row's archive would replace (this row itself when the
    // archive is its own file), or -1. Such a row is refused before anything is written.
    qsizetype archiveIsFileOf(qsizetype index) const { return m_archiveIsFileOf.at(index); }
    // The first row whose listed file stands at path now (a hard link or a link to it
    // included), or -1: what an archive written there would replace.
    qsizetype listedFileAt(const QString &path) const;
    // The rows after this one, in its chain, that write its archive.
    QList<qsizetype> laterWithArchive(qsizetype index) const;
    // A source stays when a later row writes the same archive (in x.txt then x.doc -> x.ZIP the
    // archive will not hold x.txt), when it is some row's archive (removing it would take
    // another file's archive away) and when a later row lists it again (that row reads it).
    MoveHold moveHold(qsizetype index) const;

    // Share number index (1-based) of count: whole chains, chosen by a hash of the
    // chain's archive names, so every host that lists the same files agrees.
    ArchivePlan shard(int index, int count) const;

private:
    explicit ArchivePlan(QList<PlannedRow> rows);
    void arrange();

    QList<PlannedRow> m_rows;
    QList<QList<qsizetype>> m_chains;
    QList<QString> m_chainKeys;
    QList<qsizetype> m_replacedBy;
    QList<qsizetype> m_lastWithArchive;
    QList<qsizetype> m_archiveOfSource; // the row whose archive this row's source is, or -1
    QList<qsizetype> m_laterWithSource; // the next row listing the same source, or -1
    QList<qsizetype> m_archiveIsFileOf;
    QHash<FileIdentity, qsizetype> m_sourceFiles; // the first row of each listed file
    QList<QString> m_keys;
};

#endif
