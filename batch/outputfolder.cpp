// SPDX-License-Identifier: MIT
#include "batch/outputfolder.h"

#include "batch/list.h"
#include "batch/report.h"
#include "common/globals.h"
#include "common/settingsstore.h"
#include "common/shownnames.h"
#include "platform/failure.h"
#include "platform/pathbytes.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include <cerrno>

namespace {

// The window's own words.
const QString kNoFolder = QStringLiteral("Folder does not exist. Please select another folder.");

// A name to paste into a shell as one word.
QString shellWord(const QString &path)
{
    const QString shown = ShownName(path);
    if (shown != path)
        return shown;
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+,:@%=-]+$"));
    if (plain.match(path).hasMatch())
        return path;
    return u'\'' + QString(path).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

// -o names the folder to zip into: one level missing is made, as rsync makes its destination;
// a deeper gap is more likely a typing mistake than a wish for a tree of folders. True when a
// dry run found it missing: the run would make it.
Expected<bool, Refusal> makeNamedFolder(const QString &output, bool dryRun,
                                        const ConsoleMessages &messages)
{
    const QByteArray name = EncodePath(output);
    struct stat look;
    if (::lstat(name.constData(), &look) == 0 || errno != ENOENT)
        return false;
    const QString parent = QFileInfo(output).absolutePath();
    if (!IsFolder(parent))
        return Unexpected(
            Refusal{kNoFolder, QStringLiteral("(output folder: %1; neither it nor %2 exists: "
                                              "mkdir -p %3 makes them)")
                                   .arg(ShownName(output), ShownName(parent), shellWord(output))});
    if (dryRun) {
        messages.say(QStringLiteral("The output folder %1 does not exist; the run would create it.")
                         .arg(ShownName(output)));
        return true;
    }
    if (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST)
        return Unexpected(Refusal{QStringLiteral("cannot create the output folder %1: %2")
                                      .arg(ShownName(output), SystemErrorText(errno)),
                                  QString()});
    messages.say(QStringLiteral("Created the output folder %1.").arg(ShownName(output)));
    return false;
}

} // namespace

Expected<QString, QString> ChooseOutputFolder(const std::optional<QString> &named,
                                              const QString &workingFolder,
                                              const BatchReport *retried)
{
    // An empty -o is refused like an empty stored folder, not taken for the working folder.
    if (named)
        return named->isEmpty() ? QString() : ListedPath(*named, workingFolder);
    if (retried)
        return retried->output;
    // The window's field starts from the stored text, or the Desktop when none
    // is stored; without a Desktop the field is empty and refused below.
    QString desktop;
    try {
        desktop = DesktopFolder();
    } catch (const Failure &) {
    }
    try {
        return SettingsStore().read(SettingsKey::OutputFolder, desktop);
    } catch (const Failure &failure) {
        return Unexpected(QStringLiteral("cannot read Parcelwright's output folder: ") +
                          failure.description());
    }
}

Expected<void, Refusal> PrepareOutputFolder(const QString &output, bool named, bool dryRun,
                                            const ConsoleMessages &messages)
{
    bool toBeMade = false;
    if (named && !output.isEmpty()) {
        const Expected<bool, Refusal> made = makeNamedFolder(output, dryRun, messages);
        if (!made)
            return Unexpected(made.error());
        toBeMade = *made;
    }
    if (toBeMade || IsFolder(output))
        return {};
    QString detail = QStringLiteral("(no output folder: give one with -o DIR)");
    if (!output.isEmpty())
        detail = FileExists(output)
                     ? QStringLiteral("(output folder: %1 is not a folder)").arg(ShownName(output))
                     : QStringLiteral("(output folder: %1)").arg(ShownName(output));
    return Unexpected(Refusal{kNoFolder, detail});
}
