// SPDX-License-Identifier: MIT
#include "filelist/namelist.h"

#include "platform/failure.h"

void NameList::startListing()
{
    m_names.clear();
}

void NameList::append(const QString &name)
{
    m_names.append(name);
}

void NameList::finishListing()
{
    // Gives back the capacity left over from the appends once the listing is complete.
    m_names.squeeze();
}

const QString &NameList::name(int number) const
{
    // Number 0 is answered only for an empty list. Once a name is listed, 0 throws like any number
    // outside 1 to lastNumber().
    if (m_names.isEmpty() && number == 0)
        return m_none;
    if (number < 1 || number > m_names.size())
        throw Failure(QStringLiteral("Subscript out of range"));
    return m_names.at(number - 1);
}
