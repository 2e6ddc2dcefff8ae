// SPDX-License-Identifier: MIT
#include "batch/reportwriter.h"

#include "batch/consolemessages.h"
#include "batch/consoleprogress.h"
#include "batch/consolestream.h"
#include "batch/output.h"
#include "common/globals.h"
#include "common/shownnames.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>

ReportWriter::ReportWriter(const QString &reportFile, const QString &path, FILE *out,
                           const ConsoleMessages &messages, ConsoleProgress &progress)
    : m_reportFile(reportFile), m_path(path), m_out(out), m_messages(messages), m_progress(progress)
{}

ReportWriter::~ReportWriter()
{
    // A journal this run made for nothing (it was refused before it began) goes again.
    if (m_journal)
        m_journal->dropIfUnused();
}

Expected<void, QString> ReportWriter::lockJournal()
{
    const QFileInfo report(m_path);
    if (!IsFolder(report.absolutePath()))
        return Unexpected(QStringLiteral("cannot write the report %1: folder %2 does not exist")
                              .arg(m_reportFile, report.absolutePath()));
    auto opened = BatchJournal::open(report.filePath() + QStringLiteral(".journal"), true);
    if (!opened)
        return Unexpected(opened.error());
    m_journal = std::move(*opened);
    // A journal a killed run left is ours to start again; a file of the user's by that name is
    // not.
    const QByteArray held = m_journal->read();
    if (!held.isEmpty() && !IsJournal(held.left(1 << 20))) {
        const QString name = m_journal->path();
        m_journal.reset();
        return Unexpected(QStringLiteral("%1 is in the way of the report's journal and is no "
                                         "journal of parcelwright-batch: move it or choose "
                                         "another --report")
                              .arg(ShownName(name)));
    }
    return {};
}

bool ReportWriter::journalHeldByAnother() const
{
    return BatchJournal::heldByAnother(QFileInfo(m_path).filePath() + QStringLiteral(".journal"));
}

bool ReportWriter::write(const BatchReport &report) const
{
    const QByteArray json = ReportToJson(report);
    if (m_reportFile == u'-') {
        std::fwrite(json.constData(), 1, size_t(json.size()), m_out);
        return FlushStream(m_out);
    }
    const Expected<void, QString> saved = SaveReport(m_path, json);
    if (saved)
        return true;
    m_messages.warn(QStringLiteral("cannot write the report %1: %2")
                        .arg(ShownName(m_reportFile), saved.error()));
    return false;
}

bool ReportWriter::startJournal(BatchReport report, const QString &run)
{
    if (!m_journal)
        return true;
    report.interrupted = true;
    if (!write(report)) {
        m_journal->abandon(QStringLiteral("the report could not be written first"));
        // Without its report a journal serves no retry: the one this run made goes again.
        m_journal->dropIfUnused();
        return false;
    }
    if (m_journal->start(JournalHeader(run)))
        return true;
    warnJournalFailed(report.move);
    return false;
}

// Once for the run, not once per source it keeps.
void ReportWriter::warnJournalFailed(bool move)
{
    if (m_journalWarned)
        return;
    m_journalWarned = true;
    m_progress.clear();
    m_messages.warn(QStringLiteral("cannot write the journal %1: %2%3")
                        .arg(ShownName(m_journal->path()), m_journal->failure(),
                             move ? QStringLiteral("; no more sources are removed") : QString()));
}

// A row goes into the journal as written only once its archive is on disk: after a power cut the
// journal never claims an archive the disk does not hold. One flush a second costs little.
void ReportWriter::flushJournal(QList<ReportRecord> &records, const QString &output, bool move)
{
    QStringList folders;
    QSet<QString> seen;
    for (const ReportRecord &record : std::as_const(records)) {
        const QString folder = QFileInfo(record.archive).absolutePath();
        if (record.status == RowStatus::Written && !seen.contains(folder)) {
            seen.insert(folder);
            folders.append(folder);
        }
    }
    // A folder that cannot be flushed is named at the end; its rows wait for the final report.
    const QHash<QString, QString> failed = SyncArchiveFolders(folders, output);
    if (!failed.isEmpty()) {
        records.removeIf([&](const ReportRecord &record) {
            return record.status == RowStatus::Written &&
                   failed.contains(QFileInfo(record.archive).absolutePath());
        });
    }
    QByteArray lines;
    for (const ReportRecord &record : std::as_const(records)) {
        // A removed source's worker journalled its row before and after the removal.
        if (record.move != QLatin1String("removed"))
            lines += JournalLine(record);
    }
    records.clear();
    if (!lines.isEmpty() && !m_journal->append(lines, true))
        warnJournalFailed(move);
}

void ReportWriter::endJournal(bool keep)
{
    if (!m_journal)
        return;
    // Once the final report stands, the journal says nothing more.
    if (!keep)
        m_journal->remove();
    else
        m_journal->dropIfRowless();
    m_journal.reset();
}
