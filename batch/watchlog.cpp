// SPDX-License-Identifier: MIT
#include "batch/watchlog.h"

#include "common/shownnames.h"
#include "platform/base/errnotext.h"
#include "platform/pathbytes.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Opens with O_APPEND so each write lands at the file's end even while another process appends to
// it too. O_CREAT makes a missing file with mode 0644, less the umask. On failure, the message
// gives ShownName of the path and the errno text.
Expected<int, QString> openForAppending(const QString &path)
{
    const int fd = ::open(EncodePath(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0)
        return Unexpected(QStringLiteral("cannot open the log %1: %2")
                              .arg(ShownName(path), QString::fromStdString(ErrnoText(errno))));
    return fd;
}

} // namespace

WatchLog::~WatchLog()
{
    // -1 means no descriptor, so a log that was never opened closes nothing.
    if (m_fd >= 0)
        ::close(m_fd);
}

Expected<void, QString> WatchLog::open(const QString &path)
{
    m_path = path;
    const Expected<int, QString> opened = openForAppending(path);
    if (!opened)
        return Unexpected(opened.error());
    m_fd = *opened;
    return {};
}

Expected<void, QString> WatchLog::reopen()
{
    // An empty path means open was never called, so there is nothing to reopen and that counts as
    // success.
    if (m_path.isEmpty())
        return {};
    // The new descriptor is opened before the old one is closed, so a failure here leaves the log
    // writing to the old file.
    const Expected<int, QString> opened = openForAppending(m_path);
    if (!opened)
        return Unexpected(opened.error());
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = *opened;
    return {};
}

Expected<void, QString> WatchLog::append(const ReportRecord &record)
{
    // Without an open log, append writes nothing and counts as success.
    if (m_fd < 0)
        return {};
    // The report row's JSON object gets a "time" key in UTC, ISO form with milliseconds.
    QJsonObject line = QJsonDocument::fromJson(JournalLine(record)).object();
    line.insert(QStringLiteral("time"),
                QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    // The whole line, newline included, goes out in one write call.
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    const ssize_t wrote = ::write(m_fd, text.constData(), size_t(text.size()));
    if (wrote == ssize_t(text.size()))
        return {};
    // A short write sets no errno, so it is reported with ENOSPC's text. For example, 40 of 120
    // bytes written gives that message.
    const int error = wrote < 0 ? errno : ENOSPC;
    return Unexpected(QStringLiteral("cannot write to the log %1: %2")
                          .arg(ShownName(m_path), QString::fromStdString(ErrnoText(error))));
}
