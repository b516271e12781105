#include "OVUI/Editor/OutsideClickFilter.h"

#include "OVUI/Support/WindowSheets.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

OutsideClickFilter::OutsideClickFilter(QWidget* sheet, QWidget* parentWindow, std::function<void()> onOutsideClick)
    : QObject(sheet), m_sheet(sheet), m_parentWindow(parentWindow), m_onOutsideClick(std::move(onOutsideClick))
{
    WindowSheets::markAsSheet(sheet);
    qApp->installEventFilter(this);
}

OutsideClickFilter::~OutsideClickFilter()
{
    qApp->removeEventFilter(this);
}

bool OutsideClickFilter::belongsToParent(QObject* watched) const
{
    if (!m_parentWindow)
        return false;
    if (watched->isWidgetType())
        return static_cast<QWidget*>(watched)->window() == m_parentWindow;
    if (watched->isWindowType())
        return watched == m_parentWindow->windowHandle();
    return false;
}

bool OutsideClickFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_sheet || !m_sheet->isVisible())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (!belongsToParent(watched))
            return false;
        const auto button = static_cast<QMouseEvent*>(event)->button();
        // Qt hands the press to the window and then to the widget under it: the
        // first sighting dismisses, and neither ever reaches the parent.
        if ((button == Qt::LeftButton || button == Qt::RightButton) && m_onOutsideClick) {
            const std::function<void()> action = m_onOutsideClick;
            m_onOutsideClick = nullptr;
            action();
        }
        return true;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return belongsToParent(watched);
    case QEvent::WindowActivate:
        // The parent brought to the front (by its title bar) hands the keyboard
        // back to the sheet, or to a modal dialog over it (a question from ssh),
        // which blocks the sheet in turn.
        if (belongsToParent(watched) && watched == m_parentWindow) {
            QPointer<QWidget> sheet = m_sheet;
            QMetaObject::invokeMethod(
                this,
                [sheet] {
                    QWidget* front = sheet ? WindowSheets::modalOver(sheet) : nullptr;
                    if (!front)
                        front = sheet;
                    if (front && front->isVisible()) {
                        front->raise();
                        front->activateWindow();
                    }
                },
                Qt::QueuedConnection);
        }
        return false;
    default:
        return false;
    }
}
