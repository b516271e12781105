#include "OVX11/WM/X11WindowManager.h"

#include "OVPlatform/Core/TimerWait.h"
#include "OVX11/WM/X11ClipboardBridge.h"
#include "OVX11/WM/X11HostFrames.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XWire.h"

#include <QBuffer>
#include <QPointer>
#include <QTimer>

namespace {

QString managerErrorText(X11WindowManagerError::Kind kind)
{
    switch (kind) {
    case X11WindowManagerError::Kind::AnotherWindowManager:
        return QStringLiteral("Another window manager is already running on the X display");
    case X11WindowManagerError::Kind::AnotherCompositor:
        return QStringLiteral("Another program already redirects the X display's window contents");
    }
    return {};
}

// One turn of the event loop: whatever waits for the main thread runs first.
QCoro::Task<void> handBack()
{
    return TimerWait::sleepFor(std::chrono::milliseconds(0));
}

QByteArray longBytes(const QList<uint32_t>& values)
{
    ByteWriter w;
    for (uint32_t v : values)
        w.u32(v);
    return w.bytes;
}

}  // namespace

X11WindowManagerError::X11WindowManagerError(Kind kind) : OVError(managerErrorText(kind)), kind(kind) {}

X11WindowManager::X11WindowManager(XConnection& connection, X11Desktop desktop)
    : m_connection(connection), m_desktop(desktop), m_clipboard(std::make_unique<X11ClipboardBridge>(connection, *this))
{
}

X11WindowManager::~X11WindowManager() = default;

QCoro::Task<std::unique_ptr<X11WindowManager>> X11WindowManager::create(XConnection& connection, X11Desktop desktop,
                                                                        X11Keyboard::LayoutSource layouts)
{
    std::unique_ptr<X11WindowManager> manager(new X11WindowManager(connection, desktop));
    manager->m_ext = co_await XExtensions::negotiate(connection);
    manager->m_atoms = co_await XAtomTable::intern(connection);
    manager->m_keyboard = std::make_unique<X11Keyboard>(connection, manager->m_ext, std::move(layouts));
    X11WindowManager* self = manager.get();  // the keyboard goes with the manager
    manager->m_keyboard->setGate([self] { return self->keysMayGo(); });
    co_return manager;
}

bool X11WindowManager::isOwnWindow(uint32_t id) const
{
    const XSetup& setup = m_connection.setup();
    return (id & ~setup.resourceIDMask) == setup.resourceIDBase;
}

bool X11WindowManager::watchesProperties(uint32_t window) const
{
    return window == m_connection.setup().root || window == m_helperWindow || m_windows.contains(window);
}

void X11WindowManager::replace(uint32_t window, XAtom property, XAtom type, const QList<uint32_t>& values)
{
    m_connection.changeProperty(window, atom(property), atom(type), 32, longBytes(values));
}

void X11WindowManager::changed()
{
    if (m_batch) {
        m_batch->changed = true;
        return;
    }
    if (m_onChange)
        m_onChange();
}

void X11WindowManager::beginBatch()
{
    if (!m_batch)
        m_batch.emplace();
}

void X11WindowManager::endBatch()
{
    if (!m_batch)
        return;
    const Batch news = *std::exchange(m_batch, std::nullopt);
    if (news.clientListStale)
        publishClientList();
    if (news.changed)
        changed();
}

void X11WindowManager::setHostScreens(const QList<X11HostScreen>& screens)
{
    m_screens = screens;
}

const X11HostScreen* X11WindowManager::screenUnder(const QRectF& rect) const
{
    const X11ScreenSpace space = X11ScreenSpace::forScreens(m_screens);
    const X11HostScreen* chosen = nullptr;
    double most = 0;
    for (const X11HostScreen& screen : std::as_const(m_screens)) {
        const QRectF part = space.toGlobal(screen.geometry).intersected(rect);
        if (part.width() * part.height() > most) {
            most = part.width() * part.height();
            chosen = &screen;
        }
    }
    return chosen;
}

const X11HostScreen* X11WindowManager::activeScreen() const
{
    if (m_screens.isEmpty())
        return nullptr;
    const std::optional<QRectF> active = m_hostFrames ? m_hostFrames->activeWindowFrame() : std::nullopt;
    const X11HostScreen* screen = active ? screenUnder(*active) : nullptr;
    return screen ? screen : &m_screens.first();
}

void X11WindowManager::setHostFrames(X11HostFrames* frames)
{
    m_hostFrames = frames;
    // The active window is known from now on: the work area starts from its screen.
    if (frames && m_helperWindow != 0)
        publishWorkarea();
}

void X11WindowManager::publishWorkarea()
{
    // The part of a screen that windows may cover (no panels or docks), within
    // the desktop: where X clients place their own windows. The screen is the
    // one the focused window's host lies on most, else the active window's, else
    // the primary.
    QRectF area = m_desktop.frame;
    if (!m_screens.isEmpty()) {
        const std::optional<QRectF> focusedHost = m_focusedWindow && m_hostFrames
                                                      ? m_hostFrames->hostContentRect(*m_focusedWindow)
                                                      : std::nullopt;
        const X11HostScreen* chosen = focusedHost ? screenUnder(*focusedHost) : nullptr;
        if (!chosen)
            chosen = activeScreen();
        const QRectF visible = X11ScreenSpace::forScreens(m_screens).toGlobal(chosen->availableGeometry);
        const QRectF inside = visible.intersected(m_desktop.frame);
        area = inside.isEmpty() ? m_desktop.frame : inside;
    }
    const XGeometry g = m_desktop.geometry(area);
    const QList<uint32_t> values{uint32_t(std::max(g.x, 0)), uint32_t(std::max(g.y, 0)), uint32_t(std::max(g.width, 0)),
                                 uint32_t(std::max(g.height, 0))};
    if (values == m_publishedWorkarea)
        return;
    m_publishedWorkarea = values;
    replace(m_connection.setup().root, XAtom::netWorkarea, XAtom::cardinal, values);
}

void X11WindowManager::publishClientList()
{
    if (m_batch) {
        m_batch->clientListStale = true;
        return;
    }
    QList<uint32_t> managed;
    for (uint32_t id : std::as_const(m_stack)) {
        const auto window = m_windows.value(id);
        if (window && window->isManaged)
            managed.append(id);
    }
    replace(m_connection.setup().root, XAtom::netClientList, XAtom::window, managed);
}

// ---------------------------------------------------------------- bookkeeping

std::shared_ptr<X11Window> X11WindowManager::track(uint32_t id, const XGeometry& geometry, bool overrideRedirect)
{
    if (auto existing = m_windows.value(id))
        return existing;
    auto window = std::make_shared<X11Window>(id, geometry, overrideRedirect, this);
    m_windows.insert(id, window);
    m_stack.append(id);
    m_connection.changeWindowEventMask(id, trackedWindowEventMask);
    return window;
}

void X11WindowManager::forget(uint32_t id)
{
    const std::shared_ptr<X11Window> window = m_windows.take(id);
    if (!window)
        return;
    m_stack.removeAll(id);
    letGo(*window);
    changed();
}

void X11WindowManager::letGo(X11Window& window)
{
    if (!m_endedClients.isEmpty())
        m_endedClients.remove(window.id & ~m_connection.setup().resourceIDMask);
    const QPointer<X11WindowManager> self(this);
    dismiss(window);  // lists the clients afresh when it was shown and managed
    emit windowForgotten(window.id);
    if (!self)
        return;
    if (m_focusedWindow == window.id)
        m_focusedWindow.reset();
    if (m_keyboardWindow == window.id) {
        // What the user typed for it goes nowhere else.
        m_keyboardWindow.reset();
        m_keyboard->releaseAll();
    }
    // Taken over but not shown yet: the client list names it all the same.
    if (window.isManaged) {
        window.isManaged = false;
        publishClientList();
    }
}

QCoro::Task<void> X11WindowManager::forgetAllBut(QSet<uint32_t> alive)
{
    // A client can leave any number of windows behind in one go: they leave
    // the table and the stacking list in one pass each (the table is built
    // afresh from the few that stay), the client list is published once for all
    // of them, and letting their records go, and freeing them, hands the GUI
    // back like every other handler does.
    QList<std::shared_ptr<X11Window>> gone;
    gone.reserve(m_windows.size());
    QHash<uint32_t, std::shared_ptr<X11Window>> kept;
    for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it) {
        if (alive.contains(it.key()))
            kept.insert(it.key(), it.value());
        else
            gone.append(it.value());
    }
    if (gone.isEmpty())
        co_return;
    m_windows.swap(kept);
    kept.clear();
    m_stack.removeIf([&alive](uint32_t id) { return !alive.contains(id); });
    QPointer<X11WindowManager> self(this);
    beginBatch();
    Clock::time_point sliceStart = Clock::now();
    for (qsizetype i = 0; i < gone.size(); ++i) {
        if (Clock::now() - sliceStart >= handBackInterval) {
            co_await handBack();
            if (!self)
                co_return;
            sliceStart = Clock::now();
        }
        const std::shared_ptr<X11Window> window = std::exchange(gone[i], nullptr);
        m_clipboard->windowDestroyed(window->id);
        letGo(*window);
        if (!self)
            co_return;
    }
    changed();
    endBatch();
}

void X11WindowManager::restack(QList<uint32_t>& stack, uint32_t id, uint32_t sibling)
{
    const qsizetype i = stack.indexOf(id);
    if (i < 0)
        return;
    stack.removeAt(i);
    if (sibling == 0) {
        stack.insert(0, id);
        return;
    }
    const qsizetype at = stack.indexOf(sibling);
    if (at >= 0)
        stack.insert(at + 1, id);
    else
        stack.insert(std::min(i, stack.size()), id);
}

void X11WindowManager::restacked(uint32_t id, uint32_t sibling)
{
    restack(m_stack, id, sibling);
}

bool X11WindowManager::isCurrent(const std::shared_ptr<X11Window>& window) const
{
    // A window whose DestroyNotify already waits is as good as gone: nothing more
    // is read or sent for it.
    return window && m_windows.value(window->id) == window && !m_connection.events()->isDestroyQueued(window->id);
}

void X11WindowManager::tearDown()
{
    for (uint32_t id : std::as_const(m_stack))
        emit windowForgotten(id);
    m_windows.clear();
    m_stack.clear();
    m_focusedWindow.reset();
    m_keyboardWindow.reset();
    m_batch.reset();  // a batch under way has nothing left to tell
    changed();
}

QList<X11WindowManager::Snapshot> X11WindowManager::snapshot(bool includePixels) const
{
    QList<Snapshot> out;
    for (uint32_t id : m_stack) {
        const auto window = m_windows.value(id);
        if (!window)
            continue;
        Snapshot s{id, window->properties.title(), window->geometry, window->isMapped, window->overrideRedirect, {}};
        if (includePixels && !window->icon.isNull()) {
            QBuffer buffer(&s.icon);
            buffer.open(QIODevice::WriteOnly);
            window->icon.save(&buffer, "PNG");
        }
        out.append(s);
    }
    return out;
}

// ---------------------------------------------------------------- time

void X11WindowManager::noteServerTime(uint32_t time)
{
    if (time != 0)
        m_timeBase = TimeBase{time, Clock::now()};
}

std::optional<uint32_t> X11WindowManager::lastServerTime() const
{
    return m_timeBase ? std::optional<uint32_t>(m_timeBase->server) : std::nullopt;
}

uint32_t X11WindowManager::estimatedServerTime() const
{
    if (!m_timeBase)
        return 0;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_timeBase->local);
    // Elapsed times beyond 32 bits wrap like the server's own clock does.
    const uint64_t ms = elapsed.count() > 0 ? uint64_t(elapsed.count()) : 0;
    return uint32_t(m_timeBase->server + uint32_t(ms));
}

// ---------------------------------------------------------------- event loop

QCoro::Task<void> X11WindowManager::run()
{
    QPointer<X11WindowManager> self(this);
    const std::shared_ptr<XEventStream> stream = m_connection.events();
    const XEventBases bases = m_ext.events;
    stream->setBases(bases);
    Clock::time_point sliceStart = Clock::now();
    for (;;) {
        // A client can keep events coming faster than they are handled, and most
        // handlers never wait: the rest of the application gets its turn every
        // few milliseconds all the same.
        if (Clock::now() - sliceStart >= handBackInterval) {
            co_await handBack();
            if (!self)
                co_return;
            sliceStart = Clock::now();
        }
        if (stream->queuedCount() == 0)
            sliceStart = Clock::now();  // the wait below hands back anyway
        std::optional<QByteArray> packet = co_await stream->next();
        if (!self)
            co_return;
        if (!packet && stream->isFinished())
            break;
        if (!packet)
            continue;  // what was there went with its window's DestroyNotify
        if (stream->takeOverflow()) {
            // Events were dropped: what they said is read from the server instead.
            m_clipboard->eventsLost();
            co_await resynchronise();
            if (!self)
                co_return;
            co_await holdFocus();  // a change of the focus may have been among them
            if (!self)
                co_return;
            m_keyboard->reassertMappings();  // and of the keymap
        }
        co_await handle(decodeXEvent(*packet, bases));
        if (!self)
            co_return;
    }
    tearDown();
}

QCoro::Task<void> X11WindowManager::handle(XEvent event)
{
    using namespace XEvents;
    // Any client may send any event, naming any window, to the root and to our
    // windows: what happened is what the server says. Clients are meant to send
    // requests to the manager (ClientMessage) and the answers to conversions
    // (SelectionNotify, which the clipboard bridge matches to its own request).
    const uint32_t root = m_connection.setup().root;
    if (isSynthetic(event) && !std::holds_alternative<ClientMessage>(event)
        && !std::holds_alternative<SelectionNotify>(event)) {
        // And one more: a client withdraws its iconic window by saying so, the
        // window being unmapped already. It can do no more than that.
        if (const auto* e = std::get_if<UnmapNotify>(&event); e && e->event == root)
            iconicWindowWithdrawn(e->window);
        co_return;
    }
    if (const auto* e = std::get_if<CreateNotify>(&event)) {
        if (e->parent == root && !isOwnWindow(e->window))
            track(e->window, e->geometry, e->overrideRedirect);
    } else if (const auto* e = std::get_if<DestroyNotify>(&event)) {
        m_clipboard->windowDestroyed(e->window);
        forget(e->window);
    } else if (const auto* e = std::get_if<UnmapNotify>(&event)) {
        if (const auto window = m_windows.value(e->window))
            unmapped(*window);
    } else if (const auto* e = std::get_if<MapNotify>(&event)) {
        if (const auto window = m_windows.value(e->window)) {
            window->overrideRedirect = e->overrideRedirect;
            co_await present(window);
        }
    } else if (const auto* e = std::get_if<MapRequest>(&event)) {
        if (const auto window = m_windows.value(e->window))
            co_await manage(window);
        else
            m_connection.mapWindow(e->window);
    } else if (const auto* e = std::get_if<ReparentNotify>(&event)) {
        if (e->parent != root)
            forget(e->window);
    } else if (const auto* e = std::get_if<ConfigureNotify>(&event)) {
        if (const auto window = m_windows.value(e->window)) {
            restacked(e->window, e->aboveSibling);
            window->overrideRedirect = e->overrideRedirect;
            geometryChanged(*window, e->geometry);
        }
    } else if (const auto* e = std::get_if<ConfigureRequest>(&event)) {
        configureRequested(*e);
    } else if (const auto* e = std::get_if<PropertyNotify>(&event)) {
        noteServerTime(e->time);
        if (e->window == m_helperWindow) {
            co_await m_clipboard->helperPropertyChanged(e->atom, e->deleted);
            co_return;
        }
        if (m_clipboard->receivesOn(e->window)) {
            co_await m_clipboard->transferPropertyChanged(e->atom, e->deleted, e->time);
            co_return;
        }
        if (m_clipboard->requestorPropertyChanged(e->window, e->atom, e->deleted))
            co_return;
        const auto window = m_windows.value(e->window);
        const std::optional<XAtom> which = m_atoms.atom(e->atom);
        if (!window || !which || !isCurrent(window))
            co_return;
        if (*which == XAtom::netWMIcon)
            co_await reloadIcon(window);
        else if (X11WindowProperties::handledAtoms().contains(*which))
            co_await reloadProperty(*which, window);
    } else if (const auto* e = std::get_if<SelectionClear>(&event)) {
        m_clipboard->selectionCleared(e->selection);
    } else if (const auto* e = std::get_if<SelectionRequest>(&event)) {
        m_clipboard->selectionRequested(e->requestor, e->selection, e->target, e->property, e->time);
    } else if (const auto* e = std::get_if<SelectionNotify>(&event)) {
        co_await m_clipboard->selectionArrived(e->requestor, e->selection, e->target, e->property, e->time);
    } else if (const auto* e = std::get_if<ClientMessage>(&event)) {
        const auto window = m_windows.value(e->window);
        const std::optional<XAtom> type = m_atoms.atom(e->type);
        if (!window || !type)
            co_return;
        constexpr uint32_t iconicState = 3;
        if (*type == XAtom::wmChangeState) {
            // A client minimising itself: its host goes to the task bar, and the
            // state follows from there.
            if (e->data[0] == iconicState && m_hostFrames && m_hostFrames->hostContentRect(window->id))
                m_hostFrames->minimizeHost(window->id);
        } else if (*type == XAtom::netCloseWindow)
            requestClose(*window);
        else if (*type == XAtom::netRequestFrameExtents)
            publishFrameExtents(*window);
        else if (*type == XAtom::netActiveWindow)
            activate(*window, e->data[1]);
    } else if (const auto* e = std::get_if<DamageNotify>(&event)) {
        const auto window = m_windows.value(e->drawable);
        if (!window || !window->isMapped)
            co_return;
        if (window->pendingDamage.isEmpty())
            window->damagedAt = X11Window::Clock::now();
        window->pendingDamage.add(e->area);
        emit damaged(window->id);
    } else if (const auto* e = std::get_if<XfixesSelectionNotify>(&event)) {
        noteServerTime(e->time);
        m_clipboard->selectionOwnerChanged(e->selection, e->owner, e->selectionTime);
    } else if (const auto* e = std::get_if<XfixesCursorNotify>(&event)) {
        emit cursorChanged(e->serial);
    } else if (const auto* e = std::get_if<MappingNotify>(&event)) {
        co_await mappingChanged(*e);
    } else if (std::holds_alternative<FocusIn>(event) || std::holds_alternative<FocusOut>(event)) {
        co_await holdFocus();
    }
}

void X11WindowManager::passConfigureRequest(const XEvents::ConfigureRequest& request)
{
    // Windows nobody manages place themselves: their requests go through as asked.
    const uint16_t allowed = XConfigureMask::x | XConfigureMask::y | XConfigureMask::width | XConfigureMask::height
                             | XConfigureMask::borderWidth | XConfigureMask::sibling | XConfigureMask::stackMode;
    const XConfigureMask mask{uint16_t(request.mask.rawValue & allowed)};
    QList<int64_t> values = XCore::geometryValues(request.geometry, mask);
    if (mask.contains(XConfigureMask::sibling))
        values.append(request.sibling);
    if (mask.contains(XConfigureMask::stackMode))
        values.append(request.stackMode);
    if (mask.rawValue != 0)
        m_connection.configureWindow(request.window, mask, values);
}
