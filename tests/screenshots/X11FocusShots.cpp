/*
 * Gives an X program real input from xdotool under a real window manager and saves two light,
 * English pictures: xterm after being minimised and restored with text typed before and after, and
 * xterm's Ctrl+click menu over the main window. The steps must run in order: the window manager
 * starts first, then the application's X11 side, then xterm with the X11 side's client
 * environment. X11 windows show up as X11HostWindow top-levels of this application, and shownHost
 * finds them by kind and title. The main window is placed at a fixed spot and size first and put
 * back at the end, and stopWM ends the window manager on every path after it started.
 */
#include "tests/screenshots/X11FocusShots.h"
#include "tests/screenshots/ShotEventLoop.h"

#include "OVL10n/L10n.h"
#include "OVUI/Model/AppModel.h"
#include "OVX11/Host/X11HostWindow.h"
#include "OVX11/Service/X11Service.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

#include <cstdio>

namespace {

// Returns the first visible host of the given kind whose title starts with titleStart. The default
// empty prefix matches any title, which is how the popup menu is found.
X11HostWindow* shownHost(X11HostWindow::Kind kind, const QString& titleStart = {})
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* host = qobject_cast<X11HostWindow*>(widget);
        if (host && host->kind() == kind && host->isVisible() && host->windowTitle().startsWith(titleStart))
            return host;
    }
    return nullptr;
}

// Real input on the screenshot display, as the user gives it.
void xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    // Waits up to 10 s for xdotool to finish. Its exit status is not read, so a failed command
    // shows up only as a later wait timing out.
    process.waitForFinished(10000);
}

QString number(WId id)
{
    // xdotool takes window ids as decimal text.
    return QString::number(id);
}

}  // namespace

void shootX11FocusAndMenus(AppModel& model, QWidget& mainWindow, const ShotSink& sink)
{
    X11Service& x11 = model.x11();
    const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm"));
    const QString wmName = qEnvironmentVariable("ORV_SHOT_WM");
    // If any piece is missing, the function returns before anything is changed: only a note goes
    // to standard error and no failure is recorded.
    if (!x11.isAvailable() || xterm.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()
        || wmName.isEmpty() || QStandardPaths::findExecutable(wmName).isEmpty()) {
        std::fprintf(stderr, "no Xvfb, xterm, xdotool or window manager: the X11 focus pictures are left out\n");
        return;
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
    model.settings().setAppearance(AppearanceMode::light);
    // The old geometry is kept for the end. The main window is moved to 0,0 and sized 1000x700 so
    // the combined menu picture has a known layout.
    const QRect placeBefore = mainWindow.geometry();
    mainWindow.move(0, 0);
    mainWindow.resize(1000, 700);
    QProcess wm;
    wm.start(wmName, {});
    // terminate asks the window manager to quit, and kill follows if it has not ended within 5 s.
    // The final settle gives the display time to drop the frames before anything else runs.
    const auto stopWM = [&wm] {
        wm.terminate();
        if (!wm.waitForFinished(5000))
            wm.kill();
        wm.waitForFinished(5000);
        settle(500);
    };
    if (!wm.waitForStarted(5000)) {
        sink.fail(QStringLiteral("the window manager did not start"));
        return;
    }
    // A window manager that has framed the main window makes frameGeometry differ from geometry.
    // The result is not checked: the wait only gives the window manager up to 15 s to get that
    // far.
    waitFor([&] { return mainWindow.frameGeometry() != mainWindow.geometry(); }, 15000);

    // The task is held in a local for the rest of the function. Whether the X11 side started is
    // judged from x11.state() below, not from the task's result.
    QCoro::Task<QString> starting = x11.ensureRunning();
    using Kind = X11Service::State::Kind;
    // Polling stops at either running or failed. A timeout and a failure both end with
    // state().failure() in the message and the window manager stopped.
    if (!waitFor([&] { return x11.state().kind == Kind::running || x11.state().kind == Kind::failed; })
        || x11.state().kind != Kind::running) {
        sink.fail(QStringLiteral("the X11 side did not start: ") + x11.state().failure());
        stopWM();
        return;
    }
    QProcess terminal;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // xterm gets the system environment with the X11 side's client variables laid over it, so it
    // connects to the server that side runs.
    const QMap<QString, QString> display = x11.localClientEnvironment();
    for (auto it = display.cbegin(); it != display.cend(); ++it)
        environment.insert(it.key(), it.value());
    terminal.setProcessEnvironment(environment);
    terminal.start(xterm, {QStringLiteral("-geometry"), QStringLiteral("60x12+220+160"), QStringLiteral("-fa"),
                           QStringLiteral("DejaVu Sans Mono"), QStringLiteral("-fs"), QStringLiteral("11")});
    X11HostWindow* host = nullptr;
    // The assignment inside the predicate leaves host pointing at the match once the wait
    // succeeds.
    if (!waitFor([&] { return (host = shownHost(X11HostWindow::Kind::window, QStringLiteral("xterm"))) != nullptr; })) {
        sink.fail(QStringLiteral("xterm's window did not show on the desktop"));
    } else {
        waitFor([&] { return host->frameGeometry() != host->geometry(); }, 15000);
        settle(500);
        // Activates the window by its X id, then waits up to 15 s for Qt to see it active and not
        // minimised. Both calls below ignore the returned bool.
        const auto activate = [&] {
            xdotool({QStringLiteral("windowactivate"), number(host->winId())});
            return waitFor([&] { return host->isActiveWindow() && !host->isMinimized(); }, 15000);
        };
        // Types with 40 ms between keys and then presses Return, so each echo line runs in xterm's
        // shell.
        const auto type = [](const QString& text) {
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        };
        // Typed, minimised to the task bar, brought back as a task bar does, typed again.
        activate();
        type(QStringLiteral("echo typed before minimising"));
        // Minimising and then activating again is the task bar's restore. The picture shows
        // whether keys still reach the restored window.
        xdotool({QStringLiteral("windowminimize"), number(host->winId())});
        waitFor([&] { return host->isMinimized(); }, 15000);
        settle(500);
        activate();
        type(QStringLiteral("echo typed after restoring from the task bar"));
        settle(800);
        // The name spells out light-en because this function only ever shoots the light English
        // look it set at the top.
        sink.save(QStringLiteral("light-en-26-x11-restored-takes-keys"), screenOver(*host));

        // Ctrl and the left button held in the terminal: its menu, over the main window.
        const QRect inside = host->geometry();
        // A point 30 px in from the host's bottom-right corner, inside xterm's area.
        const QPoint at(inside.right() - 30, inside.bottom() - 30);
        // One xdotool call moves the pointer, presses Ctrl and presses button 1. All of them stay
        // held while the menu is looked for.
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                 QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("mousedown"), QStringLiteral("1")});
        X11HostWindow* menu = nullptr;
        // The menu is a popup host, matched with any title.
        if (!waitFor([&] { return (menu = shownHost(X11HostWindow::Kind::popup)) != nullptr; }, 15000)) {
            sink.fail(QStringLiteral("xterm's menu did not show"));
        } else {
            settle(800);
            // The rectangle is the union of the main window's frame, the menu and xterm's frame.
            // grabWindow(0, ...) reads that part of the screen, so all three appear in one
            // picture.
            const QRect area = mainWindow.frameGeometry().united(menu->geometry()).united(host->frameGeometry());
            sink.save(QStringLiteral("light-en-27-x11-menu-over-main-window"),
                      mainWindow.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage());
        }
        // Let go inside the terminal, away from the menu: no entry is chosen.
        xdotool({QStringLiteral("mousemove"), QString::number(inside.x() + 10), QString::number(inside.y() + 10),
                 QStringLiteral("mouseup"), QStringLiteral("1"), QStringLiteral("keyup"), QStringLiteral("ctrl")});
        settle(300);
    }
    // Teardown runs in reverse order: xterm, then the X11 side, then the window manager, and last
    // the main window's old geometry.
    terminal.kill();
    terminal.waitForFinished(5000);
    x11.shutdown();
    settle();
    stopWM();
    mainWindow.setGeometry(placeBefore);
    settle();
}
