#ifndef PARCELWRIGHT_FILELISTVIEW_H
#define PARCELWRIGHT_FILELISTVIEW_H

#include <QTreeView>

class FileListModel;

// The list view of the main window: report style, one column, entries
// addressed by their 1-based index as the list model does.
class FileListView : public QTreeView
{
    Q_OBJECT

public:
    explicit FileListView(QWidget *parent = nullptr);

    void setFileList(FileListModel *model);
    FileListModel *fileList() const { return m_model; }

    // The selected entry's index, 0 when none is selected.
    int selectedIndex() const;
    void setSelectedIndex(int index);
    // The entry under a point of the list's viewport, 0 when there is none.
    int hitTest(const QPoint &viewportPoint) const;
    void ensureVisible(int index);

private:
    FileListModel *m_model = nullptr;
};

#endif
