#include "OVUI/Sidebar/SessionListView.h"

#include "OVUI/Model/AppModel.h"
#include "OVModels/SessionIcon.h"
#include "OVUI/Sidebar/SessionListModel.h"
#include "OVUI/Sidebar/SidebarContextMenu.h"
#include "OVUI/Sidebar/SidebarDelegate.h"
#include "OVUI/Model/SidebarState.h"
#include "OVUI/Support/SymbolIcons.h"

#include <QApplication>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTimer>

SessionListView::SessionListView(AppModel& model, SidebarState& sidebar, QWidget* parent)
    : QTreeView(parent), m_model(&model), m_sidebar(&sidebar)
{
    m_listModel = new SessionListModel(model, sidebar, this);
    m_delegate = new SidebarDelegate(*m_listModel, this);
    setModel(m_listModel);
    setItemDelegate(m_delegate);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setIndentation(0);
    setUniformRowHeights(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setObjectName(QStringLiteral("sidebar-session-list"));
    // Our own mark is the only sign of the selection (drawRow); the list keeps
    // no colours of its own, so it follows the theme whenever it changes.

    // The rows a rebuild hands over are laid out at once, ahead of the paint that
    // shows them: laid out from inside that paint, as the view otherwise does, the
    // layout asks for the whole list to be painted again, and every keystroke of a
    // search would be painted twice.
    connect(m_listModel, &QAbstractItemModel::modelReset, this, [this] { executeDelayedItemsLayout(); });
    connect(m_listModel, &QAbstractItemModel::modelReset, this, &SessionListView::showSelectionFromState);
    connect(&sidebar, &SidebarState::selectionChanged, this, &SessionListView::showSelectionFromState);
    connect(&model.workspace(), &TabWorkspace::tabsChanged, this, &SessionListView::watchTabs);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { selectionChangedInView(current); });
    connect(qApp, &QApplication::focusChanged, this, [this] {
        // Checked after the event that moved the focus has been handled.
        QTimer::singleShot(0, this, &SessionListView::updateFocusState);
    });
    connect(this, &SessionListView::focusChanged, this, [this](bool focused) {
        if (!focused && m_sidebar)
            m_sidebar->setSelection(std::nullopt);
    });
    connect(this, &SessionListView::emptyAreaClicked, this, [this] {
        if (m_sidebar)
            m_sidebar->requestTerminalFocus();
    });
    watchTabs();
    showSelectionFromState();
}

SessionListView::~SessionListView() = default;

void SessionListView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The style's highlight behind a selected row is switched off here, at each
    // paint, from the palette of the moment: a palette set on the list once
    // would keep the colours of the theme it was made under.
    QStyleOptionViewItem row = option;
    row.palette.setColor(QPalette::Highlight, Qt::transparent);
    row.palette.setColor(QPalette::HighlightedText, row.palette.color(QPalette::Text));
    QTreeView::drawRow(painter, row, index);
}

void SessionListView::watchTabs()
{
    if (!m_model)
        return;
    for (const std::shared_ptr<TerminalTab>& tab : m_model->workspace().tabs())
        connect(tab.get(), &TerminalTab::stateChanged, this, &SessionListView::repaintRows, Qt::UniqueConnection);
    repaintRows();
}

void SessionListView::repaintRows()
{
    viewport()->update();
}

void SessionListView::updateFocusState()
{
    // The window's remembered focus widget, not the application's: a context
    // menu or a dialog takes the focus for a while without the user having left
    // the list.
    QWidget* remembered = isVisible() ? window()->focusWidget() : nullptr;
    const bool focused = remembered && (remembered == this || isAncestorOf(remembered));
    if (focused == m_focused)
        return;
    m_focused = focused;
    emit focusChanged(focused);
}

void SessionListView::showSelectionFromState()
{
    if (!m_sidebar)
        return;
    m_syncing = true;
    const std::optional<SidebarItem> selection = m_sidebar->selection();
    if (selection)
        m_listModel->reveal(*selection);
    const QModelIndex index = selection ? m_listModel->indexOf(*selection) : QModelIndex();
    if (index.isValid()) {
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        scrollTo(index);
    } else {
        selectionModel()->clear();
    }
    m_syncing = false;
    viewport()->update();
}

void SessionListView::selectionChangedInView(const QModelIndex& current)
{
    if (m_syncing || !m_sidebar)
        return;
    const SessionListModel::Row* row = m_listModel->rowAt(current);
    if (row && row->item)
        m_sidebar->setSelection(row->item);
}

void SessionListView::click(const SidebarItem& item)
{
    if (m_sidebar)
        m_sidebar->setSelection(item);
}

void SessionListView::setCollapsed(bool collapsed, const QUuid& id)
{
    if (!m_sidebar)
        return;
    QSet<QUuid> expanded = m_sidebar->expandedFolders();
    if (collapsed)
        expanded.remove(id);
    else
        expanded.insert(id);
    m_sidebar->setExpandedFolders(expanded);
}

void SessionListView::toggleFolder(const QUuid& id)
{
    if (m_sidebar)
        setCollapsed(m_sidebar->expandedFolders().contains(id), id);
}

bool SessionListView::setSelectedFolder(bool collapsed)
{
    if (!m_sidebar)
        return false;
    const std::optional<SidebarItem>& selection = m_sidebar->selection();
    if (!selection || selection->kind != SidebarItem::Kind::folder)
        return false;
    const bool isExpanded = m_sidebar->expandedFolders().contains(selection->id);
    if (collapsed != isExpanded)
        return false;  // already in the requested state
    setCollapsed(collapsed, selection->id);
    return true;
}

void SessionListView::mousePressEvent(QMouseEvent* event)
{
    m_pressPos = event->position().toPoint();
    const QModelIndex index = indexAt(m_pressPos);
    if (!index.isValid()) {
        if (event->button() == Qt::LeftButton) {
            // After the press itself has been handled.
            QTimer::singleShot(0, this, &SessionListView::emptyAreaClicked);
        }
        QTreeView::mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::RightButton) {
        // Only the context menu follows; the selection stays where it was.
        event->accept();
        return;
    }
    const SessionListModel::Row* row = m_listModel->rowAt(index);
    if (row && row->item && event->button() == Qt::LeftButton)
        click(*row->item);
    QTreeView::mousePressEvent(event);
}

void SessionListView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    const SessionListModel::Row* row = m_listModel->rowAt(index);
    const bool isClick = event->button() == Qt::LeftButton
                         && (pos - m_pressPos).manhattanLength() < QApplication::startDragDistance();
    QTreeView::mouseReleaseEvent(event);
    // A folder opens or closes on every click, the second of a double click too.
    if (isClick && row && row->kind == SessionListModel::RowKind::folder && index == indexAt(m_pressPos))
        toggleFolder(row->folder().id);
}

void SessionListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_pressPos = event->position().toPoint();
    if (event->button() != Qt::LeftButton)
        return;
    const SessionListModel::Row* row = m_listModel->rowAt(indexAt(m_pressPos));
    if (!row || !row->item)
        return;
    click(*row->item);
    if (const std::optional<QUuid> sessionID = row->item->sessionID(); sessionID && m_model)
        m_model->connectSession(*sessionID);
}

void SessionListView::keyPressEvent(QKeyEvent* event)
{
    if (!m_model || !m_sidebar) {
        QTreeView::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Left:
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            if (setSelectedFolder(event->key() == Qt::Key_Left)) {
                event->accept();
                return;
            }
        }
        break;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (const std::optional<SidebarItem> selection = m_sidebar->selection()) {
            if (selection->kind == SidebarItem::Kind::folder)
                m_model->requestDeleteFolder(selection->id);
            else
                m_model->requestDeleteSession(selection->id);
        }
        event->accept();
        return;
    default:
        break;
    }
    QTreeView::keyPressEvent(event);
}

QModelIndex SessionListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    if (cursorAction != MoveUp && cursorAction != MoveDown)
        return QTreeView::moveCursor(cursorAction, modifiers);
    // Group headers are not selectable: the arrows step over them.
    const int step = cursorAction == MoveUp ? -1 : 1;
    int row = currentIndex().isValid() ? currentIndex().row() + step : (step > 0 ? 0 : m_listModel->rowCount() - 1);
    for (; row >= 0; row += step) {
        // Down from the last result handed over reaches the next one, handed over now.
        if (row >= m_listModel->rowCount() && step > 0 && m_listModel->canFetchMore({}))
            m_listModel->fetchMore({});
        if (row >= m_listModel->rowCount())
            break;
        const QModelIndex candidate = m_listModel->index(row, 0);
        if (m_listModel->flags(candidate) & Qt::ItemIsSelectable)
            return candidate;
    }
    return currentIndex();
}

QMenu* SessionListView::makeContextMenu(const std::optional<SidebarItem>& item)
{
    if (!m_model || !m_sidebar)
        return nullptr;
    const std::vector<SidebarContextMenu::Entry> entries = SidebarContextMenu::entries(*m_model, *m_sidebar, item);
    if (entries.empty())
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("sidebar-context-menu"));
    SidebarContextMenu::populate(*menu, entries);
    return menu;
}

void SessionListView::contextMenuEvent(QContextMenuEvent* event)
{
    // From the keyboard (the menu key) the menu is for the selected row.
    const bool fromKeyboard = event->reason() == QContextMenuEvent::Keyboard;
    std::optional<SidebarItem> item;
    QPoint globalPos = event->globalPos();
    if (fromKeyboard) {
        item = m_sidebar ? m_sidebar->selection() : std::nullopt;
        const QModelIndex index = item ? m_listModel->indexOf(*item) : QModelIndex();
        if (index.isValid())
            globalPos = viewport()->mapToGlobal(visualRect(index).center());
    } else if (const SessionListModel::Row* row = m_listModel->rowAt(indexAt(event->pos()))) {
        item = row->item;
    }
    QMenu* menu = makeContextMenu(item);
    if (!menu)
        return;  // a session that is gone: nothing to offer
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
    event->accept();
}

void SessionListView::startDrag(Qt::DropActions)
{
    const QModelIndex index = currentIndex();
    const SessionListModel::Row* row = m_listModel->rowAt(index);
    if (!row || !row->item)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(m_listModel->mimeData({index}));

    // The preview: the row's symbol and name.
    const QString name = row->kind == SessionListModel::RowKind::folder ? row->folder().name
                                                                        : row->session().displayName();
    const QString symbol = row->kind == SessionListModel::RowKind::folder
                               ? QStringLiteral("folder")
                               : row->session().icon.value_or(SessionIcon::defaultName());
    const QFontMetrics metrics(font());
    const qreal ratio = devicePixelRatioF();
    const QSize size(6 + 16 + 6 + metrics.horizontalAdvance(name) + 6, qMax(16, metrics.height()) + 12);
    QPixmap preview(size * ratio);
    preview.setDevicePixelRatio(ratio);
    preview.fill(Qt::transparent);
    {
        QPainter painter(&preview);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawPixmap(6, (size.height() - 16) / 2, SymbolIcons::icon(symbol).pixmap(16, 16));
        painter.drawText(QRect(28, 0, size.width() - 28, size.height()), Qt::AlignVCenter | Qt::TextSingleLine, name);
    }
    drag->setPixmap(preview);
    // What the drop did is the model's business; nothing is removed here.
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

std::optional<std::optional<QUuid>> SessionListView::dropTarget(const QPoint& pos) const
{
    const SessionListModel::Row* row = m_listModel->rowAt(indexAt(pos));
    if (!row)
        return std::nullopt;
    if (row->kind == SessionListModel::RowKind::folder)
        return std::optional<QUuid>(row->folder().id);
    if (row->kind == SessionListModel::RowKind::header && row->header == SessionListModel::Header::sessions)
        return std::optional<QUuid>();
    return std::nullopt;
}

void SessionListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
    else
        event->ignore();
}

void SessionListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasText() && dropTarget(event->position().toPoint()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void SessionListView::dropEvent(QDropEvent* event)
{
    const std::optional<std::optional<QUuid>> target = dropTarget(event->position().toPoint());
    if (!target || !event->mimeData()->hasText() || !m_model) {
        event->ignore();
        return;
    }
    m_model->handleDrop({event->mimeData()->text()}, *target);
    event->acceptProposedAction();
}
