// SPDX-License-Identifier: MIT
#include "window/listinteractions.h"

#include "common/commandcontext.h"
#include "common/errorreport.h"
#include "filelist/filelistmodel.h"
#include "window/filelistview.h"

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>

namespace {

// Screen lines, not list lines: where a drag starts to scroll depends on
// where the window stands on the screen.
constexpr int kScrollBackAbove = 305;
constexpr int kScrollOnBelow = 364;

QCursor loadDragPointer(const QString &path)
{
    QPixmap picture;
    if (!path.isEmpty() && picture.load(path))
        return QCursor(picture);
    return QCursor(Qt::ClosedHandCursor);
}

} // namespace

ListInteractions::ListInteractions(FileListView &view, MousePointer &windowPointer,
                                   const QString &dragIconPath, ScreenPosition cursorPos)
    : QObject(&view), m_view(view), m_viewport(view.viewport()), m_windowPointer(windowPointer),
      m_cursorPos(std::move(cursorPos)), m_dragPointer(loadDragPointer(dragIconPath))
{
    // Moves without a button count too: they give the window back its arrow.
    m_view.setMouseTracking(true);
    m_view.viewport()->setMouseTracking(true);
    m_view.installEventFilter(this);
    m_view.viewport()->installEventFilter(this);
    // The view has selected the pressed entry by the time it says so.
    connect(&m_view, &QAbstractItemView::pressed, this, &ListInteractions::entryClicked);
}

int ListInteractions::draggedIndex() const
{
    return m_dragged.isValid() ? m_dragged.row() + 1 : 0;
}

bool ListInteractions::eventFilter(QObject *watched, QEvent *event)
{
    const bool onViewport = m_viewport && watched == m_viewport;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (onViewport) {
            m_mouseDown = true;
            m_movedWhileDown = false;
        }
        break;
    case QEvent::MouseMove:
        if (!m_windowPointer.isBusy())
            m_windowPointer.setMousePointer(DefaultPointer);
        if (onViewport && m_mouseDown) {
            m_movedWhileDown = true;
            pointerMoved(static_cast<QMouseEvent *>(event)->position().toPoint());
            // Left to itself the view would drag the selection along and
            // scroll on its own; a drag here only swaps entries.
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (onViewport) {
            const bool endsDrag = m_mouseDown && m_movedWhileDown;
            buttonReleased();
            if (endsDrag && !m_removedOnDoubleClick && draggedIndex() != 0) {
                // A press on the entry that was already selected leaves the
                // view to select at the release, whatever is under the
                // pointer by then: let it finish, then give the selection
                // back to the entry that was dragged.
                QCoreApplication::sendEvent(watched, event);
                selectWithoutScrolling(draggedIndex());
                return true;
            }
            if (m_removedOnDoubleClick) {
                m_removedOnDoubleClick = false;
                // The view ends a double-click by selecting the entry under
                // the pointer, which now is the one that moved up: let it
                // finish, then take that selection back.
                QCoreApplication::sendEvent(watched, event);
                m_view.selectionModel()->clearSelection();
                return true;
            }
        }
        break;
    case QEvent::MouseButtonDblClick:
        // The view would take a double-click on the entry that moved up for
        // a press on it.
        if (onViewport && removeSelectedEntry()) {
            m_removedOnDoubleClick = true;
            return true;
        }
        break;
    case QEvent::KeyPress:
        if (watched == &m_view && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete &&
            removeSelectedEntry())
            return true;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void ListInteractions::entryClicked(const QModelIndex &index)
{
    setDragPointerShown(true);
    m_dragged = index.siblingAtColumn(0);
}

void ListInteractions::pointerMoved(const QPoint &viewportPos)
{
    FileListModel *list = m_view.fileList();
    // A run goes on in the order the list had when it started: the list shows that order.
    if (!list || m_windowPointer.isBusy())
        return;
    const int under = m_view.hitTest(viewportPos);
    const int dragged = draggedIndex();
    if (under == 0 || dragged == 0)
        return;
    const QString carried = list->text(dragged);
    const QString met = list->text(under);
    if (carried == met)
        return;

    list->setText(dragged, met);
    list->setText(under, carried);
    selectWithoutScrolling(under);
    m_dragged = list->index(under - 1, 0);

    const int y = m_cursorPos().y();
    if (y < kScrollBackAbove && under >= 2)
        m_view.ensureVisible(under - 1);
    else if (y > kScrollOnBelow && under + 1 <= list->count())
        m_view.ensureVisible(under + 1);
}

void ListInteractions::selectWithoutScrolling(int index)
{
    // Selecting must not scroll a half-shown entry into view: only the
    // screen-line rule scrolls during a drag.
    const bool autoScroll = m_view.hasAutoScroll();
    m_view.setAutoScroll(false);
    m_view.setSelectedIndex(index);
    m_view.setAutoScroll(autoScroll);
}

void ListInteractions::buttonReleased()
{
    m_mouseDown = false;
    setDragPointerShown(false);
}

void ListInteractions::setDragPointerShown(bool shown)
{
    m_showsDragPointer = shown;
    // Without a pointer of its own the list shows the window's: the arrow,
    // or the hourglass while a long command runs.
    if (shown)
        m_view.viewport()->setCursor(m_dragPointer);
    else
        m_view.viewport()->unsetCursor();
}

bool ListInteractions::removeSelectedEntry()
{
    FileListModel *list = m_view.fileList();
    if (m_windowPointer.isBusy() || !list || list->count() == 0)
        return false;
    const int selected = m_view.selectedIndex();
    if (selected == 0)
        return false;
    list->remove(selected);
    // The view would hand the selection on to the next entry; a second
    // Delete must not take that one as well.
    m_view.selectionModel()->clearSelection();
    return true;
}

void ClearList(CommandContext &context, FileListModel &list)
{
    Procedure proc(context.report,
                   QStringLiteral("in Parcelwright2021/08/31.Form1.PushButton8_Click "));
    proc.step(100, [&] {
        if (!context.pointer.isBusy())
            list.clear();
    });
}
