// SPDX-License-Identifier: MIT
#include "namelist.h"

#include "failure.h"

#include <algorithm>

void NameList::startListing()
{
    m_slots = QList<QString>(kFirstRoom);
    m_count = 0;
    m_largestRoom = kFirstRoom;
}

void NameList::append(const QString &name)
{
    if (++m_count > m_slots.size()) {
        m_slots.resize(m_slots.size() + kMoreRoom);
        m_largestRoom = std::max(m_largestRoom, int(m_slots.size()));
    }
    m_slots[m_count - 1] = name;
}

void NameList::finishListing()
{
    if (m_count == 0) {
        m_slots = QList<QString>{QString()};
        return;
    }
    if (m_count < m_slots.size()) {
        m_slots.resize(m_count);
        m_slots.squeeze();
    }
}

const QString &NameList::name(int number) const
{
    const int first = m_count == 0 ? 0 : 1;
    if (number < first || number > m_count)
        throw Failure(QStringLiteral("Subscript out of range"));
    return m_slots.at(m_count == 0 ? 0 : number - 1);
}
