// SPDX-License-Identifier: MIT
#include "ziprun.h"

#include "cgzipfiles.h"
#include "codemodule.h"
#include "commandcontext.h"
#include "dialogs.h"
#include "errorreport.h"
#include "filelistmodel.h"
#include "globals.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QtMath>
#include <memory>

namespace {

// The run on the caller's thread: boxes, report and pointer straight from the context.
class DirectSink : public ZipRunSink
{
public:
    DirectSink(CommandContext &context, const ZipRunWindow &window)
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
    const ZipRunWindow &m_window;
};

} // namespace

QString ZipFolder(ErrorReport &report, ZipRunSink &sink, const QString &path)
{
    QString written;
    Procedure proc(report, QStringLiteral("in Parcelwright2021/08/31.Form1.ZipFolder "));
    QString namePart;
    // The name comes from the file's own name, never from its folders: cut
    // from the whole path, every name without a "." shared one archive.
    proc.step(100, [&] { namePart = ArchiveNamePart(path); });
    // The old archive is not deleted first: the library replaces it only once
    // the new one is complete, so a failed build leaves it as it was.

    std::unique_ptr<CGZipFiles> zip;
    proc.step(116, [&] { zip = std::make_unique<CGZipFiles>([&sink] { return sink.outputFolder(); }); });
    proc.step(118, [&] { zip->setZipFileName(namePart); });
    proc.step(120, [&] { zip->setUpdatingZip(false); });
    proc.step(124, [&] { zip->AddFile(path); });
    if (proc.test(126, [&] { return zip->MakeZipFile() != 0; })) {
        if (!sink.stopRequested())
            proc.step(128, [&] { sink.message(zip ? zip->GetLastMessage() : QString()); });
    } else if (zip) {
        written = zip->ZipFileName();
    }
    proc.step(130, [&] { zip.reset(); });
    return written;
}

void StartZipping(const QStringList &rows, ErrorReport &report, ZipRunSink &sink)
{
    Procedure proc(report, QStringLiteral("in Parcelwright2021/08/31.Form1.PushButton2_Click "));
    if (proc.test(100, [&] { return rows.isEmpty(); })) {
        proc.step(138, [&] { sink.message(QStringLiteral("No files added.")); });
        return;
    }
    if (proc.test(102, [&] { return !IsFolder(sink.outputFolder()); })) {
        proc.step(136, [&] {
            sink.message(QStringLiteral("Folder does not exist. Please select another folder."));
        });
        return;
    }
    proc.step(104, [&] { sink.setMousePointer(HourglassPointer); });

    const qsizetype count = rows.size();
    // The folders archives went to: the field is read for each archive and may change.
    QStringList folders;
    // An archive is never written over another listed file: that file is the user's to zip.
    QSet<QString> listed;
    proc.step(112, [&] {
        for (const QString &row : rows)
            listed.insert(QDir::cleanPath(row));
    });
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
        proc.step(116, [&] { sink.setMousePointer(HourglassPointer); });
        proc.step(122, [&] {
            const QString target =
                QDir::cleanPath(ArchivePath(sink.outputFolder(), ArchiveNamePart(path)));
            if (target != QDir::cleanPath(path) && listed.contains(target) && FileExists(target)) {
                sink.message(QStringLiteral("zip error: %1 is both the archive of %2 "
                                            "and a file to add; nothing written")
                                 .arg(target, path));
                return;
            }
            const QString archive = ZipFolder(report, sink, path);
            if (!archive.isEmpty()) {
                const QString folder = QFileInfo(archive).absolutePath();
                if (!folders.contains(folder))
                    folders.append(folder);
            }
        });
        if (sink.stopRequested())
            return;
    }
    // Once per folder rather than once per archive: a crash or power cut after "Done." must not
    // take what the run wrote. A folder that cannot be flushed says why.
    for (const QString &folder : std::as_const(folders)) {
        if (proc.test(130, [&] { return SyncFolderWithLibrary(folder) != 0; }))
            proc.step(132, [&] { sink.message(ZipMessages()); });
    }
    proc.step(128, [&] { sink.setMousePointer(DefaultPointer); });
    proc.step(126, [&] { sink.setProgressValue(0); });
    proc.step(126, [&] { sink.setProgressCaption(QStringLiteral("Progress Bar")); });
    proc.step(134, [&] { sink.message(QStringLiteral("Done.")); });
}

QString ZipFolder(CommandContext &context, const ZipRunWindow &window, const QString &path)
{
    DirectSink sink(context, window);
    return ZipFolder(context.report, sink, path);
}

void StartZipping(CommandContext &context, FileListModel &list, const ZipRunWindow &window)
{
    DirectSink sink(context, window);
    StartZipping(list.entries(), context.report, sink);
}
