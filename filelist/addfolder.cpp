// SPDX-License-Identifier: MIT
#include "filelist/addfolder.h"

#include "common/errorreport.h"
#include "common/globals.h"
#include "filelist/filelistmodel.h"
#include "platform/directorylisting.h"
#include "platform/failure.h"
#include "platform/fileattributes.h"
#include "platform/filenamepattern.h"
#include "platform/fileprobe.h"
#include "platform/pathbytes.h"
#include "platform/systemfailure.h"

#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace {

const QString kWalkLocation =
    QStringLiteral("in BrelkTitle2021/08/31.AddFolder.GetSubDirectories2016 ");

struct Walk
{
    Walk(ErrorReport &errorReport, const StopRequest &stopRequest)
        : report(errorReport), stop(stopRequest), pacer(stopRequest)
    {}
    ErrorReport &report;
    const StopRequest &stop;
    NamePacer pacer;
    QSet<FileIdentity> walked;
    bool stopped() const { return StopRequested(stop); }
};

bool isRootFolder(const QString &folder)
{
    return !folder.isEmpty() &&
           std::all_of(folder.cbegin(), folder.cend(), [](QChar c) { return c == u'/'; });
}

bool tooLong(const QString &path)
{
    return EncodePath(path).size() >= kMaxPathLength;
}

const QString kTooLong = QStringLiteral("path too long (%1 bytes or more)").arg(kMaxPathLength);

// A folder of the walk as a user names it: without its closing "/".
QByteArray shownFolder(const QString &folder)
{
    QByteArray bytes = EncodePath(folder);
    if (bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    return bytes;
}

QString cannotRead(const QString &why)
{
    return QStringLiteral("folder cannot be read: ") + why;
}

const QString kOddName = QStringLiteral("name holds a control character or \"?\"");

// Denied or gone: the folder is dropped from the walk without a word.
bool mayNotBeListed(int error)
{
    return error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR;
}

enum class FolderState { Open, Protected, Unreadable };

// Between two looks at a folder another program may take it away or lock it: that is the
// listing's "denied or gone" too.
FolderState examineFolder(const QString &folder, QString *why = nullptr)
{
    if (isRootFolder(folder))
        return FolderState::Open;
    try {
        const int attributes = GetAttributes(folder);
        const int protectedFolder = HiddenAttribute | SystemAttribute | DirectoryAttribute;
        return attributes == protectedFolder || attributes == (protectedFolder | AliasAttribute)
                   ? FolderState::Protected
                   : FolderState::Open;
    } catch (const SystemFailure &failure) {
        if (!mayNotBeListed(failure.error()))
            throw;
        if (why)
            *why = failure.description();
        return FolderState::Unreadable;
    }
}

void listSubfolders(const QString &v, QStringList &folders, QStringList &newFolders,
                    Procedure &proc, Walk &walk)
{
    try {
        DirectoryListing listing(v);
        while (listing.next()) {
            // A folder of many files holds the walk as long as it has names.
            if (!walk.pacer.next())
                return;
            const QByteArrayView native(listing.nativeName());
            if (native == "." || native == ".." || !listing.folderIdentity())
                continue;
            if (walk.stopped())
                return;
            QString n;
            proc.step(122, [&] { n = listing.name(); });
            if (proc.test(124, [&] { return tooLong(n); }))
                continue;
            if (proc.test(126, [&] { return HasOddCharacters(n); })) {
                walk.report.leftOut(EncodePath(v) + listing.nativeName(), kOddName);
                continue;
            }
            proc.step(132, [&] { newFolders.append(v + n + u'/'); });
        }
    } catch (const SystemFailure &failure) {
        // Where someone is told of left-out folders, a broken listing is one
        // more: the folder goes, as a denied one does, instead of a box.
        if (walk.report.leftOut(shownFolder(v), cannotRead(failure.description())) ||
            mayNotBeListed(failure.error()))
            proc.step(142, [&] { folders.removeOne(v); });
        else
            walk.report.show(kWalkLocation, 118, failure.description());
    } catch (...) {
        walk.report.show(kWalkLocation, 118, describeCurrentException());
    }
}

// Returns how many folders it appended to the list.
qsizetype walkLevel(QStringList &folders, bool recurse, Walk &walk)
{
    Procedure proc(walk.report, kWalkLocation);
    QStringList newFolders;
    // Removing a folder must not disturb the pass over the others.
    const QStringList given = folders;
    for (const QString &v : given) {
        if (proc.test(108, [&] { return !IsFolder(v); }))
            continue;
        if (proc.test(110, [&] { return tooLong(v); })) {
            walk.report.leftOut(shownFolder(v), kTooLong);
            continue;
        }
        std::optional<FileIdentity> identity;
        proc.step(112, [&] { identity = IdentifyFile(v); });
        if (walk.stopped())
            return 0;
        FolderState state = FolderState::Open;
        QString why;
        if (proc.test(116, [&] {
                state = examineFolder(v, &why);
                return state != FolderState::Open;
            })) {
            if (state == FolderState::Unreadable) {
                walk.report.leftOut(shownFolder(v), cannotRead(why));
                proc.step(142, [&] { folders.removeOne(v); });
            }
            continue;
        }
        // A folder reached again through a link is dropped like one that
        // vanished: a link back up the tree would otherwise never end.
        if (identity && walk.walked.contains(*identity)) {
            proc.step(142, [&] { folders.removeOne(v); });
            continue;
        }
        if (identity)
            walk.walked.insert(*identity);
        listSubfolders(v, folders, newFolders, proc, walk);
        if (walk.stopped())
            return 0;
    }
    qsizetype deeper = 0;
    if (recurse && !newFolders.isEmpty())
        proc.step(150, [&] { deeper = walkLevel(newFolders, true, walk); });
    if (walk.stopped())
        return 0;
    // The levels below have looked at their own folders already: looking
    // again at every level above would cost a deep folder once per level.
    const qsizetype found = newFolders.size() - deeper;
    qsizetype appended = 0;
    for (qsizetype i = 0; i < newFolders.size(); ++i) {
        const QString &w = newFolders.at(i);
        if (i < found) {
            if (!proc.test(154, [&] { return IsFolder(w); })) {
                walk.report.leftOut(shownFolder(w),
                                    tooLong(w) ? kTooLong : cannotRead(QStringLiteral("gone")));
                continue;
            }
            if (walk.stopped())
                return appended;
            QString why;
            FolderState state = FolderState::Open;
            if (!proc.test(158, [&] {
                    state = examineFolder(w, &why);
                    return state == FolderState::Open;
                })) {
                if (state == FolderState::Unreadable)
                    walk.report.leftOut(shownFolder(w), cannotRead(why));
                continue;
            }
        }
        if (proc.step(160, [&] { folders.append(w); }))
            ++appended;
    }
    return appended;
}

} // namespace

void AppendSubfolders(QStringList &folders, bool recurse, ErrorReport &report,
                      const StopRequest &stop)
{
    Walk walk(report, stop);
    walkLevel(folders, recurse, walk);
}

bool NamePacer::next()
{
    return ++m_names % kNamesBetweenStops != 0 || !StopRequested(m_stop);
}

namespace {

// Why an entry that matched is no file to list, or nothing for a folder,
// which the walk reaches by its own road.
std::optional<QString> notAFile(int folderFd, const char *name)
{
    struct stat info;
    if (::fstatat(folderFd, name, &info, 0) != 0)
        return SystemErrorText(errno);
    if (S_ISDIR(info.st_mode))
        return std::nullopt;
    if (S_ISREG(info.st_mode)) {
        const int fd = ::openat(folderFd, name, O_PATH | O_CLOEXEC);
        if (fd < 0)
            return QStringLiteral("cannot be opened: ") + SystemErrorText(errno);
        ::close(fd);
        return QStringLiteral("changed while listed");
    }
    return QStringLiteral("not a regular file (a FIFO, socket or device)");
}

} // namespace

NameList ListFiles(const QString &folder, const QString &pattern, NamePacer *pacer,
                   const ErrorReport *report)
{
    NameList names;
    std::optional<DirectoryListing> listing;
    try {
        listing.emplace(folder.endsWith(u'/') ? folder : folder + u'/');
    } catch (const SystemFailure &failure) {
        if (failure.error() == ENOENT || failure.error() == ENOTDIR)
            return names;
        throw;
    }
    const FileNamePattern matcher(pattern);
    const bool tell = report && report->wantsLeftOut();
    const QByteArray native = EncodePath(folder.endsWith(u'/') ? folder : folder + u'/');
    names.startListing();
    while (listing->next()) {
        if (pacer && !pacer->next())
            break;
        const QString name = listing->name();
        if (!matcher.matches(name))
            continue;
        if (listing->isExistingFile()) {
            names.append(name);
        } else if (tell && name != u'.' && name != QLatin1String("..")) {
            // Folders are the walk's to name, whatever their names.
            if (const auto why = notAFile(listing->folderFd(), listing->nativeName()))
                report->leftOut(native + listing->nativeName(), *why);
        }
    }
    names.finishListing();
    return names;
}

bool IsHiddenArchiveFile(const QString &path)
{
    constexpr int hiddenArchive = HiddenAttribute | ArchiveAttribute;
    return MayHaveAttributes(path, hiddenArchive) && GetAttributes(path) == hiddenArchive;
}

bool HasOddCharacters(const QString &name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        if (c < 32 || (c >= 127 && c <= 159) || c == u'?')
            return true;
        // A byte that is not UTF-8 is kept as an escape code and reaches the system as it came;
        // any other half of a surrogate pair has no bytes at all.
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() &&
            QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        if (QChar::isSurrogate(c) && EscapedByte(c) < 0)
            return true;
    }
    return false;
}

bool LeftOutByName(const QString &name)
{
    return name.startsWith(u'~');
}

bool ListedFromFolder(const QString &path)
{
    // The listing has just looked at the file: a second look by its whole path cost a walk of
    // many files a third of its time and found nothing new.
    return !IsHiddenArchiveFile(path);
}

namespace {

// The statements of a walk over a folder's tree: the command numbers them in its procedure,
// which reports each failure and goes on; a drop runs them as they are.
class TreeStatements
{
public:
    explicit TreeStatements(Procedure *proc) : m_proc(proc) {}

    bool numbered() const { return m_proc != nullptr; }

    template <typename Statement> void step(int line, Statement &&statement)
    {
        if (m_proc)
            m_proc->step(line, statement);
        else
            statement();
    }

    // A listed file that passes the listing's rules is handed on. Where the command's test
    // fails, its procedure takes the guarded branch; a drop leaves the file out.
    void addListedFile(const QString &path, const AddPath &add)
    {
        if (m_proc) {
            if (m_proc->test(128, [&] { return ListedFromFolder(path); }))
                m_proc->step(128, [&] { add(NormalizeSlashes(path)); });
            return;
        }
        try {
            if (ListedFromFolder(path))
                add(NormalizeSlashes(path));
        } catch (const Failure &) {
            // Gone between listing and looking: nothing to add.
        }
    }

private:
    Procedure *m_proc;
};

} // namespace

void AddFilesInTree(const QString &folder, const QString &pattern, const AddPath &add,
                    ErrorReport &report, const StopRequest &stop, Procedure *proc)
{
    TreeStatements statements(proc);
    QStringList folders;
    statements.step(112, [&] { folders = QStringList{folder + u'/'}; });
    statements.step(114, [&] { AppendSubfolders(folders, true, report, stop); });
    if (StopRequested(stop))
        return;
    NamePacer pacer(stop);
    for (QString f : std::as_const(folders)) {
        statements.step(118, [&] { f.chop(1); });
        NameList names;
        statements.step(120, [&] {
            try {
                names = ListFiles(f, pattern, &pacer, &report);
            } catch (const Failure &failure) {
                // One folder that cannot be read costs only its own files; the command reports
                // it as its own failure where no one hears of left-out paths.
                if (!report.leftOut(EncodePath(f), cannotRead(failure.description())) &&
                    statements.numbered())
                    throw;
            }
        });
        if (StopRequested(stop))
            return;
        for (int i = 1; i <= names.lastNumber(); ++i) {
            if (!pacer.next())
                return;
            const QString &name = names.name(i);
            if (LeftOutByName(name))
                continue;
            QString path;
            statements.step(126, [&] { path = f + u'/' + name; });
            statements.addListedFile(path, add);
        }
    }
}

AddPath AddingTo(FileListModel &list)
{
    return [&list](const QString &path) { list.add(path); };
}
