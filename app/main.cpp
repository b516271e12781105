#include "OVL10n/L10n.h"
#include "OVUI/MainWindow.h"
#include "OVUI/OrvalisApp.h"
#include "app/AppIcon.h"
#include "app/QuitSignals.h"
#include "OVPlatform/Core/IdleMemory.h"
#include "OVUI/Sidebar/SidebarView.h"

#include <QApplication>
#include <QTimer>

#include <chrono>

#include <csignal>

int main(int argc, char** argv)
{
    // Writes to a peer that went away (ssh, the askpass helper, a socket) must
    // fail with EPIPE rather than end the process.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    // A signal that arrives while the rest starts up waits until the event loop
    // runs, instead of ending the process without the shutdown.
    QuitSignals::install();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvalis"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvalis"));
    QApplication::setApplicationVersion(QStringLiteral(ORV_APP_VERSION));
    QApplication::setQuitOnLastWindowClosed(true);
    // Every window carries the icon; the desktop matches the windows to the
    // installed entry by this name.
    QApplication::setDesktopFileName(QStringLiteral("orvalis"));
    QApplication::setWindowIcon(AppIcon::load());

    QuitSignals quitSignals;

    // Before any window, menu or alert exists.
    L10n::shared().applyToSystem();

    OrvalisApp::Options options;
    options.paths = AppPaths::standard();
    options.askpassHelperPath = OrvalisApp::bundledAskpassHelper();
    options.makeWindow = [](AppModel& model) -> QMainWindow* {
        auto* window = new MainWindow(model);
        window->setSidebar(new SidebarView(model));
        return window;
    };
    options.openSettings = [](QMainWindow* window) {
        if (auto* main = qobject_cast<MainWindow*>(window))
            main->openSettings();
    };
    OrvalisApp app(std::move(options));

    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &app, [&app] { app.requestQuit(); });

    app.showMainWindow();
    // The one-off work of start-up (toolkit and font set-up, the first layout)
    // and of opening or closing a tab leaves freed heap behind in the allocator:
    // give it back once the window has been idle for a while again.
    QTimer releaseIdle;
    releaseIdle.setSingleShot(true);
    releaseIdle.setInterval(std::chrono::seconds(5));
    QObject::connect(&releaseIdle, &QTimer::timeout, [] { IdleMemory::releaseFreeHeap(); });
    QObject::connect(&app.model(), &AppModel::tabsChanged, &releaseIdle, qOverload<>(&QTimer::start));
    releaseIdle.start();
    return QApplication::exec();
}
