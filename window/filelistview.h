// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_WINDOW_FILELISTVIEW_H
#define PARCELWRIGHT_WINDOW_FILELISTVIEW_H

#include <QTreeView>
#include <functional>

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

    // Files and folders dropped from a file manager arrive here as local
    // paths, in the order of the drop.
    using DropHandler = std::function<void(const QStringList &paths)>;
    void setDropHandler(DropHandler handler);
    // Only drops that carry local files are taken; anything else shows no-drop.
    static bool offersFileDrop(const QMimeData *data);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    FileListModel *m_model = nullptr;
    DropHandler m_dropHandler;
};

#endif
