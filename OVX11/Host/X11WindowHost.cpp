/*
 * Gives each X window the manager presents a host window with a surface view, and keeps those
 * hosts in step with the manager's signals for mapping, unmapping, resizing, titles, size hints,
 * icons, damage and cursor changes. Entries are made lazily by entry() and held through shared
 * pointers, so a copy task can keep one alive; forgotten() and the destructor still clear its
 * callbacks, close its host and release its copy at once. Damage starts at most one flush
 * coroutine per entry. That coroutine paces rounds to frameInterval, reads pixels through
 * X11PixelCopy, blits and presents them, and adds timings to m_stats. The file also keeps a
 * front-to-back order of hosts, window activation and keyboard claims, popup placement, and the
 * cursor image shown on every view.
 */
#include "OVX11/Host/X11WindowHost.h"

#include "OVX11/Host/X11WindowHostEntry.h"

#include "OVPlatform/Core/TimerWait.h"
#include "OVX11/Host/X11CursorMapper.h"
#include "OVX11/Host/X11HostWindow.h"
#include "OVX11/Host/X11InputRouter.h"
#include "OVX11/Host/X11PixelCopy.h"
#include "OVX11/Host/X11SurfaceView.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

using Clock = std::chrono::steady_clock;

// Counts flush coroutines alive across every host. FlushingFlag raises it when a task takes its
// flag and lowers it when the task ends, however it ends; runningCopyTasks() reads it.
std::atomic<int> g_runningCopyTasks{0};

// A coarse timer may stretch a frame's few milliseconds by a good part of one.
QCoro::Task<void> sleepPrecisely(Clock::duration duration)
{
    // Rounded up to whole milliseconds so the wait never ends early: 2.3 ms becomes 3 ms. A zero
    // duration stays zero, which only lets the event loop run once.
    return TimerWait::sleepFor(std::chrono::ceil<std::chrono::milliseconds>(duration), Qt::PreciseTimer);
}

// The window's box with its border counted on both sides and the border field set to zero: a
// 100x50 window with border 2 at (10,20) gives 104x54 at (10,20).
XGeometry outerGeometry(const XGeometry& g)
{
    return XGeometry{g.x, g.y, g.width + 2 * g.border, g.height + 2 * g.border, 0};
}

// The part of a window that is copied and shown: X allows windows of 32767
// pixels a side, which no screen shows and no buffer should be made for. A host
// is at most as large as the screens' available area, so no more is copied.
constexpr int maxSurfaceSide = 8192;
// Each side is clamped to 0 and to the available points times the scale, rounded up and capped at
// 8192. With 1440 available points at scale 2 the limit is 2880, so a window 3000 pixels wide is
// copied 2880 wide. A scale that is not positive counts as 1.
XRect shownPart(const XGeometry& g, double scale)
{
    const XGeometry outer = outerGeometry(g);
    const QSize available = X11HostWindow::availableSize();
    const double s = scale > 0 ? scale : 1;
    const auto side = [s](int pixels, int points) {
        const int limit = int(std::min(double(maxSurfaceSide), std::ceil(points * s)));
        return std::clamp(pixels, 0, limit);
    };
    return XRect{0, 0, side(outer.width, available.width()), side(outer.height, available.height())};
}

}  // namespace

X11WindowHost::X11WindowHost(X11WindowManager& manager, XConnection& connection, QObject* parent)
    : QObject(parent), m_manager(&manager), m_connection(connection),
      m_input(std::make_unique<X11InputRouter>(manager, connection))
{
    connect(&manager, &X11WindowManager::windowPresented, this, &X11WindowHost::presented);
    connect(&manager, &X11WindowManager::windowDismissed, this, &X11WindowHost::dismissed);
    connect(&manager, &X11WindowManager::windowForgotten, this, &X11WindowHost::forgotten);
    connect(&manager, &X11WindowManager::windowResized, this, &X11WindowHost::resized);
    connect(&manager, &X11WindowManager::windowTitleChanged, this, &X11WindowHost::titleChanged);
    connect(&manager, &X11WindowManager::windowSizeHintsChanged, this, &X11WindowHost::sizeHintsChanged);
    connect(&manager, &X11WindowManager::windowIconChanged, this, &X11WindowHost::iconChanged);
    connect(&manager, &X11WindowManager::damaged, this, &X11WindowHost::scheduleFlush);
    connect(&manager, &X11WindowManager::cursorChanged, this,
            [this](uint32_t serial) { fetchCursor(QPointer<X11WindowHost>(this), serial); });
    connect(&manager, &X11WindowManager::rootMoved, this, [this](QPoint shift) { m_input->rootMoved(shift); });
    // Registers this object as the manager's host frames; the destructor unsets it only if it is
    // still the one registered.
    manager.setHostFrames(this);
    if (qApp)
        qApp->installEventFilter(this);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            // Leaving the active state ends any keyboard claim. Popups are reconsidered on every
            // state change, because whether they may show depends on it.
            if (state != Qt::ApplicationActive)
                endKeyboardClaim();
            updatePopups();
        });
        connect(app, &QGuiApplication::focusWindowChanged, this, &X11WindowHost::focusWindowChanged);
    }
    // Windows the manager showed before we came.
    for (const auto& window : manager.windows()) {
        if (!window->isMapped)
            continue;
        presented(window->id, manager.isOnDesktop(*window));
        window->pendingDamage.add(XRect{0, 0, window->geometry.width + 2 * window->geometry.border,
                                        window->geometry.height + 2 * window->geometry.border});
        scheduleFlush(window->id);
    }
}

X11WindowHost::~X11WindowHost()
{
    if (m_manager && m_manager->hostFrames() == this)
        m_manager->setHostFrames(nullptr);
    // A copy task under way still holds its entry: the host windows and segments
    // go now all the same.
    for (const auto& entry : std::as_const(m_entries)) {
        entry->host->onCloseRequested = nullptr;
        entry->host->onGeometryChanged = nullptr;
        entry->host->onActivationChanged = nullptr;
        entry->host->onMinimizedChanged = nullptr;
        entry->host.reset();
        entry->copy.release();
    }
    m_entries.clear();
}

// The primary screen comes first, then the others in Qt's order, each with its geometry, available
// geometry and device pixel ratio.
QList<X11HostScreen> X11WindowHost::currentScreens()
{
    QList<X11HostScreen> screens;
    QScreen* primary = QGuiApplication::primaryScreen();
    const auto add = [&screens](QScreen* screen) {
        screens.append(
            X11HostScreen{QRectF(screen->geometry()), QRectF(screen->availableGeometry()), screen->devicePixelRatio()});
    };
    if (primary)
        add(primary);
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary)
            add(screen);
    return screens;
}

X11HostWindow* X11WindowHost::hostWindow(uint32_t window) const
{
    // Null for a hidden host, whereas surface() returns the view of any entry, hidden or not.
    const auto entry = m_entries.value(window);
    return entry && entry->host->isVisible() ? entry->host.get() : nullptr;
}

X11SurfaceView* X11WindowHost::surface(uint32_t window) const
{
    const auto entry = m_entries.value(window);
    return entry ? entry->host->surface() : nullptr;
}

int X11WindowHost::runningCopyTasks()
{
    return g_runningCopyTasks.load();
}

bool X11WindowHost::lastRoundWasShared(uint32_t window) const
{
    const auto entry = m_entries.value(window);
    return entry && entry->copy.lastRoundWasShared();
}

std::optional<X11WindowHost::Clock::time_point> X11WindowHost::lastRoundStart(uint32_t window) const
{
    const auto entry = m_entries.value(window);
    return entry ? entry->roundStartedAt : std::nullopt;
}

X11WindowHost::Entry& X11WindowHost::entry(uint32_t id)
{
    // Creates the entry on first use. The popup or window kind is fixed then, from
    // overrideRedirect; a later change to that flag leaves the kind as it is. The callbacks hold a
    // QPointer, so they do nothing once this host is gone. Each new view gets the cursor now shown
    // and the shared input router.
    std::shared_ptr<Entry>& slot = m_entries[id];
    if (!slot) {
        const auto window = m_manager ? m_manager->window(id) : nullptr;
        slot = std::make_shared<Entry>(m_connection, this);
        const bool popup = window && window->overrideRedirect;
        slot->host = std::make_unique<X11HostWindow>(popup ? X11HostWindow::Kind::popup : X11HostWindow::Kind::window,
                                                     id);
        QPointer<X11WindowHost> self(this);
        slot->host->onCloseRequested = [self, id] {
            if (self && self->m_manager)
                self->m_manager->requestClose(id);
        };
        slot->host->onGeometryChanged = [self, id] {
            if (self)
                self->noteHostGeometry(id);
        };
        slot->host->onActivationChanged = [self, id](bool active) {
            if (self)
                self->activationChanged(id, active);
        };
        slot->host->onMinimizedChanged = [self, id](bool minimized) {
            if (self && self->m_manager)
                self->m_manager->hostMinimizedChanged(id, minimized);
        };
        slot->host->surface()->setCursor(m_cursor);
        slot->host->surface()->setInput(m_input.get());
    }
    return *slot;
}

void X11WindowHost::presented(uint32_t id, bool showsHost)
{
    const auto window = m_manager ? m_manager->window(id) : nullptr;
    if (!window)
        return;
    Entry& e = entry(id);
    X11HostWindow& host = *e.host;
    X11SurfaceView& surface = *host.surface();
    surface.setHasAlpha(window->depth == 32);
    surface.setScale(m_manager->desktop().scale);
    const XRect shown = shownPart(window->geometry, m_manager->desktop().scale);
    surface.resizeBuffer(shown.width, shown.height);
    // Restored on the desktop first, then mapped again behind it.
    const bool onScreen = host.isVisible() && !host.isMinimized();
    e.isPresented = showsHost;
    if (!showsHost) {
        host.hide();
        return;
    }
    // Style is applied only while the host is hidden, before it is shown.
    if (!host.isVisible())
        host.applyStyle(window->properties, window->depth);
    host.applySizeHints(window->properties.sizeHints, m_manager->desktop().scale);
    host.applyTitle(window->properties);
    iconChanged(id);
    if (host.kind() == X11HostWindow::Kind::popup) {
        // A popup is shown only when it may show and it could be placed; otherwise it stays
        // hidden.
        if (popupMayShow(id) && placePopup(host, *window)) {
            host.show();
            host.raise();
        } else {
            host.hide();
        }
        return;
    }
    if (onScreen) {
        noteHostGeometry(id);  // it stays where the user has it
        return;
    }
    placeHost(host, *window);
    // Cleared so that noteHostGeometry keeps the title bar on screen once the desktop has framed
    // the host.
    e.frameSeen = false;
    // Mapped again after it was withdrawn while minimised, or mapped by its
    // client to bring it back from the task bar: shown restored either way.
    if (host.isMinimized())
        host.setWindowState(host.windowState() & ~Qt::WindowMinimized);
    // The host takes the keyboard only when that is allowed and the application is active;
    // otherwise it shows without activating and asks for attention.
    const bool takesKeyboard = mayTakeKeyboard() && QGuiApplication::applicationState() == Qt::ApplicationActive;
    host.setAttribute(Qt::WA_ShowWithoutActivating, !takesKeyboard);
    host.show();
    host.raise();
    bringToFront(id);
    if (takesKeyboard) {
        // The client's window, not the user's choice: its keys keep no claim.
        e.activatedByClient = true;
        host.activateWindow();
    } else
        QApplication::alert(&host);
    noteHostGeometry(id);
    watchFrame(id, 0);
}

void X11WindowHost::placeHost(X11HostWindow& host, const X11Window& window)
{
    if (host.kind() == X11HostWindow::Kind::popup) {
        if (!placePopup(host, window))
            host.hide();
        return;
    }
    // The manager's content rectangle for the outer box, in global coordinates, converted to Qt
    // coordinates for the current screens and widened to whole points.
    const QRectF global = m_manager->contentRect(outerGeometry(window.geometry));
    host.setContentGeometry(X11ScreenSpace::forScreens(currentScreens()).toQt(global).toAlignedRect());
}

void X11WindowHost::noteHostGeometry(uint32_t id)
{
    const auto entry = m_entries.value(id);
    const auto window = m_manager ? m_manager->window(id) : nullptr;
    if (!entry || !window || !entry->host->isVisible())
        return;
    // Records where the host is, in global coordinates, on the window record.
    window->hostContentRect = X11ScreenSpace::forScreens(currentScreens()).toGlobal(QRectF(entry->host->geometry()));
    if (entry->host->kind() != X11HostWindow::Kind::window)
        return;
    // The frame differs from the geometry once the desktop has added a frame. The first time that
    // is seen, the title bar is kept on screen; the checks after it return if this host is gone or
    // the window record changed meanwhile.
    if (!entry->frameSeen && entry->host->frameGeometry() != entry->host->geometry()) {
        // The desktop framed the host: its frame is known now.
        entry->frameSeen = true;
        const QPointer<X11WindowHost> self(this);
        keepTitleBarOnScreen(*entry->host);
        if (!self || !m_manager || m_manager->window(id) != window)
            return;
    }
    m_manager->hostGeometryChanged(id);
}

void X11WindowHost::activationChanged(uint32_t id, bool active)
{
    if (!m_manager)
        return;
    // The new active window is known only once the switch is complete.
    if (!m_popupUpdateQueued) {
        m_popupUpdateQueued = true;
        QTimer::singleShot(0, this, &X11WindowHost::updatePopups);
    }
    if (active) {
        bringToFront(id);
        m_manager->hostBecameKey(id);
    } else {
        // Made active again later, it is by the user or the desktop.
        if (const auto entry = m_entries.value(id))
            entry->activatedByClient = false;
        m_manager->hostResignedKey(id);
    }
}

void X11WindowHost::bringToFront(uint32_t id)
{
    // Moves the id to the front without leaving a duplicate.
    m_frontToBack.removeAll(id);
    m_frontToBack.prepend(id);
}

std::optional<QRectF> X11WindowHost::hostContentRect(uint32_t id) const
{
    const auto entry = m_entries.value(id);
    if (!entry || !entry->host->isVisible())
        return std::nullopt;
    return X11ScreenSpace::forScreens(currentScreens()).toGlobal(QRectF(entry->host->geometry()));
}

bool X11WindowHost::hostIsMinimized(uint32_t id) const
{
    // A hidden host (its window withdrawn while minimised) is in no task bar.
    const auto entry = m_entries.value(id);
    return entry && entry->host->isVisible() && entry->host->isMinimized();
}

void X11WindowHost::setHostContentRect(uint32_t id, const QRectF& contentRect)
{
    const auto entry = m_entries.value(id);
    if (!entry)
        return;
    if (entry->host->kind() == X11HostWindow::Kind::popup) {
        // A panel that moves or grows stays within its bounds.
        const auto window = m_manager ? m_manager->window(id) : nullptr;
        if (window && entry->host->isVisible() && !placePopup(*entry->host, *window))
            entry->host->hide();
        return;
    }
    // Popups ignore the asked rectangle and are placed again within their bounds. Windows get it
    // converted to Qt coordinates and rounded, at least 1x1: a width of 0.4 rounds to 0 and
    // becomes 1.
    const QRectF qt = X11ScreenSpace::forScreens(currentScreens()).toQt(contentRect);
    entry->host->setContentGeometry(
        QRect(qRound(qt.x()), qRound(qt.y()), std::max(1, qRound(qt.width())), std::max(1, qRound(qt.height()))));
}

QList<uint32_t> X11WindowHost::hostsFrontToBack() const
{
    QList<uint32_t> shown;
    // Only visible, unminimised hosts, in front-to-back order; ids without an entry are skipped.
    for (uint32_t id : m_frontToBack) {
        const auto entry = m_entries.value(id);
        if (entry && entry->host->isVisible() && !entry->host->isMinimized())
            shown.append(id);
    }
    return shown;
}

void X11WindowHost::activateHost(uint32_t id, uint32_t userTime)
{
    // A user time is believed no further than the last input the hosts gave X
    // (see mayTakeKeyboard), which decides on its own.
    Q_UNUSED(userTime);
    const auto entry = m_entries.value(id);
    if (!entry || entry->host->kind() != X11HostWindow::Kind::window)
        return;
    X11HostWindow& host = *entry->host;
    if (!mayTakeKeyboard()) {
        QApplication::alert(&host);
        return;
    }
    // Restored before it is raised, so raising acts on a shown window.
    if (host.isMinimized())
        host.showNormal();
    host.raise();
    bringToFront(id);
    // The client's choice, not the user's: its keys keep no claim.
    entry->activatedByClient = true;
    host.activateWindow();
}

void X11WindowHost::minimizeHost(uint32_t id)
{
    const auto entry = m_entries.value(id);
    if (entry && entry->host->kind() == X11HostWindow::Kind::window && entry->host->isVisible())
        entry->host->showMinimized();
}

bool X11WindowHost::activeWindowIsHost() const
{
    // True for any host window, not one in particular.
    return qobject_cast<X11HostWindow*>(QApplication::activeWindow()) != nullptr;
}

void X11WindowHost::dismissed(uint32_t id)
{
    if (const auto entry = m_entries.value(id)) {
        entry->isPresented = false;
        // Withdrawn while minimised, it leaves the task bar too. Its state is
        // left as it is: leaving the minimised state maps a window on the desktop.
        entry->host->hide();
    }
}

void X11WindowHost::forgotten(uint32_t id)
{
    // Closed at once, even while a copy task still holds the entry.
    const std::shared_ptr<Entry> entry = m_entries.take(id);
    m_frontToBack.removeAll(id);
    if (entry) {
        entry->host->onCloseRequested = nullptr;
        entry->host->onGeometryChanged = nullptr;
        entry->host->onActivationChanged = nullptr;
        entry->host->onMinimizedChanged = nullptr;
        entry->host.reset();
        entry->copy.release();
    }
}

void X11WindowHost::resized(uint32_t id)
{
    const auto entry = m_entries.value(id);
    const auto window = m_manager ? m_manager->window(id) : nullptr;
    if (!entry || !window)
        return;
    // The manager moves the host afterwards, keeping a managed host's corner.
    const XRect shown = shownPart(window->geometry, m_manager->desktop().scale);
    entry->host->surface()->resizeBuffer(shown.width, shown.height);
}

void X11WindowHost::titleChanged(uint32_t id)
{
    const auto entry = m_entries.value(id);
    const auto window = m_manager ? m_manager->window(id) : nullptr;
    if (entry && window)
        entry->host->applyTitle(window->properties);
}

void X11WindowHost::sizeHintsChanged(uint32_t id)
{
    const auto entry = m_entries.value(id);
    const auto window = m_manager ? m_manager->window(id) : nullptr;
    if (entry && window)
        entry->host->applySizeHints(window->properties.sizeHints, m_manager->desktop().scale);
}

void X11WindowHost::iconChanged(uint32_t id)
{
    const auto entry = m_entries.value(id);
    const auto window = m_manager ? m_manager->window(id) : nullptr;
    if (!entry || !window)
        return;
    // A null icon clears the host's icon.
    entry->host->setWindowIcon(window->icon.isNull() ? QIcon() : QIcon(QPixmap::fromImage(window->icon)));
}

// ---------------------------------------------------------------- drawing

void X11WindowHost::scheduleFlush(uint32_t id)
{
    const auto window = m_manager ? m_manager->window(id) : nullptr;
    const auto entry = m_entries.value(id);
    // One flush per entry: isFlushing stays set until that task's FlushingFlag is destroyed.
    // Damage arriving meanwhile is taken by the running task's loop, which runs until nothing is
    // pending.
    if (!window || !entry || entry->isFlushing)
        return;
    entry->isFlushing = true;
    flush(QPointer<X11WindowHost>(this), id);
}

QCoro::Task<void> X11WindowHost::flush(QPointer<X11WindowHost> self, uint32_t id)
{
    // Whichever way the task ends, the window may have a task again. The flag is
    // the host's own: a task of a host that is gone never holds up its successor.
    struct FlushingFlag {
        std::weak_ptr<Entry> entry;
        FlushingFlag(std::weak_ptr<Entry> e) : entry(std::move(e)) { ++g_runningCopyTasks; }
        FlushingFlag(const FlushingFlag&) = delete;
        FlushingFlag& operator=(const FlushingFlag&) = delete;
        ~FlushingFlag()
        {
            --g_runningCopyTasks;
            if (const auto e = entry.lock())
                e->isFlushing = false;
        }
    };
    // Every await below is followed by a check of self, since this host may be destroyed while the
    // task waits.
    if (!self || !self->m_manager)
        co_return;
    const std::weak_ptr<X11Window> record = self->m_manager->window(id);
    const FlushingFlag flag{self->m_entries.value(id)};
    // Let the event that brought the damage finish first: more damage may follow.
    co_await sleepPrecisely(Clock::duration::zero());
    for (;;) {
        if (!self || !self->m_manager)
            co_return;
        const std::shared_ptr<X11Window> window = record.lock();
        const std::shared_ptr<Entry> entry = self->m_entries.value(id);
        // Stops when the id now names another window record, the window is unmapped or has no
        // pixmap, or nothing is pending.
        if (!window || self->m_manager->window(id) != window || !entry || !window->isMapped || window->pixmap == 0
            || window->pendingDamage.isEmpty())
            break;
        const Clock::time_point now = Clock::now();
        // Rounds start at least frameInterval apart: with a 16 ms interval and a round begun 10 ms
        // ago, it sleeps 6 ms and checks everything again.
        if (entry->roundStartedAt && now - *entry->roundStartedAt < frameInterval) {
            co_await sleepPrecisely(frameInterval - (now - *entry->roundStartedAt));
            continue;
        }
        const XRect outer = shownPart(window->geometry, self->m_manager->desktop().scale);
        // Takes the pending rectangles within the shown part.
        QList<XRect> rects = window->pendingDamage.take(outer);
        if (rects.isEmpty())
            continue;
        const uint32_t pixmap = window->pixmap;
        const Clock::time_point damagedAt = window->damagedAt;
        const Clock::time_point start = Clock::now();
        // Set before the read, so pacing counts from the start of the fetch.
        entry->roundStartedAt = start;
        const XExtensions ext = self->m_manager->extensions();
        // The X damage is subtracted before reading, so damage made during the read is reported
        // again rather than lost.
        self->m_connection.damageSubtract(ext, window->damage);

        X11PixelCopy& copy = entry->copy;
        // The shown part at 4 bytes a pixel: 2880x1800 gives 20 736 000 bytes.
        const qsizetype windowBytes = 4 * qsizetype(outer.width) * qsizetype(outer.height);
        const bool hostLives = co_await copy.prepare(ext, windowBytes, self->m_usesSharedMemory);
        if (!hostLives)
            co_return;  // the connection may be going with the host
        const X11PixelCopy::Round round = co_await copy.read(pixmap, std::move(rects), windowBytes,
                                                             self->m_usesSharedMemory);
        const Clock::time_point fetched = Clock::now();
        if (!self)
            co_return;
        // After the read, the window or entry may have been replaced; their pixels must not reach
        // the new one.
        if (self->m_manager->window(id) != window || self->m_entries.value(id) != entry)
            break;
        // A shared-memory round that did not complete gives up its segment and puts its rectangles
        // back to be read again. Any other incomplete round is dropped.
        if (!round.complete) {
            if (round.shared) {
                copy.refuseSegment();
                for (const XRect& r : round.rects)
                    window->pendingDamage.add(r);
            }
            continue;  // otherwise the window went or changed; later damage brings it up to date
        }
        // Pixels read from a pixmap that was replaced or unmapped meanwhile are dropped.
        if (!window->isMapped || window->pixmap != pixmap)
            continue;
        X11SurfaceView* surface = entry->host->surface();
        const long long copied = copy.blit(round, *surface);
        const Clock::time_point blitted = Clock::now();
        surface->present();
        const Clock::time_point shown = Clock::now();

        X11DrawStats& stats = self->m_stats;
        ++stats.rounds;
        stats.pixels += copied;
        stats.windowPixels += qsizetype(outer.width) * outer.height;
        // waited runs from damage to round start; worst keeps the largest time from damage to
        // shown.
        stats.waited += start - damagedAt;
        stats.fetch += fetched - start;
        stats.blit += blitted - fetched;
        stats.present += shown - blitted;
        stats.worst = std::max(stats.worst, (start - damagedAt) + (shown - start));
        emit self->roundShown(id);
    }
}

// ---------------------------------------------------------------- cursor

QCoro::Task<void> X11WindowHost::fetchCursor(QPointer<X11WindowHost> self, uint32_t serial)
{
    // Nothing to fetch when the change is the cursor already shown.
    if (!self || !self->m_manager || serial == self->m_cursorSerial)
        co_return;
    const XExtensions ext = self->m_manager->extensions();
    XCursorImage image;
    try {
        image = co_await self->m_connection.xfixesCursorImage(ext);
    } catch (const std::exception&) {
        co_return;  // the next change tries again
    }
    if (!self || !self->m_manager)
        co_return;
    // The serial stored is the fetched image's, which may be newer than the change that asked for
    // it.
    self->m_cursorSerial = image.serial;
    self->m_cursor = X11CursorMapper::cursor(image, self->m_manager->desktop().scale);
    for (const auto& entry : std::as_const(self->m_entries))
        entry->host->surface()->setCursor(self->m_cursor);
    emit self->cursorShown();
}
