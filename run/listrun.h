// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_RUN_LISTRUN_H
#define PARCELWRIGHT_RUN_LISTRUN_H

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

struct CommandContext;
class ErrorReport;
class FileListModel;

// The progress bar of the main window as the run sees it.
class RunProgress
{
public:
    virtual ~RunProgress() = default;
    virtual void setProgressValue(int percent) = 0;
    virtual void setProgressCaption(const QString &caption) = 0;
};

// Everything a zip run tells and asks while it goes. The run calls it from the thread it runs
// on and never lets the window system in itself: the window's sink carries each call over to the
// window's thread, so the window stays alive while a big file is packed.
class RunSink : public RunProgress
{
public:
    // The pointer the window shows: the hourglass while the run works.
    virtual void setMousePointer(int value) = 0;
    // The output folder field's text, read once, when the run starts: every archive of the run
    // goes to the folder named then, whatever the field says later.
    virtual QString outputFolder() = 0;
    // True once the window is closing: the run stops at once and quietly.
    virtual bool stopRequested() = 0;
    // The same as a token the zip library watches while it packs a file, so that a big file's
    // build stops too; none: only between files.
    virtual const std::atomic<bool> *stopToken() { return nullptr; }
    // A box the user reads before the run goes on ("Done." among them).
    virtual void message(const QString &text) = 0;
};

// Packs one listed file into an archive of its own in the output folder. Failures the run does
// not foresee go to report. Returns the archive's path once it is written, else nothing.
QString ZipOneFile(ErrorReport &report, RunSink &sink, const QString &path);

// "Start Zipping" over rows, the list's entries as they stood when it was pressed: one archive
// per entry, top to bottom; before "Done." the archives written are flushed to disk, once per
// folder. Rows whose archive would replace a listed file are named together in one box before
// anything is written, and left out. When the output folder can take no more archives (gone,
// not writable, full), one box says so and the run stops there.
void ZipListedFiles(const QStringList &rows, ErrorReport &report, RunSink &sink);

// What the run reads from the window, for a run on the caller's own thread.
struct RunWindow
{
    RunProgress &progress;
    std::function<QString()> outputFolder;
    std::function<bool()> stopRequested;
};

// The same run on the calling thread, with the context's boxes, report and pointer: for a caller
// that has no window to keep alive meanwhile.
QString ZipOneFile(CommandContext &context, const RunWindow &window, const QString &path);
void ZipListedFiles(CommandContext &context, FileListModel &list, const RunWindow &window);

#endif
