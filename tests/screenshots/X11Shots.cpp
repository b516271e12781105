/*
 * Starts the application's X11 side, runs xlogo against it and saves the host window that xlogo's
 * window becomes. Then, while the X11 side still runs, it saves the settings window's X11 row in
 * English and Russian, light and dark. If Xvfb or xlogo is missing, it writes only a note on
 * standard error. xlogo and the X11 side are stopped only after the settings pictures, so the row
 * shows the running state.
 */
#include "tests/screenshots/X11Shots.h"
#include "tests/screenshots/ShotEventLoop.h"

#include "OVL10n/L10n.h"
#include "OVUI/Model/AppModel.h"
#include "OVUI/SettingsWindow.h"
#include "OVX11/Service/X11Service.h"
#include "OVX11/Host/X11HostWindow.h"

#include <QApplication>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>

#include <cstdio>

namespace {

// Returns the first visible host of any kind whose title starts with titleStart, or null.
X11HostWindow* shownHost(const QString& titleStart)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* host = qobject_cast<X11HostWindow*>(widget);
        if (host && host->isVisible() && host->windowTitle().startsWith(titleStart))
            return host;
    }
    return nullptr;
}

}  // namespace

void shootX11(AppModel& model, const ShotSink& sink)
{
    X11Service& x11 = model.x11();
    const QString xlogoPath = QStandardPaths::findExecutable(QStringLiteral("xlogo"));
    if (!x11.isAvailable() || xlogoPath.isEmpty()) {
        std::fprintf(stderr, "no Xvfb or no xlogo: the X11 pictures are left out\n");
        return;
    }
    // The task is kept in a local while the state is polled. Running or failed ends the wait, and
    // anything but running is reported with the service's failure text.
    QCoro::Task<QString> starting = x11.ensureRunning();
    using Kind = X11Service::State::Kind;
    if (!waitFor([&] { return x11.state().kind == Kind::running || x11.state().kind == Kind::failed; })
        || x11.state().kind != Kind::running) {
        sink.fail(QStringLiteral("the X11 side did not start: ") + x11.state().failure());
        return;
    }

    QProcess xlogo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The system environment with the X11 side's client variables laid over it, so xlogo connects
    // to that side's server.
    const QMap<QString, QString> display = x11.localClientEnvironment();
    for (auto it = display.cbegin(); it != display.cend(); ++it)
        environment.insert(it.key(), it.value());
    xlogo.setProcessEnvironment(environment);
    // A fixed 220x160 geometry gives the xlogo picture a known size.
    xlogo.start(xlogoPath, {QStringLiteral("-geometry"), QStringLiteral("220x160")});
    X11HostWindow* host = nullptr;
    // The assignment in the predicate leaves host set to the found window.
    if (!waitFor([&] { return (host = shownHost(QStringLiteral("xlogo"))) != nullptr; })) {
        sink.fail(QStringLiteral("xlogo's window did not show on the desktop"));
    } else {
        settle(500);
        sink.save(QStringLiteral("24-x11-xlogo"), host->grab().toImage());
    }

    // Four pictures, named mode-language-25-settings-x11, for example dark-ru-25-settings-x11.
    for (const auto& [language, languageName] :
         {std::pair{AppLanguage::english, "en"}, std::pair{AppLanguage::russian, "ru"}}) {
        for (const auto& [mode, modeName] :
             {std::pair{AppearanceMode::light, "light"}, std::pair{AppearanceMode::dark, "dark"}}) {
            L10n::shared().overrideForThisRun(language);
            model.settings().setAppearance(mode);
            // A fresh window is built for each pass, so it picks up the current language. It is
            // destroyed at the end of the loop body.
            SettingsWindow settings(model);
            // A height of 1000 px shows as much of the list as the screen allows before scrolling.
            settings.resize(settings.width(), 1000);
            settings.show();
            settle();
            // The X11 row is the last: scrolled into view whole.
            if (auto* scroll = settings.findChild<QScrollArea*>())
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            settle();
            sink.save(QLatin1String(modeName) + u'-' + QLatin1String(languageName) + QStringLiteral("-25-settings-x11"),
                      settings.grab().toImage());
        }
    }
    // Leaves English in place for the shots that follow.
    L10n::shared().overrideForThisRun(AppLanguage::english);

    // xlogo is killed before the X11 side shuts down, and its exit is awaited for up to 5 s.
    xlogo.kill();
    xlogo.waitForFinished(5000);
    x11.shutdown();
    // The manager's event loop learns of the closed connection through the event
    // queue: let it end before the process does.
    settle();
}
