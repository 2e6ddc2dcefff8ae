// SPDX-License-Identifier: MIT
#include "batch/runner.h"

#include "batch/claim.h"
#include "batch/journal.h"
#include "batch/move.h"
#include "batch/output.h"
#include "platform/pathbytes.h"
#include "run/rowarchiver.h"
#include "zip32/zip32.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <system_error>

namespace {

// A full disk or quota, or an output folder gone with its mount or server, may be past by the
// next run; a refusal (a folder not writable, a name too long) stays. The errno the library
// kept tells; without one, a look at the archive's folder does.
bool outputMayMend(int result, int systemError, const QString &archive, qint64 sourceSize)
{
    if (result != ZIP_ERR_CREATE && result != ZIP_ERR_WRITE && result != ZIP_ERR_SYNC)
        return false;
    switch (systemError) {
    case ENOSPC:
    case EDQUOT:
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case ETIMEDOUT:
        return true;
    default:
        break;
    }
    struct statvfs space;
    const QByteArray folder = EncodePath(QFileInfo(archive).absolutePath());
    if (::statvfs(folder.constData(), &space) != 0)
        return errno == ENOENT || errno == ENOTCONN || errno == ESTALE || errno == EIO ||
               errno == EHOSTDOWN || errno == ETIMEDOUT;
    return qint64(space.f_bavail) * qint64(space.f_frsize) <= sourceSize || space.f_favail == 0;
}

} // namespace

BatchRunner::BatchRunner(const ArchivePlan &plan, RunnerSettings settings,
                         std::function<bool()> stopRequested)
    : m_plan(plan), m_settings(std::move(settings)), m_stopRequested(std::move(stopRequested)),
      m_archiver(zip32::ArchiveOptions{m_settings.level, m_settings.verify, m_settings.junkPaths,
                                       m_settings.noClobber}),
      m_outcomes(plan.rows().size()), m_sizes(plan.rows().size(), 0)
{
    if (m_settings.password)
        m_archiver.setPassword(m_settings.password);
    // Sizes only drive the progress line; a file that could not be looked at counts nothing.
    for (qsizetype i = 0; i < plan.rows().size(); ++i) {
        const std::optional<FileLook> &look = plan.rows()[i].look;
        if (look && look->regular)
            m_sizes[i] = look->size;
        m_bytesTotal += m_sizes[i];
    }
}

BatchRunner::~BatchRunner()
{
    for (std::thread &worker : m_workers) {
        if (worker.joinable())
            worker.join();
    }
    for (const auto &[last, fd] : m_ownArchives)
        ::close(fd);
}

void BatchRunner::holdOwnArchive(qsizetype index, const ArchivedFile &archived)
{
    const qsizetype last = m_plan.lastWithArchive(index);
    if (last == index)
        return;
    const int fd = ::open(EncodePath(m_plan.rows()[index].archive).constData(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat status;
    const bool held = fd >= 0 && ::fstat(fd, &status) == 0 &&
                      quint64(status.st_dev) == archived.device &&
                      quint64(status.st_ino) == archived.inode;
    if (fd >= 0 && !held)
        ::close(fd);
    letGoOwnArchive(last);
    if (!held)
        return;
    std::lock_guard lock(m_mutex);
    try {
        m_ownArchives.insert({last, fd});
    } catch (const std::bad_alloc &) {
        ::close(fd);
    }
}

void BatchRunner::letGoOwnArchive(qsizetype last)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_ownArchives.find(last);
    if (found == m_ownArchives.end())
        return;
    ::close(found->second);
    m_ownArchives.erase(found);
}

void BatchRunner::start()
{
    const int wanted = int(std::min<qsizetype>(m_settings.jobs, m_plan.chains().size()));
    {
        std::lock_guard lock(m_mutex);
        m_running = wanted;
    }
    // A thread that cannot be had (no memory for its stack, a limit on threads) leaves the run
    // to the workers that started; with none, this thread builds every archive itself.
    int started = 0;
    try {
        m_workers.reserve(size_t(wanted));
        for (; started < wanted; ++started)
            m_workers.emplace_back([this] { work(); });
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
    if (started == wanted)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_running -= wanted - started;
        if (started == 0)
            m_running = 1;
        else if (m_running == 0)
            m_ended.notify_all();
    }
    if (started == 0)
        work();
}

bool BatchRunner::wait(int milliseconds)
{
    {
        std::unique_lock lock(m_mutex);
        if (!m_ended.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [this] { return m_running == 0; }))
            return false;
    }
    for (std::thread &worker : m_workers) {
        if (worker.joinable())
            worker.join();
    }
    return true;
}

QList<qsizetype> BatchRunner::takeNewFailures()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_newFailures, {});
}

QList<qsizetype> BatchRunner::takeNewlyEnded()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_newlyEnded, {});
}

void BatchRunner::work()
{
    const QList<QList<qsizetype>> &chains = m_plan.chains();
    ArchiveFolders folders;
    while (!m_stopRequested()) {
        const qsizetype chain = m_nextChain.fetch_add(1);
        if (chain >= chains.size())
            break;
        for (const qsizetype index : chains[chain]) {
            if (m_stopRequested())
                break;
            build(index, folders);
        }
    }
    std::lock_guard lock(m_mutex);
    if (--m_running == 0)
        m_ended.notify_all();
}

void BatchRunner::build(qsizetype index, ArchiveFolders &folders)
{
    RowOutcome &outcome = m_outcomes[index];
    // A row that finds no memory before its archive stands fails; one whose archive stands is
    // written whatever follows (the library and the move say so without allocating).
    try {
        buildRow(index, outcome, folders);
    } catch (const std::bad_alloc &) {
        if (outcome.status != RowStatus::Written) {
            const ArchiveOutcome failed = OutOfMemoryOutcome(m_plan.rows()[index].source);
            outcome.status = RowStatus::Failed;
            outcome.message = failed.message;
            if (m_settings.move)
                outcome.move = QStringLiteral("kept: no archive was written");
        } else if (m_settings.move && outcome.move.isEmpty()) {
            outcome.move = QStringLiteral("kept: not enough memory to remove it");
            outcome.moveFailed = true;
        }
    }
    if (m_plan.lastWithArchive(index) == index)
        letGoOwnArchive(index);
    m_bytesDone += m_sizes[index];
    ++m_rowsDone;
    std::lock_guard lock(m_mutex);
    try {
        m_newlyEnded.append(index);
        if (RowStatusFailed(outcome.status) || outcome.moveFailed)
            m_newFailures.append(index);
    } catch (const std::bad_alloc &) {
        // Not shown or journalled as it ends; the report and the totals still count it.
    }
}

bool ExistsAtArchivePath(const QString &archive)
{
    struct stat status;
    // A link that leads nowhere still takes the name.
    return ::lstat(EncodePath(archive).constData(), &status) == 0;
}

QString AlreadyThereMessage(const QString &archive)
{
    return QStringLiteral("already there: %1 is left as it is").arg(archive);
}

Expected<QString, QString> CheckReplaceArchive(const ArchivePlan &plan, qsizetype index,
                                               const QStringList &alsoOwn)
{
    const PlannedRow &row = plan.rows()[index];
    // Its own earlier archive, or one a later row of this run builds again from a file that is
    // still there, may go; any other file's archive holds what may exist nowhere else. An open
    // asks whether the file is there: a shared folder's cached look can show one removed by
    // another host.
    QHash<QString, QString> sources; // entry: the file it is made from
    sources.insert(EntryNameOf(row.source), row.source);
    for (const qsizetype later : plan.laterWithArchive(index)) {
        const QString &source = plan.rows()[later].source;
        if (OpensAsRegularFile(source))
            sources.insert(EntryNameOf(source), source);
    }
    // --move stores paths below the root, so an entry names its file.
    for (const QString &entry : alsoOwn) {
        const QString source = u'/' + entry;
        if (!sources.contains(entry) && OpensAsRegularFile(source))
            sources.insert(entry, source);
    }
    const Expected<QString, QString> replaceable = CheckReplaceable(row.archive, sources.keys());
    if (replaceable)
        return replaceable->isEmpty() ? QString() : sources.value(*replaceable);
    return Unexpected(QStringLiteral("%1 is not this file's archive (%2), and --move never "
                                     "replaces another file's archive")
                          .arg(row.archive, replaceable.error()));
}

Expected<std::pair<ZipStanding, QString>, QString> BatchRunner::checkReplace(qsizetype index) const
{
    // Looked at before its content is judged: the rename replaces only this very file, so one
    // put there meanwhile is never taken for the one judged.
    ZipStanding standing{};
    struct stat status;
    if (::lstat(EncodePath(m_plan.rows()[index].archive).constData(), &status) != 0)
        return std::pair{standing, QString()};
    standing.exists = 1;
    standing.device = quint64(status.st_dev);
    standing.inode = quint64(status.st_ino);
    standing.size = quint64(status.st_size);
    standing.changedSeconds = qint64(status.st_ctim.tv_sec);
    standing.changedNanoseconds = qint64(status.st_ctim.tv_nsec);
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_ownArchives.find(m_plan.lastWithArchive(index));
        struct stat own;
        if (found != m_ownArchives.end() && ::fstat(found->second, &own) == 0 &&
            own.st_dev == status.st_dev && own.st_ino == status.st_ino)
            return std::pair{standing, QString()};
    }
    const Expected<QString, QString> replaceable = CheckReplaceArchive(
        m_plan, index, m_settings.retriedEntries.value(m_plan.rows()[index].archive));
    if (!replaceable)
        return Unexpected(replaceable.error());
    return std::pair{standing, *replaceable};
}

void BatchRunner::buildRow(qsizetype index, RowOutcome &outcome, ArchiveFolders &folders)
{
    const PlannedRow &row = m_plan.rows()[index];
    const auto keptWithout = [&](const QString &why) {
        if (m_settings.move)
            outcome.move = QStringLiteral("kept: ") + why;
    };
    // Whatever stands there, even the listed file itself, is the user's: the row is done.
    if (m_settings.noClobber && ExistsAtArchivePath(row.archive)) {
        outcome.status = RowStatus::Exists;
        outcome.message = AlreadyThereMessage(row.archive);
        keptWithout(QStringLiteral("already there, nothing was built"));
        return;
    }
    const qsizetype listed = m_plan.archiveIsFileOf(index);
    if (listed >= 0 && listed != index) {
        // The library refuses an archive that is the row's own file; one that is another listed
        // file is refused here, before it is replaced.
        outcome.status = RowStatus::Refused;
        outcome.message = QStringLiteral("zip error: %1 is both the archive of %2 and a file to "
                                         "add (row %3); nothing written")
                              .arg(row.archive, row.source)
                              .arg(m_plan.rows()[listed].row);
        keptWithout(QStringLiteral("no archive was written"));
        return;
    }
    if (m_settings.update) {
        // Rows that share an archive stand or fall with the last of them, whose file it keeps.
        const qsizetype last = m_plan.lastWithArchive(index);
        if (CheckUpToDate(m_plan.rows()[last].source, row.archive, m_settings.password != nullptr,
                          m_settings.password)) {
            outcome.status = RowStatus::UpToDate;
            outcome.message =
                last == index
                    ? QStringLiteral("up to date")
                    : QStringLiteral("up to date: the archive keeps row %1's file, which is")
                          .arg(m_plan.rows()[last].row);
            keptWithout(QStringLiteral("up to date, nothing was built"));
            return;
        }
        // The earlier run replaced this row's archive with its namesake's and then moved that
        // file away: as then, the archive stays the namesake's, and this file stays.
        if (m_settings.move && last == index) {
            if (const auto namesake = MovedNamesake(row.source, row.archive)) {
                outcome.status = RowStatus::UpToDate;
                outcome.message =
                    QStringLiteral("up to date: the archive keeps %1, a file of the same archive "
                                   "name that an earlier run moved there")
                        .arg(*namesake);
                keptWithout(QStringLiteral("its archive keeps %1, which an earlier run moved")
                                .arg(*namesake));
                return;
            }
        }
    }
    // --move holds the source from before it is read until it is removed, and the file that
    // the archive it replaces holds until the replacement is done: another run that removed
    // that file would leave it in no archive.
    std::optional<SourceClaim> claim;
    std::optional<SourceClaim> heldInTheWay;
    std::optional<ZipStanding> replaceOnly;
    if (m_settings.move) {
        claim.emplace(row.source);
        if (claim->state() == SourceClaim::State::HeldByAnother) {
            outcome.status = RowStatus::Refused;
            outcome.message = QStringLiteral("%1 is being zipped by another run now; this run "
                                             "leaves it to that one")
                                  .arg(row.source);
            outcome.retryMayMend = true;
            keptWithout(QStringLiteral("another run is zipping it"));
            return;
        }
        const Expected<std::pair<ZipStanding, QString>, QString> replace = checkReplace(index);
        if (!replace) {
            outcome.status = RowStatus::Refused;
            outcome.message = replace.error();
            keptWithout(QStringLiteral("no archive was written"));
            return;
        }
        replaceOnly = replace->first;
        const QString &inTheWay = replace->second;
        if (!inTheWay.isEmpty() && inTheWay != row.source) {
            heldInTheWay.emplace(inTheWay);
            const SourceClaim::State state = heldInTheWay->state();
            if (state != SourceClaim::State::Held && state != SourceClaim::State::OpenForWriting) {
                outcome.status = RowStatus::Refused;
                outcome.message =
                    QStringLiteral("%1 holds %2, which another run is zipping or has just "
                                   "removed, and --move never replaces an archive that may "
                                   "hold the only copy of a file")
                        .arg(row.archive, inTheWay);
                outcome.retryMayMend = true;
                keptWithout(QStringLiteral("no archive was written"));
                return;
            }
        }
    }
    if (!row.folder.isEmpty()) {
        const Expected<void, QString> made = MakeFoldersBelow(m_settings.output, row.folder);
        if (!made) {
            outcome.status = RowStatus::Failed;
            outcome.message = made.error();
            keptWithout(QStringLiteral("no archive was written"));
            return;
        }
    }
    const SourceState read = m_settings.move ? SourceStateOf(row.source) : SourceState{};
    const ArchiveOutcome built = ArchiveOneFile(m_archiver, row.source, row.archive, replaceOnly);
    switch (built.result) {
    case ZIP_OK:
        outcome.status = RowStatus::Written;
        break;
    case ZIP_ERR_EXISTS:
        // Taken since the look above, perhaps by another row of this run.
        outcome.status = RowStatus::Exists;
        outcome.message = AlreadyThereMessage(row.archive);
        keptWithout(QStringLiteral("already there, nothing was built"));
        return;
    case ZIP_ERR_SOURCE_IS_ARCHIVE:
        outcome.status = RowStatus::Refused;
        break;
    case ZIP_ERR_ABORTED:
        outcome.status = RowStatus::Interrupted;
        break;
    default:
        outcome.status = RowStatus::Failed;
        outcome.retryMayMend =
            outputMayMend(built.result, built.systemError, row.archive, m_sizes[index]);
        break;
    }
    outcome.bytesRead = built.bytesRead;
    outcome.bytesWritten = built.bytesWritten;
    const ArchivedFile archived{built.archiveDevice, built.archiveInode, built.bytesWritten,
                                built.archiveModified, built.crc};
    if (m_settings.move && outcome.status == RowStatus::Written)
        holdOwnArchive(index, archived);
    outcome.message = built.message;
    if (outcome.status != RowStatus::Written)
        keptWithout(QStringLiteral("no archive was written"));
    else if (m_settings.move)
        moveSource(index, read, archived, *claim, folders, outcome);
}

void BatchRunner::moveSource(qsizetype index, const SourceState &read, const ArchivedFile &archived,
                             const SourceClaim &claim, ArchiveFolders &folders, RowOutcome &outcome)
{
    const PlannedRow &row = m_plan.rows()[index];
    const MoveHold hold = m_plan.moveHold(index);
    if (hold.reason == MoveHold::LaterRowWritesTheArchive) {
        outcome.move = QStringLiteral("kept: row %1 writes the same archive after it")
                           .arg(m_plan.rows()[hold.by].row);
        return;
    }
    if (hold.reason == MoveHold::SourceIsAnArchive) {
        outcome.move =
            QStringLiteral("kept: it is the archive of row %1").arg(m_plan.rows()[hold.by].row);
        return;
    }
    if (hold.reason == MoveHold::LaterRowReadsTheSource) {
        outcome.move =
            QStringLiteral("kept: row %1 lists it again").arg(m_plan.rows()[hold.by].row);
        return;
    }
    if (m_stopRequested()) {
        outcome.move = QStringLiteral("kept: the run was stopped before it was removed");
        return;
    }
    if (claim.state() == SourceClaim::State::OpenForWriting) {
        outcome.move = QStringLiteral("kept: it was open for writing when it was read");
        outcome.moveFailed = true;
        return;
    }
    const std::optional<QString> link = LinkOnTheWay(row.base, row.source);
    if (link) {
        outcome.move =
            QStringLiteral("kept: it was reached through %1, a link to a folder").arg(*link);
        outcome.moveFailed = true;
        return;
    }
    BatchJournal *journal = m_settings.journal;
    const auto journalFailed = [&] {
        outcome.move = QStringLiteral("kept: the journal cannot be written (%1), so its removal "
                                      "could not be recorded")
                           .arg(journal->failure());
        outcome.moveFailed = outcome.journalFailed = true;
    };
    if (journal && journal->failed()) {
        journalFailed();
        return;
    }
    ReportRecord intent{row.row,         row.source,        row.archive,
                        outcome.status,  outcome.bytesRead, outcome.bytesWritten,
                        outcome.message, row.folder,        QLatin1String(kMoveRemoving),
                        row.base,        RemovalFacts{}};
    const auto record = [&](const RemovalFacts &facts) {
        if (!journal)
            return true;
        intent.removal = facts;
        return journal->append(JournalLine(intent), true);
    };
    const MoveOutcome moved = RemoveMovedSource(row.source, read, row.archive, archived,
                                                m_settings.output, record, &claim, &folders);
    outcome.move = moved.note;
    outcome.moveFailed = moved.failed;
    if (!moved.warning.isEmpty())
        outcome.message +=
            (outcome.message.isEmpty() ? QString() : QStringLiteral("\n")) + moved.warning;
    if (!moved.removed && journal && journal->failed())
        journalFailed();
    if (moved.removed && journal) {
        // The write-ahead line already says so; this one spares the retry a look at the disk.
        ReportRecord done = intent;
        done.move = moved.note;
        done.removal = RemovalFacts{};
        journal->append(JournalLine(done), false);
    }
}
