// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_REPORTWRITER_H
#define PARCELWRIGHT_BATCH_REPORTWRITER_H

#include "batch/journal.h"
#include "batch/report.h"
#include "platform/base/expected.h"

#include <QList>
#include <QString>

#include <cstdio>
#include <memory>

class ConsoleMessages;
class ConsoleProgress;

// The run's report and the journal beside it: first the report with every row still to build,
// then a journal line per row as it ends, then the final report, after which the journal goes.
// After kill -9 or a power cut, --retry finds what was done.
class ReportWriter
{
public:
    // reportFile as given ("-": standard output, out), at path.
    ReportWriter(const QString &reportFile, const QString &path, FILE *out,
                 const ConsoleMessages &messages, ConsoleProgress &progress);
    ~ReportWriter();
    ReportWriter(const ReportWriter &) = delete;
    ReportWriter &operator=(const ReportWriter &) = delete;

    // Opens the journal and locks it for the run's life, before anything is read: a run using the
    // same report must not be read half-written. Else why not.
    Expected<void, QString> lockJournal();
    // After lockJournal failed: whether another run holds the journal, which a later run may find
    // free.
    bool journalHeldByAnother() const;
    // Null when the run keeps none, or once the final report stands.
    BatchJournal *journal() const { return m_journal.get(); }

    bool write(const BatchReport &report) const;
    bool startJournal(BatchReport report, const QString &run);
    // move: the run removes sources, which it stops doing once the journal failed.
    void warnJournalFailed(bool move);
    // Journals records, which it empties.
    void flushJournal(QList<ReportRecord> &records, const QString &output, bool move);
    // keep: the final report could not be written, so the journal must serve the retry.
    void endJournal(bool keep);

private:
    QString m_reportFile;
    QString m_path;
    FILE *m_out;
    const ConsoleMessages &m_messages;
    ConsoleProgress &m_progress;
    std::unique_ptr<BatchJournal> m_journal;
    bool m_journalWarned = false;
};

#endif
