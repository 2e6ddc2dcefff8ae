// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_ZIPRUN_H
#define PARCELWRIGHT_ZIPRUN_H

#include <QString>
#include <functional>

struct CommandContext;
class FileListModel;

// The progress bar of the main window as the run sees it.
class RunProgress
{
public:
    virtual ~RunProgress() = default;
    virtual void setProgressValue(int percent) = 0;
    virtual void setProgressCaption(const QString &caption) = 0;
};

// What the run reads from the window while it goes.
struct ZipRunWindow
{
    RunProgress &progress;
    // The output folder field's text, read whenever it is needed.
    std::function<QString()> outputFolder;
    // True once the window is closing: the run stops at once and quietly.
    std::function<bool()> stopRequested;
};

// Packs one listed file into an archive of its own in the output folder.
// Returns the archive's path once it is written, else nothing.
QString ZipFolder(CommandContext &context, const ZipRunWindow &window, const QString &path);

// "Start Zipping": one archive per entry of the list, top to bottom; before
// "Done." the archives written are flushed to disk, once per folder.
void StartZipping(CommandContext &context, FileListModel &list, const ZipRunWindow &window);

#endif
