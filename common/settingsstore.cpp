#include "settingsstore.h"

#include "failure.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {
const QString kSection = QStringLiteral("Parcelwright");
}

QString SettingsStore::userStorePath()
{
    QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        folder = QDir::homePath() + QStringLiteral("/.config");
    return folder + QStringLiteral("/Corvanta.ini");
}

QString SettingsStore::read(const QString &key, const QString &defaultValue) const
{
    const QFileInfo file(m_path);
    if (file.exists() && !file.isReadable())
        throw Failure(
            QStringLiteral("Permission denied: the settings file %1 cannot be read").arg(m_path));
    QSettings settings(m_path, QSettings::IniFormat);
    settings.beginGroup(kSection);
    const QVariant value = settings.value(key);
    if (settings.status() != QSettings::NoError)
        throw Failure(QStringLiteral("The settings file %1 cannot be read").arg(m_path));
    return value.isValid() ? value.toString() : defaultValue;
}

void SettingsStore::write(const QString &key, const QString &value)
{
    QSettings settings(m_path, QSettings::IniFormat);
    settings.beginGroup(kSection);
    settings.setValue(key, value);
    settings.endGroup();
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw Failure(QStringLiteral("Permission denied: the settings file %1 cannot be written")
                          .arg(m_path));
}
