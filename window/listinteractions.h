// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_WINDOW_LISTINTERACTIONS_H
#define PARCELWRIGHT_WINDOW_LISTINTERACTIONS_H

#include <QCursor>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>
#include <functional>

struct CommandContext;
class FileListModel;
class FileListView;
class MousePointer;

// What the user does to the entries once they are listed: drag one up or
// down (it swaps places with the entry it lands on), remove the selected one
// with Delete or a double-click; neither while the window is busy. It watches
// the list view and its viewport from the moment it is constructed and lives
// as long as the view.
class ListInteractions : public QObject
{
    Q_OBJECT

public:
    // The pointer's position on the screen, in pixels from the top-left corner.
    using ScreenPosition = std::function<QPoint()>;

    ListInteractions(
        FileListView &view, MousePointer &windowPointer, const QString &dragIconPath,
        ScreenPosition cursorPos = [] { return QCursor::pos(); });

    bool mouseDown() const { return m_mouseDown; }
    // The entry a drag carries, 0 when none was clicked or it has been removed.
    int draggedIndex() const;
    bool showsDragPointer() const { return m_showsDragPointer; }
    const QCursor &dragPointer() const { return m_dragPointer; }

    // Removes the selected entry unless the window is busy; false when
    // nothing was removed.
    bool removeSelectedEntry();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void entryClicked(const QModelIndex &index);
    void pointerMoved(const QPoint &viewportPos);
    void buttonReleased();
    void selectWithoutScrolling(int index);
    void setDragPointerShown(bool shown);

    FileListView &m_view;
    // Kept from the start: asking a view that is being torn down for its
    // viewport is not safe, and its last events still pass this filter.
    QPointer<QWidget> m_viewport;
    MousePointer &m_windowPointer;
    ScreenPosition m_cursorPos;
    QCursor m_dragPointer;
    bool m_mouseDown = false;
    bool m_movedWhileDown = false;
    bool m_showsDragPointer = false;
    bool m_removedOnDoubleClick = false;
    QPersistentModelIndex m_dragged;
};

// "Clear List": empties the list unless the window is busy; asks nothing.
void ClearList(CommandContext &context, FileListModel &list);

#endif
