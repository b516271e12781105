#include "OVX11/Host/X11InputRouter.h"

#include "OVX11/Host/X11SurfaceView.h"
#include "OVX11/Input/X11Keycode.h"
#include "OVX11/WM/X11ClipboardBridge.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr uint8_t buttonPress = 4;
constexpr uint8_t buttonRelease = 5;
constexpr uint8_t motionNotify = 6;

}  // namespace

X11InputRouter::X11InputRouter(X11WindowManager& manager, XConnection& connection)
    : m_manager(&manager), m_connection(connection)
{
}

std::shared_ptr<X11Window> X11InputRouter::tracked(const X11SurfaceView& surface) const
{
    return m_manager ? m_manager->window(surface.windowID()) : nullptr;
}

void X11InputRouter::movePointer(uint32_t id, QPoint pixel)
{
    const auto window = m_manager ? m_manager->window(id) : nullptr;
    if (!window)
        return;
    const auto rootPosition = [&window, pixel] {
        const XGeometry& g = window->geometry;
        return QPoint(int(std::clamp<int64_t>(int64_t(g.x) + g.border + pixel.x(), INT_MIN, INT_MAX)),
                      int(std::clamp<int64_t>(int64_t(g.y) + g.border + pixel.y(), INT_MIN, INT_MAX)));
    };
    QPoint root = rootPosition();
    // A pointer beyond the part of the desktop the root stands for would reach
    // no X window: the root moves under it, and the window's position with it.
    // Only a pointer over the window itself: motion reported from beyond the
    // surface's edge (a host moving away under the pointer) moves nothing.
    const XGeometry& g = window->geometry;
    const bool overWindow = pixel.x() >= 0 && pixel.y() >= 0 && pixel.x() < g.width + 2 * g.border
                            && pixel.y() < g.height + 2 * g.border;
    if (overWindow && m_manager->bringRoot(root, *window))
        root = rootPosition();
    root = QPoint(std::clamp(root.x(), -32768, 32767), std::clamp(root.y(), -32768, 32767));
    if (m_pointer == root)
        return;
    m_pointer = root;
    m_connection.xtestFakeInput(m_manager->extensions(), motionNotify, 0, root.x(), root.y());
}

void X11InputRouter::rootMoved(QPoint shift)
{
    if (m_pointer)
        *m_pointer += shift;
}

void X11InputRouter::fakeButton(int button, bool pressed)
{
    m_connection.xtestFakeInput(m_manager->extensions(), pressed ? buttonPress : buttonRelease, uint8_t(button), 0, 0);
}

void X11InputRouter::click(uint32_t id, QPoint pixel, int button)
{
    if (!m_manager || !m_manager->window(id) || button < 0 || button > 255)
        return;
    movePointer(id, pixel);
    fakeButton(button, true);
    fakeButton(button, false);
}

void X11InputRouter::surfacePointerMoved(X11SurfaceView& surface, QPoint pixel)
{
    movePointer(surface.windowID(), pixel);
}

void X11InputRouter::surfaceButton(X11SurfaceView& surface, int button, bool pressed, QPoint pixel)
{
    if (!tracked(surface) || button < 1 || button > 255)
        return;
    if (pressed) {
        // The click goes to the window the user sees on top.
        const QPointer<X11WindowManager> manager = m_manager;
        manager->syncStackingFromScreen();
        if (!manager || !tracked(surface))
            return;
        // A click made with Super held reaches X with Super down.
        manager->keyboard().pressPendingSuper();
    }
    // The middle click pastes what was last selected in X, never the desktop
    // text: a paste key's hold of PRIMARY ends before the click arrives. Nor is
    // a selection made with the pointer a copy, whatever selection the program
    // sets for it.
    if (pressed && button == 2)
        m_manager->clipboard().endPrimaryPaste();
    movePointer(surface.windowID(), pixel);
    fakeButton(button, pressed);
}

void X11InputRouter::spendScroll(double& remainder, double step, int positive, int negative)
{
    const double steps = std::floor(std::abs(remainder) / step);
    if (steps < 1)
        return;
    const int button = remainder > 0 ? positive : negative;
    remainder = remainder > 0 ? remainder - steps * step : remainder + steps * step;
    const int clicks = int(std::min<double>(steps, maxScrollClicks));
    for (int i = 0; i < clicks; ++i) {
        fakeButton(button, true);
        fakeButton(button, false);
    }
}

void X11InputRouter::surfaceScrolled(X11SurfaceView& surface, QPointF delta, bool precise, QPoint pixel)
{
    if (!tracked(surface) || !std::isfinite(delta.x()) || !std::isfinite(delta.y()))
        return;
    movePointer(surface.windowID(), pixel);
    m_scrollRemainder += delta;
    const double step = precise ? preciseScrollStep : lineScrollStep;
    double vertical = m_scrollRemainder.y();
    double horizontal = m_scrollRemainder.x();
    spendScroll(vertical, step, 4, 5);
    spendScroll(horizontal, step, 6, 7);
    m_scrollRemainder = QPointF(horizontal, vertical);
}

void X11InputRouter::surfaceEntered(X11SurfaceView& surface)
{
    // The X stacking order follows the desktop's before the pointer goes in, so
    // X finds the window under it that the user sees. The cursor is already the X
    // pointer's on every surface (X11WindowHost), and the motion that follows
    // moves the X pointer in.
    if (tracked(surface))
        m_manager->syncStackingFromScreen();
}

bool X11InputRouter::keysFor(X11SurfaceView& surface)
{
    const auto window = tracked(surface);
    if (!window)
        return false;
    // Keys reach only the active window's surface: whichever way the desktop
    // made it active, the X focus follows before the key goes.
    if (m_manager->keyboardWindow() != window->id) {
        const QPointer<X11WindowManager> manager = m_manager;
        manager->keyboardFocused(*window);
        return manager && tracked(surface);
    }
    return true;
}

void X11InputRouter::surfaceKey(X11SurfaceView& surface, uint16_t key, bool pressed, bool isAutoRepeat,
                                bool commandHeld, const QString& text, std::optional<bool> capsLocked)
{
    if (!keysFor(surface))
        return;
    X11Keyboard& keyboard = m_manager->keyboard();
    if (X11Keyboard::changesModifiers(key)) {
        if (!isAutoRepeat)
            keyboard.modifierChanged(key, pressed);
    } else if (pressed) {
        if (!isAutoRepeat)
            noteClipboardKeys(surface.windowID(), key);
        keyboard.keyDown(key, isAutoRepeat, commandHeld, text, capsLocked);
    } else if (!isAutoRepeat) {
        keyboard.keyUp(key);
    }
}

void X11InputRouter::noteClipboardKeys(uint32_t window, uint16_t key)
{
    // The keys X programs paste and copy with, as the X side sees them held.
    const X11Keyboard& keyboard = m_manager->keyboard();
    X11ClipboardBridge& clipboard = m_manager->clipboard();
    const bool control = keyboard.holds(X11Keyboard::controlL) || keyboard.holds(X11Keyboard::controlR);
    const bool shift = keyboard.holds(X11Keyboard::shiftL) || keyboard.holds(X11Keyboard::shiftR);
    if (key == insertKey) {
        // Shift+Insert pastes CLIPBOARD in some programs; in the classic
        // terminals it pastes PRIMARY, X's own selection, which keeps it.
        if (shift && !control) {
            clipboard.offerPasteboard();
        } else if (control && !shift) {
            clipboard.userCopied(window);
        }
        return;
    }
    if (!control)
        return;
    switch (keyboard.latinKeysym(key).value_or(0)) {
    case 'v':  // Ctrl+V, and Ctrl+Shift+V in terminals
        clipboard.offerPasteboard();
        break;
    case 'c':
    case 'x':
        clipboard.userCopied(window);
        break;
    default:
        break;
    }
}

void X11InputRouter::surfaceText(X11SurfaceView& surface, const QString& text)
{
    if (keysFor(surface))
        m_manager->keyboard().typeComposed(text);
}

std::optional<X11ShortcutAction> X11InputRouter::actionFor(const X11Window& window, uint32_t keysym) const
{
    const X11ShortcutStyle style = X11Shortcut::style(window.properties.instanceName, window.properties.className);
    return X11Shortcut::action(keysym, style);
}

bool X11InputRouter::surfaceShortcut(X11SurfaceView& surface, uint16_t key)
{
    const auto window = tracked(surface);
    // Super's own press (or another modifier's) is no shortcut: marking it one
    // would swallow the Super tap.
    if (!window || X11Keyboard::changesModifiers(key))
        return false;
    m_manager->keyboard().markCommandUsed();
    return shortcut(window->id, key);
}

bool X11InputRouter::shortcut(uint32_t id, uint16_t key)
{
    const auto window = m_manager ? m_manager->window(id) : nullptr;
    if (!window)
        return false;
    const std::optional<uint32_t> keysym = m_manager->keyboard().shortcutKeysym(key);
    if (!keysym)
        return false;
    const std::optional<X11ShortcutAction> action = actionFor(*window, *keysym);
    if (!action)
        return false;
    perform(*action, key, *keysym, window->id);
    return true;
}

void X11InputRouter::perform(X11ShortcutAction action, uint16_t key, uint32_t keysym, uint32_t window)
{
    X11Keyboard& keyboard = m_manager->keyboard();
    X11ClipboardBridge& clipboard = m_manager->clipboard();
    // Only a paste hands the desktop text to X; select all, undo, copy and cut
    // must not offer it to whoever asks next. A copy or cut lets the desktop
    // take the text the program then offers.
    const auto noteChord = [&] {
        if (keysym == 'v')
            clipboard.offerPasteboard();
        else if (keysym == 'c' || keysym == 'x')
            clipboard.userCopied(window);
    };
    switch (action) {
    case X11ShortcutAction::controlChord:
        noteChord();
        keyboard.sendChord(key, true, false);
        break;
    case X11ShortcutAction::controlShiftChord:
        noteChord();
        keyboard.sendChord(key, true, true);
        break;
    case X11ShortcutAction::copyPrimary:
        clipboard.copySelectionOf(window);
        break;
    case X11ShortcutAction::pasteShiftInsert:
        // PRIMARY carries the desktop text for this paste only.
        clipboard.offerPasteboard();
        clipboard.offerPrimarySelection();
        keyboard.sendChord(insertKey, false, true);
        break;
    case X11ShortcutAction::swallow:
        break;
    }
}

bool X11InputRouter::surfaceCanPerform(X11SurfaceView& surface, X11EditCommand command)
{
    const auto window = tracked(surface);
    if (!window)
        return false;
    const uint32_t keysym = X11Shortcut::keysym(command);
    const std::optional<X11ShortcutAction> action = actionFor(*window, keysym);
    if (!action || *action == X11ShortcutAction::swallow)
        return false;
    return m_manager->keyboard().keyTypingLatin(keysym).has_value();
}

void X11InputRouter::surfacePerform(X11SurfaceView& surface, X11EditCommand command)
{
    const auto window = tracked(surface);
    if (!window)
        return;
    const uint32_t keysym = X11Shortcut::keysym(command);
    const std::optional<X11ShortcutAction> action = actionFor(*window, keysym);
    if (!action || *action == X11ShortcutAction::swallow)
        return;
    if (const std::optional<uint16_t> key = m_manager->keyboard().keyTypingLatin(keysym))
        perform(*action, *key, keysym, window->id);
}

void X11InputRouter::surfaceFocused(X11SurfaceView& surface, bool focused, uint32_t modifiers)
{
    if (!m_manager)
        return;
    X11Keyboard& keyboard = m_manager->keyboard();
    if (!focused) {
        // Keys still held when the window lost the focus must not stay down in X.
        keyboard.releaseAll();
        return;
    }
    const auto window = tracked(surface);
    if (!window)
        return;
    // Keys go to the client whose host the user made active; the manager holds
    // the X focus there.
    const QPointer<X11WindowManager> manager = m_manager;
    manager->keyboardFocused(*window);
    if (manager)
        keyboard.syncModifiers(modifiers);
}
