// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_COMMON_SETTINGSSTORE_H
#define PARCELWRIGHT_COMMON_SETTINGSSTORE_H

#include <QString>

// The per-user store of text values: Corvanta.ini in the user's configuration
// folder, section [Parcelwright]. Every read and write goes to the file, so a
// value written by one command is what the next read of any command sees.
class SettingsStore
{
public:
    SettingsStore() : SettingsStore(userStorePath()) {}
    explicit SettingsStore(QString iniPath) : m_path(std::move(iniPath)) {}

    // $XDG_CONFIG_HOME/Corvanta.ini, or ~/.config/Corvanta.ini.
    static QString userStorePath();

    const QString &path() const { return m_path; }

    // The stored text, or defaultValue when the key was never written.
    // Throws Failure, with the system's reason, when the store cannot be read,
    // or is no regular file, or is too big to be a settings file.
    QString read(const QString &key, const QString &defaultValue) const;
    // Changes the key's own line and no other byte of the file, which other
    // programs share; a value equal to the stored one leaves the file alone.
    // Throws Failure, with the system's reason, when the value could not be
    // stored; the store is then left as it was, and a later read reads it so.
    void write(const QString &key, const QString &value);

private:
    QString m_path;
};

// The keys of [Parcelwright], one place for the window, its commands and the batch.
namespace SettingsKey {
inline const QString OutputFolder = QStringLiteral("Text1");
inline const QString LastFolder = QStringLiteral("LastFolder");
inline const QString LastFolderDot = QStringLiteral("LastFolderDot");
inline const QString Extension = QStringLiteral("Extension");
inline const QString Snapshot = QStringLiteral("Snapshot");
} // namespace SettingsKey

#endif
