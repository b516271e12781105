#include "OVX11/Host/X11HostWindow.h"

#include "OVX11/Host/DesktopX11.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>

X11HostWindow::X11HostWindow(Kind kind, uint32_t windowID)
    : QWidget(nullptr, kind == Kind::popup ? Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus
                                                 | Qt::X11BypassWindowManagerHint
                                           : Qt::Window),
      m_kind(kind), m_surface(new X11SurfaceView(windowID, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_surface);
    if (kind == Kind::popup)
        setAttribute(Qt::WA_ShowWithoutActivating);
    setMaximumSize(availableSize());
    // The pointer over the surface's last half point moves over the host.
    setMouseTracking(true);
}

X11HostWindow::~X11HostWindow() = default;

bool X11HostWindow::isFixedSize(const X11SizeHints& hints)
{
    return hints.minSize && hints.maxSize && *hints.minSize == *hints.maxSize;
}

void X11HostWindow::applyStyle(const X11WindowProperties& properties, uint8_t depth)
{
    if (m_kind == Kind::popup) {
        setAttribute(Qt::WA_TranslucentBackground, depth == 32);
        return;
    }
    Qt::WindowFlags flags = Qt::Window;
    if (!properties.wantsDecorations || properties.kind == X11WindowKind::splash) {
        flags |= Qt::FramelessWindowHint;
    } else {
        flags |= Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint;
        if (properties.kind == X11WindowKind::normal)
            flags |= Qt::WindowMinimizeButtonHint;
        if (properties.kind == X11WindowKind::normal && !isFixedSize(properties.sizeHints))
            flags |= Qt::WindowMaximizeButtonHint;
    }
    if (properties.kind == X11WindowKind::utility)
        flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    setAttribute(Qt::WA_TranslucentBackground, depth == 32);
}

QSize X11HostWindow::availableSize()
{
    QSize size;
    for (const QScreen* screen : QGuiApplication::screens())
        size = size.expandedTo(screen->availableGeometry().size());
    return size.isEmpty() ? QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) : size;
}

void X11HostWindow::applySizeHints(const X11SizeHints& hints, double scale)
{
    // A host as large as a client's window or hints would make the desktop and
    // Qt allocate a backing store of gigabytes for it.
    const QSize cap = availableSize();
    if (m_kind == Kind::popup) {
        setMaximumSize(cap);
        return;
    }
    const double s = scale > 0 ? scale : 1;
    const auto points = [s, cap](const X11Size& size) {
        const auto side = [s](int pixels, int limit) {
            return int(std::clamp(std::ceil(pixels / s), 1.0, double(std::max(limit, 1))));
        };
        return QSize(side(size.width, cap.width()), side(size.height, cap.height()));
    };
    const QSize minimum = hints.minSize ? points(*hints.minSize) : QSize(1, 1);
    const QSize maximum = hints.maxSize ? points(*hints.maxSize).expandedTo(minimum) : cap;
    setMinimumSize(minimum);
    setMaximumSize(maximum);
    setSizeIncrement(hints.increment ? points(*hints.increment) : QSize(1, 1));
}

void X11HostWindow::setContentGeometry(const QRect& rect)
{
    // A base beyond the size limits is one the desktop can never keep: counted
    // from it, the steps would land the host on some other size. It is the
    // widget's base size, not only its window's: Qt copies the widget's onto the
    // window at every change of a size limit or step, so a base set on the
    // window alone is lost when the client's hints change, and the desktop then
    // counts the steps from zero.
    if (m_kind == Kind::window)
        setBaseSize(rect.size().boundedTo(maximumSize()).expandedTo(minimumSize()));
    setGeometry(rect);
}

void X11HostWindow::applyBaseSize()
{
    // Qt makes a widget's window without its base size, and hands it on only
    // at the next change of a size limit or step: the new window gets it here.
    if (m_kind == Kind::window && windowHandle())
        windowHandle()->setBaseSize(baseSize());
}

void X11HostWindow::applyTitle(const X11WindowProperties& properties)
{
    if (m_kind == Kind::popup)
        return;
    // The title bar has one line: the machine the client runs on follows the title.
    QString title = properties.title();
    if (properties.clientMachine && !properties.clientMachine->isEmpty())
        title += QStringLiteral(" \u2014 ") + *properties.clientMachine;
    setWindowTitle(title);
    writeDesktopTitle();
}

void X11HostWindow::writeDesktopTitle()
{
    // Qt appends the application's display name to every title it hands the
    // desktop; an X window's title is its client's own. On an X11 desktop the
    // names are written again as they are, after Qt wrote its own (at creation and
    // at every title change).
    if (m_kind == Kind::popup || !testAttribute(Qt::WA_WState_Created))
        return;
    xcb_connection_t* connection = DesktopX11::connection();
    if (!connection)
        return;
    // Interned once per desktop connection: titles may change often.
    static xcb_connection_t* internedOn = nullptr;
    static xcb_atom_t utf8 = XCB_ATOM_NONE;
    static xcb_atom_t netName = XCB_ATOM_NONE;
    if (internedOn != connection) {
        internedOn = connection;
        utf8 = DesktopX11::atom(connection, "UTF8_STRING");
        netName = DesktopX11::atom(connection, "_NET_WM_NAME");
    }
    if (utf8 == XCB_ATOM_NONE || netName == XCB_ATOM_NONE)
        return;
    const QByteArray bytes = windowTitle().toUtf8();
    const auto id = xcb_window_t(winId());
    for (const xcb_atom_t property : {xcb_atom_t(XCB_ATOM_WM_NAME), netName})
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, property, utf8, 8, uint32_t(bytes.size()),
                            bytes.constData());
    xcb_flush(connection);
}

void X11HostWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    applyBaseSize();
    writeDesktopTitle();
}

void X11HostWindow::closeEvent(QCloseEvent* event)
{
    if (!onCloseRequested) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    onCloseRequested();
}

void X11HostWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (onGeometryChanged)
        onGeometryChanged();
}

void X11HostWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (onGeometryChanged)
        onGeometryChanged();
}

void X11HostWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && onActivationChanged)
        onActivationChanged(isActiveWindow());
    // The state the desktop settles on is what counts: while it catches up with
    // a quick minimise and restore, an event's old state need not be the last
    // one told.
    if (event->type() == QEvent::WindowStateChange && onMinimizedChanged && isMinimized() != m_toldMinimized) {
        m_toldMinimized = isMinimized();
        onMinimizedChanged(m_toldMinimized);
    }
}

void X11HostWindow::forwardToSurface(QMouseEvent* event)
{
    QMouseEvent forwarded(event->type(), m_surface->mapFrom(this, event->position()), event->scenePosition(),
                          event->globalPosition(), event->button(), event->buttons(), event->modifiers(),
                          event->pointingDevice());
    forwarded.setTimestamp(event->timestamp());
    QCoreApplication::sendEvent(m_surface, &forwarded);
    event->setAccepted(forwarded.isAccepted());
}

void X11HostWindow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // Entering over the surface proper, Qt tells the surface itself.
    if (m_surface->geometry().contains(event->position().toPoint()))
        return;
    QEnterEvent forwarded(m_surface->mapFrom(this, event->position()), event->scenePosition(), event->globalPosition(),
                          event->pointingDevice());
    QCoreApplication::sendEvent(m_surface, &forwarded);
}

void X11HostWindow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    QEvent forwarded(QEvent::Leave);
    QCoreApplication::sendEvent(m_surface, &forwarded);
}

void X11HostWindow::mouseMoveEvent(QMouseEvent* event)
{
    forwardToSurface(event);
}

void X11HostWindow::mousePressEvent(QMouseEvent* event)
{
    forwardToSurface(event);
}

void X11HostWindow::mouseReleaseEvent(QMouseEvent* event)
{
    forwardToSurface(event);
}

void X11HostWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    forwardToSurface(event);
}

void X11HostWindow::wheelEvent(QWheelEvent* event)
{
    QWheelEvent forwarded(m_surface->mapFrom(this, event->position()), event->globalPosition(), event->pixelDelta(),
                          event->angleDelta(), event->buttons(), event->modifiers(), event->phase(), event->inverted(),
                          event->source(), event->pointingDevice());
    forwarded.setTimestamp(event->timestamp());
    QCoreApplication::sendEvent(m_surface, &forwarded);
    event->setAccepted(forwarded.isAccepted());
}
