// Puts the real main window, on a real root model with a throwaway home, support
// folder, defaults file and keychain, through the states a user meets and writes a
// PNG of each in light and dark. Every image is checked to hold a picture (not one
// flat colour); the exit status says whether all of them were written.
//
//   orv_screenshots [--check] OUTDIR
//
// Needs an X server in DISPLAY (scripts/screenshots.sh starts one of its own).

#include "OVUI/AppModel.h"
#include "OVUI/MainWindow.h"
#include "OVPlatform/Keychain/MemorySecretBackend.h"
#include "OVTerminal/OVTerminalView.h"
#include "tests/screenshots/ScreenshotLibrary.h"
#include "OVUI/SettingsWindow.h"
#include "OVUI/Editor/SectionTabs.h"
#include "OVUI/Editor/SessionEditorDialog.h"
#include "OVL10n/L10n.h"
#include "OVUI/Sidebar/SidebarView.h"
#include "OVUI/Tabs/TerminalAreaView.h"
#include "OVTerminal/TerminalTab.h"
#include "OVPlatform/Core/UserDefaults.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Lets layouts, queued presentations and repaints run before a picture is taken.
void settle(int ms = 250)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

bool terminalShows(const std::shared_ptr<TerminalTab>& tab, const std::function<bool(const QString&)>& test)
{
    if (!tab->terminalView())
        return false;
    const auto& emulator = tab->terminalView()->emulator();
    for (int r = 0; r < emulator.lineCount(); ++r)
        if (test(emulator.lineText(r).trimmed()))
            return true;
    return false;
}

bool showsPrompt(const std::shared_ptr<TerminalTab>& tab)
{
    return terminalShows(tab, [](const QString& line) { return line.endsWith(u'#') || line.endsWith(u'$'); });
}

// A picture of one flat colour means nothing was drawn.
bool hasContent(const QImage& image)
{
    if (image.isNull() || image.width() < 50 || image.height() < 50)
        return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

class Shooter {
public:
    explicit Shooter(QDir out) : m_out(std::move(out)) {}

    void save(const QString& name, const QImage& image)
    {
        const QString path = m_out.filePath(name + QStringLiteral(".png"));
        if (!hasContent(image)) {
            err() << "blank picture: " << name << Qt::endl;
            m_failed = true;
            return;
        }
        if (!image.save(path, "PNG")) {
            err() << "cannot write " << path << Qt::endl;
            m_failed = true;
            return;
        }
        m_written.append(path);
    }

    void widget(const QString& name, QWidget* widget)
    {
        settle();
        save(name, widget->grab().toImage());
    }

    // The main window with whatever sits on it (a sheet is a window of its own).
    void screenArea(const QString& name, QWidget* window)
    {
        settle(400);
        QScreen* screen = window->screen();
        const QRect frame = window->frameGeometry();
        save(name, screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage());
    }

    void fail(const QString& why)
    {
        err() << why << Qt::endl;
        m_failed = true;
    }

    bool failed() const { return m_failed; }
    const QStringList& written() const { return m_written; }

private:
    QDir m_out;
    QStringList m_written;
    bool m_failed = false;
};

QString modeName(AppearanceMode mode)
{
    return AppearanceModes::rawValue(mode);
}

}  // namespace

int main(int argc, char** argv)
{
    QString outPath;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg != QStringLiteral("--check"))
            outPath = arg;
    }
    if (outPath.isEmpty()) {
        std::fputs("usage: orv_screenshots [--check] OUTDIR\n", stderr);
        return 2;
    }

    // Nothing of the user's own may be read or written: home, XDG folders and the
    // defaults file all live in a folder that goes away at the end.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fputs("cannot create a temporary folder\n", stderr);
        return 1;
    }
    const auto put = [&](const char* name, const QString& sub) {
        const QString path = scratch.filePath(sub);
        QDir().mkpath(path);
        qputenv(name, QFile::encodeName(path));
    };
    put("HOME", QStringLiteral("home"));
    put("XDG_DATA_HOME", QStringLiteral("home/.local/share"));
    put("XDG_CONFIG_HOME", QStringLiteral("home/.config"));
    put("XDG_CACHE_HOME", QStringLiteral("home/.cache"));
    put("ORV_RUNTIME_DIR", QStringLiteral("run"));
    qputenv("ORV_DEFAULTS_PATH", QFile::encodeName(scratch.filePath(QStringLiteral("defaults.json"))));

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvalis"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvalis"));

    QDir out(outPath);
    if (!out.mkpath(QStringLiteral("."))) {
        err() << "cannot create " << outPath << Qt::endl;
        return 1;
    }

    UserDefaults defaults(scratch.filePath(QStringLiteral("defaults.json")));
    AppModel::Services services;
    services.defaults = &defaults;
    services.secrets = std::make_shared<MemorySecretBackend>();
    services.locateX11Installation = false;
    const QString dataHome = scratch.filePath(QStringLiteral("home/.local/share"));
    auto model = std::make_unique<AppModel>(
        AppPaths{dataHome + QStringLiteral("/Orvalis"), scratch.filePath(QStringLiteral("run"))}, std::nullopt,
        services);

    const ScreenshotLibrary fixture = ScreenshotLibrary::make();
    Shooter shots(out);
    int status = 0;
    {
        MainWindow window(*model);
        window.setSidebar(new SidebarView(*model));
        window.move(0, 0);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            err() << "the main window never appeared" << Qt::endl;
            return 1;
        }
        model->setLibrary(fixture.library);
        QSet<QUuid> expanded;
        for (const Folder& folder : fixture.library.folders)
            expanded.insert(folder.id);
        model->setExpandedFolders(expanded);
        model->setSidebarSelection(SidebarItem::session(fixture.editedSessionID));

        const AppearanceMode modes[] = {AppearanceMode::light, AppearanceMode::dark};
        for (AppearanceMode mode : modes) {
            model->setAppearance(mode);
            shots.widget(modeName(mode) + QStringLiteral("-01-empty-state"), &window);
        }

        // Two local shells (one to end with a code), a refused connection, one that
        // cannot start, one still waiting on the network.
        model->openLocalTerminal();
        const std::shared_ptr<TerminalTab> running = model->selectedTab();
        model->openLocalTerminal();
        const std::shared_ptr<TerminalTab> ended = model->selectedTab();
        model->connectSession(fixture.refusedSessionID);
        const std::shared_ptr<TerminalTab> refused = model->selectedTab();
        model->connectSession(fixture.failedSessionID);
        const std::shared_ptr<TerminalTab> failed = model->selectedTab();
        model->connectSession(fixture.connectingSessionID);
        const std::shared_ptr<TerminalTab> connecting = model->selectedTab();

        using Kind = TerminalTab::State::Kind;
        if (!running || !ended || !refused || !failed || !connecting) {
            shots.fail(QStringLiteral("a tab did not open"));
        } else {
            if (!waitFor([&] { return showsPrompt(running) && showsPrompt(ended); }))
                shots.fail(QStringLiteral("the local shells showed no prompt"));
            model->setSelectedTabID(ended->id());
            settle();
            QTest::keyClicks(ended->terminalView(), QStringLiteral("exit 3"));
            QTest::keyClick(ended->terminalView(), Qt::Key_Return);
            if (!waitFor([&] { return ended->state().kind == Kind::exited; }))
                shots.fail(QStringLiteral("the shell did not end"));
            if (!waitFor([&] { return refused->state().kind == Kind::exited; }))
                shots.fail(QStringLiteral("the refused connection did not end"));
            if (!waitFor([&] { return failed->state().kind == Kind::failed; }))
                shots.fail(QStringLiteral("the session with broken options did not fail"));
            if (!waitFor([&] { return connecting->state().kind == Kind::running; }))
                shots.fail(QStringLiteral("the slow session did not start"));

            const struct {
                const char* name;
                std::shared_ptr<TerminalTab> tab;
            } states[] = {{"02-local-shell", running},
                          {"03-shell-exited", ended},
                          {"04-ssh-refused", refused},
                          {"05-ssh-failed", failed},
                          {"06-ssh-connecting", connecting}};
            for (AppearanceMode mode : modes) {
                model->setAppearance(mode);
                for (const auto& state : states) {
                    model->setSelectedTabID(state.tab->id());
                    shots.widget(modeName(mode) + QLatin1Char('-') + QLatin1String(state.name), &window);
                }

                model->setSelectedTabID(running->id());
                model->editSession(fixture.editedSessionID);
                if (!waitFor([&] { return window.presentedAlert() && window.presentedAlert()->isVisible(); })) {
                    shots.fail(QStringLiteral("the session editor did not open"));
                } else {
                    QDialog* editor = window.presentedAlert();
                    shots.screenArea(modeName(mode) + QStringLiteral("-07-session-editor"), &window);
                    shots.widget(modeName(mode) + QStringLiteral("-08-session-editor-alone"), editor);
                    editor->reject();
                    waitFor([&] { return !window.presentedAlert(); });
                }

                // The editor with each section open, and the icon picker's list.
                model->editSession(fixture.editedSessionID);
                if (!waitFor([&] { return window.presentedAlert() && window.presentedAlert()->isVisible(); })) {
                    shots.fail(QStringLiteral("the session editor did not open a second time"));
                } else {
                    auto* editor = qobject_cast<SessionEditorDialog*>(window.presentedAlert());
                    const struct {
                        EditorSection section;
                        const char* name;
                    } sections[] = {{EditorSection::authentication, "10-editor-authentication"},
                                    {EditorSection::advanced, "11-editor-advanced"},
                                    {EditorSection::organization, "12-editor-organization"}};
                    for (const auto& section : sections) {
                        QTest::mouseClick(editor->sectionTabs()->tab(section.section), Qt::LeftButton);
                        shots.widget(modeName(mode) + QLatin1Char('-') + QLatin1String(section.name), editor);
                    }
                    editor->iconPicker()->showPopup();
                    settle();
                    QWidget* list = editor->iconPicker()->view()->window();
                    shots.screenArea(modeName(mode) + QStringLiteral("-13-icon-picker"), list);
                    editor->iconPicker()->hidePopup();
                    editor->reject();
                    waitFor([&] { return !window.presentedAlert(); });
                }

                // The settings in both languages.
                for (AppLanguage language : {AppLanguage::english, AppLanguage::russian}) {
                    L10n::shared().overrideForThisRun(language);
                    SettingsWindow* settings = window.openSettings();
                    if (!settings || !QTest::qWaitForWindowExposed(settings)) {
                        shots.fail(QStringLiteral("the settings window did not open"));
                    } else {
                        const QString suffix = language == AppLanguage::russian ? QStringLiteral("-ru") : QString();
                        settings->resize(settings->width(), 1000);
                        shots.widget(modeName(mode) + QStringLiteral("-09-settings") + suffix, settings);
                        settings->close();
                        settle(100);
                    }
                    if (language != AppLanguage::russian)
                        continue;
                    model->editSession(fixture.editedSessionID);
                    if (!waitFor([&] { return window.presentedAlert() && window.presentedAlert()->isVisible(); })) {
                        shots.fail(QStringLiteral("the Russian session editor did not open"));
                        continue;
                    }
                    auto* editor = qobject_cast<SessionEditorDialog*>(window.presentedAlert());
                    QTest::mouseClick(editor->sectionTabs()->tab(EditorSection::advanced), Qt::LeftButton);
                    shots.widget(modeName(mode) + QStringLiteral("-11-editor-advanced-ru"), editor);
                    editor->reject();
                    waitFor([&] { return !window.presentedAlert(); });
                }
                L10n::shared().overrideForThisRun(AppLanguage::english);
            }

            // More tabs than the strip can show, with one in the middle selected,
            // then a Russian local shell with its welcome card at the default size.
            for (int i = 0; i < 8; ++i)
                model->openLocalTerminal();
            model->setSelectedTabID(model->tabs().at(6)->id());
            for (AppearanceMode mode : modes) {
                model->setAppearance(mode);
                shots.widget(modeName(mode) + QStringLiteral("-14-tab-strip-overflow"), &window);
            }
            L10n::shared().overrideForThisRun(AppLanguage::russian);
            model->openLocalTerminal();
            const std::shared_ptr<TerminalTab> russian = model->selectedTab();
            if (!waitFor([&] { return showsPrompt(russian); }))
                shots.fail(QStringLiteral("the Russian shell showed no prompt"));
            for (AppearanceMode mode : modes) {
                model->setAppearance(mode);
                shots.widget(modeName(mode) + QStringLiteral("-15-russian-local-shell"), &window);
            }
            L10n::shared().overrideForThisRun(AppLanguage::english);
        }
        model->shutdown();
        window.hide();
    }
    model.reset();

    for (const QString& path : shots.written())
        std::printf("%s\n", qPrintable(path));
    if (shots.failed())
        status = 1;
    return status;
}
