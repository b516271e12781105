/*
 * Takes two series of window pictures through the app model: faint text printed by a local shell,
 * and the ended-session banner after ssh meets a changed host key. Each series loops over the four
 * looks. For each look it switches language and appearance, opens a tab, waits for the tab's
 * state, grabs the window and closes the tab, then it leaves English in place. The host-key series
 * first writes a known_hosts file whose entry for the harness's server carries a newly generated
 * key. It adds a session to the library for as long as it runs.
 */
#include "tests/screenshots/TerminalShots.h"

#include "tests/screenshots/ScreenshotLibrary.h"
#include "tests/screenshots/ShotEventLoop.h"
#include "tests/screenshots/ShotLooks.h"
#include "OVL10n/L10n.h"
#include "OVModels/AuthMethod.h"
#include "OVModels/Session.h"
#include "OVModels/SessionLibrary.h"
#include "OVSSH/ShellWords.h"
#include "OVTerminal/Engine/TerminalEmulator.h"
#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/TerminalTab.h"
#include "OVTerminal/TerminalTabView.h"
#include "OVUI/MainWindow.h"
#include "OVUI/Model/AppModel.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

namespace {

bool screenHas(const std::shared_ptr<TerminalTab>& tab, const QString& text)
{
    // Returns false while the tab has no view yet, so a waitFor that polls this keeps trying
    // instead of failing.
    OVTerminalView* view = TerminalTabView::of(*tab);
    if (!view)
        return false;
    const auto grid = view->emulator();
    for (int r = 0; r < grid->lineCount(); ++r)
        if (grid->lineText(r).contains(text))
            return true;
    return false;
}

// The harness's record of its server with another key of the same type in it.
bool writeWrongKnownHosts(const QString& folder, const QString& path)
{
    // Only the first line of the harness's record is read, and it is split on spaces into host,
    // key type and key.
    QFile recorded(qEnvironmentVariable("ORV_TEST_SSH_KNOWN_HOSTS"));
    if (!recorded.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = recorded.readLine().trimmed().split(' ');
    // At least host, type and key are needed, because fields[1] and fields[0] are used below.
    if (fields.size() < 3)
        return false;
    const QString key = folder + QStringLiteral("/other_key");
    QProcess keygen;
    // ssh-keygen's -t takes the type without its "ssh-" prefix. The empty argument after -N gives
    // a key with no passphrase, and -q keeps it quiet.
    keygen.start(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"),
                                                         QString::fromLatin1(fields[1]).remove(QStringLiteral("ssh-")),
                                                         QStringLiteral("-N"), QString(), QStringLiteral("-f"), key});
    if (!keygen.waitForFinished(30000) || keygen.exitCode() != 0)
        return false;
    QFile publicKey(key + QStringLiteral(".pub"));
    if (!publicKey.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> other = publicKey.readAll().trimmed().split(' ');
    QFile out(path);
    if (other.size() < 2 || !out.open(QIODevice::WriteOnly))
        return false;
    // Keeps the recorded host and type but puts in the new key, so ssh sees a known host with a
    // mismatching key rather than an unknown host.
    return out.write(fields[0] + ' ' + fields[1] + ' ' + other[1] + '\n') > 0;
}

}  // namespace

void shootFaintText(AppModel& model, MainWindow& window, const ShotSink& sink)
{
    for (const Look& look : looks()) {
        L10n::shared().overrideForThisRun(look.language);
        model.settings().setAppearance(look.mode);
        model.openLocalTerminal();
        const std::shared_ptr<TerminalTab> tab = model.workspace().selectedTab();
        // Uses the default 30-second wait. On failure, break skips the remaining looks, and
        // English is still restored below.
        if (!tab || !waitFor([&] { return tab->state().kind == TerminalTab::State::Kind::running; })) {
            sink.fail(QStringLiteral("the local shell for faint text did not start"));
            break;
        }
        settle(300);
        OVTerminalView* view = TerminalTabView::of(*tab);
        // The typed command line holds the escape text mixed in with the words, so only the
        // shell's interpreted output contains the plain run of words that the wait below looks
        // for.
        QTest::keyClicks(view,
                         QStringLiteral("printf '\\033[2mDIM\\033[0m NORM \\033[1;2mBOLD DIM\\033[0m "
                                        "\\033[1mBOLD\\033[0m \\033[32;2mgreen dim\\033[0;32m green\\033[0m\\n'"));
        QTest::keyClick(view, Qt::Key_Return);
        // Success means the escapes were applied. The command echo reads "DIM\033[0m NORM ..." and
        // cannot match this contiguous string.
        if (!waitFor([&] { return screenHas(tab, QStringLiteral("DIM NORM BOLD DIM BOLD green dim green")); }, 10000))
            sink.fail(QStringLiteral("the shell did not print the faint text"));
        settle(300);
        sink.save(look.prefix + QStringLiteral("50-faint-and-plain-text"), window.grab().toImage());
        // Closed so that the next look opens a fresh tab and selectedTab() returns that new tab.
        model.workspace().closeTab(tab->id());
        settle(100);
    }
    // Later shots expect English, whatever look the loop ended on.
    L10n::shared().overrideForThisRun(AppLanguage::english);
}

void shootChangedHostKey(AppModel& model, MainWindow& window, const ShotSink& sink)
{
    // Without the harness there is no server to connect to. This is reported on stderr, not
    // through the sink, so it is not counted as a failure.
    if (qEnvironmentVariable("ORV_TEST_HARNESS") != QLatin1String("1")) {
        QTextStream(stderr) << "no test harness: the banner after a changed host key is not shown\n";
        return;
    }
    QTemporaryDir folder;
    const QString knownHosts = folder.path() + QStringLiteral("/known_hosts");
    if (!folder.isValid() || !writeWrongKnownHosts(folder.path(), knownHosts)) {
        sink.fail(QStringLiteral("no known_hosts file with another key for the harness's server"));
        return;
    }
    Session session = ScreenshotLibrary::harnessSession(
        QStringLiteral("db01 (new key)"), AuthMethod::publicKey(qEnvironmentVariable("ORV_TEST_SSH_KEY")));
    // The joined options are the harness's ssh config, the doctored known_hosts, and
    // StrictHostKeyChecking=ask, so that ssh stops at the mismatch. ShellWords keeps each path a
    // single word even if it holds spaces.
    session.extraOptions = ShellWords::join({QStringLiteral("-F"), qEnvironmentVariable("ORV_TEST_SSH_CONFIG"),
                                             QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + knownHosts,
                                             QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=ask")});
    // The library is changed on a copy and set back as a whole, which is how the model takes
    // library changes.
    SessionLibrary library = model.library();
    library.upsert(session);
    model.setLibrary(library);
    for (const Look& look : looks()) {
        L10n::shared().overrideForThisRun(look.language);
        model.settings().setAppearance(look.mode);
        model.connectSession(session.id);
        const std::shared_ptr<TerminalTab> tab = model.workspace().selectedTab();
        // The banner belongs to an ended session, so the tab must reach exited, not running.
        if (!tab || !waitFor([&] { return tab->state().kind == TerminalTab::State::Kind::exited; })) {
            sink.fail(QStringLiteral("ssh did not end at the changed host key"));
            break;
        }
        settle(400);
        sink.save(look.prefix + QStringLiteral("51-changed-host-key"), window.grab().toImage());
        model.workspace().closeTab(tab->id());
        settle(100);
    }
    // Read again rather than reusing the earlier copy, so any change the model made to the library
    // during the connections is kept.
    library = model.library();
    library.removeSession(session.id);
    model.setLibrary(library);
    L10n::shared().overrideForThisRun(AppLanguage::english);
}
