// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_SCOPEDATTRIBUTES_H
#define PARCELWRIGHT_SCOPEDATTRIBUTES_H

#include <QString>

// Makes GetAttributes report a fixed word for one path while it lives: the
// cases Linux cannot make on an ordinary disk (a system file, a pseudo file
// system mounted inside a temporary folder). Trailing "/" do not count.
// Linking this fixture replaces the program's InjectedAttributes, which
// injects nothing.
class ScopedAttributes
{
public:
    ScopedAttributes(const QString &path, int attributes);
    ~ScopedAttributes();
    ScopedAttributes(const ScopedAttributes &) = delete;
    ScopedAttributes &operator=(const ScopedAttributes &) = delete;

private:
    QString m_key;
};

#endif
