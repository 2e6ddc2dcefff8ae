// SPDX-License-Identifier: MIT
#include "run/listrun.h"

#include "run/plan.h"

#include "common/archivenames.h"
#include "common/commandcontext.h"
#include "common/errorreport.h"
#include "common/globals.h"
#include "common/shownnames.h"
#include "filelist/filelistmodel.h"
#include "platform/dialogs.h"
#include "platform/failure.h"
#include "platform/fileprobe.h"
#include "platform/pathbytes.h"
#include "zip32/archiver.h"

#include <QDir>
#include <QFileInfo>
#include <QtMath>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// The run on the caller's thread: boxes, report and pointer straight from the context.
class DirectSink : public RunSink
{
public:
    DirectSink(CommandContext &context, const RunWindow &window)
        : m_context(context), m_window(window)
    {}
    void setProgressValue(int percent) override { m_window.progress.setProgressValue(percent); }
    void setProgressCaption(const QString &caption) override
    {
        m_window.progress.setProgressCaption(caption);
    }
    void setMousePointer(int value) override { m_context.pointer.setMousePointer(value); }
    QString outputFolder() override
    {
        return m_window.outputFolder ? m_window.outputFolder() : QString();
    }
    bool stopRequested() override { return m_window.stopRequested && m_window.stopRequested(); }
    void message(const QString &text) override
    {
        m_context.dialogs.messageBox(text, m_context.applicationTitle, MessageButtons::Ok,
                                     MessageIcon::None);
    }

private:
    CommandContext &m_context;
    const RunWindow &m_window;
};

} // namespace

namespace {

// One build as the run sees it: the archive written, or the library's result and words.
struct Build
{
    QString archive;
    int result = 0;
    QString message;
};

Build buildArchive(ErrorReport &report, zip32::Archiver &archiver, const QString &outputFolder,
                   const QString &path)
{
    Build build;
    Procedure proc(report, QStringLiteral("in Parcelwright2021/08/31.Form1.ZipFolder "));
    QString namePart;
    // The name comes from the file's own name, never from its folders: cut
    // from the whole path, every name without a "." shared one archive.
    proc.step(100, [&] { namePart = ArchiveNamePart(path); });
    // The old archive is not deleted first: the library replaces it only once
    // the new one is complete, so a failed build leaves it as it was.
    bool built = false;
    if (proc.test(126, [&] {
            const QString archive = ArchivePath(outputFolder, namePart);
            zip32::BuildRequest request;
            request.archive = EncodePath(archive).toStdString();
            request.files.push_back(EncodePath(path).toStdString());
            const Expected<zip32::BuiltArchive, zip32::BuildError> result = archiver.build(request);
            if (!result) {
                build.result = result.error().result;
                build.message = QString::fromLocal8Bit(result.error().message);
                return true;
            }
            build.archive = archive;
            built = true;
            return false;
        })) {
    } else if (!built) {
        // The step failed before the library was asked: the report has told why.
        build.result = -1;
    }
    return build;
}

QString refusalLine(const QStringList &rows, qsizetype row, qsizetype listed, const QString &target)
{
    if (listed == row)
        return QStringLiteral("%1: its archive %2 would be the file itself")
            .arg(ShownName(rows.at(row)), ShownName(target));
    return QStringLiteral("%1: its archive %2 is the listed file %3")
        .arg(ShownName(rows.at(row)), ShownName(target), ShownName(rows.at(listed)));
}

// Why the output folder can take no archive at all any more, after a build failed there;
// nothing when the next file may still go through. A folder out of room stops the run too: the
// files left may be smaller, but a box for each would not tell the user more than one does.
std::optional<QString> folderTakesNoMore(const QString &folder, const Build &build)
{
    if (!IsFolder(folder))
        return QStringLiteral("is gone");
    if (build.result == ZIP_ERR_CREATE &&
        ::faccessat(AT_FDCWD, EncodePath(folder).constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return QStringLiteral("cannot be written to (%1)").arg(SystemErrorText(errno));
    if (build.result == ZIP_ERR_WRITE) {
        for (const int error : {ENOSPC, EDQUOT}) {
            if (build.message.contains(SystemErrorText(error)))
                return QStringLiteral("is full (%1)").arg(SystemErrorText(error));
        }
    }
    return std::nullopt;
}

} // namespace

QString ZipOneFile(ErrorReport &report, RunSink &sink, const QString &path)
{
    zip32::ArchiveOptions options;
    options.stopToken = sink.stopToken();
    zip32::Archiver archiver(options);
    const Build build = buildArchive(report, archiver, sink.outputFolder(), path);
    if (build.result != 0 && !sink.stopRequested()) {
        Procedure proc(report, QStringLiteral("in Parcelwright2021/08/31.Form1.ZipFolder "));
        proc.step(128, [&] { sink.message(build.message); });
    }
    return build.archive;
}

void ZipListedFiles(const QStringList &rows, ErrorReport &report, RunSink &sink)
{
    Procedure proc(report, QStringLiteral("in Parcelwright2021/08/31.Form1.PushButton2_Click "));
    if (proc.test(100, [&] { return rows.isEmpty(); })) {
        proc.step(138, [&] { sink.message(QStringLiteral("No files added.")); });
        return;
    }
    // Taken once: a field emptied or changed during the run must not send the other files
    // somewhere else.
    QString outputFolder;
    proc.step(102, [&] { outputFolder = sink.outputFolder(); });
    if (proc.test(102, [&] { return !IsFolder(outputFolder); })) {
        proc.step(136, [&] {
            sink.message(QStringLiteral("Folder does not exist. Please select another folder."));
        });
        return;
    }
    // Every build would refuse it; one box says why, before anything is written.
    QString epochProblem;
    if (proc.test(102, [&] {
            epochProblem = QString::fromLocal8Bit(zip32::sourceDateEpochProblem());
            return !epochProblem.isEmpty();
        })) {
        proc.step(136, [&] { sink.message(epochProblem); });
        return;
    }
    proc.step(104, [&] { sink.setMousePointer(HourglassPointer); });
    const auto backToIdle = [&] {
        proc.step(128, [&] { sink.setMousePointer(DefaultPointer); });
        proc.step(126, [&] { sink.setProgressValue(0); });
        proc.step(126, [&] { sink.setProgressCaption(QStringLiteral("Progress Bar")); });
    };

    const qsizetype count = rows.size();
    // An archive is never written over a listed file: that file is the user's to zip. Such rows
    // are found before anything is written and named in one box, however many there are.
    // The batch's plan, so that both programs refuse the same rows.
    std::optional<ArchivePlan> plan;
    QList<bool> leftOut(count, false);
    proc.step(112, [&] {
        plan.emplace(ArchivePlan::fromList(rows, outputFolder));
        QStringList refusals;
        for (qsizetype i = 0; i < count; ++i) {
            const QString &target = plan->rows().at(i).archive;
            const qsizetype file = plan->archiveIsFileOf(i);
            if (file >= 0) {
                leftOut[i] = true;
                refusals.append(refusalLine(rows, i, file, target));
            }
        }
        if (!refusals.isEmpty())
            sink.message(QStringLiteral("%1 of %2 files are not zipped: each one's archive would "
                                        "replace a file of the list, which stays as it is.\n\n%3")
                             .arg(refusals.size())
                             .arg(count)
                             .arg(ShownLines(refusals)));
    });
    if (sink.stopRequested())
        return;

    zip32::ArchiveOptions options;
    options.stopToken = sink.stopToken();
    // It keeps the folders archives went to, flushed once each before "Done.".
    zip32::Archiver archiver(options);
    qsizetype notZipped = 0;
    for (qsizetype i = 1; i <= count; ++i) {
        const QString &path = rows.at(i - 1);
        proc.step(118, [&] {
            const double percent = double(i) / double(count) * 100.0;
            sink.setProgressValue(qBound(0, qRound(percent), 100));
        });
        proc.step(118, [&] {
            sink.setProgressCaption(QStringLiteral("Processing: ") + GetFileName(path));
        });
        if (sink.stopRequested())
            return;
        if (leftOut.at(i - 1)) {
            ++notZipped;
            continue;
        }
        proc.step(116, [&] { sink.setMousePointer(HourglassPointer); });
        std::optional<QString> stopsBecause;
        proc.step(122, [&] {
            const QString target = ArchivePath(outputFolder, ArchiveNamePart(path));
            // A listed file that has come into the archive's way since the run began.
            if (const qsizetype file = plan ? plan->listedFileAt(target) : -1; file >= 0) {
                ++notZipped;
                sink.message(QStringLiteral("zip error: %1 is both the archive of %2 "
                                            "and a file to add; nothing written")
                                 .arg(target, path));
                return;
            }
            const Build build = buildArchive(report, archiver, outputFolder, path);
            if (build.result == 0)
                return;
            ++notZipped;
            if (sink.stopRequested())
                return;
            stopsBecause = folderTakesNoMore(outputFolder, build);
            if (!stopsBecause)
                sink.message(build.message);
        });
        if (sink.stopRequested())
            return;
        if (stopsBecause) {
            // Every file left would fail the same way: one box, not one per file.
            const qsizetype left = count - i;
            backToIdle();
            proc.step(134, [&] {
                sink.message(QStringLiteral("The output folder %1 %2: the run stops here.\n\n"
                                            "%3 of %4 files were not zipped (%5 of them not "
                                            "tried).")
                                 .arg(ShownName(outputFolder), *stopsBecause)
                                 .arg(notZipped + left)
                                 .arg(count)
                                 .arg(left));
            });
            return;
        }
    }
    // Once per folder rather than once per archive: a crash or power cut after "Done." must not
    // take what the run wrote. A folder that cannot be flushed says why.
    for (const std::string &folder : archiver.foldersWritten()) {
        QString words;
        if (proc.test(130, [&] {
                const Expected<void, zip32::BuildError> flushed =
                    zip32::Archiver::flushFolder(folder);
                if (!flushed)
                    words = QString::fromLocal8Bit(flushed.error().message);
                return !flushed;
            }))
            proc.step(132, [&] { sink.message(words); });
    }
    backToIdle();
    proc.step(134, [&] { sink.message(QStringLiteral("Done.")); });
}

QString ZipOneFile(CommandContext &context, const RunWindow &window, const QString &path)
{
    DirectSink sink(context, window);
    return ZipOneFile(context.report, sink, path);
}

void ZipListedFiles(CommandContext &context, FileListModel &list, const RunWindow &window)
{
    DirectSink sink(context, window);
    ZipListedFiles(list.entries(), context.report, sink);
}
