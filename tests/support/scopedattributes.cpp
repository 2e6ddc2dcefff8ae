// SPDX-License-Identifier: MIT
#include "scopedattributes.h"

#include "platform/fileattributes.h"

#include <QHash>
#include <QMutex>

namespace {

QMutex &tableLock()
{
    static QMutex lock;
    return lock;
}

// The walk asks from the window's job thread while a test sets words on its own.
QHash<QString, int> &table()
{
    static QHash<QString, int> words;
    return words;
}

} // namespace

std::optional<int> InjectedAttributes(const QString &key)
{
    const QMutexLocker locker(&tableLock());
    const auto found = table().constFind(key);
    if (found == table().cend())
        return std::nullopt;
    return *found;
}

ScopedAttributes::ScopedAttributes(const QString &path, int attributes) : m_key(AttributeKey(path))
{
    const QMutexLocker locker(&tableLock());
    table().insert(m_key, attributes);
}

ScopedAttributes::~ScopedAttributes()
{
    const QMutexLocker locker(&tableLock());
    table().remove(m_key);
}
