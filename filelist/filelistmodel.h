// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_FILELIST_FILELISTMODEL_H
#define PARCELWRIGHT_FILELIST_FILELISTMODEL_H

#include <QAbstractTableModel>
#include <QStringList>

// The list of files the next zip run packs: the only copy of it. Entries keep
// the order of adding, duplicates are allowed, nothing is sorted or saved.
// Indexes of the entry operations are 1-based.
class FileListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    void add(const QString &text);
    // Appends texts as one change, which a view lays out once.
    void add(const QStringList &texts);
    int count() const { return int(m_entries.size()); }
    QString text(int index) const;
    void setText(int index, const QString &text);
    void remove(int index);
    void clear();
    const QStringList &entries() const { return m_entries; }

    // The list's columns are added by the window at start-up.
    void addColumn(const QString &header);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    void checkIndex1(int index) const;

    QStringList m_entries;
    QStringList m_headers;
};

// True when any entry's text equals text exactly (case-sensitive).
bool ListContains(const FileListModel &list, const QString &text);

#endif
