// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_FILELIST_NAMELIST_H
#define PARCELWRIGHT_FILELIST_NAMELIST_H

#include <QString>
#include <QStringList>

// The file names ListFiles finds, numbered from 1 in listing order. An empty
// list holds a single empty name numbered 0, so a loop from 1 to lastNumber()
// does nothing.
class NameList
{
public:
    NameList() = default;

    void startListing();
    void append(const QString &name);
    void finishListing();

    // The number of the last name: the count, or 0 when there is none.
    int lastNumber() const { return int(m_names.size()); }
    // Throws Failure for a number outside the list.
    const QString &name(int number) const;

private:
    QStringList m_names;
    QString m_none;
};

#endif
