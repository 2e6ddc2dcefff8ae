// SPDX-License-Identifier: MIT
#include "batch/dryrun.h"

#include "batch/names.h"
#include "batch/output.h"
#include "batch/runner.h"
#include "common/globals.h"

#include <QSet>

// Works in three passes over the rows. The first marks rows whose archive would be a listed file.
// Under --move, the second asks CheckReplaceArchive about the first row that writes each archive.
// The third writes one line per row and tallies the counts that the summary reports.
DryRunText DescribeDryRun(const ArchivePlan &plan, const QString &output, const DryRunModes &modes)
{
    DryRunText text;
    int replaced = 0;
    int refused = 0;
    int upToDate = 0;
    int alreadyThere = 0;
    int removed = 0;
    QSet<QString> newFolders;
    const qsizetype rows = plan.rows().size();
    // Both lists are indexed by a row's position in plan.rows(), not by its row number.
    QList<bool> refuses(rows);
    QList<QString> refusals(rows);
    for (qsizetype i = 0; i < rows; ++i) {
        // Gives the position of a row whose source the archive path is, or a negative value when
        // there is none. When it is i itself, the row would overwrite its own source.
        const qsizetype file = plan.archiveIsFileOf(i);
        if (file == i)
            refusals[i] = QStringLiteral("refused: the archive would be the file itself");
        else if (file >= 0)
            refusals[i] = QStringLiteral("refused: the archive would replace row %1's file")
                              .arg(plan.rows()[file].row);
        refuses[i] = file >= 0;
    }
    if (modes.move) {
        // The first row of an archive meets what stands there now; the rows after it meet that
        // row's archive, which this run wrote.
        QSet<QString> writtenFirst;
        const QHash<QString, QStringList> &own = modes.retriedEntries;
        for (qsizetype i = 0; i < rows; ++i) {
            if (refuses[i])
                continue;
            // The key is taken through lastWithArchive, so every row that writes one archive
            // shares it. Once one row has passed the check, the later rows with that key are not
            // checked again.
            const QString key = plan.rows()[plan.lastWithArchive(i)].archive;
            if (writtenFirst.contains(key))
                continue;
            // For an archive the retried run did not write, own.value gives an empty list.
            const Expected<QString, QString> replace =
                CheckReplaceArchive(plan, i, own.value(plan.rows()[i].archive));
            if (replace) {
                writtenFirst.insert(key);
                continue;
            }
            // A failed check refuses only this row. Its key is not inserted, so the next row
            // writing that archive is checked in its turn.
            refuses[i] = true;
            refusals[i] = QStringLiteral("refused: ") + replace.error();
        }
    }
    for (qsizetype i = 0; i < rows; ++i) {
        const PlannedRow &row = plan.rows()[i];
        QString line = ShownName(row.source) + QStringLiteral(" -> ") + ShownName(row.archive);
        // A refused row writes nothing, so it replaces nothing either.
        qsizetype by = plan.replacedBy(i);
        // Skips refused rows in the chain of later writers. For example, if positions 2, 5 and 7
        // share an archive and 5 is refused, row 2 shows as replaced by 7.
        while (by >= 0 && refuses[by])
            by = plan.replacedBy(by);
        if (refuses[i]) {
            line += QStringLiteral("  [") + ShownText(refusals[i]) + u']';
            ++refused;
            text.lines.append(line);
            continue;
        }
        // The order of the checks decides the tag. A refused row is never checked against the
        // disk, and "already there" wins over "up to date".
        if (modes.noClobber && ExistsAtArchivePath(row.archive)) {
            line += QStringLiteral("  [already there]");
            ++alreadyThere;
            text.lines.append(line);
            continue;
        }
        // Up to date is judged against the source of the last row writing this archive, not this
        // row's own source.
        if (modes.update && CheckUpToDate(plan.rows()[plan.lastWithArchive(i)].source, row.archive,
                                          modes.encrypt)) {
            line += QStringLiteral("  [up to date]");
            ++upToDate;
            text.lines.append(line);
            continue;
        }
        // Only rows that get this far count as replaced. Refused, already-there and up-to-date
        // rows are counted under their own tags.
        if (by >= 0) {
            line += QStringLiteral("  [replaced by row %1]").arg(plan.rows()[by].row);
            ++replaced;
        }
        // mkdir makes every folder on the way, so each one missing is counted.
        QString folder = row.folder;
        // Climbs from the row's folder towards the output folder. For a/b/c with none on disk, it
        // adds a/b/c, then a/b, then a. It stops at the first folder already counted or already
        // present. Folders are tallied even without keepTree, but only reported with it.
        while (!folder.isEmpty() && !newFolders.contains(folder) &&
               !IsFolder(output + u'/' + folder)) {
            newFolders.insert(folder);
            folder = folder.left(std::max<qsizetype>(folder.lastIndexOf(u'/'), 0));
        }
        if (modes.move) {
            // The hold reasons are tried in order. Only a row with no hold and no link on its path
            // counts toward the sources to remove.
            const MoveHold hold = plan.moveHold(i);
            if (hold.reason == MoveHold::LaterRowWritesTheArchive) {
                line += QStringLiteral("  [source kept: row %1 writes the same archive after it]")
                            .arg(plan.rows()[hold.by].row);
            } else if (hold.reason == MoveHold::SourceIsAnArchive) {
                line += QStringLiteral("  [source kept: it is the archive of row %1]")
                            .arg(plan.rows()[hold.by].row);
            } else if (hold.reason == MoveHold::LaterRowReadsTheSource) {
                line += QStringLiteral("  [source kept: row %1 lists it again]")
                            .arg(plan.rows()[hold.by].row);
            } else if (const std::optional<QString> link = LinkOnTheWay(row.base, row.source)) {
                line += QStringLiteral("  [source kept: it is reached through %1, a link to a "
                                       "folder]")
                            .arg(ShownName(*link));
            } else {
                line += QStringLiteral("  [source removed once its archive verifies]");
                ++removed;
            }
        }
        text.lines.append(line);
    }
    QString summary = QStringLiteral("Dry run, nothing written: %1, %2 replaced by a later "
                                     "row, %3 refused, %4 skipped")
                          .arg(Counted(rows, QStringLiteral("row"), QStringLiteral("rows")))
                          .arg(replaced)
                          .arg(refused)
                          .arg(modes.skipped);
    if (modes.update)
        summary += QStringLiteral(", %1 up to date").arg(upToDate);
    // The note is appended right after the count, and no separator is added for it here.
    if (modes.noClobber)
        summary += QStringLiteral(", %1 already there").arg(alreadyThere) + modes.ownArchivesNote;
    if (modes.keepTree)
        summary += QStringLiteral(", %1 to create")
                       .arg(Counted(newFolders.size(), QStringLiteral("folder"),
                                    QStringLiteral("folders")));
    if (modes.move)
        summary += QStringLiteral(", %1 to remove")
                       .arg(Counted(removed, QStringLiteral("source"), QStringLiteral("sources")));
    if (modes.verify)
        summary += QStringLiteral("; each new archive is read back before it counts");
    if (modes.encrypt)
        summary += QStringLiteral("; every archive encrypted with AES-256, the password asked "
                                  "for when the run builds");
    // The period closes the summary after all of its optional clauses.
    text.summary = summary + u'.';
    return text;
}
