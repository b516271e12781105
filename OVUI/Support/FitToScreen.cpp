/*
 * Finds the screen a window is on or will be on, the free part of it and the frame the window
 * manager adds, and from those the largest content size and a move back inside the free area.
 * ScrollArea wraps content that may not fit: it reports the content's whole size as its hint and,
 * through its event filter, passes the content's layout requests straight on to its window.
 * keepInside moves only windows that are already shown and mapped.
 */
#include "OVUI/Support/FitToScreen.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>

namespace FitToScreen {

namespace {

// A shown window knows its screen; a hidden one with a parent uses its parent window's screen;
// otherwise its own, then the primary screen, which may still be null.
QScreen* screenOf(const QWidget* window)
{
    if (window->isVisible())
        return window->screen();
    if (const QWidget* parent = window->parentWidget())
        return parent->window()->screen();
    return window->screen() ? window->screen() : QGuiApplication::primaryScreen();
}

bool framed(const QWidget* window)
{
    const Qt::WindowFlags flags = window->windowFlags();
    return !flags.testFlag(Qt::FramelessWindowHint) && window->windowType() != Qt::Popup
           && window->windowType() != Qt::ToolTip;
}

QMargins marginsOf(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

}  // namespace

QRect availableArea(const QWidget* window)
{
    QScreen* screen = screenOf(window);
    return screen ? screen->availableGeometry() : QRect();
}

QMargins frameMargins(const QWidget* window)
{
    if (!window->isWindow() || !framed(window))
        return {};
    // Only a created, shown window has a real frame geometry; all-zero margins mean it is not
    // framed yet, so the parent's margins are used instead.
    if (window->testAttribute(Qt::WA_WState_Created) && window->isVisible()) {
        const QMargins own = marginsOf(window);
        if (!own.isNull())
            return own;
    }
    // Not framed yet: the window manager frames a dialog as it framed its window.
    if (const QWidget* parent = window->parentWidget())
        if (parent->window()->isVisible())
            return marginsOf(parent->window());
    return {};
}

QSize largestSize(const QWidget* window)
{
    const QRect area = availableArea(window);
    if (area.isEmpty())
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QMargins frame = frameMargins(window);
    // For example, a 1920x1050 free area with margins 4, 30, 4, 4 gives 1912x1016; expandedTo
    // keeps the result at least 1x1 when the margins exceed the area.
    return area.size().shrunkBy(frame).expandedTo(QSize(1, 1));
}

void keepInside(QWidget* window)
{
    // Before it maps, the window manager places it; a move would override that.
    if (!window->isVisible() || !window->testAttribute(Qt::WA_Mapped))
        return;
    const QRect area = availableArea(window);
    if (area.isEmpty())
        return;
    const QRect frame = window->frameGeometry();
    // Past the right or bottom edge first, then the left and top win.
    int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    if (x != frame.left() || y != frame.top())
        window->move(x, y);
}

ScrollArea::ScrollArea(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(false);
}

QSize ScrollArea::sizeHint() const
{
    const int frame = 2 * frameWidth();
    if (!widget())
        return QSize(frame, frame);
    QSize content = widget()->sizeHint().expandedTo(widget()->minimumSizeHint());
    if (widget()->hasHeightForWidth())
        content.setHeight(widget()->heightForWidth(content.width()));
    return content + QSize(frame, frame);
}

QSize ScrollArea::minimumSizeHint() const
{
    const int frame = 2 * frameWidth();
    if (!widget())
        return QSize(frame, frame);
    return QSize(widget()->minimumSizeHint().width() + frame, 3 * fontMetrics().lineSpacing() + frame);
}

int ScrollArea::contentHeightForWidth(int width) const
{
    if (!widget())
        return 0;
    const int inner = width - 2 * frameWidth();
    // The frame is taken off the width before the content is asked, then added back to the height;
    // the content's minimum height is the floor.
    const int height = widget()->hasHeightForWidth() ? widget()->heightForWidth(inner) : widget()->sizeHint().height();
    return std::max(height, widget()->minimumSizeHint().height()) + 2 * frameWidth();
}

bool ScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        // The content's layout first, then the window measures it, in this same
        // turn: a sheet that grew a turn later would show its form scrolled first.
        if (QLayout* own = widget()->layout())
            own->activate();
        updateGeometry();
        if (QWidget* top = window(); top != this) {
            // sendEvent delivers synchronously, so the window lays itself out again before this
            // filter returns.
            QEvent request(QEvent::LayoutRequest);
            QCoreApplication::sendEvent(top, &request);
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace FitToScreen
