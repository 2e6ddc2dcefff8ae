// SPDX-License-Identifier: MIT
#include "batch/argumentsource.h"

#include "batch/consolemessages.h"
#include "batch/consoleprogress.h"
#include "batch/options.h"
#include "batch/signals.h"
#include "common/shownnames.h"

#include <QSet>
#include <QStringList>

ArgumentSource::ArgumentSource(const BatchOptions &options, const QString &workingFolder,
                               std::function<Expected<QByteArray, QString>()> readStandardInput,
                               const ConsoleMessages &messages, ConsoleProgress &progress)
    : m_options(options), m_workingFolder(workingFolder),
      m_readStandardInput(std::move(readStandardInput)), m_messages(messages), m_progress(progress)
{}

void ArgumentSource::skip(const SkippedPath &skipped)
{
    const QString shown = ShownName(skipped.path);
    // A path left out of the walk for one extension is left out of the next one's too.
    for (const ReportRecord &said : std::as_const(m_skipped)) {
        if (said.source == shown && said.message == skipped.reason)
            return;
    }
    m_progress.clear();
    m_messages.warn(QStringLiteral("skipped %1: %2").arg(shown, ShownText(skipped.reason)));
    ReportRecord record;
    record.source = shown;
    record.status = RowStatus::Skipped;
    record.message = skipped.reason;
    m_skipped.append(record);
}

Expected<QList<PlannedSource>, QString> ArgumentSource::list()
{
    const auto stopped = [] { return Unexpected(QString()); };
    BatchLister lister([this](const SkippedPath &skipped) { skip(skipped); });
    // One walk per extension; a file two of them match is one row, by the check below.
    const auto add = [&](const QString &path) {
        const QString listed = ListedPath(path, m_workingFolder);
        if (m_options.extensions.isEmpty())
            lister.add(listed, std::nullopt);
        for (const QString &extension : m_options.extensions)
            lister.add(listed, extension);
    };
    for (const QString &argument : m_options.paths) {
        if (BatchStopSignal())
            return stopped();
        if (argument != u'-') {
            add(argument);
            continue;
        }
        const Expected<QByteArray, QString> read =
            m_readStandardInput ? m_readStandardInput() : QByteArray();
        if (!read)
            return Unexpected(QStringLiteral("cannot read the paths on standard input: ") +
                              read.error());
        const QByteArray &input = *read;
        // A NUL-separated list read by lines would zip one file under another's name.
        if (!m_options.nulSeparated && input.contains('\0'))
            return Unexpected(QStringLiteral("standard input holds NUL bytes: use -0"));
        for (const QString &path : SplitPathList(input, m_options.nulSeparated)) {
            if (BatchStopSignal())
                return stopped();
            add(path);
        }
    }
    // A file that overlapping arguments (d and d/sub) list twice is one row: two rows would give
    // it two archives, in two shards, and --move would remove what another host still reads.
    QList<PlannedSource> sources;
    QSet<QString> listed;
    const QStringList &rows = lister.rows();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (listed.contains(rows[i]))
            continue;
        listed.insert(rows[i]);
        const QString base = lister.bases().value(i);
        sources.append({int(sources.size() + 1), rows[i],
                        m_options.keepTree ? FolderBelow(base, rows[i]) : QString(), base,
                        lister.looks().value(i), QString()});
    }
    if (BatchStopSignal())
        return stopped();
    return sources;
}
