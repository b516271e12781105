// Puts the real main window, on a real root model with a throwaway home, support
// folder, defaults file and keychain, through the states a user meets and writes a
// PNG of each in light and dark (the status bar, its popovers and the file panel
// also in Russian, the bar at the window's narrowest too), the About box, an
// editor's find bar after a language switch, the Settings button and the narrowest
// alerts. Under the test harness the file panel of a real ssh session is shown too
// (connecting, search results), with the password question of a real sign-in, the
// question again after a wrong password and the tab after it was cancelled.
// Every image is checked to hold a picture (not one flat colour); the exit status
// says whether all of them were written.
//
//   orv_screenshots [--check] OUTDIR
//
// Needs an X server in DISPLAY (scripts/screenshots.sh starts one of its own).

#include "OVL10n/L10n.h"
#include "tests/screenshots/TerminalShots.h"
#include "tests/screenshots/ShotEventLoop.h"
#include "OVMonitor/ServerMonitorParser.h"
#include "OVMonitor/ServerMonitorScript.h"
#include "OVUI/Model/AppModel.h"
#include "OVFiles/FileBrowserModel.h"
#include "OVUI/Files/FileBrowserPanel.h"
#include "OVUI/Files/FileOutlineView.h"
#include "OVUI/RemoteEditor/RemoteEditorWindowController.h"
#include "OVEditor/CodeEditor.h"
#include "OVSFTP/SFTPClient.h"
#include "OVUI/MainWindow.h"
#include "OVMonitor/ServerMonitor.h"
#include "OVUI/Monitor/ServerStatusBar.h"
#include "OVUI/Monitor/StatusItem.h"
#include "OVPlatform/Keychain/MemorySecretBackend.h"
#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/TerminalTabView.h"
#include "tests/screenshots/FilePanelShots.h"
#include "tests/screenshots/LanguageShots.h"
#include "tests/screenshots/TransferShots.h"
#include "tests/screenshots/EdgeShots.h"
#include "tests/screenshots/LegacyTextShots.h"
#include "tests/screenshots/FileShots.h"
#include "tests/screenshots/X11FocusShots.h"
#include "tests/screenshots/X11Shots.h"
#include "tests/screenshots/WindowShots.h"
#include "tests/screenshots/UserShots.h"
#include "OVUI/MenuCommands.h"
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
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QMenu>

#include <atomic>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

// A single stderr stream made on first use and shared by every message. Each message ends with
// Qt::endl, which flushes it.
QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Lets layouts, queued presentations and repaints run before a picture is taken.
bool terminalShows(const std::shared_ptr<TerminalTab>& tab, const std::function<bool(const QString&)>& test)
{
    // A tab whose view does not exist yet counts as showing nothing, so waits built on this
    // function simply keep polling. Otherwise every emulator line, trimmed, is passed to test, and
    // the function returns true at the first match.
    if (!TerminalTabView::of(*tab))
        return false;
    const auto grid = TerminalTabView::of(*tab)->emulator();
    const TerminalEmulator& emulator = *grid;
    for (int r = 0; r < emulator.lineCount(); ++r)
        if (test(emulator.lineText(r).trimmed()))
            return true;
    return false;
}

bool showsPrompt(const std::shared_ptr<TerminalTab>& tab)
{
    // A trimmed line ending in # or $ is taken as a shell prompt.
    return terminalShows(tab, [](const QString& line) { return line.endsWith(u'#') || line.endsWith(u'$'); });
}

// A picture of one flat colour means nothing was drawn.
bool hasContent(const QImage& image)
{
    // A null grab, or one under 50 px in either direction, counts as blank without sampling.
    if (image.isNull() || image.width() < 50 || image.height() < 50)
        return false;
    // Every seventh pixel in both directions is compared with the top-left one. For example, a
    // 700x500 image is checked at 100 by 72 points. A picture whose only difference falls between
    // the samples is judged blank.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

// Writes pictures into the output folder and remembers failures without ever stopping the run.
// This lets main print every written path and still exit with 1 if anything went wrong.
class Shooter {
public:
    explicit Shooter(QDir out) : m_out(std::move(out)) {}

    // A blank picture is reported and not written, and it counts as a failure just like a write
    // error. Only files actually written enter m_written.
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

    // settle runs first, so a widget that was just shown or changed has been painted before the
    // grab.
    void widget(const QString& name, QWidget* widget)
    {
        settle();
        save(name, widget->grab().toImage());
    }

    // The main window with whatever sits on it (a sheet is a window of its own).
    void screenArea(const QString& name, QWidget* window) { save(name, screenOver(*window)); }

    // Records a failure without stopping: later pictures are still taken.
    void fail(const QString& why)
    {
        err() << why << Qt::endl;
        m_failed = true;
    }

    bool failed() const { return m_failed; }
    const QStringList& written() const { return m_written; }

private:
    QDir m_out;
    // Full paths in the order they were written. main prints them at the end.
    QStringList m_written;
    // Set by any blank picture, write error or fail(). Once set it is never cleared, and it turns
    // into exit status 1.
    bool m_failed = false;
};

// Files for the remote editor windows, in three languages.
const struct {
    const char* name;
    const char* text;
} kEditorFiles[] = {
    {"deploy.py", "#!/usr/bin/env python3\n"
                  "\"\"\"Rolls the web tier out one host at a time.\"\"\"\n"
                  "import subprocess\n\n"
                  "HOSTS = [\"web01\", \"web02\", \"web03\"]\n"
                  "RETRIES = 3\n\n\n"
                  "class Rollout:\n"
                  "    def __init__(self, version: str, dry_run=False):\n"
                  "        self.version = version\n"
                  "        self.dry_run = dry_run\n\n"
                  "    def run(self):\n"
                  "        for host in HOSTS:\n"
                  "            # drain the host before the restart\n"
                  "            cmd = [\"ssh\", host, f\"deploy --version {self.version}\"]\n"
                  "            if self.dry_run:\n"
                  "                print(\"would run:\", \" \".join(cmd))\n"
                  "                continue\n"
                  "            subprocess.run(cmd, check=True, timeout=120)\n\n\n"
                  "if __name__ == \"__main__\":\n"
                  "    Rollout(\"2.4.1\", dry_run=True).run()\n"},
    {"nginx.conf", "# Reverse proxy for the API\n"
                   "user www-data;\n"
                   "worker_processes auto;\n\n"
                   "http {\n"
                   "    sendfile on;\n"
                   "    keepalive_timeout 65;\n\n"
                   "    upstream api {\n"
                   "        server 10.0.0.11:8080 weight=3;\n"
                   "        server 10.0.0.12:8080;\n"
                   "    }\n\n"
                   "    server {\n"
                   "        listen 443 ssl;\n"
                   "        server_name api.example.org;\n"
                   "        location / {\n"
                   "            proxy_pass http://api;\n"
                   "            proxy_set_header Host $host;\n"
                   "        }\n"
                   "    }\n"
                   "}\n"},
    {"settings.json", "{\n"
                      "  \"name\": \"orders-service\",\n"
                      "  \"port\": 8443,\n"
                      "  \"debug\": false,\n"
                      "  \"database\": {\n"
                      "    \"host\": \"db.internal\",\n"
                      "    \"pool\": 16,\n"
                      "    \"timeout\": 2.5\n"
                      "  },\n"
                      "  \"features\": [\"audit\", \"metrics\"],\n"
                      "  \"owner\": null\n"
                      "}\n"},
};

QString modeName(AppearanceMode mode)
{
    // Its text is the first word of every picture name, followed by a hyphen.
    return AppearanceModes::rawValue(mode);
}

// Eight cycles of the real status script on this machine, as the parser reads
// them: the status bar pictures show this host's own figures.
std::vector<ServerMonitorParser::Event> statusEvents()
{
    QProcess sh;
    // The monitor's own command runs under /bin/sh on this machine, not over ssh.
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), ServerMonitorScript::command(1, 1)});
    std::vector<ServerMonitorParser::Event> events;
    // If the shell does not start, the list comes back empty. main then records one failure for
    // all of the status bar pictures.
    if (!sh.waitForStarted())
        return events;
    QByteArray output;
    // Reading stops once eight end markers have arrived, or when 5 s pass with no new output. A
    // stalled script therefore gives fewer cycles instead of hanging.
    while (output.count("@@orv end\n") < 8 && sh.waitForReadyRead(5000))
        output += sh.readAllStandardOutput();
    // The script would go on producing cycles, so it is killed once enough output has been read.
    sh.kill();
    sh.waitForFinished();
    ServerMonitorParser parser;
    // Lines go to the parser one at a time, and it yields an event only for some of them. The
    // final line after the last newline is fed too, even if it is empty.
    for (const QByteArray& line : output.split('\n'))
        if (auto event = parser.feed(QString::fromUtf8(line)))
            events.push_back(*event);
    return events;
}

void feedMonitor(ServerMonitor& monitor, const std::vector<ServerMonitorParser::Event>& events)
{
    // Identity events set the user and host, and samples are applied in order. Any other kind of
    // event is skipped.
    for (const auto& event : events) {
        if (const auto* identity = std::get_if<ServerMonitorParser::Identity>(&event))
            monitor.setIdentity(identity->user, identity->host);
        else if (const auto* sample = std::get_if<ServerSample>(&event))
            monitor.apply(*sample);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QString outPath;
    // Every argument other than --check is taken as the output folder, so the last one wins.
    // --check itself changes nothing here.
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg != QStringLiteral("--check"))
            outPath = arg;
    }
    // Exit status 2 means wrong usage. 1 means setup failed or a picture failed.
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
    // Creates the folder under scratch and points the variable at it. This happens before
    // QApplication is built, so everything made later sees the new paths.
    const auto put = [&](const char* name, const QString& sub) {
        const QString path = scratch.filePath(sub);
        QDir().mkpath(path);
        qputenv(name, QFile::encodeName(path));
    };
    put("HOME", QStringLiteral("home"));
    put("XDG_DATA_HOME", QStringLiteral("home/.local/share"));
    put("XDG_CONFIG_HOME", QStringLiteral("home/.config"));
    put("XDG_CACHE_HOME", QStringLiteral("home/.cache"));
    // ssh's control sockets live in the runtime folder, and a socket path has room
    // for about a hundred bytes: not below a long TMPDIR.
    QTemporaryDir runtime(QStringLiteral("/tmp/orv-shots-XXXXXX"));
    if (!runtime.isValid()) {
        std::fputs("cannot create a runtime folder\n", stderr);
        return 1;
    }
    // The model below gets this same folder as its runtime path.
    qputenv("ORV_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // The same file the UserDefaults below is built on.
    qputenv("ORV_DEFAULTS_PATH", QFile::encodeName(scratch.filePath(QStringLiteral("defaults.json"))));

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvalis"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvalis"));

    QDir out(outPath);
    // mkpath of "." creates outPath itself, together with any missing parents.
    if (!out.mkpath(QStringLiteral("."))) {
        err() << "cannot create " << outPath << Qt::endl;
        return 1;
    }

    UserDefaults defaults(scratch.filePath(QStringLiteral("defaults.json")));
    AppModel::Services services;
    services.defaults = &defaults;
    // An in-memory keychain: any saved password lasts only as long as the process.
    services.secrets = std::make_shared<MemorySecretBackend>();
    const QString dataHome = scratch.filePath(QStringLiteral("home/.local/share"));
    // The askpass helper lies beside the program when it was built with it: then
    // ssh's questions come up as they do in the application.
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/orv-askpass");
    // The helper's path is passed only when the file exists next to the program. Otherwise
    // std::nullopt is passed.
    auto model = std::make_unique<AppModel>(AppPaths{dataHome + QStringLiteral("/Orvalis"), runtime.path()},
                                            QFile::exists(helper) ? std::optional(helper) : std::nullopt, services);
#ifdef ORV_SHOT_ICON
    QApplication::setWindowIcon(QIcon(QStringLiteral(ORV_SHOT_ICON)));
#endif

    const ScreenshotLibrary fixture = ScreenshotLibrary::make();
    Shooter shots(out);
    // Stays 0 unless the Shooter recorded a failure.
    int status = 0;
    {
        // The window, the menu commands and everything else made in this block are destroyed at
        // its closing brace. That happens before model.reset() below, so no widget outlives the
        // model.
        MainWindow window(*model);
        window.setSidebar(new SidebarView(*model, window.sidebarState()));
        MenuCommands commands(*model, window.sidebarState(), window.menuBar());
        window.move(0, 0);
        window.show();
        // Returns 1 at once if the window is not exposed within 30 s. No pictures have been taken
        // at that point.
        if (!QTest::qWaitForWindowExposed(&window, 30000)) {
            err() << "the main window never appeared" << Qt::endl;
            return 1;
        }
        // Installs the fixture library, expands every folder and selects the edited session, so
        // the sidebar shows the whole tree.
        model->setLibrary(fixture.library);
        QSet<QUuid> expanded;
        for (const Folder& folder : fixture.library.folders)
            expanded.insert(folder.id);
        window.sidebarState().setExpandedFolders(expanded);
        window.sidebarState().setSelection(SidebarItem::session(fixture.editedSessionID));

        const AppearanceMode modes[] = {AppearanceMode::light, AppearanceMode::dark};
        for (AppearanceMode mode : modes) {
            model->settings().setAppearance(mode);
            // 01 is taken before any tab opens, in light and then in dark.
            shots.widget(modeName(mode) + QStringLiteral("-01-empty-state"), &window);
        }

        // Two local shells (one to end with a code), a refused connection, one that
        // cannot start, one still waiting on the network.
        model->openLocalTerminal();
        // selectedTab straight after each open or connect is the tab that call made. The five tabs
        // are held here for the waits and pictures below.
        const std::shared_ptr<TerminalTab> running = model->workspace().selectedTab();
        model->openLocalTerminal();
        const std::shared_ptr<TerminalTab> ended = model->workspace().selectedTab();
        model->connectSession(fixture.refusedSessionID);
        const std::shared_ptr<TerminalTab> refused = model->workspace().selectedTab();
        model->connectSession(fixture.failedSessionID);
        const std::shared_ptr<TerminalTab> failed = model->workspace().selectedTab();
        model->connectSession(fixture.connectingSessionID);
        const std::shared_ptr<TerminalTab> connecting = model->workspace().selectedTab();

        using Kind = TerminalTab::State::Kind;
        // If any tab is missing, none of the tab, editor, settings or tab strip pictures are
        // taken.
        if (!running || !ended || !refused || !failed || !connecting) {
            shots.fail(QStringLiteral("a tab did not open"));
        } else {
            if (!waitFor([&] { return showsPrompt(running) && showsPrompt(ended); }))
                shots.fail(QStringLiteral("the local shells showed no prompt"));
            // The second shell is selected so its view exists and takes the keys. Typing exit 3
            // and Return should move the tab to the exited state.
            model->workspace().setSelectedTabID(ended->id());
            settle();
            QTest::keyClicks(TerminalTabView::of(*ended), QStringLiteral("exit 3"));
            QTest::keyClick(TerminalTabView::of(*ended), Qt::Key_Return);
            if (!waitFor([&] { return ended->state().kind == Kind::exited; }))
                shots.fail(QStringLiteral("the shell did not end"));
            // The refused connection is expected to end as exited, while the session with broken
            // options is expected to fail.
            if (!waitFor([&] { return refused->state().kind == Kind::exited; }))
                shots.fail(QStringLiteral("the refused connection did not end"));
            if (!waitFor([&] { return failed->state().kind == Kind::failed; }))
                shots.fail(QStringLiteral("the session with broken options did not fail"));
            if (!waitFor([&] { return connecting->state().kind == Kind::running; }))
                shots.fail(QStringLiteral("the slow session did not start"));

            // Each picture is named mode-name, for example dark-04-ssh-refused.
            const struct {
                const char* name;
                std::shared_ptr<TerminalTab> tab;
            } states[] = {{"02-local-shell", running},
                          {"03-shell-exited", ended},
                          {"04-ssh-refused", refused},
                          {"05-ssh-failed", failed},
                          {"06-ssh-connecting", connecting}};
            // For each appearance: the five tab states, the session editor twice (as shown and by
            // section), then the settings in both languages.
            for (AppearanceMode mode : modes) {
                model->settings().setAppearance(mode);
                for (const auto& state : states) {
                    model->workspace().setSelectedTabID(state.tab->id());
                    shots.widget(modeName(mode) + QLatin1Char('-') + QLatin1String(state.name), &window);
                }

                // The running shell is selected before the editor is opened over the window.
                model->workspace().setSelectedTabID(running->id());
                model->editSession(fixture.editedSessionID);
                // presentedAlert is the sheet the main window shows. The wait needs it to exist
                // and be visible.
                if (!waitFor([&] { return window.presentedAlert() && window.presentedAlert()->isVisible(); })) {
                    shots.fail(QStringLiteral("the session editor did not open"));
                } else {
                    QDialog* editor = window.presentedAlert();
                    // 07 is the screen area with the sheet over the window, and 08 is the editor
                    // widget by itself.
                    shots.screenArea(modeName(mode) + QStringLiteral("-07-session-editor"), &window);
                    shots.widget(modeName(mode) + QStringLiteral("-08-session-editor-alone"), editor);
                    // Waiting until the sheet is gone keeps the next editSession from meeting the
                    // old one.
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
                        // Each section's tab is clicked as a user would click it. widget() settles
                        // before the grab, so the new section has been drawn.
                        QTest::mouseClick(editor->sectionTabs()->tab(section.section), Qt::LeftButton);
                        shots.widget(modeName(mode) + QLatin1Char('-') + QLatin1String(section.name), editor);
                    }
                    // The icon list opens in a window of its own. screenArea is given that window,
                    // so the picture covers the list as it lies on screen.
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
                    if (!settings || !QTest::qWaitForWindowExposed(settings, 30000)) {
                        shots.fail(QStringLiteral("the settings window did not open"));
                    } else {
                        // English keeps the plain name, and Russian adds -ru, for example
                        // light-09-settings-ru.
                        const QString suffix = language == AppLanguage::russian ? QStringLiteral("-ru") : QString();
                        // A height of 1000 px shows as much of the settings as fits.
                        settings->resize(settings->width(), 1000);
                        shots.widget(modeName(mode) + QStringLiteral("-09-settings") + suffix, settings);
                        settings->close();
                        settle(100);
                    }
                    // Only in Russian is the editor's advanced section shot again, as
                    // 11-editor-advanced-ru.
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
                // Ends each appearance back in English, so the next appearance's tab pictures are
                // English again.
                L10n::shared().overrideForThisRun(AppLanguage::english);
            }

            // More tabs than the strip can show, with one in the middle selected,
            // then a Russian local shell with its welcome card at the default size.
            for (int i = 0; i < 8; ++i)
                model->openLocalTerminal();
            // at(6) picks a tab in the middle of the workspace's list rather than the last one
            // opened, so the strip must show a selection away from its end.
            model->workspace().setSelectedTabID(model->workspace().tabs().at(6)->id());
            for (AppearanceMode mode : modes) {
                model->settings().setAppearance(mode);
                shots.widget(modeName(mode) + QStringLiteral("-14-tab-strip-overflow"), &window);
            }
            // The Russian override is set before the shell opens, so its welcome card comes up in
            // Russian. The override is reset once both pictures are saved.
            L10n::shared().overrideForThisRun(AppLanguage::russian);
            model->openLocalTerminal();
            const std::shared_ptr<TerminalTab> russian = model->workspace().selectedTab();
            if (!waitFor([&] { return showsPrompt(russian); }))
                shots.fail(QStringLiteral("the Russian shell showed no prompt"));
            for (AppearanceMode mode : modes) {
                model->settings().setAppearance(mode);
                shots.widget(modeName(mode) + QStringLiteral("-15-russian-local-shell"), &window);
            }
            L10n::shared().overrideForThisRun(AppLanguage::english);
        }
        // The status bar under the slow session's tab, with this host's figures,
        // and each of its popovers, in both appearances and both languages.
        const std::vector<ServerMonitorParser::Event> events = statusEvents();
        // Needs the connecting tab and at least one event. Otherwise a single failure stands for
        // all of the status pictures.
        if (connecting && !events.empty()) {
            const struct {
                AppLanguage language;
                const char* name;
            } languages[] = {{AppLanguage::english, "en"}, {AppLanguage::russian, "ru"}};
            for (const auto& language : languages) {
                L10n::shared().overrideForThisRun(language.language);
                for (AppearanceMode mode : modes) {
                    model->settings().setAppearance(mode);
                    // A fresh bar in the language, fed after it took over the monitor.
                    // The old bar's loop, still waiting for a master, resets the
                    // monitor when it ends: let it end before the figures go in.
                    model->workspace().setSelectedTabID(running->id());
                    // runningLoops() reaching 0 means the old bar's loop has finished resetting
                    // the monitor. If it does not within 5 s, the run goes on anyway.
                    waitFor([] { return ServerMonitor::runningLoops() == 0; }, 5000);
                    model->workspace().setSelectedTabID(connecting->id());
                    // Selecting the ssh tab again builds the bar that this picture uses. A missing
                    // bar stops the appearances for this language through break.
                    ServerStatusBar* bar = window.terminalArea()->statusBar();
                    if (!bar) {
                        shots.fail(QStringLiteral("no status bar under the ssh tab"));
                        break;
                    }
                    // refreshNow makes the bar show the fed figures at once, before the grab.
                    feedMonitor(*bar->monitor(), events);
                    bar->refreshNow();
                    const QString prefix = modeName(mode) + QLatin1Char('-') + QLatin1String(language.name)
                                           + QStringLiteral("-10-status-");
                    shots.widget(prefix + QStringLiteral("bar"), &window);
                    // At the window's narrowest the row keeps its items whole and
                    // scrolls sideways.
                    const QSize wide = window.size();
                    // The size is taken at the minimum and then restored, so later pictures are at
                    // the window's usual size.
                    window.resize(window.minimumSize());
                    shots.widget(prefix + QStringLiteral("bar-narrowest"), &window);
                    window.resize(wide);
                    const struct {
                        const char* name;
                        StatusItem* item;
                    } items[] = {{"identity", bar->identityItem()}, {"cpu", bar->cpuItem()},
                                 {"memory", bar->memoryItem()},     {"network", bar->sentItem()},
                                 {"uptime", bar->uptimeItem()},     {"disks", bar->diskItems().value(0)}};
                    for (const auto& item : items) {
                        if (!item.item) {
                            shots.fail(QStringLiteral("no status item for ") + QLatin1String(item.name));
                            continue;
                        }
                        // An open item shows its popover in a window of its own. screenArea is
                        // used so the popover is in the picture along with the window.
                        item.item->setOpen(true);
                        shots.screenArea(prefix + QLatin1String(item.name), &window);
                        item.item->setOpen(false);
                    }
                    // The file systems, scrolled to their end, after one more sample:
                    // the open table keeps its place.
                    if (StatusItem* disks = bar->diskItems().value(0)) {
                        disks->setOpen(true);
                        if (auto* table = disks->popover()->findChild<QScrollArea*>(QStringLiteral("disk-table")))
                            table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
                        // Walks the events from the end and applies the last sample again, so the
                        // table gets one more update while it is open and scrolled.
                        for (auto last = events.rbegin(); last != events.rend(); ++last)
                            if (const auto* sample = std::get_if<ServerSample>(&*last)) {
                                bar->monitor()->apply(*sample);
                                break;
                            }
                        bar->refreshNow();
                        shots.screenArea(prefix + QStringLiteral("disks-after-sample"), &window);
                        disks->setOpen(false);
                    }
                    // A host the monitor gave up on.
                    bar->monitor()->reset(ServerMonitor::Status::unavailable);
                    bar->refreshNow();
                    bar->identityItem()->setOpen(true);
                    shots.screenArea(prefix + QStringLiteral("unavailable"), &window);
                    bar->identityItem()->setOpen(false);
                }
            }
            // Leaves English in place before the editor pictures.
            L10n::shared().overrideForThisRun(AppLanguage::english);
        } else {
            shots.fail(QStringLiteral("the status script gave no figures"));
        }
        // Remote editor windows over a real SFTP server run locally (no ssh needed).
        {
            const QString folder = scratch.filePath(QStringLiteral("remote"));
            QDir().mkpath(folder);
            // The browser has no tab or ssh command of its own. Its SFTP client is a local
            // sftp-server process, adopted for testing.
            FileBrowserModel browser(nullptr, SSHCommandBuilder{});
            const auto editors = std::make_shared<TabEditors>();
            try {
                // connect throws when the server cannot be started. The failure is recorded, and
                // the loop below stops at once because client() stays null.
                browser.adoptClientForTesting(SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {}));
            } catch (const std::exception& error) {
                shots.fail(QStringLiteral("no local SFTP server: ") + QString::fromLocal8Bit(error.what()));
            }
            // The first editor picture is number 10. If a file fails to load, continue skips the
            // increment, so the next file reuses that number.
            int number = 10;
            for (const auto& file : kEditorFiles) {
                if (!browser.client())
                    break;
                const QString path = folder + QLatin1Char('/') + QLatin1String(file.name);
                // The file is written through the SFTP client into the scratch folder, then opened
                // from there like a remote file.
                browser.client()->writeFile(path, QByteArray(file.text));
                RemoteEditorWindowController* editor = RemoteEditorWindowController::open(path, &browser, editors);
                // Waits for the load and for highlighting to finish, so the colours are in the
                // picture.
                if (!waitFor([&] { return editor->isLoaded() && !editor->editor()->isHighlightPending(); })) {
                    shots.fail(QStringLiteral("the editor window did not load ") + QLatin1String(file.name));
                    continue;
                }
                editor->move(0, 0);
                for (AppearanceMode mode : modes) {
                    model->settings().setAppearance(mode);
                    settle(100);
                    shots.widget(modeName(mode) + QStringLiteral("-%1-editor-").arg(number) + QLatin1String(file.name),
                                 editor);
                }
                ++number;
                // Each editor window is closed before the next file opens, so each picture holds
                // one window.
                editor->close();
                settle(50);
            }
        }

        // The file browser panel over a real SFTP server run locally: not connected,
        // waiting for a tab's connection, and connected with the tree, the search
        // bar, transfers running and failed, and the tree's context menu.
        {
            const QString folder = scratch.filePath(QStringLiteral("browse"));
            // A small tree of 4096-byte files, including a dot file and a name full of markup
            // characters, for the panel to list.
            for (const char* sub : {"configs/nginx", "logs", "projects/orvalis"})
                QDir().mkpath(folder + QLatin1Char('/') + QLatin1String(sub));
            for (const char* file : {"configs/nginx/site.conf", "logs/access.log", "notes.md", "backup.tar.gz",
                                     "<b>x<b> & <img src=y>.txt", ".profile"}) {
                QFile made(folder + QLatin1Char('/') + QLatin1String(file));
                if (made.open(QIODevice::WriteOnly))
                    made.write(QByteArray(4096, 'x'));
            }
            // offline never gets a client. It backs the not-connected picture.
            FileBrowserModel offline(nullptr, SSHCommandBuilder{});
            FileBrowserModel browser(nullptr, SSHCommandBuilder{});
            try {
                browser.adoptClientForTesting(SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {}));
            } catch (const std::exception& error) {
                shots.fail(QStringLiteral("no local SFTP server: ") + QString::fromLocal8Bit(error.what()));
            }
            // The generation counter goes up when a listing lands. Waiting for a higher value with
            // loading finished means the listing of folder is in.
            const qint64 before = browser.generation();
            browser.open(folder);
            if (browser.client() && !waitFor([&] { return browser.generation() > before && !browser.isLoading(); }))
                shots.fail(QStringLiteral("the local folder was not listed"));
            // One transfer that keeps running and one that fails.
            std::atomic<bool> release{false};
            // The work reports 17.5 MB of 48 MB, about 36%, then checks every 10 ms until release
            // is set or the transfer is cancelled. release is set only after the pictures are
            // taken.
            browser.transfers().enqueue(std::make_shared<TransferItem>(
                QStringLiteral("a-rather-long-archive-name-2026-12-12.tar.gz"), TransferItem::Direction::download,
                uint64_t(48'000'000),
                [&release](SFTPClient&, const SFTPProgress& progress, const CancellationToken& cancel) {
                    progress(17'500'000);
                    while (!release && !cancel.isCancelled())
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }));
            SFTPFileInfo missing;
            missing.name = QStringLiteral("gone.log");
            // gone.log does not exist in folder, so its download ends as a failed transfer.
            missing.path = folder + QStringLiteral("/gone.log");
            missing.attributes.permissions = 0100644;
            browser.download({missing}, scratch.path());
            // Waits up to 10 s for the last item, the gone.log download, to stop being active.
            waitFor(
                [&] {
                    return !browser.transfers().items().isEmpty() && !browser.transfers().items().last()->isActive();
                },
                10000);

            const struct {
                AppLanguage language;
                const char* name;
            } panelLanguages[] = {{AppLanguage::english, "en"}, {AppLanguage::russian, "ru"}};
            for (const auto& language : panelLanguages) {
                L10n::shared().overrideForThisRun(language.language);
                for (AppearanceMode mode : modes) {
                    model->settings().setAppearance(mode);
                    const QString prefix = modeName(mode) + QLatin1Char('-') + QLatin1String(language.name)
                                           + QStringLiteral("-20-files-");
                    {
                        // Kept in its own scope, so this panel is destroyed before the next one is
                        // built.
                        FileBrowserPanel panel(&offline, nullptr, std::make_shared<TabEditors>());
                        panel.resize(300, 420);
                        panel.show();
                        shots.widget(prefix + QStringLiteral("not-connected"), &panel);
                    }
                    // The connecting tab's own browser, still waiting on its connection. The
                    // picture is skipped if the workspace has no record or browser for that tab.
                    const TabRecord* waiting = model->workspace().record(connecting->id());
                    if (waiting && waiting->browser) {
                        FileBrowserPanel panel(waiting->browser.get(), connecting.get(), waiting->editors);
                        panel.resize(300, 420);
                        panel.show();
                        shots.widget(prefix + QStringLiteral("waiting"), &panel);
                    }
                    FileBrowserPanel panel(&browser, nullptr, std::make_shared<TabEditors>());
                    panel.resize(320, 620);
                    panel.move(0, 0);
                    panel.show();
                    // The search text is set first. toggleSearch is called only when the bar is
                    // hidden, since calling it while the bar is shown would hide it.
                    browser.setSearchText(QStringLiteral("*.log"));
                    if (!browser.isSearchVisible())
                        browser.toggleSearch();
                    shots.widget(prefix + QStringLiteral("ready"), &panel);
                    browser.closeSearch();
                    FileOutlineView* outline = panel.outline();
                    // Row 1 of the outline, given to the tree's own context menu.
                    const QModelIndex row = outline->model()->index(1, 0);
                    // The unique_ptr owns the menu and deletes it at the end of each pass.
                    std::unique_ptr<QMenu> menu(outline->makeContextMenu(row));
                    // Near the row's start, so the whole menu lies over the panel.
                    menu->popup(
                        outline->viewport()->mapToGlobal(outline->visualRect(row).bottomLeft() + QPoint(24, 0)));
                    settle(200);
                    shots.screenArea(prefix + QStringLiteral("menu"), &panel);
                    menu->close();
                }
            }
            L10n::shared().overrideForThisRun(AppLanguage::english);
            // release lets the running transfer's loop end, and cancelAll with the wait makes sure
            // no worker is active. Both come before the end of the block, where release and the
            // browser go away while the worker's lambda still refers to release.
            release = true;
            browser.transfers().cancelAll();
            waitFor([&] { return !browser.transfers().hasActive(); }, 10000);
        }

        // The panel's other states, apart so other pictures can be added beside them.
        const ShotSink sink{[&shots](const QString& name, const QImage& image) { shots.save(name, image); },
                            [&shots](const QString& why) { shots.fail(why); }};
        // The shoot functions run in this order, each using the same model and window. Those that
        // lack the harness or X tools only leave a note on standard error.
        shootLostConnectionPanels(*model, scratch.path(), sink);
        shootTransferMessages(*model, sink);
        shootPanelsOverSSH(*model, sink);
        shootFileShots(*model, window, scratch.path(), sink);
        shootX11(*model, sink);
        shootX11FocusAndMenus(*model, window, sink);
        shootAbout(*model, commands, sink);
        shootSignIn(*model, window, sink);
        shootFindBarAfterSwitch(*model, scratch.path(), sink);
        shootEditorQuestionAndMenus(scratch.path(), sink);
        shootSettingsButton(*model, window, sink);
        shootLongTitledAlerts(*model, window, sink);
        shootDiskTints(*model, sink);
        shootPanelAfterLiveSwitch(*model, scratch.path(), sink);
        shootEditorFit(*model, window, sink);
        shootQuestionOverEditor(*model, window, sink);
        shootFaintText(*model, window, sink);
        shootChangedHostKey(*model, window, sink);
        shootTextsThatFit(*model, window, sink);
        shootLegacyTextAndNarrowRecent(*model, scratch.path(), sink);

        // The model is shut down and the window hidden before the block ends and destroys the
        // window, the menu commands and the local objects.
        model->shutdown();
        window.hide();
    }
    // The model is destroyed only after every widget from the block above is gone.
    model.reset();

    // Every written path is printed to standard output, including on a run that failed.
    for (const QString& path : shots.written())
        std::printf("%s\n", qPrintable(path));
    // Any blank picture, write error or recorded failure makes the exit status 1.
    if (shots.failed())
        status = 1;
    return status;
}
