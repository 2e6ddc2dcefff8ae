// SPDX-License-Identifier: MIT
// The settings file: whatever the user or another program left in it, a read either reads or
// says why, and a write leaves a store that reads back, with every other key as it was.
#include "common/settingsstore.h"
#include "fuzzcheck.h"
#include "platform/failure.h"

#include <QFile>
#include <QHash>
#include <QTemporaryDir>

namespace {

const QStringList kKeys = {QStringLiteral("Text1"), QStringLiteral("LastFolder"),
                           QStringLiteral("LastFolderDot"), QStringLiteral("Extension"),
                           QStringLiteral("Snapshot")};

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    FUZZ_CHECK(folder.isValid(), folder.errorString());
    const QString path = folder.filePath(QStringLiteral("Corvanta.ini"));
    const QByteArray input = fuzzInput(data, size);
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                       file.write(input) == input.size(),
                   file.errorString());
    }
    SettingsStore store(path);
    QHash<QString, QString> before;
    for (const QString &key : kKeys) {
        try {
            before.insert(key, store.read(key, QStringLiteral("(absent)")));
        } catch (const Failure &) {
            // A store that holds no settings is named as such; that is an answer.
        }
    }
    // The value holds every character code a snapshot may hold.
    QString value = QStringLiteral("txt;");
    for (char16_t c = 1; c < 256; ++c)
        value += QChar(c);
    try {
        store.write(QStringLiteral("Extension"), value);
    } catch (const Failure &failure) {
        // A write that failed leaves the store as it was.
        FUZZ_CHECK(bytesOf(path) == input, failure.description());
        return 0;
    }
    for (const QString &key : kKeys) {
        try {
            const QString read = store.read(key, QStringLiteral("(absent)"));
            FUZZ_CHECK(key != QLatin1String("Extension") || read == value, read.left(40));
            FUZZ_CHECK(key == QLatin1String("Extension") || !before.contains(key) ||
                           read == before.value(key),
                       key + QStringLiteral(" changed: ") + read.left(40));
        } catch (const Failure &failure) {
            FUZZ_CHECK(false, QStringLiteral("after a write: ") + failure.description());
        }
    }
    return 0;
}
