#pragma once

// The X11 side of the application: the embedded X server, our connection to it
// and its window manager, started when the first X11 session needs a display and
// kept until quit, until the server exits or until the connection closes (the
// next X11 session starts it again). A change of the host screens restarts it
// once no X window is open, so X programs always see the desktop they run on.
//
// Main thread only. Every start and every shutdown moves the generation on;
// whatever belongs to an older generation (a server's exit report, the end of a
// run loop, a delayed screen call, a start that a shutdown overtook) finds a
// different number and leaves the current X side alone. A start overtaken by a
// shutdown stops what it made and fails with a cancellation; it never reports
// "running".

#include "OVPlatform/Core/OVError.h"
#include "OVX11/Server/X11ServerInstallation.h"
#include "OVX11/WM/X11Desktop.h"
#include "OVX11/WM/X11Diagnostics.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class X11ServerProcess;
class X11ServiceStartRun;
class X11WindowManager;
class XConnection;

// Why no X display could be given, where neither the server, the connection nor
// the window manager has an error of its own (a start that a shutdown overtook).
class X11ServiceError : public OVError {
public:
    using OVError::OVError;
    static X11ServiceError cancelled();
    static X11ServiceError noScreen();
};

class X11Service : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { stopped, starting, running, failed };
        Kind kind = Kind::stopped;
        // running: the display (":41").
        QString detail;
        // failed: the error, worded where it is shown (failure()), so that a
        // row showing it follows a switch of the language.
        std::exception_ptr error;

        // failed: the failure text in the language of the moment, as the failing
        // layer words it (it may quote the server's log).
        QString failure() const { return describeError(error); }

        bool operator==(const State&) const = default;
    };

    // Makes whatever shows the manager's windows on the desktop. Called once the
    // manager has taken over the display, before the state becomes running; what
    // it returns is destroyed before the connection closes. It must not shut the
    // service down.
    using WindowHostFactory = std::function<std::unique_ptr<QObject>(X11WindowManager&, XConnection&)>;
    // The host screens, primary first. By default read from QGuiApplication.
    using ScreenSource = std::function<QList<X11HostScreen>()>;

    // Nothing starts here. Without an installation the X side is unavailable.
    X11Service(QString runtimeDirectory, std::optional<X11ServerInstallation> installation, QObject* parent = nullptr);
    // Stops whatever runs.
    ~X11Service() override;

    bool isAvailable() const { return m_installation.has_value(); }
    const State& state() const { return m_state; }
    const QString& runtimeDirectory() const { return m_runtimeDirectory; }
    // Mapped X windows that are not override-redirect; 0 while nothing runs.
    int windowCount() const;
    // The running manager's scale; nothing without a manager.
    std::optional<double> activeScale() const;
    X11WindowManager* manager() const { return m_manager.get(); }
    bool restartPending() const { return m_restartPending; }

    // The display text (":41"), starting the X side when it does not run.
    // Callers that come while a start is under way share it and get its display
    // or its error. Throws X11ServerError (no installation, the server did not
    // start, a runtime file), XConnectionError, X11WindowManagerError, the
    // extension errors, or X11ServiceError::cancelled().
    QCoro::Task<QString> ensureRunning();
    // Stops everything at once: host windows, connection, manager, server. A
    // start under way stops what it made when its current step ends.
    void shutdown();

    // DISPLAY and XAUTHORITY for local X programs while running; empty otherwise.
    QMap<QString, QString> localClientEnvironment() const;
    // The script ssh runs in place of xauth, in the given runtime folder.
    static QString xauthLocation(const QString& runtimeDirectory);

    bool prefersHiDPI() const { return m_prefersHiDPI; }
    // A different value re-checks the desktop: a restart when no X window is open.
    void setPrefersHiDPI(bool value);
    bool translatesCommandShortcuts() const { return m_translatesCommandShortcuts; }
    // Passed on at once to the running keyboard bridge.
    void setTranslatesCommandShortcuts(bool value);

    // Take effect at the next start.
    void setScreenSource(ScreenSource source);
    void setWindowHostFactory(WindowHostFactory factory) { m_windowHostFactory = std::move(factory); }

    // The desktop the X root stands for: the union of the screens (1440 x 900
    // at the origin without any), at the largest device pixel ratio rounded (at
    // least 1) when HiDPI is preferred, else at 1.
    static X11Desktop desktopFor(const QList<X11HostScreen>& screens, bool prefersHiDPI);
    X11Desktop currentDesktop() const;
    // The server for a desktop: its size in pixels and dots per inch.
    struct ServerSize {
        int width = 0;
        int height = 0;
        int dpi = 0;
        bool operator==(const ServerSize&) const = default;
    };
    static ServerSize serverSizeFor(const X11Desktop& desktop);

    // The host screens changed (frame, visible area or pixel density).
    void screensChanged();

    // Diagnostics: they look at the running X side and drive it as a user would.
    // Each does nothing without a running manager (the listing is empty), and the
    // window operations nothing for a window the manager does not hold. Positions
    // are the window's pixels; keys the keyboard bridge's key codes. Pointer and
    // picture operations go through the host windows when the factory made them.
    QList<X11WindowDump> debugWindows(bool includePixels) const;
    void debugClick(uint32_t window, int x, int y, int button);
    void debugMovePointer(uint32_t window, int x, int y);
    void debugButton(uint32_t window, int x, int y, bool pressed);
    bool debugShortcut(uint32_t window, uint16_t keyCode);
    void debugType(const QString& text);
    void debugTap(uint16_t keyCode, bool shift);
    void debugKey(uint16_t keyCode, bool down);
    void debugOfferPasteboard();
    void debugClose(uint32_t window);
    // "no server" while nothing runs; otherwise the drawing figures since the
    // last call, which starts them afresh.
    QString debugDrawStats();

signals:
    // The state, or the set or state of the X windows, changed.
    void changed();
    // Something the user should hear of without being stopped: a copy or paste
    // between the desktop and an X window was refused (too large), or an X
    // program was ended for a window larger than the X server may hold. Worded
    // where it is shown, so a notice still up follows a switch of the language.
    void notice(const SharedWording& message);

private:
    using StartRun = X11ServiceStartRun;

    QCoro::Task<QString> start();
    static QCoro::Task<void> runStart(QPointer<X11Service> self, std::shared_ptr<StartRun> run);
    QCoro::Task<void> runLoop(uint64_t generation);
    void serverEnded(uint64_t generation);
    // Ends the running side: host windows, connection, manager and server.
    void stopRunning();
    void applyDesktopChange(bool screensChanged);
    void managerChanged();
    void setState(State state);
    void watchScreens();
    // The screens with an area; raw: as the desktop lists them.
    QList<X11HostScreen> hostScreens() const;
    QList<X11HostScreen> rawHostScreens() const;
    X11DiagnosticHosts* diagnosticHosts() const;

    QString m_runtimeDirectory;
    std::optional<X11ServerInstallation> m_installation;
    State m_state;
    bool m_prefersHiDPI = true;
    bool m_translatesCommandShortcuts = true;
    ScreenSource m_screenSource;
    WindowHostFactory m_windowHostFactory;

    std::shared_ptr<X11ServerProcess> m_server;
    std::unique_ptr<XConnection> m_connection;  // declared before the manager, which uses it
    std::unique_ptr<X11WindowManager> m_manager;
    std::unique_ptr<QObject> m_windowHosts;
    XConnection* m_startingConnection = nullptr;  // owned by the start under way
    std::shared_ptr<StartRun> m_startRun;         // the start callers share
    std::weak_ptr<StartRun> m_overtakenRun;       // a start a shutdown left behind
    uint64_t m_generation = 0;
    bool m_restartPending = false;
    std::optional<X11Desktop> m_startedDesktop;
};
