// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_NAMELIST_H
#define PARCELWRIGHT_NAMELIST_H

#include <QList>
#include <QString>

// The file names ListFiles finds, numbered from 1 in listing order. Room is
// made for 100 names, then 50 more whenever it runs out, and cut to the count
// at the end. An empty list holds a single empty name numbered 0, so a loop
// from 1 to lastNumber() does nothing.
class NameList
{
public:
    static constexpr int kFirstRoom = 100;
    static constexpr int kMoreRoom = 50;

    NameList() = default;

    void startListing();
    void append(const QString &name);
    void finishListing();

    // The number of the last name: the count, or 0 when there is none.
    int lastNumber() const { return m_count; }
    // Throws Failure for a number outside the list.
    const QString &name(int number) const;
    // How many names there is room for now, and the most there ever was.
    int room() const { return int(m_slots.size()); }
    int largestRoom() const { return m_largestRoom; }

private:
    QList<QString> m_slots{QString()};
    int m_count = 0;
    int m_largestRoom = 1;
};

#endif
