// SPDX-License-Identifier: MIT
#include "testsupport.h"

#include "platform/pathbytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

// The previous value and whether the variable was set at all are both kept, because qgetenv gives
// an empty array for an unset variable and for one set to "", and only m_hadPrevious tells them
// apart. m_dir is constructed before this body runs, so its path exists when the variable is
// pointed at it.
TempConfig::TempConfig()
    : m_previous(qgetenv("XDG_CONFIG_HOME")),
      m_hadPrevious(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
}

TempConfig::~TempConfig()
{
    // An unset variable is unset again rather than left as "", so code that checks whether it is
    // set sees the same state as before. m_dir is destroyed after this body, so the folder goes
    // only once the variable no longer names it.
    if (m_hadPrevious)
        qputenv("XDG_CONFIG_HOME", m_previous);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

TempTree::TempTree() = default;

// Two walks are needed. The first, in pre-order, opens up each folder before nftw reads it. A
// folder it could not read (FTW_DNR) is only opened up, so its contents are reached in the second
// walk. That walk, with FTW_DEPTH, removes children before their parent. FTW_PHYS keeps both walks
// off what links lead to. Up to 16 descriptors are held open.
TempTree::~TempTree()
{
    // Qt removes a tree by UTF-8 names: one that is not UTF-8 would stay behind.
    // Only folders are opened up, never what a link leads to: a link to /dev/zero must not
    // take the device's mode with it.
    const auto remove = [](const char *path, const struct stat *, int type, FTW *) {
        if (type == FTW_DP)
            ::chmod(path, 0700);
        ::remove(path);
        // Returning 0 keeps the walk going even when a removal fails, so one stubborn entry does
        // not leave the rest behind.
        return 0;
    };
    const auto unlock = [](const char *path, const struct stat *status, int type, FTW *) {
        if (type == FTW_D || type == FTW_DNR || (status && S_ISDIR(status->st_mode)))
            ::chmod(path, 0700);
        return 0;
    };
    const QByteArray root = EncodePath(m_dir.path());
    ::nftw(root.constData(), unlock, 16, FTW_PHYS);
    ::nftw(root.constData(), remove, 16, FTW_DEPTH | FTW_PHYS);
}

// The parts are joined with a single '/' and nothing is normalised, so an empty relative gives the
// tree's path with a trailing '/'.
QString TempTree::path(const QString &relative) const
{
    return m_dir.path() + u'/' + relative;
}

QString TempTree::file(const QString &relative, const QByteArray &content)
{
    const QString full = path(relative);
    // For a name without '/', QFileInfo gives ".", and mkdir of the tree itself fails quietly.
    folder(QFileInfo(relative).path());
    // By its bytes: a name that is not UTF-8 is made as it is.
    const QByteArray native = EncodePath(full);
    const int fd = ::open(native.constData(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    // A short write counts as a failure just like a failed open, and qFatal then aborts the test.
    const bool written = fd >= 0 && ::write(fd, content.constData(), size_t(content.size())) ==
                                        ssize_t(content.size());
    if (fd >= 0)
        ::close(fd);
    if (!written)
        qFatal("cannot write test file %s", native.constData());
    return full;
}

QString TempTree::folder(const QString &relative)
{
    const QString full = path(relative);
    QString made = m_dir.path();
    // Each level is made in turn and mkdir errors are ignored, so folders that already exist are
    // passed over. SkipEmptyParts keeps "a//b" or a leading '/' from making an empty step.
    for (const QString &part : relative.split(u'/', Qt::SkipEmptyParts)) {
        made += u'/' + part;
        ::mkdir(EncodePath(made).constData(), 0755);
    }
    return full;
}

void TempTree::setMode(const QString &relative, int mode)
{
    ::chmod(EncodePath(path(relative)).constData(), mode_t(mode));
}

// Stderr is merged into stdout, so a failure message from the script is read whatever channel it
// used. If python3 cannot start, waitForFinished returns false and the result is the "did not
// finish" text.
QString CheckEntryName(const QByteArray &archive, const QByteArray &name, const QByteArray &content)
{
    // As hex: QProcess hands arguments over as UTF-8, and these bytes need not be.
    QProcess python;
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QStringLiteral("python3"),
                 {qEnvironmentVariable("PW_TEST_SOURCE_DIR") +
                      QStringLiteral("/tests/support/check_entry_name.py"),
                  QString::fromLatin1(archive.toHex()), QString::fromLatin1(name.toHex()),
                  QString::fromLatin1(content.toHex())});
    if (!python.waitForFinished(120000)) {
        // It is killed and waited for, so the QProcess is not destroyed while its child still
        // runs.
        python.kill();
        python.waitForFinished();
        return QStringLiteral("the check did not finish");
    }
    // A crash is a failure even when its exit code happens to be 0.
    if (python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0)
        return QString();
    const QString said = QString::fromLocal8Bit(python.readAll());
    return said.isEmpty() ? QStringLiteral("the check failed") : said;
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

int runProgram(const QString &program, const QStringList &arguments, QString *output, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that cannot be started also ends here: it returns -1 with "timed out" as the
    // output.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        if (output)
            *output = QStringLiteral("timed out");
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    // A crash also returns -1, the same value as a timeout.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
