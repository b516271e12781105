#pragma once

#include "OVUI/Model/UIRequests.h"

#include <QPointer>
#include <QTreeView>

#include <optional>

class AppModel;
class SessionListModel;
class SidebarDelegate;
class SidebarState;

// The sidebar's session list: favourites, the folder tree and search results as
// one flat list. A click selects (and opens or closes a folder), a double click
// connects a session, Right and Left open and close the selected folder, Delete
// asks to delete the selection, sessions and folders are dragged onto folders
// or the "Sessions" header, and the context menu acts on the row under the
// pointer. The selection lives in the sidebar's state; it is cleared when the
// keyboard focus leaves the list for another widget of the window, but not
// when a menu or a dialog merely takes the focus for a while.
class SessionListView : public QTreeView {
    Q_OBJECT
public:
    SessionListView(AppModel& model, SidebarState& sidebar, QWidget* parent = nullptr);
    ~SessionListView() override;

    SessionListModel& listModel() const { return *m_listModel; }
    // The menu for the item (none: the empty area); the caller owns it.
    QMenu* makeContextMenu(const std::optional<SidebarItem>& item);

signals:
    void emptyAreaClicked();
    void focusChanged(bool focused);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void click(const SidebarItem& item);
    void toggleFolder(const QUuid& id);
    // Open (false) or close (true) the selected folder; false when there is
    // nothing to change, so the key goes on to the list's own handling.
    bool setSelectedFolder(bool collapsed);
    void setCollapsed(bool collapsed, const QUuid& id);
    void showSelectionFromState();
    void selectionChangedInView(const QModelIndex& current);
    void updateFocusState();
    // The folder a drop at the point goes into: a folder row or the "Sessions"
    // header (top level); none elsewhere.
    std::optional<std::optional<QUuid>> dropTarget(const QPoint& pos) const;
    void watchTabs();
    void repaintRows();

    QPointer<AppModel> m_model;
    QPointer<SidebarState> m_sidebar;
    SessionListModel* m_listModel = nullptr;
    SidebarDelegate* m_delegate = nullptr;
    bool m_syncing = false;
    bool m_focused = false;
    QPoint m_pressPos;
};
