// SPDX-License-Identifier: MIT
#include "window/filelistview.h"

#include "filelist/droppaths.h"
#include "filelist/filelistmodel.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QStyleOptionHeader>

namespace {

// The column keeps its width, so a long name can still be revealed by dragging its edge out of
// the window; the header's strip beyond the column is drawn as an empty section, not left bare.
class FilledHeader : public QHeaderView
{
public:
    // A horizontal header whose only change is how it paints.
    explicit FilledHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent) {}

protected:
    // After the sections are painted, end is the x in the viewport where the last section stops.
    // For example, sections 300 wide scrolled by 50 in a viewport 400 wide give end 250, so the
    // strip from 250 to 400 is drawn as one more raised section.
    void paintEvent(QPaintEvent *event) override
    {
        QHeaderView::paintEvent(event);
        const int end = length() - offset();
        // Nothing is drawn when there are no sections or when the columns already reach the right
        // edge.
        if (count() == 0 || end >= viewport()->width())
            return;
        QPainter painter(viewport());
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.rect = QRect(end, 0, viewport()->width() - end, viewport()->height());
        // One past the last real section, with position End, so the style draws it as the trailing
        // part of the header.
        option.section = count();
        option.position = QStyleOptionHeader::End;
        option.state |= QStyle::State_Raised;
        style()->drawControl(QStyle::CE_Header, &option, &painter, this);
    }
};

} // namespace

FileListView::FileListView(QWidget *parent) : QTreeView(parent)
{
    // The header is replaced first, so the header settings below apply to FilledHeader.
    setHeader(new FilledHeader(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Equal row heights keep scrolling smooth with a hundred thousand entries.
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextElideMode(Qt::ElideRight);
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(false);
    header()->setSectionResizeMode(QHeaderView::Interactive);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragEnabled(false); // the list is no drag source for other windows
    setDragDropMode(QAbstractItemView::DropOnly);
}

void FileListView::setFileList(FileListModel *model)
{
    m_model = model;
    setModel(model);
}

// Converts the first selected row to the list's 1-based index; gives 0 when nothing is selected or
// there is no selection model.
int FileListView::selectedIndex() const
{
    const QModelIndexList rows =
        selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? 0 : rows.first().row() + 1;
}

// Indexes outside 1 to count, or any call before a model is set, are ignored. Index 1 selects row
// 0.
void FileListView::setSelectedIndex(int index)
{
    if (!m_model || index < 1 || index > m_model->count())
        return;
    const QModelIndex item = m_model->index(index - 1, 0);
    selectionModel()->setCurrentIndex(item, QItemSelectionModel::ClearAndSelect |
                                                QItemSelectionModel::Rows);
}

// 1-based like the model; 0 when the point is below the last row or in empty space.
int FileListView::hitTest(const QPoint &viewportPoint) const
{
    const QModelIndex item = indexAt(viewportPoint);
    return item.isValid() ? item.row() + 1 : 0;
}

void FileListView::ensureVisible(int index)
{
    if (!m_model || index < 1 || index > m_model->count())
        return;
    scrollTo(m_model->index(index - 1, 0), QAbstractItemView::EnsureVisible);
}

void FileListView::setDropHandler(DropHandler handler)
{
    m_dropHandler = std::move(handler);
}

// One local file among the URLs is enough, even if others are remote; null data or data without
// URLs is refused.
bool FileListView::offersFileDrop(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl &url) { return url.isLocalFile(); });
}

// Both enter and move run the same check, so the no-drop cursor holds over the whole view.
void FileListView::dragEnterEvent(QDragEnterEvent *event)
{
    if (offersFileDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FileListView::dragMoveEvent(QDragMoveEvent *event)
{
    if (offersFileDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// The drop is accepted even when no handler is set. DroppedLocalPaths turns the URLs into paths,
// which reach the handler.
void FileListView::dropEvent(QDropEvent *event)
{
    if (!offersFileDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (m_dropHandler)
        m_dropHandler(DroppedLocalPaths(event->mimeData()->urls()));
}
