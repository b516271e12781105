#pragma once

// A private X server started the way the application starts it, with our window
// manager and host windows on the harness's display (Qt on xcb), and a small X
// client of the tests' own for requests real programs never send the way a test
// needs.

#include "OVX11/Host/X11SurfaceView.h"
#include "OVX11/Host/X11WindowHost.h"
#include "OVX11/Server/X11ServerInstallation.h"
#include "OVX11/Server/X11ServerProcess.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XWire.h"
#include "tests/OVX11/XTestServers.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

inline QString hexID(uint64_t id)
{
    return QStringLiteral("0x") + QString::number(id, 16);
}

inline QCoro::Task<void> runUntilEnd(X11WindowManager* manager, std::shared_ptr<bool> done)
{
    co_await manager->run();
    *done = true;
}

// A private X server with our manager and host windows, the way the application
// runs them, on a desktop the size of the harness's screen.
struct HostedDisplay {
    QTemporaryDir dir;
    std::shared_ptr<X11ServerProcess> server;
    X11ServerProcess::Endpoint endpoint;
    std::unique_ptr<XConnection> connection;
    std::unique_ptr<X11WindowManager> manager;
    std::unique_ptr<X11WindowHost> host;
    std::shared_ptr<bool> loopEnded = std::make_shared<bool>(false);
    std::optional<QCoro::Task<void>> loop;
    std::vector<std::unique_ptr<QProcess>> clients;
    QString failure;
    double scale = 1;  // X pixels per point

    bool start()
    {
        const auto installation = X11ServerInstallation::locate(QProcessEnvironment());
        if (!installation) {
            failure = QStringLiteral("no Xvfb");
            return false;
        }
        const QList<X11HostScreen> screens = X11WindowHost::currentScreens();
        if (screens.isEmpty()) {
            failure = QStringLiteral("no host screen");
            return false;
        }
        const QRectF frame = X11ScreenSpace::forScreens(screens).toGlobal(screens.first().geometry);
        server = std::make_shared<X11ServerProcess>(*installation, dir.path());
        try {
            endpoint = waitTask(
                server->start(int(frame.width() * scale), int(frame.height() * scale), int(96 * scale)));
            connection = connectClient();
            manager = waitTask(X11WindowManager::create(*connection, X11Desktop{frame, scale}));
        } catch (const std::exception& error) {
            failure = QString::fromLocal8Bit(error.what());
            return false;
        }
        manager->setHostScreens(screens);
        host = std::make_unique<X11WindowHost>(*manager, *connection);
        waitTask(manager->start());
        loop.emplace(runUntilEnd(manager.get(), loopEnded));
        return true;
    }

    ~HostedDisplay()
    {
        for (auto& client : clients) {
            client->kill();
            client->waitForFinished(5000);
        }
        host.reset();
        waitUntil([] { return X11WindowHost::runningCopyTasks() == 0; }, 5000);
        if (connection)
            connection->close();
        if (loop)
            waitUntil([this] { return *loopEnded; }, 10000);
        manager.reset();
        connection.reset();
        if (server)
            server->stop();
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(endpoint.display));
        env.insert(QStringLiteral("XAUTHORITY"), X11ServerFiles::authorityPath(dir.path()));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        return env;
    }

    // A connection of its own to the server, as an X client has.
    std::unique_ptr<XConnection> connectClient() const
    {
        return std::make_unique<XConnection>(QStringLiteral("/tmp/.X11-unix/X%1").arg(endpoint.display),
                                             endpoint.cookie.bytes());
    }

    QProcess* startClient(const QString& program, const QStringList& arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->start(program, arguments);
        clients.push_back(std::move(process));
        return clients.back().get();
    }

    // An xterm whose shell writes every byte it is given to `out`, unechoed and
    // unbuffered: what the keys and pastes sent to the window delivered.
    QProcess* startRecordingXterm(const QString& out, const QStringList& options = {})
    {
        return startClient(QStringLiteral("xterm"),
                           QStringList{QStringLiteral("-u8"), QStringLiteral("-geometry"), QStringLiteral("60x8+40+40")}
                               + options
                               + QStringList{QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                             QStringLiteral("stty -icanon -echo; exec cat > '%1'").arg(out)});
    }

    // The surface of a window once its host shows it.
    X11SurfaceView* shownSurface(uint32_t id) const
    {
        X11SurfaceView* surface = nullptr;
        waitUntil(
            [&] {
                const auto window = manager->window(id);
                surface = host->surface(id);
                return window && window->isMapped && host->hostWindow(id) && surface && surface->pixelWidth() > 0;
            },
            20000);
        return host->hostWindow(id) ? surface : nullptr;
    }

    // What an X client reads from the selection, read with xclip without blocking
    // the manager that serves it.
    QByteArray xclip(const QString& selection)
    {
        QProcess* process = startClient(QStringLiteral("xclip"),
                                        {QStringLiteral("-o"), QStringLiteral("-selection"), selection});
        waitUntil([process] { return process->state() == QProcess::NotRunning; }, 10000);
        return process->exitCode() == 0 ? process->readAllStandardOutput() : QByteArray();
    }

    // Double-clicks the word at `at` until an X client reads `word` from PRIMARY: the
    // client selects it only once its program has written it.
    bool selectWord(X11SurfaceView* surface, QPointF at, const QByteArray& word)
    {
        return waitUntil(
            [&] {
                for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                          QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
                    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
                    QMouseEvent event(type, at, surface->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
                    QApplication::sendEvent(surface, &event);
                }
                return xclip(QStringLiteral("primary")) == word;
            },
            10000);
    }

    // A window that is managed and shown, with a surface that has painted.
    std::shared_ptr<X11Window> shownWindow(const QString& className) const
    {
        for (const auto& window : manager->windows()) {
            if (!window->isManaged || !window->isMapped || window->properties.className != className)
                continue;
            X11SurfaceView* surface = host->surface(window->id);
            if (host->hostWindow(window->id) && surface && surface->lastPaint() != X11SurfaceView::Clock::time_point())
                return window;
        }
        return nullptr;
    }

    std::shared_ptr<X11Window> waitForWindow(const QString& className) const
    {
        std::shared_ptr<X11Window> window;
        waitUntil([&] { return (window = shownWindow(className)) != nullptr; }, 20000);
        return window;
    }
};

#define ORV_START_HOSTED(display)                                                                                      \
    ORV_REQUIRE_HARNESS();                                                                                             \
    ASSERT_TRUE((display).start()) << (display).failure.toStdString()

// A key event with the desktop's scan code, sent straight to a surface.
inline void sendKey(X11SurfaceView* surface, QEvent::Type type, quint32 scanCode, Qt::KeyboardModifiers modifiers = {})
{
    QKeyEvent event(type, Qt::Key_unknown, modifiers, scanCode, 0, 0);
    QApplication::sendEvent(surface, &event);
}

// A key press as the desktop delivers it: first asked as a possible shortcut.
inline void pressKey(X11SurfaceView* surface, quint32 scanCode, Qt::KeyboardModifiers modifiers = {})
{
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_unknown, modifiers, scanCode, 0, 0);
    QApplication::sendEvent(surface, &override);
    sendKey(surface, QEvent::KeyPress, scanCode, modifiers);
}

// Our own client's requests that the real programs never send the way a test needs.
inline uint32_t createWindow(XConnection& c, int x, int y, int w, int h, bool overrideRedirect = false)
{
    const uint32_t id = c.allocateID();
    XRequest r(1, 0);  // CreateWindow, depth CopyFromParent
    r.w.u32(id);
    r.w.u32(c.setup().root);
    r.w.i16(int16_t(x));
    r.w.i16(int16_t(y));
    r.w.u16(uint16_t(w));
    r.w.u16(uint16_t(h));
    r.w.u16(0);
    r.w.u16(1);                               // InputOutput
    r.w.u32(0);                               // CopyFromParent
    r.w.u32(overrideRedirect ? 0x202 : 0x2);  // background pixel, override-redirect
    r.w.u32(0x00336699);                      // a colour that shows
    if (overrideRedirect)
        r.w.u32(1);
    c.send(r);
    return id;
}
