// SPDX-License-Identifier: MIT
#include "batch/folderclaim.h"

#include "batch/names.h"
#include "platform/failure.h"
#include "platform/pathbytes.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

constexpr char kHeader[] = "parcelwright-batch --move claim:";
constexpr int kAttempts = 8;

QByteArray readSmallFile(const char *path)
{
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.read(4096) : QByteArray();
}

QByteArray bootId()
{
    return readSmallFile("/proc/sys/kernel/random/boot_id").trimmed();
}

// The process's start, in clock ticks since boot: with the boot, it tells a process from a later
// one that got the same number.
QByteArray startOf(qint64 pid)
{
    const QByteArray stat = readSmallFile(QByteArray("/proc/" + QByteArray::number(pid) + "/stat"));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return QByteArray();
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // After the name: state is field 3 and the start time field 22.
    return fields.size() > 19 ? fields[19] : QByteArray();
}

QByteArray hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return QByteArrayLiteral("unknown");
    return QByteArray(name);
}

QHash<QByteArray, QByteArray> fieldsOf(const QByteArray &content)
{
    QHash<QByteArray, QByteArray> fields;
    if (!content.startsWith(kHeader) || !content.endsWith('\n'))
        return fields;
    for (const QByteArray &word : content.mid(sizeof kHeader - 1).trimmed().split(' ')) {
        const qsizetype equals = word.indexOf('=');
        if (equals > 0)
            fields.insert(word.left(equals), word.mid(equals + 1));
    }
    return fields;
}

// Gone for sure only when it ran on this machine since its last boot and its process is not
// there any more; a run on another machine may be alive for all this one can tell.
bool gone(const QHash<QByteArray, QByteArray> &fields)
{
    if (fields.value("boot").isEmpty() || fields.value("boot") != bootId())
        return false;
    bool number = false;
    const qint64 pid = fields.value("pid").toLongLong(&number);
    return number && pid > 0 && startOf(pid) != fields.value("start");
}

QString holderOf(const QHash<QByteArray, QByteArray> &fields)
{
    if (fields.isEmpty())
        return QStringLiteral("a run this machine cannot read the claim of yet");
    const QDateTime since = QDateTime::fromSecsSinceEpoch(fields.value("since").toLongLong());
    return QStringLiteral("process %1 on %2, since %3")
        .arg(QString::fromLatin1(fields.value("pid")), QString::fromLatin1(fields.value("host")),
             since.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

QByteArray readClaim(int folderFd, const QByteArray &name)
{
    const int fd =
        ::openat(folderFd, name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0)
        return QByteArray();
    char buffer[1024];
    QByteArray content;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || content.size() > 4096)
            break;
        content.append(buffer, got);
    }
    ::close(fd);
    return content;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return ::fsync(fd) == 0;
}

QByteArray asideName(const QByteArray &name)
{
    return name + ".stale-" + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
}

} // namespace

Expected<std::unique_ptr<OutputFolderClaim>, QString>
OutputFolderClaim::take(const QString &folder, const QString &part, const QString &run)
{
    const QByteArray name = part.isEmpty() ? QByteArrayLiteral(".parcelwright-move.claim")
                                           : ".parcelwright-move-" + part.toLatin1() + ".claim";
    const QString path = folder + u'/' + QString::fromLatin1(name);
    const int folderFd = ::open(EncodePath(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return Unexpected(QStringLiteral("cannot open the output folder %1: %2")
                              .arg(ShownName(folder), SystemErrorText(errno)));
    const QByteArray content = QByteArray(kHeader) + " host=" + hostName() + " boot=" + bootId() +
                               " pid=" + QByteArray::number(qint64(::getpid())) +
                               " start=" + startOf(::getpid()) +
                               " since=" + QByteArray::number(QDateTime::currentSecsSinceEpoch()) +
                               " run=" + run.toLatin1() + '\n';
    const auto refuse = [&](const QString &why) {
        ::close(folderFd);
        return Unexpected(why);
    };
    // Made whole under a name of its own, then linked to the claim's: a link is decided once by
    // the file server, and the claim's name never shows half a claim, not even after a kill.
    const QByteArray whole = name + '.' + run.toLatin1();
    const int fd = ::openat(folderFd, whole.constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return refuse(QStringLiteral("cannot make the claim %1: %2")
                          .arg(ShownName(path), SystemErrorText(errno)));
    const auto dropWhole = [&] { ::unlinkat(folderFd, whole.constData(), 0); };
    if (!writeAll(fd, content)) {
        const int error = errno;
        ::close(fd);
        dropWhole();
        return refuse(QStringLiteral("cannot write the claim %1: %2")
                          .arg(ShownName(path), SystemErrorText(error)));
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (::linkat(folderFd, whole.constData(), folderFd, name.constData(), 0) == 0) {
            dropWhole();
            return std::unique_ptr<OutputFolderClaim>(
                new OutputFolderClaim(path, folderFd, name, fd, content));
        }
        if (errno != EEXIST) {
            const int error = errno;
            ::close(fd);
            dropWhole();
            return refuse(QStringLiteral("cannot make the claim %1: %2")
                              .arg(ShownName(path), SystemErrorText(error)));
        }
        const QByteArray held = readClaim(folderFd, name);
        const QHash<QByteArray, QByteArray> fields = fieldsOf(held);
        if (!gone(fields)) {
            ::close(fd);
            dropWhole();
            return refuse(QStringLiteral("the output folder %1 is shared with other machines, "
                                         "and another --move run into it holds %2 (%3): "
                                         "there, runs into one folder take turns. Run again "
                                         "once it has ended; should that run be gone for good, "
                                         "remove that file.")
                              .arg(ShownName(folder), ShownName(path), holderOf(fields)));
        }
        // Its run died on this machine. Moved aside first, so that of two runs taking it over
        // only one removes it, and only the claim that was judged.
        const QByteArray aside = asideName(name);
        if (::renameat(folderFd, name.constData(), folderFd, aside.constData()) != 0)
            continue;
        if (readClaim(folderFd, aside) == held) {
            ::unlinkat(folderFd, aside.constData(), 0);
            continue;
        }
        // A live claim made in between: it goes back, and stays.
        if (::linkat(folderFd, aside.constData(), folderFd, name.constData(), 0) == 0)
            ::unlinkat(folderFd, aside.constData(), 0);
        ::close(fd);
        dropWhole();
        return refuse(QStringLiteral("the output folder %1 is shared with other machines, and "
                                     "another --move run into it holds %2: there, runs into "
                                     "one folder take turns")
                          .arg(ShownName(folder), ShownName(path)));
    }
    ::close(fd);
    dropWhole();
    return refuse(QStringLiteral("cannot make the claim %1: it keeps being taken and given up")
                      .arg(ShownName(path)));
}

OutputFolderClaim::OutputFolderClaim(QString path, int folderFd, QByteArray name, int fd,
                                     QByteArray content)
    : m_path(std::move(path)), m_folderFd(folderFd), m_name(std::move(name)), m_fd(fd),
      m_content(std::move(content))
{}

// Told by its content, which names this run: a share's client can number the links of one file
// apart.
OutputFolderClaim::~OutputFolderClaim()
{
    if (readClaim(m_folderFd, m_name) == m_content)
        ::unlinkat(m_folderFd, m_name.constData(), 0);
    ::close(m_fd);
    ::close(m_folderFd);
}
