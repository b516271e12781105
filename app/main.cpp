#include "OVL10n/L10n.h"
#include "OVUI/MainWindow.h"
#include "OVUI/OrvalisApp.h"
#include "app/AppIcon.h"
#include "app/DisplayCheck.h"
#include "app/InstanceLock.h"
#include "app/QuitSignals.h"
#include "app/WindowActivation.h"
#include "OVPlatform/Core/IdleMemory.h"
#include "OVPlatform/Core/WorkerPool.h"
#include "OVUI/Sidebar/SidebarView.h"
#include "OVStorage/AppPaths.h"
#include "OVAskpassProtocol/UnixSocket.h"
#include "OVStorage/StorageError.h"

#include <QApplication>
#include <QFontDatabase>
#include <QTimer>

#include <fontconfig/fontconfig.h>

#include <chrono>
#include <future>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    // Before any thread exists.
    IdleMemory::useOneArena();

    // Writes to a peer that went away (ssh, the askpass helper, a socket) must
    // fail with EPIPE rather than end the process.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);

    // Without a display there is nothing to show: say so and end, before anything
    // claims the runtime folder or waits for the toolkit.
    DisplayCheck displayCheck;
    if (!displayCheck.problem().empty()) {
        std::fprintf(stderr, "%s\n", displayCheck.problem().c_str());
        return 1;
    }

    // One copy per user: two would save their own libraries over each other's. A
    // later launch brings the running copy's window up and ends here.
    std::unique_ptr<InstanceLock> instance;
    {
        InstanceLock::Claim claim;
        try {
            AppPaths::standard().prepare();
            claim = InstanceLock::claim(AppPaths::standard().runtimeDirectory, AppPaths::standard().supportDirectory);
        } catch (const StorageError& error) {
            claim.detail = error.description();
        }
        switch (claim.outcome) {
        case InstanceLock::Outcome::first:
            instance = std::move(claim.lock);
            if (!claim.sharedDataFolder.isEmpty())
                std::fprintf(stderr, "Orvalis: %s\n", qPrintable(claim.sharedDataFolder));
            break;
        case InstanceLock::Outcome::handedOver:
            return 0;
        case InstanceLock::Outcome::unanswered:
            std::fprintf(stderr, "Orvalis: %s\n", qPrintable(claim.detail));
            return 1;
        case InstanceLock::Outcome::unavailable:
            std::fprintf(stderr, "Orvalis: one-copy check disabled: %s\n", qPrintable(claim.detail));
            break;
        }
    }

    // A signal that arrives while the rest starts up waits until the event loop
    // runs, instead of ending the process without the shutdown.
    QuitSignals::install();

    // The first text the window measures waits for the font list, and most of
    // that is fontconfig reading its configuration and font caches, which needs
    // nothing of the toolkit: begin it on the pool now, while the application
    // object connects to the display, then make the toolkit's list (guarded by the
    // toolkit's own lock: the widgets find it made, or wait for it) and the window
    // icon's renderings, which the window asks for once made. One task, in the
    // order they are needed: a second thread would compete for the same lock.
    std::promise<void> applicationMade;
    WorkerPool::start([made = applicationMade.get_future().share()] {
        FcInit();
        made.wait();
        if (!QCoreApplication::instance())
            return;
        QFontDatabase::families();
        AppIcon::decodeAhead();
    });
    QApplication application(argc, argv);
    displayCheck.release();
    applicationMade.set_value();
    QApplication::setApplicationName(QStringLiteral("Orvalis"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvalis"));
    QApplication::setApplicationVersion(QStringLiteral(ORV_APP_VERSION));
    QApplication::setQuitOnLastWindowClosed(true);
    // The desktop matches the windows to the installed entry by this name.
    QApplication::setDesktopFileName(QStringLiteral("orvalis"));

    QuitSignals quitSignals;

    // Before any window, menu or alert exists. The stored language list follows
    // once the window shows.
    L10n::shared().applyToToolkit();

    OrvalisApp::Options options;
    options.paths = AppPaths::standard();
    options.askpassHelperPath = OrvalisApp::bundledAskpassHelper();
    options.makeWindow = [](AppModel& model) -> QMainWindow* {
        auto* window = new MainWindow(model);
        window->setSidebar(new SidebarView(model, window->sidebarState()));
        return window;
    };
    options.openSettings = [](QMainWindow* window) {
        if (auto* main = qobject_cast<MainWindow*>(window))
            main->openSettings();
    };
    OrvalisApp app(std::move(options));

    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &app, [&app] { app.quitWithoutAsking(); });

    if (instance) {
        try {
            instance->listen(&app, [&app] { WindowActivation::bringToFront(app.mainWindow()); });
        } catch (const SocketError& error) {
            std::fprintf(stderr, "Orvalis: later launches cannot reach this copy: %s\n",
                         qPrintable(error.description()));
        }
        // From the quit on, a new launch waits for the lock instead of being
        // answered by a copy on its way out.
        QObject::connect(&app, &OrvalisApp::shuttingDown, &app, [&instance] { instance->stopListening(); });
    }

    // Every window carries the icon, the main window from before it maps. The icon
    // is the one built in until the window shows, then an icon theme's "orvalis"
    // where a theme has one: looking that up may read every theme's whole
    // description (hicolor's alone is 55 KB of folder sections), which the window
    // need not wait for. It is set once the main window's native window exists: a
    // window made with an icon already set hands every rendering to the desktop
    // twice (when the native window is made, and again when the icon is applied to
    // it), a window made first takes it once.
    app.mainWindow()->winId();
    QApplication::setWindowIcon(AppIcon::bundled());
    app.showMainWindow();
    QTimer::singleShot(0, &app, [] {
        L10n::shared().applyToSystem();
        if (const QIcon themed = AppIcon::themed(); !themed.isNull())
            QApplication::setWindowIcon(themed);
    });
    // The one-off work of start-up (toolkit and font set-up, the first layout)
    // and of opening or closing a tab leaves freed heap behind in the allocator:
    // give it back once the window has been idle for a while again, on the worker
    // pool: a trim of a large heap takes long enough to hold up a keystroke.
    QTimer releaseIdle;
    releaseIdle.setSingleShot(true);
    releaseIdle.setInterval(std::chrono::seconds(5));
    QObject::connect(&releaseIdle, &QTimer::timeout, [] { IdleMemory::releaseFreeHeapInBackground(); });
    QObject::connect(&app.model().workspace(), &TabWorkspace::tabsChanged, &releaseIdle, qOverload<>(&QTimer::start));
    releaseIdle.start();
    const int status = QApplication::exec();
    // Work still on the pool (facts for a welcome card, a stream let go) reports
    // its end to this thread's objects: the pool refuses new work, tells what runs
    // to stop, and is waited for and deleted while the application and the models
    // are still here to take the reports. Every such run has its own limit; should
    // one still run after this one, the process ends at once rather than tear the
    // application down under it (the library was saved at the quit).
    if (!WorkerPool::end(std::chrono::seconds(10))) {
        std::fprintf(stderr, "Orvalis: background work did not end; exiting without cleanup\n");
        std::fflush(stderr);
        instance.reset();  // the runtime folder keeps nothing of a copy that quit
        std::_Exit(status);
    }
    return status;
}
