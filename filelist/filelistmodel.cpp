// SPDX-License-Identifier: MIT
#include "filelist/filelistmodel.h"

#include "platform/failure.h"
#include "platform/pathbytes.h"

// Valid indexes run from 1 to count(). With 3 entries, 0 and 4 throw, and on an empty list every
// index throws. Each entry operation checks first, then turns the index into its row with index -
// 1.
void FileListModel::checkIndex1(int index) const
{
    if (index < 1 || index > count())
        throw Failure(QStringLiteral("Index out of bounds"));
}

void FileListModel::add(const QString &text)
{
    const int row = count();
    // The row is announced before the append and closed after it, so an attached view never sees a
    // count that disagrees with the model.
    beginInsertRows(QModelIndex(), row, row);
    m_entries.append(text);
    endInsertRows();
}

void FileListModel::add(const QStringList &texts)
{
    // Without this return, an empty list would announce a range whose last row lies before its
    // first.
    if (texts.isEmpty())
        return;
    const int row = count();
    // With 5 entries and 3 texts, rows 5 to 7 are announced as one insertion.
    beginInsertRows(QModelIndex(), row, row + int(texts.size()) - 1);
    m_entries.append(texts);
    endInsertRows();
}

QString FileListModel::text(int index) const
{
    checkIndex1(index);
    return m_entries.at(index - 1);
}

void FileListModel::setText(int index, const QString &text)
{
    checkIndex1(index);
    m_entries[index - 1] = text;
    // Only column 0 is signalled, since data() serves no other column.
    const QModelIndex changed = this->index(index - 1, 0);
    emit dataChanged(changed, changed);
}

void FileListModel::remove(int index)
{
    checkIndex1(index);
    beginRemoveRows(QModelIndex(), index - 1, index - 1);
    m_entries.removeAt(index - 1);
    endRemoveRows();
}

void FileListModel::clear()
{
    beginResetModel();
    m_entries.clear();
    endResetModel();
}

void FileListModel::addColumn(const QString &header)
{
    const int column = int(m_headers.size());
    beginInsertColumns(QModelIndex(), column, column);
    m_headers.append(header);
    endInsertColumns();
}

int FileListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

int FileListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_headers.size());
}

QVariant FileListModel::data(const QModelIndex &index, int role) const
{
    // Any column but 0, or a row past the last entry, yields an empty QVariant, even when more
    // header columns exist.
    if (!index.isValid() || index.column() != 0 || index.row() >= count())
        return QVariant();
    // A name that is not UTF-8 shows its stand-in marks; the entry keeps its bytes.
    if (role == Qt::DisplayRole)
        return ReadablePath(m_entries.at(index.row()));
    // Editing gets the entry's own text with its bytes, not the readable form shown.
    if (role == Qt::EditRole)
        return m_entries.at(index.row());
    return QVariant();
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < m_headers.size())
        return m_headers.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags FileListModel::flags(const QModelIndex &index) const
{
    // The invalid index stands for the list as a whole, which accepts drops; rows themselves take
    // none.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

bool ListContains(const FileListModel &list, const QString &text)
{
    // The scan runs to the end even after a match. The answer is true once any entry equals text,
    // with no folding of case.
    bool found = false;
    for (const QString &entry : list.entries()) {
        if (entry == text)
            found = true;
    }
    return found;
}
