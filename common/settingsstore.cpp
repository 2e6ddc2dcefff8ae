// SPDX-License-Identifier: MIT
#include "settingsstore.h"

#include "failure.h"
#include "pathbytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>

#include <cerrno>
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

// The store's bytes; nothing when there is no file (or no folder) there.
// Throws with the system's reason when it is there but cannot be read.
std::optional<QByteArray> readStoreBytes(const QString &path, const QString &action)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw Failure(QStringLiteral("%1: the settings file %2 cannot be %3")
                          .arg(reasonOf(errno), path, action));
    }
    QByteArray bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            throw Failure(QStringLiteral("%1: the settings file %2 cannot be %3")
                              .arg(reasonOf(error), path, action));
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    ::close(fd);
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
    if (!bytes || bytes->isEmpty())
        return defaultValue;
    const PrivateCopy copy(*bytes);
    QSettings settings(copy.path(), QSettings::IniFormat);
    settings.beginGroup(kSection);
    const QVariant value = settings.value(key);
    if (settings.status() == QSettings::FormatError)
        throw Failure(
            QStringLiteral("The settings file %1 cannot be read: it holds lines that are not "
                           "settings")
                .arg(m_path));
    if (settings.status() != QSettings::NoError)
        throw Failure(QStringLiteral("The settings file %1 cannot be read").arg(m_path));
    return value.isValid() ? textOf(value) : defaultValue;
}

void SettingsStore::write(const QString &key, const QString &value)
{
    // Two windows storing at once must not lose each other's change. A lock
    // that cannot be made at all leaves the write itself to say why.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (QFileInfo(m_path).absoluteDir().exists())
        lock.lock();

    const std::optional<QByteArray> bytes = readStoreBytes(m_path, QStringLiteral("written"));
    const PrivateCopy copy(bytes.value_or(QByteArray()));
    QSettings stored(copy.path(), QSettings::IniFormat);
    bool heldOtherLines = stored.status() == QSettings::FormatError;
    // QSettings reads a key ending in "/" (or one of no name) but writes it in a form it cannot
    // read back, or not at all: such a key is no setting, and the store is written again from
    // the keys that are.
    const PrivateCopy next{QByteArray()};
    {
        QSettings settings(next.path(), QSettings::IniFormat);
        for (const QString &name : stored.allKeys()) {
            if (name.isEmpty() || name.endsWith(u'/')) {
                heldOtherLines = true;
                continue;
            }
            settings.setValue(name, stored.value(name));
        }
        settings.beginGroup(kSection);
        settings.setValue(key, storedForm(value));
        settings.endGroup();
        settings.sync();
        if (settings.status() != QSettings::NoError)
            throw Failure(QStringLiteral("The settings file %1 cannot be written: its private "
                                         "copy could not be updated")
                              .arg(m_path));
    }
    // What is stored must read back as written, or the next read would fail.
    const QByteArray written = next.bytes();
    {
        const PrivateCopy check(written);
        QSettings settings(check.path(), QSettings::IniFormat);
        settings.beginGroup(kSection);
        if (settings.status() != QSettings::NoError || textOf(settings.value(key)) != value)
            throw Failure(QStringLiteral("The settings file %1 cannot be written: the value of "
                                         "%2 would not read back")
                              .arg(m_path, key));
    }
    replaceStore(m_path, written);
    if (heldOtherLines)
        throw Failure(QStringLiteral("The settings file %1 held lines that are not settings: "
                                     "they were dropped when the value was stored")
                          .arg(m_path));
}
