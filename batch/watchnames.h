// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_BATCH_WATCHNAMES_H
#define PARCELWRIGHT_BATCH_WATCHNAMES_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Which names in a watched folder are files to zip: not the names writers give a file while
// they write it (x.part, x.tmp, x.crdownload, ~$x, hidden names such as .x.swp or rsync's
// .x.Ab12Cd), not those of --ignore, and, with --ext, only those extensions.
class WatchNames
{
public:
    WatchNames(const QStringList &ignore, const QStringList &extensions);

    // name: the file's own name, as bytes.
    bool takes(const QByteArray &name) const;

private:
    QList<QByteArray> m_ignore;
    QList<QByteArray> m_extensions; // lower case, with the dot
};

#endif
