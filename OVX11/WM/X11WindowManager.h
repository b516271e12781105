#pragma once

// The window manager of the embedded X display. It never draws frames: every
// top-level X window that becomes visible is shown by a host window of our own
// whose content is the window's pixels. This class holds the manager's state,
// takes over the root (start()), keeps the EWMH root properties, XSETTINGS and the
// resource database current, tracks the top-level windows and dispatches events
// strictly one at a time in arrival order (run()).
//
// Main-thread object. After every await a handler re-checks that the manager
// still exists and that the window is still tracked as the same record.

#include "OVPlatform/Core/OVError.h"
#include "OVX11/Input/X11Keyboard.h"
#include "OVX11/WM/X11Desktop.h"
#include "OVX11/WM/X11Window.h"
#include "OVX11/Wire/XAtom.h"
#include "OVX11/Wire/XEvent.h"
#include "OVX11/Wire/XExtensions.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMarginsF>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QSet>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class X11ClipboardBridge;
class X11HostFrames;
class XConnection;

// Why the manager could not take over the display. English only, like the
// connection's errors: it reaches diagnostics and the start failure's detail.
class X11WindowManagerError : public OVError {
public:
    enum class Kind { AnotherWindowManager, AnotherCompositor };
    explicit X11WindowManagerError(Kind kind);
    Kind kind;
};

class X11WindowManager : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    // One tracked window as diagnostics list it. The pictures are PNG bytes, empty
    // when not asked for or when there is nothing to show.
    struct Snapshot {
        uint32_t id = 0;
        QString title;
        XGeometry geometry;
        bool isMapped = false;
        bool overrideRedirect = false;
        QByteArray icon;
    };

    // Root event mask: SubstructureNotify, SubstructureRedirect, FocusChange,
    // PropertyChange.
    static constexpr uint32_t rootEventMask = 0x780000;
    static constexpr uint32_t propertyChangeMask = 0x400000;
    static constexpr uint32_t focusChangeMask = 0x200000;
    // What the manager hears of every tracked window: its properties, and the
    // input focus entering or leaving it or anything inside it.
    static constexpr uint32_t trackedWindowEventMask = propertyChangeMask | focusChangeMask;
    // How much of a client property is read: enough for any sane value, bounded
    // so a hostile client cannot make us allocate at will.
    static constexpr int propertyMaxBytes = 1 << 20;
    // Room for a 1024 x 1024 icon with its width and height in front.
    static constexpr int iconMaxBytes = (4 << 20) + 8;
    // The most pixels a top-level window may have, border included, however
    // small the root: the server keeps every pixel of a window whose contents
    // it redirects, and draws them all, so one client's window could otherwise
    // take its memory and time from every other client. A client whose window
    // passes the bound is ended.
    static constexpr int64_t windowPixelBound = int64_t(8192) * 8192;
    // How long the event loop handles events before the rest of the main thread
    // gets a turn.
    static constexpr std::chrono::milliseconds handBackInterval{4};

    // Negotiates the extensions and interns the atoms, in this order; either error
    // is thrown unchanged. Then makes the keyboard bridge, which start() installs:
    // with no layout source it follows the desktop's layouts. The connection must
    // outlive the manager.
    static QCoro::Task<std::unique_ptr<X11WindowManager>> create(XConnection& connection, X11Desktop desktop,
                                                                 X11Keyboard::LayoutSource layouts = {});
    ~X11WindowManager() override;

    // Takes over the display. Throws the connection's error when the first round
    // trip fails, and X11WindowManagerError when another client already redirects
    // the root's children (another window manager) or its subwindows' contents.
    QCoro::Task<void> start();
    // The event loop; returns after tearDown() once the event stream ends.
    QCoro::Task<void> run();
    // Forgets every window and tells onChange; sends nothing.
    void tearDown();

    // The host screens as the caller read them (Qt coordinates, primary first); the
    // work area follows the focused window's screen, else the active window's,
    // else the primary.
    void setHostScreens(const QList<X11HostScreen>& screens);
    void setOnChange(std::function<void()> onChange) { m_onChange = std::move(onChange); }

    const QHash<uint32_t, std::shared_ptr<X11Window>>& windows() const { return m_windows; }
    std::shared_ptr<X11Window> window(uint32_t id) const { return m_windows.value(id); }
    const QList<uint32_t>& stack() const { return m_stack; }
    std::optional<uint32_t> focusedWindow() const { return m_focusedWindow; }
    uint32_t helperWindow() const { return m_helperWindow; }
    const XAtomTable& atoms() const { return m_atoms; }
    const XExtensions& extensions() const { return m_ext; }
    const X11Desktop& desktop() const { return m_desktop; }
    X11Keyboard& keyboard() const { return *m_keyboard; }
    const QList<uint32_t>& publishedWorkarea() const { return m_publishedWorkarea; }
    XConnection& connection() const { return m_connection; }

    // Window lifecycle as the host layer sees it. Placement works in y-up global
    // points (X11Desktop); the host layer reports each host's content rectangle in
    // X11Window::hostContentRect.
    //
    // Where a new window opens: its own position when it asked for one, centred on
    // its transient parent, cascaded from the previous one, or centred on the
    // visible area of the active window's screen (else the primary's); always kept
    // reachable on that area. Moves the cascade point for windows that are not
    // transient.
    QRectF initialContentRect(const X11Window& window);
    // The content rectangle moved, if need be, so that the user can grab its
    // window on the visible area (y-up points): the left edge between the area's
    // left edge and min(width, 120) points before its right edge, the top edge
    // one title bar below the area's top and at least min(height, 80) points
    // above its bottom. Every placement a client has a say in goes through it.
    static QRectF withinReach(const QRectF& content, const QRectF& visible, double titleBar);
    // An X rectangle of the root in y-up global points.
    QRectF contentRect(const XGeometry& geometry) const;
    // Whether a window at its X geometry lies on the part of the root hosts show.
    bool isOnDesktop(const X11Window& window) const;
    // The desktop's decorations around a host's content in points, as the host
    // layer read them from a shown host: the title bar keeps new windows' title
    // bars on screen, and every managed window that wants decorations publishes
    // them as its frame extents (again when they change). None until told.
    void setFrameMargins(const QMarginsF& points);
    double titleBarHeight() const { return m_frameMargins.top(); }
    // The host of the window was minimised or restored on the desktop: the client
    // hears it as its window's state, Iconic (the window unmapped) or Normal
    // (mapped again, its host first taking the place the client asked for
    // meanwhile). Nothing for a window its client withdrew meanwhile.
    void hostMinimizedChanged(uint32_t window, bool minimized);
    // Asks the client to close the window: WM_DELETE_WINDOW when it takes part in
    // that protocol, otherwise its whole connection is killed.
    void requestClose(uint32_t id);
    // Whether a window of this geometry is more than the server may hold for
    // it: windowPixelBound, or four roots' worth of pixels on a larger root.
    bool passesSizeBound(const XGeometry& geometry) const;

    // Bookkeeping on the window table and stacking list.
    std::shared_ptr<X11Window> track(uint32_t id, const XGeometry& geometry, bool overrideRedirect);
    void forget(uint32_t id);
    void restacked(uint32_t id, uint32_t sibling);
    // The stacking rule on a plain list, bottom first: sibling 0 puts the window at
    // the bottom, an unknown sibling leaves it where it was.
    static void restack(QList<uint32_t>& stack, uint32_t id, uint32_t sibling);
    void publishClientList();
    void publishWorkarea();
    bool isOwnWindow(uint32_t id) const;
    // Whether the manager already receives PropertyNotify from the window: the
    // root, its helper and every tracked window.
    bool watchesProperties(uint32_t window) const;

    // Geometry, stacking and focus. The desktop decides for managed windows (the
    // user moves, resizes and raises their hosts), the X side for override-redirect
    // ones (menus and popups place themselves). Without registered host frames the
    // X side alone decides.
    void setHostFrames(X11HostFrames* frames);
    X11HostFrames* hostFrames() const { return m_hostFrames; }
    // The window's host moved or was resized: its content rectangle goes to X.
    void hostGeometryChanged(uint32_t window);
    // A client's ConfigureRequest.
    void configureRequested(const XEvents::ConfigureRequest& request);
    // The server reported a new geometry for a tracked window.
    void geometryChanged(X11Window& window, const XGeometry& geometry);
    // Puts the window's host where X says: managed hosts keep their top-left
    // corner and take X's size, override-redirect ones take X's position too.
    void applyHostFrame(X11Window& window);
    // Moves the root under the window's host when part of the host lies on the
    // screens outside the part of the desktop the root stands for.
    void ensureReachable(X11Window& window);
    // Re-places the root on the desktop; every mapped or iconic window keeps its
    // place on the screens (its X position shifts instead).
    void moveRoot(const X11Desktop& desktop);
    bool rootHasMoved() const { return m_rootHasMoved; }
    // The pointer over the window's host is at this root pixel: when that lies
    // outside the root and on a screen, the root moves under it. Answers whether
    // it moved; the caller then computes the pointer's root position afresh.
    bool bringRoot(QPoint rootPixel, X11Window& window);
    // After a change of the screen arrangement (setHostScreens first): hosts whose
    // title bar lies on no screen any more move onto the primary screen.
    void screensChanged();
    // The X stacking order of the shown windows follows their hosts' order.
    void syncStackingFromScreen();
    // The X input focus, as the window's hints ask for it.
    void giveFocus(X11Window& window);
    // The user's keys go to the window (its host's surface took the keyboard):
    // the X focus goes there whatever its hints say, at once, or once it is
    // mapped again when it was minimised.
    void keyboardFocused(X11Window& window);
    // The window the user's keys are meant for: the one whose host is active.
    std::optional<uint32_t> keyboardWindow() const { return m_keyboardWindow; }
    // The X focus is the manager's. Whenever it changes, the manager looks where
    // it went: within the client of the window it gave the focus to, that client
    // may move it among its own windows (dialogs, menus); anywhere else it is put
    // back on that window at once. While the manager holds a window's focus,
    // keys reach X only when the focus is there and no change of it waits
    // unseen; the others wait (keysMayGo()). While a host is active, keys go
    // only once the focus is on that host's window.
    bool keysMayGo() const;
    // Whether the two windows belong to one client (the same resource-id base).
    bool sameClient(uint32_t a, uint32_t b) const;
    // The window's host became or stopped being the active window.
    void hostBecameKey(uint32_t window);
    void hostResignedKey(uint32_t window);
    // Closes the open X menus with Escape.
    void dismissMenus();
    // Nobody on the X side has the focus.
    void dropFocus();
    // A client asked for the window to be brought forward, with the X server
    // time of the user action behind the request (0 when it gave none).
    void activate(X11Window& window, uint32_t userTime = 0);

    // The bridge between the desktop clipboard and the X selections.
    X11ClipboardBridge& clipboard() { return *m_clipboard; }

    // X timestamps: the last server time seen plus the milliseconds since, modulo
    // 2^32; 0 (CurrentTime) before any was seen.
    uint32_t estimatedServerTime() const;
    std::optional<uint32_t> lastServerTime() const;

    // Every tracked window, bottom of the stacking order first.
    QList<Snapshot> snapshot(bool includePixels) const;

    // One decoded event (public so a caller can replay events).
    QCoro::Task<void> handle(XEvent event);

signals:
    // A mapped window's pending damage grew: its pixels are due for a copy.
    void damaged(uint32_t window);
    // A window became visible at its geometry and depth: its pixels follow as
    // damage. `showsHost` is false when no host window is to show it (hosts are
    // off, or it lies outside the desktop).
    void windowPresented(uint32_t window, bool showsHost);
    // It was unmapped: its host hides but stays for a later presentation.
    void windowDismissed(uint32_t window);
    // It is no longer tracked: its host goes.
    void windowForgotten(uint32_t window);
    // A mapped window's size or border changed; damage of the new size follows.
    void windowResized(uint32_t window);
    void windowTitleChanged(uint32_t window);
    void windowSizeHintsChanged(uint32_t window);
    void windowIconChanged(uint32_t window);
    // The X pointer's cursor changed (XFIXES serial).
    void cursorChanged(uint32_t serial);
    // The root moved on the desktop: every mapped window's X position, and the X
    // pointer's, shifted by `shift` root pixels.
    void rootMoved(QPoint shift);
    // Something the user should hear of without being stopped (a client ended
    // for a window past the size bound), worded where it is shown.
    void notice(const SharedWording& message);

private:
    X11WindowManager(XConnection& connection, X11Desktop desktop);

    uint32_t atom(XAtom a) const { return m_atoms.id(a); }
    // The screen a rectangle (y-up global points) lies on most; none when it
    // lies on no screen.
    const X11HostScreen* screenUnder(const QRectF& rect) const;
    // The screen of the application's active window, else the primary; none
    // without screens.
    const X11HostScreen* activeScreen() const;
    void replace(uint32_t window, XAtom property, XAtom type, const QList<uint32_t>& values);

    // The steps of start(), in their order. takeOverRoot() redirects the root's
    // children and contents and throws when the server refuses either, leaving
    // the display as it was.
    QCoro::Task<void> takeOverRoot();
    void createHelperWindow();
    void publishRootProperties();
    void publishDesktopGeometry();
    void publishSettings();
    void setRootCursor();
    QCoro::Task<void> adoptExistingWindows();
    // Takes over the root's children that are not tracked yet, bottom first.
    QCoro::Task<void> adopt(QList<uint32_t> children);
    // After events were lost: windows that are gone are forgotten, new ones
    // adopted, and shown windows that were unmapped meanwhile dismissed.
    QCoro::Task<void> resynchronise();
    // Forgets every tracked window that is not among `alive`, in slices.
    QCoro::Task<void> forgetAllBut(QSet<uint32_t> alive);

    void changed();
    // Between these two, the client list is published and onChange told at
    // most once, at the end: a batch of windows leaves in one publication.
    void beginBatch();
    void endBatch();
    // What forget() does for the window once it is out of the table and the
    // stacking list: dismissed, out of the client list, out of focus, its host
    // gone.
    void letGo(X11Window& window);
    void noteServerTime(uint32_t time);

    // Window lifecycle, in the form this layer needs: taking a window over, showing
    // it, letting it go, and keeping its properties and icon current.
    QCoro::Task<void> manage(std::shared_ptr<X11Window> window);
    QCoro::Task<void> present(std::shared_ptr<X11Window> window);
    // The window is withdrawn (unmapped by its client, or withdrawn while
    // iconic): WM_STATE Withdrawn, out of the client list, its host hidden.
    void dismiss(X11Window& window);
    // The server unmapped the window: withdrawn by its client (dismissed), or
    // unmapped by the manager itself while its host is minimised.
    void unmapped(X11Window& window);
    // A client said, with an UnmapNotify it sent to the root, that it withdrew
    // the window. Only a window the manager itself made iconic (its host
    // minimised, the window unmapped) is dismissed: any client may send that,
    // and a window already hidden is all it may hide.
    void iconicWindowWithdrawn(uint32_t id);
    // The window no longer holds the focus, if it did.
    void loseFocus(const X11Window& window);
    QCoro::Task<void> reloadProperty(XAtom atom, std::shared_ptr<X11Window> window);
    QCoro::Task<void> reloadIcon(std::shared_ptr<X11Window> window);
    void requestClose(X11Window& window);
    // Ends the client of a window past the size bound (KillClient) and tells
    // the user. Its windows go with the DestroyNotify events that follow.
    void endOversizedClient(const X11Window& window);
    enum class WMState : uint32_t { withdrawn = 0, normal = 1, iconic = 3 };
    void setWMState(uint32_t window, WMState state);
    void publishFrameExtents(const X11Window& window);
    // Names the window's contents afresh and marks all of it damaged; releases them.
    void attachContents(X11Window& window);
    void detachContents(X11Window& window);
    void passConfigureRequest(const XEvents::ConfigureRequest& request);
    // After a change of the X focus: looks where it is and puts it back when it
    // left the focused window's client; then the waiting keys go.
    QCoro::Task<void> holdFocus();
    void putFocusOn(const X11Window& window);
    // A MappingNotify: the keyboard bridge undoes what another client changed,
    // and the user hears of it once.
    QCoro::Task<void> mappingChanged(XEvents::MappingNotify change);
    // The X geometry for a host's content rectangle. The wanted size stays only
    // along a side where the window's minimum size is larger than the host.
    XGeometry fromHost(const QRectF& content, const X11Window& window, const XGeometry& wanted) const;
    // A content size (points) within the part of `visible` (y-up points) the
    // desktop's frame around a host leaves, along each side where the window's
    // minimum size allows it. Unchanged while no hosts show windows.
    QSizeF fittedContentSize(const X11Window& window, QSizeF size, const QRectF& visible) const;
    void sendSyntheticConfigure(const X11Window& window);
    bool isCurrent(const std::shared_ptr<X11Window>& window) const;

    XConnection& m_connection;
    XExtensions m_ext;
    XAtomTable m_atoms;
    std::unique_ptr<X11Keyboard> m_keyboard;
    X11Desktop m_desktop;
    QHash<uint32_t, std::shared_ptr<X11Window>> m_windows;
    QList<uint32_t> m_stack;  // bottom first
    std::optional<uint32_t> m_focusedWindow;
    // The window whose host the desktop made the active window, however it was
    // activated: the user's keys are meant for it alone (keysMayGo()).
    std::optional<uint32_t> m_keyboardWindow;
    // The server's focus is within m_focusedWindow's client, as far as the
    // manager knows.
    bool m_focusHeld = false;
    bool m_toldOfMappingChange = false;
    QList<X11HostScreen> m_screens;
    std::optional<QPointF> m_cascadePoint;  // y-up points: top left of the next cascaded window
    QMarginsF m_frameMargins;
    QList<uint32_t> m_publishedWorkarea;
    uint32_t m_helperWindow = 0;
    struct TimeBase {
        uint32_t server = 0;
        Clock::time_point local;
    };
    std::optional<TimeBase> m_timeBase;
    std::function<void()> m_onChange;
    std::unique_ptr<X11ClipboardBridge> m_clipboard;
    X11HostFrames* m_hostFrames = nullptr;
    bool m_rootHasMoved = false;
    struct Batch {
        bool clientListStale = false;
        bool changed = false;
    };
    std::optional<Batch> m_batch;  // set while a batch of windows is let go
    // Resource bases of clients ended for a window's size, until one of their
    // windows goes.
    QSet<uint32_t> m_endedClients;
};
