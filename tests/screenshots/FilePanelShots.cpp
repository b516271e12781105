/*
 * Takes pictures of the file browser panel in two situations: after its connection was lost, over
 * a local sftp-server whose client is closed under it, and, under the test harness, over a real
 * ssh tab while it connects and while it shows search results. Each scene first drives one
 * FileBrowserModel into the wanted status with waitFor. Then, for each look, it sets the language
 * and appearance, builds a fresh FileBrowserPanel over that same model, settles the event loop and
 * hands the grabbed image to the sink. listLocalFolder is also the way other shot files get a
 * listed local folder. After the looks, the language is set back to English.
 */
#include "tests/screenshots/ShotLooks.h"
#include "tests/screenshots/FilePanelShots.h"
#include "tests/screenshots/ShotEventLoop.h"
#include "tests/screenshots/ScreenshotLibrary.h"

#include "OVL10n/L10n.h"
#include "OVModels/AuthMethod.h"
#include "OVModels/Session.h"
#include "OVModels/SessionLibrary.h"
#include "OVSFTP/SFTPClient.h"
#include "OVTerminal/TerminalTab.h"
#include "OVUI/Model/AppModel.h"
#include "OVFiles/FileBrowserModel.h"
#include "OVUI/Files/FileBrowserPanel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <pwd.h>
#include <unistd.h>

namespace {

// Returns the widget as it is drawn now; the ssh scene calls it from inside a statusChanged
// handler, so it must not run the event loop.
QImage picture(QWidget& widget)
{
    // A status change shows and hides parts of the panel; their layout waits for
    // the event loop, which would also let the status move on.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return widget.grab().toImage();
}

}  // namespace

// Starts the sftp-server binary directly as a child process, so no sshd is involved. A throw from
// connect is turned into a failure on the sink instead of leaving the function.
bool listLocalFolder(FileBrowserModel& browser, const QString& folder, const ShotSink& sink)
{
    try {
        browser.adoptClientForTesting(SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {}));
    } catch (const std::exception& error) {
        sink.fail(QStringLiteral("no local SFTP server: ") + QString::fromLocal8Bit(error.what()));
        return false;
    }
    // The listing counts only once the generation has risen past this value and loading has
    // stopped. Without this, a browser that was already idle would pass the wait before open had
    // done anything.
    const qint64 before = browser.generation();
    browser.open(folder);
    if (!waitFor([&] { return browser.generation() > before && !browser.isLoading(); })) {
        sink.fail(QStringLiteral("the folder ") + folder + QStringLiteral(" was not listed"));
        return false;
    }
    return true;
}

void shootLostConnectionPanels(AppModel& model, const QString& scratch, const ShotSink& sink)
{
    const QString folder = scratch + QStringLiteral("/lost");
    for (const char* sub : {"etc", "var/log"})
        QDir().mkpath(folder + QLatin1Char('/') + QLatin1String(sub));
    // The browser has no tab and a default command builder; it gets its client only through
    // adoptClientForTesting.
    FileBrowserModel browser(nullptr, SSHCommandBuilder{});
    if (!listLocalFolder(browser, folder, sink))
        return;
    // The server goes away under the open client: the next listing finds the
    // connection gone.
    browser.client()->close();
    // The refresh finds the closed client; the wait allows it 10000 to reach the failed status.
    browser.refresh();
    if (!waitFor([&] { return browser.status().kind == FileBrowserStatus::Kind::failed; }, 10000)) {
        sink.fail(QStringLiteral("the closed client did not fail the browser"));
        return;
    }
    for (const Look& look : looks()) {
        L10n::shared().overrideForThisRun(look.language);
        model.settings().setAppearance(look.mode);
        // Each look gets a new panel over the already failed browser, so the panel is built in
        // that look's language and appearance.
        FileBrowserPanel panel(&browser, nullptr, std::make_shared<TabEditors>());
        panel.resize(300, 420);
        panel.show();
        settle();
        sink.save(look.prefix + QStringLiteral("21-files-connection-lost"), picture(panel));
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
}

void shootPanelsOverSSH(AppModel& model, const ShotSink& sink)
{
    // Runs only when ORV_TEST_HARNESS is exactly "1"; otherwise the note on stderr is not counted
    // as a failure through the sink.
    if (qEnvironmentVariable("ORV_TEST_HARNESS") != QLatin1String("1")) {
        QTextStream(stderr) << "no test harness: the file panel over ssh (connecting, search results) is not shown\n";
        return;
    }
    // The harness user's uid and gid are looked up so that every folder and file made below can be
    // handed to them.
    const passwd* user = ::getpwnam(qEnvironmentVariable("ORV_TEST_SSH_USER").toLocal8Bit().constData());
    if (!user) {
        sink.fail(QStringLiteral("the harness user is unknown"));
        return;
    }
    // A folder of files to search in the harness user's home (a throwaway one of
    // this run), theirs as if they had made it.
    const QString root = qEnvironmentVariable("ORV_TEST_SSH_HOME") + QStringLiteral("/deploy");
    QDir(root).removeRecursively();
    const auto own = [&](const QString& path) {
        // lchown changes the owner of the path itself and does not follow a symbolic link; success
        // means a zero return.
        return ::lchown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) == 0;
    };
    // The && chain stops making and chowning at the first failure; on any failure the partly made
    // tree is removed.
    bool made = QDir().mkpath(root) && own(root);
    for (const char* sub : {"nginx", "nginx/sites", "app", "app/logs"})
        made = made && QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub))
               && own(root + QLatin1Char('/') + QLatin1String(sub));
    for (const char* file :
         {"nginx/access.log", "nginx/error.log", "nginx/sites/api.conf", "app/logs/worker.log", "app/README.md"}) {
        QFile out(root + QLatin1Char('/') + QLatin1String(file));
        // "line\n" is 5 bytes, so a short write counts as a failure too.
        made = made && out.open(QIODevice::WriteOnly) && out.write("line\n") == 5;
        out.close();
        made = made && own(out.fileName());
    }
    if (!made) {
        sink.fail(QStringLiteral("cannot prepare files in the harness user's home"));
        QDir(root).removeRecursively();
        return;
    }

    const Session session = ScreenshotLibrary::harnessSession(
        QStringLiteral("web01 (harness)"), AuthMethod::publicKey(qEnvironmentVariable("ORV_TEST_SSH_KEY")));
    SessionLibrary library = model.library();
    library.upsert(session);
    model.setLibrary(library);
    // Upserting the harness session into a copy of the library and setting it back lets
    // connectSession find it by id. The new tab is then expected to be the selected one.
    model.connectSession(session.id);
    const std::shared_ptr<TerminalTab> tab = model.workspace().selectedTab();
    // Each step may yield null: no selected tab, no record for it, or no browser. ready
    // dereferences browser, so it is only reached after the null check below short-circuits.
    const TabRecord* record = tab ? model.workspace().record(tab->id()) : nullptr;
    FileBrowserModel* browser = record ? record->browser.get() : nullptr;
    const std::shared_ptr<TabEditors> editors = record ? record->editors : nullptr;
    const auto ready = [&] {
        return browser->status().kind == FileBrowserStatus::Kind::ready && !browser->isLoading()
               && !browser->currentPath().isEmpty();
    };
    if (!browser || !waitFor(ready)) {
        QString why = browser ? browser->status().message() : QString();
        // When the ssh tab itself did not run, its failure text is appended to the browser's
        // message.
        if (tab && tab->state().kind != TerminalTab::State::Kind::running)
            why += QStringLiteral(" (the ssh tab is not running: ") + tab->state().failure() + u')';
        sink.fail(QStringLiteral("the file browser of the harness session did not connect: ") + why);
        QDir(root).removeRecursively();
        return;
    }

    // While connecting: the picture is taken the moment the status says so, as the
    // SFTP client then starts on a worker and the status moves on by itself.
    for (const Look& look : looks()) {
        L10n::shared().overrideForThisRun(look.language);
        model.settings().setAppearance(look.mode);
        FileBrowserPanel panel(browser, tab.get(), editors);
        panel.resize(300, 420);
        panel.show();
        settle();
        bool taken = false;
        // The handler is connected before the disconnect and connect, so it sees the first
        // connecting status. taken keeps later emissions from saving a second picture.
        const QMetaObject::Connection watch = QObject::connect(browser, &FileBrowserModel::statusChanged, &panel, [&] {
            if (taken || browser->status().kind != FileBrowserStatus::Kind::connecting)
                return;
            taken = true;
            sink.save(look.prefix + QStringLiteral("22-files-connecting"), picture(panel));
        });
        // Disconnecting and connecting again makes the browser pass through connecting once for
        // each look.
        browser->disconnect();
        browser->connect();
        // Waiting for both the picture and a ready browser means the next look starts again from
        // ready.
        const bool back = waitFor([&] { return taken && ready(); });
        // Dropped here so that status changes during the search no longer reach this handler and
        // its captured locals.
        QObject::disconnect(watch);
        if (!back) {
            sink.fail(QStringLiteral("the file browser did not reconnect"));
            // A failed reconnect skips the remaining looks, but the search scene is still tried.
            break;
        }
    }

    // The search bar with what it found below the folder shown.
    const qint64 before = browser->generation();
    browser->open(root);
    const bool listed = waitFor([&] { return browser->generation() > before && ready(); });
    if (listed) {
        // toggleSearch only when the bar is hidden, since toggling a visible bar would hide it.
        if (!browser->isSearchVisible())
            browser->toggleSearch();
        browser->setSearchText(QStringLiteral("log"));
        browser->submitSearch();
    }
    // If the folder was not listed, the search wait is skipped and the same failure is reported.
    if (!listed || !waitFor([&] { return !browser->isSearching() && !browser->searchResults().isEmpty(); })) {
        sink.fail(QStringLiteral("the search over ssh found nothing"));
    } else {
        for (const Look& look : looks()) {
            L10n::shared().overrideForThisRun(look.language);
            model.settings().setAppearance(look.mode);
            FileBrowserPanel panel(browser, tab.get(), editors);
            panel.resize(320, 620);
            panel.show();
            // The result shown is revealed in the tree of each new panel.
            browser->showSearchResult(0);
            settle(400);
            sink.save(look.prefix + QStringLiteral("23-files-search-results"), picture(panel));
        }
    }
    // The search is closed, the language reset and the tree removed whether or not the search
    // pictures were taken.
    browser->closeSearch();
    L10n::shared().overrideForThisRun(AppLanguage::english);
    QDir(root).removeRecursively();
}
