// SPDX-License-Identifier: MIT
#include "common/settingsstore.h"

#include "platform/failure.h"
#include "platform/pathbytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSection = QStringLiteral("Parcelwright");

// A folder whose name is not UTF-8 (DecodePath) has no text the INI file can hold: it is stored
// as its bytes, which QSettings writes as @ByteArray(...) and reads back whole. Every other
// value is stored as text, as always.
QVariant storedForm(const QString &value)
{
    return HoldsEscapedBytes(value) ? QVariant(EncodePath(value)) : QVariant(value);
}

QString textOf(const QVariant &stored)
{
    return stored.typeId() == QMetaType::QByteArray ? DecodePath(stored.toByteArray())
                                                    : stored.toString();
}

QString reasonOf(int error)
{
    return Failure::fromErrno(error).description();
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// A few paths and a list of sample names fit many times over; a bigger file is no settings file
// of ours, and reading it would hold up every command that reads a setting.
constexpr qint64 kMaxStoreBytes = 1024 * 1024;

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe (FIFO)");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    return QStringLiteral("something else");
}

// "it is" or "it would be": the store's size against the bound.
Failure tooLarge(const QString &path, const QString &action, const QString &state, qint64 size)
{
    return Failure(QStringLiteral("The settings file %1 cannot be %2: %3 %4 bytes, more than the "
                                  "%5 MiB a settings file may hold")
                       .arg(path, action, state)
                       .arg(size)
                       .arg(kMaxStoreBytes / (1024 * 1024)));
}

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { ::close(m_fd); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

private:
    int m_fd;
};

// The store's bytes; nothing when there is no file (or no folder) there.
// Throws with the system's reason when it is there but cannot be read.
std::optional<QByteArray> readStoreBytes(const QString &path, const QString &action)
{
    const auto failure = [&](int error) {
        return Failure(QStringLiteral("%1: the settings file %2 cannot be %3")
                           .arg(reasonOf(error), path, action));
    };
    // Without O_NONBLOCK, opening a named pipe put in the file's place waits for a writer.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw failure(errno);
    }
    const Descriptor closer(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0)
        throw failure(errno);
    if (!S_ISREG(info.st_mode))
        throw Failure(QStringLiteral("The settings file %1 cannot be %2: it is %3, not a regular "
                                     "file")
                          .arg(path, action, kindOf(info.st_mode)));
    if (info.st_size > kMaxStoreBytes)
        throw tooLarge(path, action, QStringLiteral("it is"), info.st_size);
    QByteArray bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw failure(errno);
        if (got == 0)
            break;
        bytes.append(buffer, got);
        // A file that grows while it is read, or reports no size, is held to the same bound.
        if (bytes.size() > kMaxStoreBytes)
            throw tooLarge(path, action, QStringLiteral("it is"), bytes.size());
    }
    return bytes;
}

// Qt keeps one shared copy of every settings file it has opened and hands it
// to every later QSettings of that file, with any change it could not write
// still pending in it: one refused write would fail every later read. So
// QSettings only ever sees a private copy of the store, under a name used
// once; the store itself is read and written here.
class PrivateCopy
{
public:
    explicit PrivateCopy(const QByteArray &bytes)
    {
        if (!m_dir.isValid())
            throw Failure(QStringLiteral("%1: no private copy of the settings can be made")
                              .arg(m_dir.errorString()));
        QFile file(path());
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            throw Failure(QStringLiteral("%1: no private copy of the settings can be made")
                              .arg(file.errorString()));
    }
    QString path() const { return m_dir.filePath(QStringLiteral("Corvanta.ini")); }
    QByteArray bytes() const
    {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("%1: the private copy of the settings is gone")
                              .arg(file.errorString()));
        return file.readAll();
    }

private:
    QTemporaryDir m_dir;
};

// The key's value as QSettings reads it from the store's bytes; nothing when it is absent.
// Lines that are not settings (a "#" comment, another program's own syntax) are read past, as
// QSettings reads past them: they are not ours to judge, and a write keeps them.
std::optional<QString> storedValue(const QByteArray &bytes, const QString &key,
                                   const QString &storePath)
{
    if (bytes.isEmpty())
        return std::nullopt;
    const PrivateCopy copy(bytes);
    QSettings settings(copy.path(), QSettings::IniFormat);
    settings.beginGroup(kSection);
    const QVariant value = settings.value(key);
    if (settings.status() == QSettings::AccessError)
        throw Failure(QStringLiteral("The settings file %1 cannot be read").arg(storePath));
    if (!value.isValid())
        return std::nullopt;
    return textOf(value);
}

// Our section's header and the key's line exactly as QSettings writes them, so that what we
// splice in reads back as every value always has.
struct OwnLines
{
    QByteArray header;
    QByteArray line;
};

OwnLines ownLines(const QString &key, const QString &value, const QString &storePath)
{
    const PrivateCopy file{QByteArray()};
    {
        QSettings settings(file.path(), QSettings::IniFormat);
        settings.beginGroup(kSection);
        settings.setValue(key, storedForm(value));
        settings.endGroup();
        settings.sync();
        if (settings.status() != QSettings::NoError)
            throw Failure(QStringLiteral("The settings file %1 cannot be written: its private "
                                         "copy could not be updated")
                              .arg(storePath));
    }
    const QList<QByteArray> lines = file.bytes().split('\n');
    if (lines.size() != 3 || !lines.last().isEmpty())
        throw Failure(QStringLiteral("The settings file %1 cannot be written: %2 is no key it "
                                     "can hold")
                          .arg(storePath, key));
    return {lines[0], lines[1]};
}

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

// One line of an INI file as QSettings splits them: blanks and ";" comment lines before it are
// skipped, a quoted stretch or a backslash carries it over a line break, and an unquoted ";"
// (a comment after it) or line break ends it.
struct IniLine
{
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype equals = -1;
};

std::optional<IniLine> nextIniLine(QByteArrayView text, qsizetype &pos)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || isLineBreak(c); };
    qsizetype start = pos;
    for (;;) {
        while (start < text.size() && isBlank(text[start]))
            ++start;
        if (start == text.size() || text[start] != ';')
            break;
        while (start < text.size() && !isLineBreak(text[start]))
            ++start;
    }
    IniLine line{start, start, -1};
    bool quoted = false;
    for (qsizetype &i = line.end; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            // The escaped byte goes with it, and so does a two-byte line break.
            if (i + 1 < text.size())
                ++i;
            if (i + 1 < text.size() && isLineBreak(text[i]) && isLineBreak(text[i + 1]) &&
                text[i] != text[i + 1])
                ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (c == '=') {
            if (line.equals < 0)
                line.equals = i;
        } else if (c == ';' || isLineBreak(c)) {
            break;
        }
    }
    pos = line.end;
    if (line.end == line.start)
        return std::nullopt;
    return line;
}

// A section or key name as QSettings reads it: UTF-8 in which "\" stands for "/" and "%XX" or
// "%UXXXX" for the character of that code.
QString unescapedName(QByteArrayView bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QString name;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == u'\\') {
            name += u'/';
            ++i;
            continue;
        }
        if (text[i] == u'%' && i + 1 < text.size()) {
            const qsizetype digits = text[i + 1] == u'U' ? 4 : 2;
            const qsizetype first = i + 1 + (digits == 4 ? 1 : 0);
            bool ok = false;
            const ushort code = first + digits <= text.size()
                                    ? QStringView(text).sliced(first, digits).toUShort(&ok, 16)
                                    : 0;
            if (ok) {
                name += QChar(code);
                i = first + digits;
                continue;
            }
        }
        name += text[i];
        ++i;
    }
    return name;
}

QString sectionName(QByteArrayView header)
{
    const qsizetype close = header.indexOf(']');
    return unescapedName(header.first(close < 0 ? header.size() : close).sliced(1).trimmed());
}

QString keyName(QByteArrayView text, const IniLine &line)
{
    return unescapedName(text.sliced(line.start, line.equals - line.start).trimmed());
}

// True when text added after these bytes would join their last line: it lacks its line break,
// or a backslash escapes it, or a quote is left open.
bool runsOn(QByteArrayView tail)
{
    qsizetype pos = 0;
    const std::optional<IniLine> line = nextIniLine(tail, pos);
    return !tail.isEmpty() && (!isLineBreak(tail.back()) || (line && line->end == tail.size()));
}

// The store with the key's line replaced wherever our section holds it; else with the line
// added after our section's last line; else with our section added at the end. Every other
// byte stays as it was.
QByteArray spliced(const QByteArray &store, const OwnLines &own)
{
    qsizetype pos = 0;
    const std::optional<IniLine> ownLine = nextIniLine(own.line, pos);
    const QString key = ownLine && ownLine->equals > 0 ? keyName(own.line, *ownLine) : QString();

    const QByteArrayView text(store);
    // QSettings reads past a byte order mark; so do we, and it stays.
    const qsizetype start = text.startsWith("\xef\xbb\xbf") ? 3 : 0;
    QByteArray result;
    qsizetype copied = 0;
    bool replaced = false;
    bool inOurSection = false;
    qsizetype lastLine = start;
    qsizetype sectionLastLine = -1;
    qsizetype sectionEnd = -1;
    pos = start;
    while (const std::optional<IniLine> line = nextIniLine(text, pos)) {
        lastLine = line->start;
        if (text[line->start] == '[') {
            inOurSection =
                sectionName(text.sliced(line->start, line->end - line->start)) == kSection;
        } else if (inOurSection && line->equals >= 0 && keyName(text, *line) == key) {
            result += text.sliced(copied, line->start - copied);
            result += own.line;
            copied = line->end;
            replaced = true;
        }
        if (inOurSection) {
            sectionLastLine = line->start;
            // After its line break, past a comment that ends the line.
            sectionEnd = line->end;
            while (sectionEnd < text.size() && !isLineBreak(text[sectionEnd]))
                ++sectionEnd;
            sectionEnd += text.sliced(sectionEnd).startsWith("\r\n") ? 2
                          : sectionEnd < text.size()                 ? 1
                                                                     : 0;
        }
    }
    if (replaced)
        return result.append(text.sliced(copied));

    // New lines end as the file's first line does.
    const qsizetype newline = store.indexOf('\n');
    const QByteArray lineBreak = newline > 0 && store[newline - 1] == '\r' ? "\r\n" : "\n";
    const qsizetype at = sectionEnd >= 0 ? sectionEnd : store.size();
    const qsizetype from = sectionEnd >= 0 ? sectionLastLine : lastLine;
    QByteArray added;
    // Two line breaks end any line a break can end; an open quote runs on regardless.
    while (added.size() < 2 * lineBreak.size() && runsOn(store.mid(from, at - from) + added))
        added += lineBreak;
    if (sectionEnd < 0)
        added += own.header + lineBreak;
    added += own.line + lineBreak;
    return QByteArray(store).insert(at, added);
}

// Held around reading, splicing and renaming, so that two writers cannot lose each other's
// change. QSettings takes a lock of this name too, so Qt programs sharing the file wait for us
// and we for them; but never for long, and never on something that is not a lock.
class StoreLock
{
public:
    explicit StoreLock(const QString &storePath)
        : m_path(storePath + QStringLiteral(".lock")), m_lock(m_path)
    {
        struct stat info;
        if (::lstat(native(m_path).constData(), &info) == 0 && !S_ISREG(info.st_mode))
            throw Failure(QStringLiteral("The settings file %1 cannot be written: its lock %2 is "
                                         "%3, not a lock file")
                              .arg(storePath, m_path, kindOf(info.st_mode)));
        // A lock whose process is gone is broken at once; one still held after this long
        // belongs to a program that is stuck.
        if (m_lock.tryLock(std::chrono::seconds(5)))
            return;
        // A lock that cannot be made at all leaves the write itself to say why.
        if (m_lock.error() != QLockFile::LockFailedError)
            return;
        qint64 pid = 0;
        QString host;
        QString program;
        if (m_lock.getLockInfo(&pid, &host, &program))
            throw Failure(QStringLiteral("The settings file %1 cannot be written: its lock %2 is "
                                         "held by process %3 (%4) on %5")
                              .arg(storePath, m_path, QString::number(pid), program, host));
        throw Failure(QStringLiteral("The settings file %1 cannot be written: its lock %2 is "
                                     "held, and it does not say by whom")
                          .arg(storePath, m_path));
    }

private:
    QString m_path;
    QLockFile m_lock;
};

class WriteFailure : public Failure
{
public:
    WriteFailure(int error, const QString &path)
        : Failure(QStringLiteral("%1: the settings file %2 cannot be written")
                      .arg(reasonOf(error), path))
    {}
};

// Creates the folders of the store's path that are missing, as QSettings did.
void makeFolders(const QString &folder, const QString &storePath)
{
    struct stat info;
    if (::stat(native(folder).constData(), &info) == 0)
        return;
    if (errno != ENOENT)
        throw WriteFailure(errno, storePath);
    const QString parent = QFileInfo(folder).absolutePath();
    if (parent != folder)
        makeFolders(parent, storePath);
    if (::mkdir(native(folder).constData(), 0777) != 0 && errno != EEXIST)
        throw WriteFailure(errno, storePath);
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        done += put;
    }
    return true;
}

// Replaces the store with bytes the way QSettings did: a file the user may
// not write is refused, the new text goes to a temporary file beside it that
// is renamed into place, so a failed write leaves the old store as it was.
void replaceStore(const QString &storePath, const QByteArray &bytes)
{
    // A store that is a link to a file elsewhere stays a link.
    const QFileInfo link(storePath);
    const QString path = link.isSymLink() && link.exists() ? link.canonicalFilePath() : storePath;
    const QString folder = QFileInfo(path).absolutePath();
    makeFolders(folder, path);

    struct stat existing;
    const bool exists = ::stat(native(path).constData(), &existing) == 0;
    if (!exists && errno != ENOENT)
        throw WriteFailure(errno, path);
    if (exists && S_ISDIR(existing.st_mode))
        throw WriteFailure(EISDIR, path);
    if (exists && ::access(native(path).constData(), W_OK) != 0)
        throw WriteFailure(errno, path);

    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary =
            native(path) + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        // A new store gets the user's usual permissions for new files.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            throw WriteFailure(errno, path);
    }
    int error = 0;
    if (!writeAll(fd, bytes) || (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) ||
        ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), native(path).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        throw WriteFailure(error, path);
    }
}

} // namespace

QString SettingsStore::userStorePath()
{
    QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        folder = QDir::homePath() + QStringLiteral("/.config");
    return folder + QStringLiteral("/Corvanta.ini");
}

QString SettingsStore::read(const QString &key, const QString &defaultValue) const
{
    const std::optional<QByteArray> bytes = readStoreBytes(m_path, QStringLiteral("read"));
    return storedValue(bytes.value_or(QByteArray()), key, m_path).value_or(defaultValue);
}

void SettingsStore::write(const QString &key, const QString &value)
{
    const QString action = QStringLiteral("written");
    // Storing what is stored already leaves the file alone; seeing that needs no lock, so
    // a lock in a bad state cannot fail an ordinary start.
    if (storedValue(readStoreBytes(m_path, action).value_or(QByteArray()), key, m_path) == value)
        return;
    const StoreLock lock(m_path);
    const QByteArray bytes = readStoreBytes(m_path, action).value_or(QByteArray());
    if (storedValue(bytes, key, m_path) == value)
        return;
    const QByteArray written = spliced(bytes, ownLines(key, value, m_path));
    // Every later read must be able to read what is stored.
    if (written.size() > kMaxStoreBytes)
        throw tooLarge(m_path, action, QStringLiteral("with this value it would be"),
                       written.size());
    // A line before ours that runs on (an open quote, a backslash at the end) would swallow it.
    if (storedValue(written, key, m_path) != value)
        throw Failure(QStringLiteral("The settings file %1 cannot be written: the value of %2 "
                                     "would not read back")
                          .arg(m_path, key));
    replaceStore(m_path, written);
}
