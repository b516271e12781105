#include "OVX11/Service/X11Service.h"

#include "OVX11/Service/X11ServiceStartRun.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/WorkerPool.h"
#include "OVX11/Server/X11ServerError.h"
#include "OVX11/Server/X11ServerProcess.h"
#include "OVX11/Server/X11ServerState.h"
#include "OVX11/WM/X11ClipboardBridge.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <cmath>
#include <exception>

namespace {

// How long after a screen change the manager is told, so a burst of changes
// (a monitor plugged in reports several) settles first.
constexpr int screenNoticeDelayMs = 600;

}  // namespace

X11ServiceError X11ServiceError::cancelled()
{
    return X11ServiceError(LLater(QStringLiteral("The X server was stopped before it finished starting.")));
}

X11ServiceError X11ServiceError::noScreen()
{
    return X11ServiceError(LLater(QStringLiteral("No screen is switched on, so X11 windows have nowhere to appear.")));
}

X11Service::X11Service(QString runtimeDirectory, std::optional<X11ServerInstallation> installation, QObject* parent)
    : QObject(parent), m_runtimeDirectory(std::move(runtimeDirectory)), m_installation(std::move(installation))
{
    watchScreens();
}

X11Service::~X11Service()
{
    // Whoever listens may already be going away with the service's owner.
    blockSignals(true);
    shutdown();
}

// ---------------------------------------------------------------- reading

int X11Service::windowCount() const
{
    if (!m_manager)
        return 0;
    int count = 0;
    for (const auto& window : m_manager->windows())
        count += (window->isMapped || window->isIconic) && !window->overrideRedirect;
    return count;
}

std::optional<double> X11Service::activeScale() const
{
    return m_manager ? std::optional<double>(m_manager->desktop().scale) : std::nullopt;
}

QMap<QString, QString> X11Service::localClientEnvironment() const
{
    if (m_state.kind != State::Kind::running || !m_server)
        return {};
    return {{QStringLiteral("DISPLAY"), m_state.detail},
            {QStringLiteral("XAUTHORITY"), X11ServerFiles::authorityPath(m_runtimeDirectory)}};
}

QString X11Service::xauthLocation(const QString& runtimeDirectory)
{
    return X11ServerFiles::xauthPath(runtimeDirectory);
}

void X11Service::setState(State state)
{
    if (m_state == state)
        return;
    m_state = std::move(state);
    emit changed();
}

// ---------------------------------------------------------------- desktop

X11Desktop X11Service::desktopFor(const QList<X11HostScreen>& screens, bool prefersHiDPI)
{
    QRectF frame(0, 0, 1440, 900);
    double largestRatio = 1;
    if (!screens.isEmpty()) {
        const X11ScreenSpace space = X11ScreenSpace::forScreens(screens);
        frame = QRectF();
        largestRatio = 0;
        for (const X11HostScreen& screen : screens) {
            const QRectF global = space.toGlobal(screen.geometry);
            frame = frame.isNull() ? global : frame.united(global);
            largestRatio = std::max(largestRatio, screen.devicePixelRatio);
        }
    }
    const double scale = prefersHiDPI ? std::max(1, x11Round(largestRatio)) : 1;
    return X11Desktop{frame, scale};
}

X11Service::ServerSize X11Service::serverSizeFor(const X11Desktop& desktop)
{
    return ServerSize{x11Round(desktop.frame.width() * desktop.scale), x11Round(desktop.frame.height() * desktop.scale),
                      int(std::trunc(96 * desktop.scale))};
}

X11Desktop X11Service::currentDesktop() const
{
    return desktopFor(hostScreens(), m_prefersHiDPI);
}

QList<X11HostScreen> X11Service::hostScreens() const
{
    QList<X11HostScreen> screens = rawHostScreens();
    // An output switched off can remain listed with no area: it has no room for
    // windows, and a server cannot be made of it.
    screens.removeIf([](const X11HostScreen& screen) { return screen.geometry.isEmpty(); });
    return screens;
}

QList<X11HostScreen> X11Service::rawHostScreens() const
{
    if (m_screenSource)
        return m_screenSource();
    QList<X11HostScreen> screens;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return screens;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        screens.append({primary->geometry(), primary->availableGeometry(), primary->devicePixelRatio()});
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary)
            screens.append({screen->geometry(), screen->availableGeometry(), screen->devicePixelRatio()});
    return screens;
}

void X11Service::setScreenSource(ScreenSource source)
{
    m_screenSource = std::move(source);
}

void X11Service::watchScreens()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    auto watch = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, &X11Service::screensChanged);
        connect(screen, &QScreen::availableGeometryChanged, this, &X11Service::screensChanged);
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, &X11Service::screensChanged);
        connect(screen, &QScreen::physicalDotsPerInchChanged, this, &X11Service::screensChanged);
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    connect(app, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
        watch(screen);
        screensChanged();
    });
    connect(app, &QGuiApplication::screenRemoved, this, &X11Service::screensChanged);
    connect(app, &QGuiApplication::primaryScreenChanged, this, &X11Service::screensChanged);
}

void X11Service::screensChanged()
{
    applyDesktopChange(true);
}

void X11Service::setPrefersHiDPI(bool value)
{
    if (m_prefersHiDPI == value)
        return;
    m_prefersHiDPI = value;
    applyDesktopChange(false);
}

void X11Service::setTranslatesCommandShortcuts(bool value)
{
    m_translatesCommandShortcuts = value;
    if (m_manager)
        m_manager->keyboard().setTranslatesCommandShortcuts(value);
}

void X11Service::applyDesktopChange(bool screensChanged)
{
    if (m_state.kind != State::Kind::running || !m_manager)
        return;
    if (screensChanged) {
        // The work area follows the desktop at once, X windows open or not: a
        // panel that came or went changes where X programs place their windows.
        m_manager->setHostScreens(hostScreens());
        m_manager->publishWorkarea();
    }
    if (screensChanged && windowCount() > 0) {
        // Open windows keep the old root; once the change has settled the manager
        // re-reads the screens, rescues windows left on none and publishes the
        // work area.
        QPointer<X11Service> self(this);
        const uint64_t generation = m_generation;
        QTimer::singleShot(screenNoticeDelayMs, this, [self, generation] {
            if (!self || self->m_generation != generation || !self->m_manager)
                return;
            self->m_manager->setHostScreens(self->hostScreens());
            self->m_manager->screensChanged();
        });
    }
    const X11Desktop desktop = currentDesktop();
    if (m_startedDesktop && m_startedDesktop->frame == desktop.frame && m_startedDesktop->scale == desktop.scale) {
        m_restartPending = false;
        return;
    }
    if (windowCount() != 0) {
        m_restartPending = true;
        return;
    }
    m_restartPending = false;
    shutdown();
    QCoro::Task<QString> restart = ensureRunning();
    // Its failure shows in the state; nobody waits for the display here.
    Q_UNUSED(restart);
}

void X11Service::managerChanged()
{
    emit changed();
    if (!m_restartPending)
        return;
    // The manager is in the middle of its own bookkeeping: restart only once it
    // has returned.
    QPointer<X11Service> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_restartPending)
            self->applyDesktopChange(false);
    });
}

// ---------------------------------------------------------------- start

QCoro::Task<QString> X11Service::ensureRunning()
{
    // Returned through a const copy: the task's promise moves from a non-const
    // lvalue, which would empty the field itself.
    if (m_state.kind == State::Kind::running) {
        const QString display = m_state.detail;
        co_return display;
    }
    std::shared_ptr<StartRun> run = m_startRun;
    if (!run) {
        run = std::make_shared<StartRun>();
        m_startRun = run;
        QCoro::Task<void> starting = runStart(QPointer<X11Service>(this), run);
        Q_UNUSED(starting);  // runs on by itself; the run tells when it is done
    }
    if (!run->done) {
        auto finished = qCoro(run.get(), &StartRun::finished);
        co_await finished;
    }
    if (run->error)
        std::rethrow_exception(run->error);
    const QString display = run->display;  // every caller gets its own copy
    co_return display;
}

QCoro::Task<void> X11Service::runStart(QPointer<X11Service> self, std::shared_ptr<StartRun> run)
{
    try {
        QCoro::Task<QString> starting = self->start();
        run->display = co_await std::move(starting);
    } catch (...) {
        run->error = std::current_exception();
    }
    if (self && self->m_startRun == run)
        self->m_startRun.reset();
    run->done = true;
    emit run->finished();
}

QCoro::Task<QString> X11Service::start()
{
    QPointer<X11Service> self(this);
    if (!m_installation) {
        const X11ServerError error = X11ServerError::notInstalled();
        setState({State::Kind::failed, {}, std::make_exception_ptr(error)});
        throw error;
    }
    // Read before anyone hears of this start: a shutdown made in answer to
    // "starting" leaves this very start behind as the overtaken one.
    const std::shared_ptr<StartRun> overtaken = m_overtakenRun.lock();
    // The generation moves on first, so such a shutdown overtakes this start too.
    const uint64_t generation = ++m_generation;
    // After every wait: a shutdown (or the service's end) may have overtaken us.
    auto overtakenByShutdown = [&] { return !self || m_generation != generation; };
    setState({State::Kind::starting, {}});
    if (overtakenByShutdown())
        throw X11ServiceError::cancelled();
    const X11Desktop desktop = currentDesktop();
    const QList<X11HostScreen> screens = hostScreens();
    const ServerSize size = serverSizeFor(desktop);
    if ((screens.isEmpty() && !rawHostScreens().isEmpty()) || size.width < 1 || size.height < 1) {
        const X11ServiceError error = X11ServiceError::noScreen();
        setState({State::Kind::failed, {}, std::make_exception_ptr(error)});
        throw error;
    }
    m_startedDesktop = desktop;

    auto server = std::make_shared<X11ServerProcess>(*m_installation, m_runtimeDirectory);
    // Reported on the exit watch's thread; the service is reached on the main
    // thread only, and only when it still exists.
    server->setOnExit([weak = QPointer<X11Service>(this), generation] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [weak, generation] {
                    if (weak)
                        weak->serverEnded(generation);
                },
                Qt::QueuedConnection);
    });
    std::unique_ptr<XConnection> connection;
    std::unique_ptr<X11WindowManager> manager;
    std::exception_ptr failure;
    try {
        if (overtaken && !overtaken->done) {
            // The start a shutdown left behind still uses the runtime folder's
            // files; two starts never write them at once.
            auto previousDone = qCoro(overtaken.get(), &StartRun::finished);
            co_await previousDone;
            if (overtakenByShutdown())
                throw X11ServiceError::cancelled();
        }
        QCoro::Task<X11ServerProcess::Endpoint> launching = server->start(size.width, size.height, size.dpi);
        const X11ServerProcess::Endpoint endpoint = co_await std::move(launching);
        if (overtakenByShutdown())
            throw X11ServiceError::cancelled();
        m_server = server;

        const QString socketPath = QStringLiteral("/tmp/.X11-unix/X%1").arg(endpoint.display);
        const QByteArray cookie = endpoint.cookie.bytes();
        // Connecting reads the server's set-up answer: not on the main thread.
        QCoro::Task<std::unique_ptr<XConnection>> connecting = WorkerPool::run(
            [socketPath, cookie] { return std::make_unique<XConnection>(socketPath, cookie); });
        connection = co_await std::move(connecting);
        if (overtakenByShutdown())
            throw X11ServiceError::cancelled();
        m_startingConnection = connection.get();

        QCoro::Task<std::unique_ptr<X11WindowManager>> creating = X11WindowManager::create(*connection, desktop);
        manager = co_await std::move(creating);
        if (overtakenByShutdown())
            throw X11ServiceError::cancelled();
        manager->setHostScreens(screens);
        manager->keyboard().setTranslatesCommandShortcuts(m_translatesCommandShortcuts);
        manager->setOnChange([weak = QPointer<X11Service>(this)] {
            if (weak)
                weak->managerChanged();
        });

        QCoro::Task<void> takingOver = manager->start();
        co_await std::move(takingOver);
        if (overtakenByShutdown())
            throw X11ServiceError::cancelled();
        m_startingConnection = nullptr;

        const QString display = QStringLiteral(":%1").arg(endpoint.display);
        m_connection = std::move(connection);
        m_manager = std::move(manager);
        connect(&m_manager->clipboard(), &X11ClipboardBridge::transferRefused, this, &X11Service::notice);
        connect(m_manager.get(), &X11WindowManager::notice, this, &X11Service::notice);
        if (m_windowHostFactory)
            m_windowHosts = m_windowHostFactory(*m_manager, *m_connection);
        QCoro::Task<void> loop = runLoop(generation);
        Q_UNUSED(loop);  // runs until the connection ends
        setState({State::Kind::running, display});
        // The screens may have changed while the server started, and a change
        // seen while not running is not acted on: compare again once the callers
        // have their display.
        QTimer::singleShot(0, this, [self, generation] {
            if (self && self->m_generation == generation)
                self->applyDesktopChange(true);
        });
        co_return display;
    } catch (...) {
        failure = std::current_exception();
    }

    // What this start made goes away, the manager before its connection.
    manager.reset();
    connection.reset();
    server->stop();
    if (!overtakenByShutdown()) {
        m_startingConnection = nullptr;
        m_server.reset();
        setState({State::Kind::failed, {}, failure});
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> X11Service::runLoop(uint64_t generation)
{
    QPointer<X11Service> self(this);
    QCoro::Task<void> running = m_manager->run();
    co_await std::move(running);
    if (self)
        self->serverEnded(generation);
}

void X11Service::serverEnded(uint64_t generation)
{
    if (generation != m_generation || m_state.kind == State::Kind::stopped)
        return;
    stopRunning();
    setState({State::Kind::stopped, {}});
}

// Host windows first: they read the manager and the connection.
void X11Service::stopRunning()
{
    m_windowHosts.reset();
    if (m_connection)
        m_connection->close();
    if (m_manager) {
        m_manager->tearDown();
        m_manager.reset();
    }
    m_connection.reset();
    if (m_server) {
        m_server->stop();
        m_server.reset();
    }
}

// ---------------------------------------------------------------- stop

void X11Service::shutdown()
{
    m_restartPending = false;
    ++m_generation;
    if (m_startingConnection) {
        // The start under way fails its current wait and cleans up after itself.
        m_startingConnection->close();
        m_startingConnection = nullptr;
    }
    stopRunning();
    if (m_startRun) {
        m_overtakenRun = m_startRun;
        m_startRun.reset();
    }
    setState({State::Kind::stopped, {}});
}

// ---------------------------------------------------------------- diagnostics

X11DiagnosticHosts* X11Service::diagnosticHosts() const
{
    return m_manager ? dynamic_cast<X11DiagnosticHosts*>(m_windowHosts.get()) : nullptr;
}

QList<X11WindowDump> X11Service::debugWindows(bool includePixels) const
{
    return X11Diagnostics::windows(m_manager.get(), diagnosticHosts(), includePixels);
}

void X11Service::debugClick(uint32_t window, int x, int y, int button)
{
    X11Diagnostics::click(m_manager.get(), diagnosticHosts(), window, QPoint(x, y), button);
}

void X11Service::debugMovePointer(uint32_t window, int x, int y)
{
    X11Diagnostics::movePointer(m_manager.get(), diagnosticHosts(), window, QPoint(x, y));
}

void X11Service::debugButton(uint32_t window, int x, int y, bool pressed)
{
    X11Diagnostics::button(m_manager.get(), diagnosticHosts(), window, QPoint(x, y), pressed);
}

bool X11Service::debugShortcut(uint32_t window, uint16_t keyCode)
{
    return X11Diagnostics::shortcut(m_manager.get(), diagnosticHosts(), window, keyCode);
}

void X11Service::debugType(const QString& text)
{
    X11Diagnostics::type(m_manager.get(), text);
}

void X11Service::debugTap(uint16_t keyCode, bool shift)
{
    X11Diagnostics::tap(m_manager.get(), keyCode, shift);
}

void X11Service::debugKey(uint16_t keyCode, bool down)
{
    X11Diagnostics::key(m_manager.get(), keyCode, down);
}

void X11Service::debugOfferPasteboard()
{
    X11Diagnostics::offerPasteboard(m_manager.get());
}

void X11Service::debugClose(uint32_t window)
{
    X11Diagnostics::close(m_manager.get(), window);
}

QString X11Service::debugDrawStats()
{
    return X11Diagnostics::drawStats(m_manager.get(), diagnosticHosts());
}
