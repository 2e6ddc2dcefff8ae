// SPDX-License-Identifier: MIT
#include "batch/password.h"

#include "batch/signals.h"
#include "platform/failure.h"
#include "platform/pathbytes.h"
#include "zip32/secret.h"
#include "zip32/zip32.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

namespace {

enum class LineRead { Read, TooLong, HasNul, Failed, Stopped };

// A signal's handler may run on any thread, and a read on another is not broken by it: the
// handlers write a byte to wakeFd, which the read waits on beside its descriptor.
struct Wake
{
    int wakeFd = -1;
    std::function<bool()> resume; // deals with the signal; whether to go on reading
};

// One line, byte by byte straight into the locked buffer: no stdio buffer, no copy on the stack,
// and nothing read past the line from a descriptor the caller may go on reading.
LineRead readLine(int fd, char *buffer, size_t size, int *error, const Wake *wake = nullptr)
{
    size_t length = 0;
    for (;;) {
        if (wake) {
            pollfd ready[2] = {{fd, POLLIN, 0}, {wake->wakeFd, POLLIN, 0}};
            const int count = ::poll(ready, 2, -1);
            if (count < 0 && errno != EINTR) {
                *error = errno;
                return LineRead::Failed;
            }
            if (count < 0 || (ready[1].revents & POLLIN)) {
                char drained[16];
                while (::read(wake->wakeFd, drained, sizeof drained) > 0) {
                }
                if (BatchStopSignal() || !wake->resume())
                    return LineRead::Stopped;
                continue;
            }
        }
        const ssize_t got = ::read(fd, buffer + length, 1);
        if (got < 0 && errno == EINTR) {
            if (BatchStopSignal() || (wake && !wake->resume()))
                return LineRead::Stopped;
            continue;
        }
        if (got < 0) {
            *error = errno;
            return LineRead::Failed;
        }
        if (got == 0 || buffer[length] == '\n')
            break;
        // It would end the password there, and a shorter one than meant would open the archives.
        if (buffer[length] == '\0')
            return LineRead::HasNul;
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

// Pages of the zip library's own kind, freed (and cleared) with their owner.
using Page = zip32::Secret;

QString whyNoPage(const Page &page)
{
    return QString::fromStdString(page.why());
}

QString tooLong()
{
    return QStringLiteral("the password is longer than %1 bytes").arg(ZIP_PASSWORD_SIZE - 1);
}

// The first line of fd into page, when it holds a password.
Expected<void, QString> readFirstLine(int fd, const QString &from, Page &page, bool *stopped,
                                      const Wake *wake = nullptr)
{
    int error = 0;
    switch (readLine(fd, page.data(), ZIP_PASSWORD_SIZE, &error, wake)) {
    case LineRead::Read:
        break;
    case LineRead::TooLong:
        return Unexpected(tooLong() + QStringLiteral(" (") + from + u')');
    case LineRead::HasNul:
        return Unexpected(
            QStringLiteral("the password from %1 holds a NUL byte, which would cut it short")
                .arg(from));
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

std::atomic<int> g_promptSignal{0};
std::atomic<int> g_promptWake{-1};
static_assert(std::atomic<int>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

extern "C" void notePromptSignal(int signal)
{
    const int saved = errno;
    g_promptSignal.store(signal);
    if (const int wake = g_promptWake.load(); wake >= 0) {
        [[maybe_unused]] const ssize_t wrote = ::write(wake, "", 1);
    }
    errno = saved;
}

// Signals that take the terminal away from the prompt, or the prompt's process away: the echo
// goes back on before they act, and off again when the prompt has the terminal back.
constexpr int kPromptSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGHUP, SIGQUIT};

// The terminal's echo off for as long as it lives, and back on at every way out: a stop (Ctrl-Z)
// with it on again until the prompt is back in the foreground, a hang-up or quit that ends the
// program, an error, the end of input.
class QuietTerminal
{
public:
    QuietTerminal(int tty, const termios &saved) : m_tty(tty), m_saved(saved), m_quiet(saved)
    {
        m_quiet.c_lflag &= tcflag_t(~(ECHO | ECHOE | ECHOK | ECHONL));
        struct sigaction action = {};
        action.sa_handler = notePromptSignal;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: the read must return to let the prompt act on the signal.
        action.sa_flags = 0;
        g_promptSignal.store(0);
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            m_wake[0] = m_wake[1] = -1;
        g_promptWake.store(m_wake[1]);
        SetBatchStopWake(m_wake[1]);
        for (size_t i = 0; i < std::size(kPromptSignals); ++i)
            sigaction(kPromptSignals[i], &action, &m_previous[i]);
    }
    ~QuietTerminal()
    {
        set(m_saved);
        for (size_t i = 0; i < std::size(kPromptSignals); ++i)
            sigaction(kPromptSignals[i], &m_previous[i], nullptr);
        SetBatchStopWake(-1);
        g_promptWake.store(-1);
        for (const int fd : m_wake) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    QuietTerminal(const QuietTerminal &) = delete;
    QuietTerminal &operator=(const QuietTerminal &) = delete;

    // TCSAFLUSH: what was typed before the prompt showed is not taken for the password.
    bool quiet() { return m_wake[0] >= 0 && set(m_quiet, TCSAFLUSH); }
    int wakeFd() const { return m_wake[0]; }

    // After a signal broke the read: whether to go on reading, with prompt shown again.
    bool resume(const char *prompt)
    {
        const int signal = g_promptSignal.exchange(0);
        if (signal == 0)
            return true;
        if (signal != SIGCONT) {
            set(m_saved);
            struct sigaction fallback = {};
            fallback.sa_handler = SIG_DFL;
            sigemptyset(&fallback.sa_mask);
            struct sigaction ours;
            sigaction(signal, &fallback, &ours);
            // Stops here for a stop signal, until continued; ends the program for the others.
            ::raise(signal);
            sigaction(signal, &ours, nullptr);
            if (signal == SIGHUP || signal == SIGQUIT)
                return false;
            g_promptSignal.store(0);
        }
        // In the background the echo stays on: it is the shell's terminal until fg.
        if (::tcgetpgrp(m_tty) == ::getpgrp()) {
            set(m_quiet);
            say(m_tty, "\n");
            say(m_tty, prompt);
        }
        return true;
    }

private:
    bool set(const termios &mode, int when = TCSANOW)
    {
        // A process in the background may change the terminal only with SIGTTOU blocked.
        sigset_t ttou;
        sigset_t before;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        pthread_sigmask(SIG_BLOCK, &ttou, &before);
        int result;
        do
            result = ::tcsetattr(m_tty, when, &mode);
        while (result != 0 && errno == EINTR);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return result == 0;
    }

    int m_tty;
    termios m_saved;
    termios m_quiet;
    struct sigaction m_previous[std::size(kPromptSignals)] = {};
    int m_wake[2] = {-1, -1};
};

// Asks twice on the terminal tty (called name) with its echo off, until both answers agree and
// are not empty.
Expected<void, QString> askOnTerminal(int tty, const QString &name, const termios &saved,
                                      Page &page, bool *stopped)
{
    QuietTerminal terminal(tty, saved);
    if (!terminal.quiet())
        return Unexpected(
            QStringLiteral("cannot turn the echo of %1 off: %2").arg(name, SystemErrorText(errno)));
    Page again(ZIP_PASSWORD_SIZE);
    if (!again.data())
        return Unexpected(whyNoPage(again));
    const char *prompt = "Password for the archives: ";
    const Wake wake{terminal.wakeFd(), [&] { return terminal.resume(prompt); }};
    say(tty, prompt);
    Expected<void, QString> typed = readFirstLine(tty, name, page, stopped, &wake);
    say(tty, "\n");
    if (typed) {
        prompt = "The same password again: ";
        say(tty, prompt);
        typed = readFirstLine(tty, name, again, stopped, &wake);
        say(tty, "\n");
    }
    if (typed && std::strcmp(page.data(), again.data()) != 0)
        typed = Unexpected(QStringLiteral("the two passwords typed differ"));
    return typed;
}

// Asks on the controlling terminal, named terminal.
Expected<void, QString> askTerminal(const QString &terminal, Page &page, bool *stopped)
{
    const int tty = ::open(EncodePath(terminal).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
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
    Expected<void, QString> typed = askOnTerminal(tty, terminal, saved, page, stopped);
    ::close(tty);
    return typed;
}

// A terminal given as the password's file or descriptor is a prompt, as a user typing there
// expects: asked without echo, twice. The prompt goes to the terminal opened anew for writing,
// as the descriptor given may be open for reading only. Nothing when fd is no terminal.
std::optional<Expected<void, QString>> askIfTerminal(int fd, const QString &name, Page &page,
                                                     bool *stopped)
{
    termios saved;
    char path[256];
    if (::tcgetattr(fd, &saved) != 0 || ::ttyname_r(fd, path, sizeof path) != 0)
        return std::nullopt;
    const int tty = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return Unexpected(QStringLiteral("cannot ask for the password on %1: %2")
                              .arg(name, SystemErrorText(errno)));
    Expected<void, QString> typed = askOnTerminal(tty, name, saved, page, stopped);
    ::close(tty);
    return typed;
}

// The user's name as chown takes it, else the number.
QString userName(uid_t uid)
{
    passwd entry;
    passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

} // namespace

Expected<void, QString> CheckPasswordFileIsSafe(const QString &file)
{
    struct stat status;
    if (::stat(EncodePath(file).constData(), &status) != 0)
        return Unexpected(QStringLiteral("cannot read the password file %1: %2")
                              .arg(file, SystemErrorText(errno)));
    const QString mode = QStringLiteral("%1").arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0)
        return Unexpected(QStringLiteral("the password file %1 may be read by others (mode %2): "
                                         "chmod go-rw it first")
                              .arg(file, mode));
    // Whoever may change the file chooses the password the archives get.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Unexpected(QStringLiteral("the password file %1 may be changed by others (mode "
                                         "%2): chmod go-w it first")
                              .arg(file, mode));
    const uid_t self = ::geteuid();
    if (status.st_uid != 0 && status.st_uid != self)
        return Unexpected(QStringLiteral("the password file %1 belongs to %2, who may change it: "
                                         "chown %3 it first")
                              .arg(file, userName(status.st_uid), userName(self)));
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
    auto held = std::make_unique<Page>(ZIP_PASSWORD_SIZE);
    Page &page = *held;
    if (!page.data()) {
        undo();
        return Unexpected(QStringLiteral("no place for the password: ") + whyNoPage(page));
    }
    Expected<void, QString> read;
    struct stat named = {};
    const bool device = !source.file.isEmpty() &&
                        ::stat(EncodePath(source.file).constData(), &named) == 0 &&
                        S_ISCHR(named.st_mode);
    const int deviceFd = device ? ::open(EncodePath(source.file).constData(),
                                         O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)
                                : -1;
    std::optional<Expected<void, QString>> asked;
    if (deviceFd >= 0) {
        asked = askIfTerminal(deviceFd, source.file, page, &stop);
        ::close(deviceFd);
    } else if (source.fd) {
        asked =
            askIfTerminal(*source.fd, QStringLiteral("descriptor %1").arg(*source.fd), page, &stop);
    }
    if (asked) {
        read = std::move(*asked);
    } else if (!source.file.isEmpty()) {
        read = CheckPasswordFileIsSafe(source.file);
        if (read) {
            // A FIFO's open waits for a writer; a stop while it waits ends the run as asked.
            int fd;
            do
                fd = ::open(EncodePath(source.file).constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
            while (fd < 0 && errno == EINTR && !BatchStopSignal());
            if (fd < 0 && errno == EINTR) {
                stop = true;
                read = Unexpected(QStringLiteral("stopped"));
            } else if (fd < 0) {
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
    password->m_text = std::move(held);
    password->m_wasDumpable = wasDumpable;
    return password;
}

BatchPassword::~BatchPassword()
{
    m_text.reset();
    ::prctl(PR_SET_DUMPABLE, m_wasDumpable, 0, 0, 0);
}
