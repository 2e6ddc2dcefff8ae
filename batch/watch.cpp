// SPDX-License-Identifier: MIT
#include "batch/watch.h"

#include "batch/buildrun.h"
#include "batch/consolemessages.h"
#include "batch/consoleprogress.h"
#include "batch/folderclaim.h"
#include "batch/list.h"
#include "batch/names.h"
#include "batch/options.h"
#include "batch/outputfolder.h"
#include "batch/progress.h"
#include "batch/report.h"
#include "batch/reportwriter.h"
#include "batch/runmodes.h"
#include "batch/runpassword.h"
#include "batch/runplan.h"
#include "batch/signals.h"
#include "batch/watchfolders.h"
#include "batch/watchlog.h"
#include "batch/watchnames.h"
#include "batch/watchnotify.h"
#include "batch/watchwriters.h"
#include "common/shownnames.h"
#include "platform/base/errnotext.h"
#include "platform/fileprobe.h"
#include "platform/pathbytes.h"

#include <QHash>
#include <QRandomGenerator>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// A round takes at most this many files: a spool found full at start is built much as a plain
// run builds it, while what comes meanwhile still waits for one round only.
constexpr qsizetype kRoundFiles = 10000;
// The first retry waits a second; each later failure doubles the wait (see backOff), up to
// kLastRetry, an hour.
constexpr qint64 kFirstRetry = 1000;
constexpr qint64 kLastRetry = 3600 * 1000;
// A file held open for writing is looked at again this often at most: each look reads /proc.
constexpr qint64 kWriterLook = 1000;
// The floor of the poll interval: polled roots are looked through every --settle, but no more
// often than every two seconds, so a short settle does not make a shared folder scanned without
// pause.
constexpr qint64 kPollAtMost = 2000;
// After another run refuses the shared output folder, the round's files are offered again this
// many milliseconds later.
constexpr qint64 kOutputClaimWait = 5000;
// Files this large are built in a lane of their own, beside the rounds of the others: a round
// ends when its last row does, and small files that come meanwhile must not wait for them.
constexpr qint64 kLargeFile = 8 << 20;

// The write end of the wake pipe, -1 while there is none: the hangup handler and wakeLoop write a
// byte there so that the loop's poll returns.
std::atomic<int> g_wake{-1};
// Counts SIGHUPs; the loop compares it with the count it saw last and reopens the log once per
// change, however many came in between.
std::atomic<int> g_hangups{0};

// Touches only lock-free atomics and write(), which a handler may call; errno is saved and
// restored so the code it interrupted still reads its own errno.
extern "C" void hangUp(int)
{
    g_hangups.fetch_add(1);
    const int saved = errno;
    if (const int wake = g_wake.load(); wake >= 0) {
        [[maybe_unused]] const ssize_t wrote = ::write(wake, "", 1);
    }
    errno = saved;
}

// A round that ended beside the loop wakes it, to take what waited for it.
void wakeLoop()
{
    if (const int wake = g_wake.load(); wake >= 0) {
        [[maybe_unused]] const ssize_t wrote = ::write(wake, "", 1);
    }
}

// Milliseconds on the steady clock, so settle times and retry waits do not jump when the wall
// clock is set.
qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString systemText(int error)
{
    return QString::fromStdString(ErrnoText(error));
}

// What tells a file apart from the same name's earlier content.
struct FileStamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 seconds = 0;
    qint64 nanoseconds = 0;

    // Equal only when all five fields are: content rewritten in place changes size or modification
    // time, and a file renamed over the name changes inode.
    bool operator==(const FileStamp &) const = default;
};

// lstat, so a symbolic link or anything but a regular file gives none, and offer and takeReady
// then drop that name from the waiting files.
std::optional<FileStamp> stampOf(const QString &path)
{
    struct stat info;
    if (::lstat(EncodePath(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileStamp{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
                     qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec)};
}

// stat follows links, so a folder given through a link is keyed as the folder itself; the key
// finds a folder given twice, or given both as a root and as the output.
std::optional<WatchedFileKey> folderKey(const QString &path)
{
    struct stat info;
    if (::stat(EncodePath(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return WatchedFileKey{quint64(info.st_dev), quint64(info.st_ino)};
}

// Up to six significant digits: 1500 gives "1.5 s", 60000 gives "60 s".
QString seconds(qint64 milliseconds)
{
    return QString::number(double(milliseconds) / 1000.0, 'g', 6) + QStringLiteral(" s");
}

// A file waiting for its turn: settling, or waiting to be tried again.
struct Waiting
{
    QString base;
    FileStamp stamp;
    qint64 changedAt = 0;  // when it was last seen to change
    qint64 notBefore = 0;  // a retry's or a writer's wait
    int failures = 0;      // every failure, for the wait before the next try
    int counted = 0;       // the failures --tries counts
    bool building = false; // in a round now
};

class Watch
{
public:
    Watch(const BatchOptions &options, BatchConsole &console)
        : m_options(options), m_console(console), m_messages(console.err, options.quiet),
          m_progress(console.err, !options.quiet && console.errIsTerminal, console.columns),
          m_report(QString(), QString(), console.out, m_messages, m_progress),
          m_names(options.ignore, options.extensions), m_modes(MergedModes(options, nullptr)),
          m_laneReport(QString(), QString(), console.out, m_messages, m_laneProgress)
    {}
    ~Watch();
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

    int run();

private:
    bool prepare(int &status);
    // The progress line is the loop's own; a line from the large-file lane goes without it.
    void clearProgress() const
    {
        // Rounds of the large-file lane run on another thread; a message from there must not clear
        // the line the loop is drawing.
        if (std::this_thread::get_id() == m_loopThread)
            m_progress.clear();
    }
    void say(const QString &line) const
    {
        clearProgress();
        m_messages.say(line);
    }
    void warn(const QString &line) const
    {
        clearProgress();
        m_messages.warn(line);
    }
    void warnAll(const QStringList &lines) const
    {
        for (const QString &line : lines)
            warn(line);
    }
    void offer(const WatchedFile &file, bool changed, qint64 at);
    // The files ready now: those of the large-file lane apart, and only while it is free.
    std::pair<QStringList, QStringList> takeReady(qint64 at);
    qint64 nextDue() const;
    // Builds ready, with held released while the builds go.
    void round(const QStringList &ready, std::unique_lock<std::mutex> &held, ReportWriter &report,
               ConsoleProgress &progress);
    void startLane(const QStringList &large);
    bool waitsForLane(const Waiting &waiting) const
    {
        return waiting.stamp.size >= kLargeFile && m_laneBusy.load();
    }
    void settle(ReportRecord record, bool mayMend);
    // Tries it again later, each time twice as late, up to an hour.
    void backOff(Waiting &waiting) const;
    QString moveToFailed(const QString &path, const Waiting &waiting, QString &target) const;
    void log(const ReportRecord &record);
    void stop() const;

    const BatchOptions &m_options;
    BatchConsole &m_console;
    ConsoleMessages m_messages;
    mutable ConsoleProgress m_progress;
    ReportWriter m_report;
    WatchNames m_names;
    const RunModes m_modes;
    QString m_run = NewRunName();
    QStringList m_roots;
    QString m_output;
    QString m_failed;
    // Folder keys of the output and --failed folders, handed to WatchFolders to leave out, so
    // archives and failed files are not zipped again.
    QSet<WatchedFileKey> m_leftOut;
    std::unique_ptr<WatchFolders> m_folders;
    std::unique_ptr<BatchPassword> m_password;
    WatchLog m_log;
    bool m_logFailing = false;
    bool m_blindSaid = false;
    bool m_claimRefused = false;
    // The wake pipe: [0] is polled beside the folder events, and [1] is where the stop and hangup
    // handlers and the ended lane write.
    int m_wake[2] = {-1, -1};
    // Row numbers keep rising across rounds and the lane, always under m_lock, so each row of this
    // watch has its own.
    int m_rows = 0;
    ReportTotals m_totals;
    QHash<QString, Waiting> m_waiting;
    // Files zipped in this life that stay where they are (no --move, or kept): not taken
    // again while they are as they were.
    QHash<QString, FileStamp> m_done;
    const QList<ReportRecord> m_noneSkipped;
    // Guards what rounds and the watch share: the waiting and done files, the log, the totals.
    std::mutex m_lock;
    std::thread m_lane;
    std::atomic<bool> m_laneBusy{false};
    // The thread that builds the Watch, which is the one that calls run(); only that thread draws
    // m_progress.
    const std::thread::id m_loopThread = std::this_thread::get_id();
    // The lane's progress is built not to show, so two rounds at once never contend for the
    // terminal line.
    ConsoleProgress m_laneProgress{stderr, false, 80};
    ReportWriter m_laneReport;
};

// The lane is joined first, since it writes to the pipe; both wake stores go to -1 before the
// descriptors close, so a late signal never writes to a closed or reused descriptor.
Watch::~Watch()
{
    if (m_lane.joinable())
        m_lane.join();
    SetBatchStopWake(-1);
    g_wake.store(-1);
    for (const int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

// Checks and opens all a watch needs before the first scan, returning false with status set: the
// roots (one folder given by two names is kept once), the output and --failed folders, which must
// not be roots, the log, the password, then the wake pipe and handlers.
bool Watch::prepare(int &status)
{
    const auto refuse = [&](const QString &why) {
        status = m_messages.refuse(why);
        return false;
    };
    QSet<WatchedFileKey> roots;
    for (const QString &path : m_options.paths) {
        const QString root = ListedPath(path, m_console.workingFolder);
        const std::optional<WatchedFileKey> key = folderKey(root);
        if (!key)
            return refuse(QStringLiteral("%1: no folder to watch").arg(ShownName(path)));
        if (roots.contains(*key))
            continue;
        roots.insert(*key);
        m_roots.append(root);
    }
    const Expected<QString, QString> output =
        ChooseOutputFolder(m_options.output, m_console.workingFolder, nullptr);
    if (!output)
        return refuse(output.error());
    if (const Expected<void, Refusal> prepared =
            PrepareOutputFolder(*output, true, false, m_messages);
        !prepared) {
        status = m_messages.refuse(prepared.error());
        return false;
    }
    m_output = *output;
    const std::optional<WatchedFileKey> outputKey = folderKey(m_output);
    if (outputKey && roots.contains(*outputKey))
        return refuse(QStringLiteral("the output folder %1 is a watched folder: its archives "
                                     "would be zipped again")
                          .arg(ShownName(m_output)));
    if (outputKey)
        m_leftOut.insert(*outputKey);
    if (!m_options.failedFolder.isEmpty()) {
        m_failed = ListedPath(m_options.failedFolder, m_console.workingFolder);
        if (::mkdir(EncodePath(m_failed).constData(), 0777) != 0 && errno != EEXIST)
            return refuse(QStringLiteral("--failed %1: %2")
                              .arg(ShownName(m_options.failedFolder), systemText(errno)));
        const std::optional<WatchedFileKey> failedKey = folderKey(m_failed);
        if (!failedKey)
            return refuse(
                QStringLiteral("--failed %1: not a folder").arg(ShownName(m_options.failedFolder)));
        if (roots.contains(*failedKey))
            return refuse(QStringLiteral("--failed %1 is a watched folder")
                              .arg(ShownName(m_options.failedFolder)));
        m_leftOut.insert(*failedKey);
    }
    if (!m_options.logFile.isEmpty()) {
        if (const Expected<void, QString> opened =
                m_log.open(ListedPath(m_options.logFile, m_console.workingFolder));
            !opened)
            return refuse(opened.error());
    }
    bool stopped = false;
    auto password =
        ObtainRunPassword(m_options, m_console.workingFolder, m_modes.encrypt, nullptr, &stopped);
    if (!password) {
        // A stop signal while the password was being asked gives the usual 128 + signal exit.
        status = stopped ? 128 + BatchStopSignal() : m_messages.refuse(password.error());
        return false;
    }
    m_password = std::move(*password);

    // Non-blocking, so a handler's write never blocks on a full pipe and the loop's drain ends
    // once the pipe is empty.
    if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
        return refuse(QStringLiteral("cannot watch folders: %1").arg(systemText(errno)));
    g_wake.store(m_wake[1]);
    SetBatchStopWake(m_wake[1]);
    struct sigaction action = {};
    action.sa_handler = hangUp;
    sigemptyset(&action.sa_mask);
    sigaction(SIGHUP, &action, nullptr);

    m_folders = std::make_unique<WatchFolders>(m_roots, m_options.keepTree, m_leftOut, m_names);
    if (const Expected<void, QString> started = m_folders->start(); !started)
        return refuse(started.error());
    const qint64 poll = std::max<qint64>(m_options.settleMilliseconds, kPollAtMost);
    for (const QString &root : m_folders->polledRoots())
        warn(QStringLiteral("%1 is on a shared file system, whose other hosts' writes raise no "
                            "event here: it is looked through every %2 instead of watched")
                 .arg(ShownName(root), seconds(poll)));
    return true;
}

// Records a file seen at at: gone or not a regular file drops it; zipped already with the same
// stamp is ignored; a new name starts waiting; a known one with a new stamp starts over, and a
// finished write (changed) only restarts its settle.
void Watch::offer(const WatchedFile &file, bool changed, qint64 at)
{
    const std::optional<FileStamp> stamp = stampOf(file.path);
    if (!stamp) {
        m_waiting.remove(file.path);
        return;
    }
    const auto done = m_done.constFind(file.path);
    if (done != m_done.constEnd()) {
        if (*done == *stamp)
            return;
        m_done.erase(done);
    }
    const auto waiting = m_waiting.find(file.path);
    if (waiting == m_waiting.end()) {
        m_waiting.insert(file.path, Waiting{file.base, *stamp, at});
        return;
    }
    if (waiting->stamp != *stamp) {
        // New content is a new file: its earlier failures do not count against it.
        *waiting = Waiting{file.base, *stamp, at};
    } else if (changed) {
        waiting->changedAt = at;
    }
}

// The earliest time any file may be taken, -1 for none, which lets the loop's poll wait for events
// alone.
qint64 Watch::nextDue() const
{
    qint64 due = -1;
    for (const Waiting &waiting : m_waiting) {
        // The end of a round wakes the loop.
        if (waiting.building || waitsForLane(waiting))
            continue;
        const qint64 at =
            std::max(waiting.changedAt + m_options.settleMilliseconds, waiting.notBefore);
        // E.g. settle 3000 and last change at 10000 make it due at 13000; a retry's notBefore of
        // 20000 makes it due at 20000.
        due = due < 0 ? at : std::min(due, at);
    }
    return due;
}

// Due files are stamped again: one that changed since gets a fresh settle, the rest are ready.
// Those held open for writing wait again; the others, oldest change first, go to their lane, at
// most kRoundFiles each, and are marked building, while any excess waits for a later call.
std::pair<QStringList, QStringList> Watch::takeReady(qint64 at)
{
    QList<std::pair<qint64, QString>> ready;
    QSet<WatchedFileKey> keys;
    for (auto waiting = m_waiting.begin(); waiting != m_waiting.end();) {
        const qint64 due =
            std::max(waiting->changedAt + m_options.settleMilliseconds, waiting->notBefore);
        if (due > at || waiting->building || waitsForLane(*waiting)) {
            ++waiting;
            continue;
        }
        const std::optional<FileStamp> stamp = stampOf(waiting.key());
        if (!stamp) {
            waiting = m_waiting.erase(waiting);
            continue;
        }
        if (*stamp != waiting->stamp) {
            waiting->stamp = *stamp;
            waiting->changedAt = at;
        } else {
            ready.append({waiting->changedAt, waiting.key()});
            keys.insert({stamp->device, stamp->inode});
        }
        ++waiting;
    }
    if (ready.isEmpty())
        return {};
    // One look for writers covers all ready files at once, matched by device and inode.
    const OpenWriters writers = FindOpenWriters(keys);
    if (!writers.blind.isEmpty() && !m_blindSaid) {
        m_blindSaid = true;
        warn(QStringLiteral("cannot see every process's open files (%1): a file another user's "
                            "process holds open for writing is told only by --settle")
                 .arg(writers.blind));
    }
    std::sort(ready.begin(), ready.end());
    QStringList taken;
    QStringList large;
    for (const auto &[changedAt, path] : std::as_const(ready)) {
        Waiting &waiting = m_waiting[path];
        if (writers.files.contains({waiting.stamp.device, waiting.stamp.inode})) {
            // E.g. settle 500 is looked at again 1000 ms later; settle 5000, 5000 ms later.
            waiting.notBefore = at + std::max(kWriterLook, qint64(m_options.settleMilliseconds));
            continue;
        }
        QStringList &lane = waiting.stamp.size >= kLargeFile ? large : taken;
        if (lane.size() < kRoundFiles) {
            lane.append(path);
            waiting.building = true;
        }
    }
    return {taken, large};
}

// Warns only on the first of a string of failures; a success clears m_logFailing, so the next
// failure warns again.
void Watch::log(const ReportRecord &record)
{
    const Expected<void, QString> appended = m_log.append(record);
    if (!appended && !m_logFailing)
        warn(appended.error());
    m_logFailing = !appended;
}

// Returns an empty reason and sets target on success. report.pdf goes to report.pdf in the failed
// folder, then report (2).pdf and on to (999); a name whose only dot comes first, such as .env,
// has no extension.
QString Watch::moveToFailed(const QString &path, const Waiting &waiting, QString &target) const
{
    const QByteArray from = EncodePath(path);
    const QByteArray name = from.mid(from.lastIndexOf('/') + 1);
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray stem = dot > 0 ? name.left(dot) : name;
    const QByteArray extension = dot > 0 ? name.mid(dot) : QByteArray();
    const QByteArray folder = EncodePath(m_failed);
    // Only the file that failed goes: one that took its name meanwhile is new content.
    if (stampOf(path) != std::optional<FileStamp>(waiting.stamp))
        return QStringLiteral("it changed meanwhile");
    for (int copy = 1; copy < 1000; ++copy) {
        const QByteArray to =
            folder + '/' +
            (copy == 1 ? name : stem + " (" + QByteArray::number(copy) + ")" + extension);
        // RENAME_NOREPLACE makes a taken name fail with EEXIST instead of being overwritten, with
        // no gap between a check and the rename.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) ==
            0) {
            target = DecodePath(to);
            return QString();
        }
        if (errno != EEXIST)
            return systemText(errno);
    }
    return systemText(EEXIST);
}

// Given to BuildRun for each row as it ends, while the round has m_lock released for its build,
// hence its own lock; decides whether the file is done, tried again, or moved to --failed.
void Watch::settle(ReportRecord record, bool mayMend)
{
    const std::lock_guard held(m_lock);
    const auto waiting = m_waiting.find(record.source);
    if (waiting == m_waiting.end() || record.status == RowStatus::NotRun ||
        record.status == RowStatus::Interrupted) {
        // A stop kept it from its turn or cut it short: the next start finds it.
        if (record.status == RowStatus::Interrupted)
            log(record);
        return;
    }
    const bool standing = stampOf(record.source).has_value();
    if (!RowStatusFailed(record.status)) {
        log(record);
        // --move kept it (a writer had it open, it changed as it was read): it is zipped and
        // removed on a later try, which does not count as a failure.
        if (m_modes.move && standing) {
            backOff(*waiting);
            return;
        }
        // Kept with the stamp from when it was taken, so any later change makes offer take it
        // again.
        if (standing)
            m_done.insert(record.source, waiting->stamp);
        m_waiting.erase(waiting);
        return;
    }
    // Another watcher or run took it meanwhile: it is that one's row.
    if (!standing) {
        m_waiting.erase(waiting);
        return;
    }
    // A failure the build marks as one a later try may mend neither counts towards --tries nor
    // moves the file, but still backs off.
    if (!mayMend)
        ++waiting->counted;
    if (!mayMend && !m_failed.isEmpty() && waiting->counted >= m_options.tries) {
        QString target;
        const QString why = moveToFailed(record.source, *waiting, target);
        if (why.isEmpty()) {
            warn(
                QStringLiteral("%1 failed %2, moved to %3: %4")
                    .arg(ShownName(record.source),
                         Counted(waiting->counted, QStringLiteral("time"), QStringLiteral("times")),
                         ShownName(target), ShownText(record.message)));
            record.move = QStringLiteral("moved to ") + ReadablePath(target);
            log(record);
            m_waiting.erase(waiting);
            return;
        }
        warn(QStringLiteral("cannot move %1 to %2: %3; it is tried again later")
                 .arg(ShownName(record.source), ShownName(m_failed), ShownText(why)));
    }
    log(record);
    backOff(*waiting);
}

void Watch::backOff(Waiting &waiting) const
{
    ++waiting.failures;
    waiting.building = false;
    // At most 12 doublings: failure 1 waits 1000 ms, failure 2 2000 ms, failure 12 2,048,000 ms,
    // and from failure 13 on 1000 << 12 = 4,096,000 is cut to the hour.
    const int doublings = std::min(waiting.failures - 1, 12);
    waiting.notBefore = nowMs() + std::min(kFirstRetry << doublings, kLastRetry);
}

// Plans the ready files as one run, drops what the plan leaves out, takes the shared output
// folder's claim under --move, then builds with held unlocked so that the loop and settle can take
// m_lock; totals and the summary line come after.
void Watch::round(const QStringList &ready, std::unique_lock<std::mutex> &held,
                  ReportWriter &report, ConsoleProgress &progress)
{
    QList<PlannedSource> sources;
    for (const QString &path : ready) {
        const QString &base = m_waiting[path].base;
        sources.append({++m_rows, path, m_options.keepTree ? FolderBelow(base, path) : QString(),
                        base, std::nullopt, QString()});
    }
    int ownArchives = 0;
    const ArchivePlan plan = PlanRun(sources, m_output, m_options, m_modes, &ownArchives);
    QSet<QString> planned;
    for (const PlannedRow &row : plan.rows())
        planned.insert(row.source);
    // --no-clobber leaves a file that is its own archive alone, as a plain run does.
    for (const QString &path : ready) {
        if (!planned.contains(path)) {
            // Remembered as done, so offer ignores them until they change.
            m_done.insert(path, m_waiting[path].stamp);
            m_waiting.remove(path);
        }
    }
    if (plan.rows().isEmpty())
        return;

    // Runs into a shared output folder take turns, a plain run's and ours alike.
    std::unique_ptr<OutputFolderClaim> claim;
    if (m_modes.move && IsSharedFileSystem(EncodePath(m_output))) {
        auto taken = OutputFolderClaim::take(m_output, QString(), m_run);
        if (!taken) {
            // Said once while it lasts: a cron run may hold the folder for a long time.
            if (!m_claimRefused)
                warn(taken.error());
            m_claimRefused = true;
            // The files stay waiting but are no longer building, so nextDue and takeReady see them
            // again once the wait is over.
            const qint64 later = nowMs() + kOutputClaimWait;
            for (const QString &path : ready) {
                if (m_waiting.contains(path)) {
                    m_waiting[path].notBefore = later;
                    m_waiting[path].building = false;
                }
            }
            return;
        }
        claim = std::move(*taken);
        m_claimRefused = false;
    }
    BuildRun builds(m_options, m_modes, nullptr, m_noneSkipped, m_run, report, m_messages,
                    progress);
    builds.setRowEnded(
        [this](const ReportRecord &record, bool mayMend) { settle(record, mayMend); });
    held.unlock();
    const BuildResult result = builds.build(plan, m_output, m_password.get());
    held.lock();
    // The claim goes as soon as the build ends, so other runs sharing the folder get their turn.
    claim.reset();
    // Rows a stop kept from their turn are taken by the next start.
    for (const QString &path : ready) {
        if (m_waiting.contains(path))
            m_waiting[path].building = false;
    }
    const ReportTotals &totals = result.totals;
    m_totals.written += totals.written;
    // Interrupted and not-run rows are not failures of their files: the next start takes them
    // again.
    m_totals.failed += totals.failed - totals.interrupted - totals.notRun;
    m_totals.removed += totals.removed;
    SummaryModes summary;
    summary.update = m_modes.update;
    summary.noClobber = m_modes.noClobber;
    summary.move = m_modes.move;
    summary.stopped = BatchStopSignal() != 0;
    summary.encrypted = m_modes.encrypt;
    summary.failed = totals.failed - totals.interrupted - totals.notRun;
    say(SummaryLine(totals, summary));
}

void Watch::stop() const
{
    if (const Expected<void, QString> told = NotifyServiceManager("STOPPING=1"); !told)
        warn(told.error());
}

void Watch::startLane(const QStringList &large)
{
    // A lane starts only when it is no longer busy, so this join waits at most for the old
    // thread's last wakeLoop.
    if (m_lane.joinable())
        m_lane.join();
    m_laneBusy.store(true);
    // large is copied into the thread, which first waits for m_lock, held by the loop until it
    // polls or builds; laneBusy is cleared under the lock before the loop is woken, so further
    // large files become takeable.
    m_lane = std::thread([this, large] {
        std::unique_lock held(m_lock);
        round(large, held, m_laneReport, m_laneProgress);
        m_laneBusy.store(false);
        held.unlock();
        wakeLoop();
    });
}

// Scans once, then until a stop signal: polls the folder events and the wake pipe until the next
// due time, takes events, rescans or looks through shared roots when due, and builds the ready
// files, the large ones in the lane.
int Watch::run()
{
    int status = 0;
    if (!prepare(status))
        return status;
    std::unique_lock held(m_lock);
    QStringList problems;
    const qint64 started = nowMs();
    for (const WatchedFile &file : m_folders->scan(m_roots, problems))
        offer(file, false, started);
    warnAll(problems);
    say(QStringLiteral("Watching %1 into %2 (settle %3); %4 waiting.")
            .arg(ShownLines(m_roots).replace(u'\n', QStringLiteral(", ")), ShownName(m_output),
                 seconds(m_options.settleMilliseconds),
                 Counted(int(m_waiting.size()), QStringLiteral("file"), QStringLiteral("files"))));
    if (const Expected<void, QString> told = NotifyServiceManager("READY=1"); !told)
        warn(told.error());

    const qint64 rescanEvery = qint64(m_options.rescanMinutes) * 60 * 1000;
    const qint64 pollEvery = std::max<qint64>(m_options.settleMilliseconds, kPollAtMost);
    qint64 nextRescan = rescanEvery > 0 ? started + rescanEvery : -1;
    qint64 nextPoll = m_folders->polledRoots().isEmpty() ? -1 : started + pollEvery;
    int hangups = g_hangups.load();
    while (!BatchStopSignal()) {
        qint64 at = nowMs();
        qint64 due = nextDue();
        for (const qint64 timer : {nextRescan, nextPoll}) {
            if (timer >= 0)
                due = due < 0 ? timer : std::min(due, timer);
        }
        // E.g. a due time 2500 ms ahead gives 2500; one already past gives 0, an immediate poll;
        // never more than an hour, so the int holds it.
        const int timeout = due < 0 ? -1 : int(std::clamp<qint64>(due - at, 0, 3600 * 1000));
        pollfd waits[2] = {{m_folders->descriptor(), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // Released for the wait, so the lane's settle calls can take the lock meanwhile.
        held.unlock();
        const int polled = ::poll(waits, 2, timeout);
        // Saved at once, before taking the lock can change errno.
        const int pollError = errno;
        held.lock();
        // EINTR means a signal came in, which the stop and hangup checks below handle.
        if (polled < 0 && pollError != EINTR) {
            warn(QStringLiteral("cannot watch folders: %1").arg(systemText(pollError)));
            stop();
            return 1;
        }
        char drained[64];
        // Read until empty, so bytes from several wakes make one pass and the next poll blocks
        // again.
        while (::read(m_wake[0], drained, sizeof drained) > 0) {
        }
        if (BatchStopSignal())
            break;
        if (const int now = g_hangups.load(); now != hangups) {
            hangups = now;
            if (const Expected<void, QString> reopened = m_log.reopen(); !reopened)
                warn(reopened.error());
        }
        at = nowMs();
        problems.clear();
        const FolderEvents events = m_folders->read(problems);
        for (const WatchedFile &file : events.complete)
            offer(file, true, at);
        for (const WatchedFile &file : events.found)
            offer(file, false, at);
        if (!events.lost.isEmpty()) {
            warnAll(problems);
            for (const QString &root : events.lost)
                warn(QStringLiteral("%1: the watched folder is gone").arg(ShownName(root)));
            stop();
            return 1;
        }
        // An overflowed event queue has lost events, so every root is looked through again, as on
        // the --rescan schedule.
        const bool rescan = events.overflowed || (nextRescan >= 0 && at >= nextRescan);
        if (events.overflowed)
            say(QStringLiteral("More came than the kernel's event queue holds: looking through "
                               "the folders again."));
        if (rescan || (nextPoll >= 0 && at >= nextPoll)) {
            const QList<WatchedFile> files =
                m_folders->scan(rescan ? m_roots : m_folders->polledRoots(), problems);
            for (const WatchedFile &file : files)
                offer(file, false, at);
            // Files gone since they were zipped are no longer remembered.
            if (rescan) {
                QSet<QString> standing;
                for (const WatchedFile &file : files)
                    standing.insert(file.path);
                // Only after a full rescan, whose files are all there are: a poll of the shared
                // roots sees only those.
                m_done.removeIf([&](const auto &done) { return !standing.contains(done.key()); });
            }
            if (nextPoll >= 0 && at >= nextPoll)
                nextPoll = at + pollEvery;
            if (rescan && rescanEvery > 0)
                nextRescan = at + rescanEvery;
        }
        warnAll(problems);
        const auto [ready, large] = takeReady(at);
        if (!large.isEmpty())
            startLane(large);
        if (!ready.isEmpty())
            round(ready, held, m_report, m_progress);
    }
    // Unlocked to join: the lane needs m_lock to settle its rows and end.
    held.unlock();
    if (m_lane.joinable())
        m_lane.join();
    held.lock();
    stop();
    say(QStringLiteral("Stopped: %1 written, %2 failed since the start.")
            .arg(Counted(m_totals.written, QStringLiteral("archive"), QStringLiteral("archives")))
            .arg(m_totals.failed));
    // 128 + the signal, as a shell reports a process that a signal ended.
    return 128 + BatchStopSignal();
}

} // namespace

// The Watch lives only for this call, so its destructor joins the lane and closes the pipe before
// the status returns.
int RunWatch(const BatchOptions &options, BatchConsole &console)
{
    Watch watch(options, console);
    return watch.run();
}
