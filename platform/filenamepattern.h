// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_PLATFORM_FILENAMEPATTERN_H
#define PARCELWRIGHT_PLATFORM_FILENAMEPATTERN_H

#include <QString>
#include <QStringList>

// A pattern for file names as the desktop's listings take it: letters match
// in any case, "*" stands for any run of characters and "?" for one, and
// each closing ".*" may also match nothing, so "*.*" and "*.*.*" take every
// name, also one without a dot.
class FileNamePattern
{
public:
    explicit FileNamePattern(const QString &pattern);

    bool matches(QStringView name) const;

private:
    // The pattern, then the pattern without each closing ".*" in turn.
    QStringList m_forms;
    bool m_everything = false;
};

#endif
