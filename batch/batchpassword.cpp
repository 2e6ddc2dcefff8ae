// SPDX-License-Identifier: MIT
#include "batchpassword.h"

#include "batchsignals.h"
#include "failure.h"
#include "zip32.h"

#include <QFile>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

enum class LineRead { Read, TooLong, Failed, Stopped };

// One line, byte by byte straight into the locked buffer: no stdio buffer, no copy on the stack,
// and nothing read past the line from a descriptor the caller may go on reading.
LineRead readLine(int fd, char *buffer, size_t size, int *error)
{
    size_t length = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer + length, 1);
        if (got < 0 && errno == EINTR) {
            if (BatchStopSignal())
                return LineRead::Stopped;
            continue;
        }
        if (got < 0) {
            *error = errno;
            return LineRead::Failed;
        }
        if (got == 0 || buffer[length] == '\n')
            break;
        // The last byte is the zero's: a line that fills it goes on beyond what fits.
        if (length + 1 == size)
            return LineRead::TooLong;
        ++length;
    }
    // A file written on another system ends its line with "\r\n".
    if (length > 0 && buffer[length - 1] == '\r')
        --length;
    buffer[length] = '\0';
    return LineRead::Read;
}

// Pages from the zip library's secret allocator, freed (and cleared) with their owner.
class Page
{
public:
    Page() : m_data(static_cast<char *>(ZpAllocateSecret(ZIP_PASSWORD_SIZE, m_why, sizeof m_why)))
    {}
    ~Page() { ZpFreeSecret(m_data, ZIP_PASSWORD_SIZE); }
    Page(const Page &) = delete;
    Page &operator=(const Page &) = delete;
    char *data() const { return m_data; }
    char *release() { return std::exchange(m_data, nullptr); }
    QString why() const { return QString::fromLocal8Bit(m_why); }

private:
    char m_why[256] = {};
    char *m_data;
};

QString tooLong()
{
    return QStringLiteral("the password is longer than %1 bytes").arg(ZIP_PASSWORD_SIZE - 1);
}

// The first line of fd into page, when it holds a password.
Expected<void, QString> readFirstLine(int fd, const QString &from, Page &page, bool *stopped)
{
    int error = 0;
    switch (readLine(fd, page.data(), ZIP_PASSWORD_SIZE, &error)) {
    case LineRead::Read:
        break;
    case LineRead::TooLong:
        return Unexpected(tooLong() + QStringLiteral(" (") + from + u')');
    case LineRead::Failed:
        return Unexpected(QStringLiteral("cannot read the password from %1: %2")
                              .arg(from, SystemErrorText(error)));
    case LineRead::Stopped:
        *stopped = true;
        return Unexpected(QStringLiteral("stopped"));
    }
    if (page.data()[0] == '\0')
        return Unexpected(QStringLiteral("the password from %1 is empty").arg(from));
    return {};
}

void say(int tty, const char *text)
{
    const size_t length = std::strlen(text);
    size_t done = 0;
    while (done < length) {
        const ssize_t wrote = ::write(tty, text + done, length - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return;
        done += size_t(wrote);
    }
}

// Asks twice on the terminal with its echo off, until both answers agree and are not empty.
Expected<void, QString> askTerminal(const QString &terminal, Page &page, bool *stopped)
{
    const int tty = ::open(QFile::encodeName(terminal).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const QString instead = QStringLiteral("give --password-file FILE or --password-fd N");
    if (tty < 0)
        return Unexpected(QStringLiteral("no terminal to ask for the password on (%1: %2): %3")
                              .arg(terminal, SystemErrorText(errno), instead));
    termios saved;
    if (::tcgetattr(tty, &saved) != 0) {
        const int error = errno;
        ::close(tty);
        return Unexpected(QStringLiteral("%1 is no terminal to ask for the password on (%2): %3")
                              .arg(terminal, SystemErrorText(error), instead));
    }
    termios quiet = saved;
    quiet.c_lflag &= tcflag_t(~(ECHO | ECHOE | ECHOK | ECHONL));
    // TCSAFLUSH: what was typed before the prompt showed is not taken for the password.
    if (::tcsetattr(tty, TCSAFLUSH, &quiet) != 0) {
        const int error = errno;
        ::close(tty);
        return Unexpected(QStringLiteral("cannot turn the echo of %1 off: %2")
                              .arg(terminal, SystemErrorText(error)));
    }
    Expected<void, QString> typed;
    Page again;
    if (!again.data()) {
        typed = Unexpected(again.why());
    } else {
        say(tty, "Password for the archives: ");
        typed = readFirstLine(tty, terminal, page, stopped);
        say(tty, "\n");
        if (typed) {
            say(tty, "The same password again: ");
            typed = readFirstLine(tty, terminal, again, stopped);
            say(tty, "\n");
        }
        if (typed && std::strcmp(page.data(), again.data()) != 0)
            typed = Unexpected(QStringLiteral("the two passwords typed differ"));
    }
    ::tcsetattr(tty, TCSANOW, &saved);
    ::close(tty);
    return typed;
}

} // namespace

Expected<void, QString> CheckPasswordFileIsSafe(const QString &file)
{
    struct stat status;
    if (::stat(QFile::encodeName(file).constData(), &status) != 0)
        return Unexpected(QStringLiteral("cannot read the password file %1: %2")
                              .arg(file, SystemErrorText(errno)));
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0)
        return Unexpected(QStringLiteral("the password file %1 may be read by others (mode %2): "
                                         "chmod go-rw it first")
                              .arg(file)
                              .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')));
    return {};
}

Expected<std::unique_ptr<BatchPassword>, QString>
BatchPassword::obtain(const PasswordSource &source, bool *stopped)
{
    bool stop = false;
    // Undumpable before a byte of it is read: a core would hold libzip's and OpenSSL's copies,
    // which are not ours to lock.
    const int wasDumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    if (wasDumpable < 0 || ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return Unexpected(QStringLiteral("cannot keep the password out of core dumps: %1")
                              .arg(SystemErrorText(errno)));
    const auto undo = [&] { ::prctl(PR_SET_DUMPABLE, wasDumpable, 0, 0, 0); };
    Page page;
    if (!page.data()) {
        undo();
        return Unexpected(QStringLiteral("no place for the password: ") + page.why());
    }
    Expected<void, QString> read;
    if (!source.file.isEmpty()) {
        read = CheckPasswordFileIsSafe(source.file);
        if (read) {
            const int fd =
                ::open(QFile::encodeName(source.file).constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                read = Unexpected(QStringLiteral("cannot read the password file %1: %2")
                                      .arg(source.file, SystemErrorText(errno)));
            } else {
                read = readFirstLine(fd, source.file, page, &stop);
                ::close(fd);
            }
        }
    } else if (source.fd) {
        read =
            readFirstLine(*source.fd, QStringLiteral("descriptor %1").arg(*source.fd), page, &stop);
    } else {
        read = askTerminal(source.terminal, page, &stop);
    }
    if (stopped)
        *stopped = stop;
    if (!read) {
        undo();
        return Unexpected(std::move(read).error());
    }
    std::unique_ptr<BatchPassword> password(new BatchPassword);
    password->m_text = page.release();
    password->m_wasDumpable = wasDumpable;
    return password;
}

BatchPassword::~BatchPassword()
{
    ZpFreeSecret(m_text, ZIP_PASSWORD_SIZE);
    ::prctl(PR_SET_DUMPABLE, m_wasDumpable, 0, 0, 0);
}
