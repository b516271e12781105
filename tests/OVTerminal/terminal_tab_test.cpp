// Terminal tabs with real widgets under Xvfb: a local login shell on a real pty,
// and ssh to the harness's loopback sshd with the real ssh, orv-askpass and broker.

#include "OVSSH/AskpassBroker.h"
#include "OVL10n/L10n.h"
#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/TerminalTabView.h"
#include "OVTerminal/Text/OutputHighlighter.h"
#include "tests/support/SSHTestSupport.h"
#include "OVSSH/ShellWords.h"
#include "OVSSH/TerminalEnvironment.h"
#include "OVTerminal/TerminalTab.h"
#include "tests/support/EventLoopWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

namespace {

constexpr int Deadline = 30000;

QString screen(const TerminalTab& tab)
{
    const TerminalGridAccess grid(tab.terminalSession().output().lock(), tab.terminalSession().output().emulator());
    const TerminalEmulator& e = *grid;
    QString out;
    for (int r = 0; r < e.lineCount(); ++r)
        out += e.lineText(r) + QLatin1Char('\n');
    return out;
}

bool waitScreen(const TerminalTab& tab, const QString& text)
{
    const bool seen = QTest::qWaitFor([&] { return screen(tab).contains(text); }, Deadline);
    if (!seen)
        ADD_FAILURE() << "never shown: " << text.toStdString() << "\nscreen:\n" << screen(tab).toStdString();
    return seen;
}

bool waitState(const TerminalTab& tab, TerminalTab::State::Kind kind)
{
    return QTest::qWaitFor([&] { return tab.state().kind == kind; }, Deadline);
}

void type(TerminalTab& tab, const QByteArray& line)
{
    tab.terminalSession().process().write(line);
}

// Records every release of a launch, so a test can tell "exactly once".
struct Releases {
    QList<SSHLaunchSpec> specs;
    explicit Releases(TerminalTab& tab)
    {
        QObject::connect(&tab, &TerminalTab::launchReleased, &tab, [this](const SSHLaunchSpec& s) { specs << s; });
    }
};

}  // namespace

void PrintTo(const TerminalTab::State& s, std::ostream* os)
{
    *os << "State{" << int(s.kind) << ", code " << (s.exitCode ? std::to_string(*s.exitCode) : "none") << ", \""
        << s.failure().toStdString() << "\"}";
}

// --- What the tab shows without running anything -------------------------------------

TEST(TerminalTabText, HomeAbbreviationMatchesWholeComponents)
{
    const struct {
        const char* path;
        const char* home;
        const char* shown;
    } cases[] = {
        {"/home/me/src", "/home/me", "~/src"},
        {"/home/me", "/home/me", "~"},
        {"/home/me/", "/home/me", "~/"},
        {"/home/meow", "/home/me", "/home/meow"},  // a sibling that merely starts the same
        {"/home/meow/x", "/home/me", "/home/meow/x"},
        {"/tmp", "/home/me", "/tmp"},
        {"/home/me/src", "/home/me/", "~/src"},
        {"/etc", "/", "/etc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalTab::abbreviatedPath(c.path, c.home), c.shown) << c.path << " in " << c.home;
}

TEST(TerminalTabText, TitlesSubtitlesAndReports)
{
    Session s;
    s.id = QUuid::createUuid();
    s.name = QStringLiteral("  prod  ");
    s.host = QStringLiteral("db1");
    s.user = QStringLiteral("ops");
    TerminalTab ssh(TerminalTab::Target::ssh(s, true), SSHLauncher{});
    EXPECT_EQ(ssh.title(), "prod");
    EXPECT_EQ(ssh.subtitle(), "ops@db1");
    EXPECT_TRUE(ssh.isSaved());
    EXPECT_EQ(ssh.state(), TerminalTab::State::idle());

    // Edits of the same session show at once and keep isSaved; another id is ignored.
    Session other = s;
    other.id = QUuid::createUuid();
    other.name = QStringLiteral("other");
    ssh.updateSession(other);
    EXPECT_EQ(ssh.title(), "prod");
    s.name = QStringLiteral(" \t ");
    ssh.updateSession(s);
    EXPECT_EQ(ssh.title(), "ops@db1");
    EXPECT_EQ(ssh.target(), TerminalTab::Target::ssh(s, true));

    TerminalTab local(TerminalTab::Target::local(), SSHLauncher{});
    EXPECT_EQ(local.title(), L("Local Terminal"));
    EXPECT_EQ(local.subtitle(), "~");
    EXPECT_FALSE(local.isSaved());
    local.terminalDirectoryChanged(QStringLiteral("file://host.example/tmp/a%20b"));
    EXPECT_EQ(local.currentDirectory(), std::optional<QString>("/tmp/a b"));
    EXPECT_EQ(local.subtitle(), "/tmp/a b");
    local.terminalDirectoryChanged(QDir::homePath() + QStringLiteral("/src"));
    EXPECT_EQ(local.subtitle(), "~/src");
    local.terminalDirectoryChanged(std::nullopt);
    EXPECT_EQ(local.currentDirectory(), std::nullopt);

    local.terminalTitleChanged(QStringLiteral("vim"));
    EXPECT_EQ(local.remoteTitle(), std::optional<QString>("vim"));
    local.terminalTitleChanged(QString());
    EXPECT_EQ(local.remoteTitle(), std::nullopt);
}

TEST(TerminalTabText, AFailedPreparationShowsItsReasonVisibly)
{
    // A host that would be read as an option never reaches ssh.
    Session s;
    s.id = QUuid::createUuid();
    s.host = QStringLiteral("-oProxyCommand=x\x1b[31m");
    TerminalTab tab(TerminalTab::Target::ssh(s, false), SSHLauncher{});
    tab.connect();
    ASSERT_TRUE(waitState(tab, TerminalTab::State::Kind::failed));
    EXPECT_FALSE(tab.state().failure().isEmpty());
    EXPECT_FALSE(tab.terminalSession().isRunning());
    // The target's control characters are shown, not obeyed.
    EXPECT_TRUE(screen(tab).contains(QStringLiteral("\u241B[31m"))) << screen(tab).toStdString();
    EXPECT_TRUE(screen(tab).contains(tab.state().failure().left(20))) << screen(tab).toStdString();
}

// --- A local shell ---------------------------------------------------------------------

namespace {

// The login shell reads the start-up files of $HOME; an empty home of the test's
// own keeps the machine's files (and their locks and slow tools) out of the run.
class TerminalTabLocal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORV_REQUIRE_HARNESS();
        ASSERT_TRUE(home.isValid());
        previousHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
    }
    void TearDown() override { qputenv("HOME", previousHome); }

    QTemporaryDir home;
    QByteArray previousHome;
};

}  // namespace

TEST_F(TerminalTabLocal, ShellRunsExitsAndRestartsWithTheWelcomeCard)
{
    TerminalTab tab(TerminalTab::Target::local(), SSHLauncher{});
    tab.connect();
    // Without the welcome card the shell starts at once.
    EXPECT_EQ(tab.state(), TerminalTab::State::running());
    EXPECT_EQ(tab.commandLine(), TerminalEnvironment::userShell());
    type(tab, "echo tab-$((6*7)); exit 3\n");
    ASSERT_TRUE(waitState(tab, TerminalTab::State::Kind::exited));
    EXPECT_EQ(tab.state(), TerminalTab::State::exited(3));
    ASSERT_TRUE(waitScreen(tab, "tab-42"));
    ASSERT_TRUE(waitScreen(tab, L("[Shell exited, exit code %@. Press ⌘R to restart.]", 3)));
    EXPECT_TRUE(screen(tab).contains("Ctrl+Shift+R")) << "the shortcut in this desktop's key names";

    // Restarting with the card: the card first, then a new shell in the same view.
    tab.localBanner = LocalBannerOptions{QStringLiteral("9.9.9")};
    TerminalTabView::make(tab)->show();
    tab.reconnect();
    EXPECT_EQ(tab.state(), TerminalTab::State::connecting());
    tab.connect();  // no effect while connecting
    tab.reconnect();
    ASSERT_TRUE(waitState(tab, TerminalTab::State::Kind::running));
    EXPECT_TRUE(screen(tab).contains("Orvalis 9.9.9")) << screen(tab).toStdString();

    // Killed by a signal: the localized "signal" in place of a code.
    type(tab, "kill -9 $$\n");
    ASSERT_TRUE(waitState(tab, TerminalTab::State::Kind::exited));
    EXPECT_EQ(tab.state(), TerminalTab::State::exited(std::nullopt));
    ASSERT_TRUE(waitScreen(tab, L("[Shell exited, exit code %@. Press ⌘R to restart.]", L("signal"))));
}

// The models riding on a tab see it through its connection: the session follows
// edits, and every state change reaches the connection and the tab alike.
TEST_F(TerminalTabLocal, TheConnectionFollowsTheTab)
{
    Session s;
    s.id = QUuid::createUuid();
    s.host = QStringLiteral("db1");
    TerminalTab ssh(TerminalTab::Target::ssh(s, true), SSHLauncher{});
    EXPECT_EQ(ssh.connection()->session(), std::optional<Session>(s));
    s.name = QStringLiteral("renamed");
    ssh.updateSession(s);
    EXPECT_EQ(ssh.connection()->session(), std::optional<Session>(s));

    TerminalTab tab(TerminalTab::Target::local(), SSHLauncher{});
    EXPECT_EQ(tab.connection()->session(), std::nullopt);
    QSignalSpy tabChanges(&tab, &TerminalTab::stateChanged);
    QSignalSpy connectionChanges(tab.connection(), &TabConnection::stateChanged);
    tab.connect();
    EXPECT_EQ(tab.connection()->state(), ConnectionState::running());
    type(tab, "exit 4\n");
    ASSERT_TRUE(waitState(tab, TerminalTab::State::Kind::exited));
    EXPECT_EQ(tab.connection()->state(), ConnectionState::exited(4));
    EXPECT_EQ(tabChanges.count(), 2);
    EXPECT_EQ(connectionChanges.count(), 2);
}

TEST_F(TerminalTabLocal, ClosingStopsTheShellAndTheCardWritesNothing)
{
    TerminalTab tab(TerminalTab::Target::local(), SSHLauncher{});
    tab.connect();
    type(tab, "echo up-$((1+1))\n");
    ASSERT_TRUE(waitScreen(tab, "up-2"));
    tab.close();
    EXPECT_EQ(tab.state(), TerminalTab::State::exited(std::nullopt));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.terminalSession().isRunning(); }, Deadline));
    QTest::qWait(100);
    EXPECT_FALSE(screen(tab).contains("exit code")) << "a closed tab writes no exit message";

    // Closed while the welcome card is being prepared: neither card nor shell.
    TerminalTab carded(TerminalTab::Target::local(), SSHLauncher{});
    carded.localBanner = LocalBannerOptions{QStringLiteral("1.0")};
    carded.connect();
    carded.close();
    // The card's work ends (its facts gathered, the closed tab seen) without a start.
    ASSERT_TRUE(QTest::qWaitFor([] { return TerminalTab::gatheringLocalWelcomes() == 0; }, Deadline));
    EXPECT_EQ(carded.state(), TerminalTab::State::exited(std::nullopt));
    EXPECT_FALSE(carded.terminalSession().isRunning());
    EXPECT_FALSE(screen(carded).contains("Orvalis"));
}

namespace {

// The words of text as the terminal shows it, the card's frame left out.
QStringList shownWords(const QString& text)
{
    static const QRegularExpression frame(QStringLiteral("[│╭╮╰╯─]"));
    QString plain = text;
    plain.replace(frame, QStringLiteral(" "));
    return plain.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

}  // namespace

// The welcome card is laid out for the terminal's width; a new text size changes the
// width, and the card is laid out again rather than cut wherever the new edge falls.
TEST_F(TerminalTabLocal, TheWelcomeCardBreaksBetweenWordsAfterATextSizeChange)
{
    TerminalTab tab(TerminalTab::Target::local(), SSHLauncher{});
    tab.localBanner = LocalBannerOptions{QStringLiteral("9.9.9")};
    OVTerminalView* view = TerminalTabView::make(tab);
    view->resize(1200, 500);  // wide enough for the card's frame
    view->show();
    tab.connect();
    ASSERT_TRUE(waitState(tab, TerminalTab::State::Kind::running));
    ASSERT_TRUE(waitScreen(tab, QStringLiteral("╰")));
    const QString shown = screen(tab);
    const QString card = shown.left(shown.indexOf(QStringLiteral("╰")));
    const QStringList words = shownWords(card);
    ASSERT_TRUE(card.contains(QStringLiteral("Orvalis 9.9.9"))) << shown.toStdString();
    const int wide = tab.terminalSession().columns();

    const auto wordsBroken = [&] {
        const QStringList now = shownWords(screen(tab));
        QStringList broken;
        for (const QString& w : words)
            if (!now.contains(w))
                broken << w;
        return broken;
    };
    // Larger: too narrow for the card's frame. Smaller again: the frame comes back.
    for (const double points : {26.0, 13.0}) {
        tab.setFontSize(points);
        const bool narrow = points > 13;
        ASSERT_TRUE(waitUntil([&] { return narrow == (tab.terminalSession().columns() < wide); })) << points;
        waitUntil([&] { return wordsBroken().isEmpty(); }, 5000);
        EXPECT_EQ(wordsBroken(), QStringList()) << "at " << tab.terminalSession().columns() << " columns:\n"
                                                << screen(tab).toStdString();
        EXPECT_EQ(screen(tab).contains(QStringLiteral("╰")), !narrow) << screen(tab).toStdString();
    }
    tab.close();
}

TEST_F(TerminalTabLocal, PastesGoThroughTheReviewHook)
{
    TerminalTab tab(TerminalTab::Target::local(), SSHLauncher{});
    QList<PasteReview> reviews;
    std::function<void(std::optional<QString>)> complete;
    tab.setPasteReviewHandler([&](const PasteReview& r, std::function<void(std::optional<QString>)> done) {
        reviews << r;
        complete = std::move(done);
    });
    // No child yet: the view pastes as usual without asking.
    EXPECT_FALSE(TerminalTabView::make(tab)->offerPaste("a\nb"));
    tab.connect();
    ASSERT_TRUE(TerminalTabView::make(tab)->offerPaste("echo one\necho two\n"));
    ASSERT_EQ(reviews.size(), 1);
    EXPECT_EQ(reviews[0].original, "echo one\necho two\n");
    complete(QString());  // cancelled: nothing reaches the shell
    complete = {};
    ASSERT_TRUE(TerminalTabView::make(tab)->offerPaste("echo a\necho b\n"));
    ASSERT_TRUE(complete);
    complete(QStringLiteral("echo pasted-$((2*21))\n"));
    type(tab, "\r");  // with bracketed paste on, the shell holds a pasted line until Enter
    ASSERT_TRUE(waitScreen(tab, "pasted-42"));
    EXPECT_FALSE(screen(tab).contains("one"));
    // A single plain line needs no review.
    EXPECT_FALSE(TerminalTabView::make(tab)->offerPaste("ls"));
    tab.close();
}

// --- ssh to the harness ----------------------------------------------------------------

namespace {

class TerminalTabSSH : public SSHLaunchTest {
protected:
    void SetUp() override
    {
        SSHLaunchTest::SetUp();
        launcher.banner = BannerOptions{QStringLiteral("7.7.7"), false};
    }

    // Connects, checks the connecting line and the banner, runs one command.
    void connectAndRun(TerminalTab& tab, const QByteArray& marker)
    {
        tab.connect();
        EXPECT_EQ(tab.state(), TerminalTab::State::connecting());
        EXPECT_TRUE(screen(tab).contains(L("Connecting to %@…", tab.session()->target())));
        ASSERT_TRUE(waitState(tab, TerminalTab::State::Kind::running)) << screen(tab).toStdString();
        EXPECT_TRUE(tab.commandLine().startsWith("ssh ")) << tab.commandLine().toStdString();
        type(tab, "echo " + marker + "-$((6*7))\n");
        ASSERT_TRUE(waitScreen(tab, QString::fromUtf8(marker) + "-42"));
        // The banner, printed by ssh after login or by the tab before it.
        EXPECT_TRUE(screen(tab).contains("Orvalis 7.7.7")) << screen(tab).toStdString();
    }

    void exitAndCheck(TerminalTab& tab, int code)
    {
        type(tab, "exit " + QByteArray::number(code) + "\n");
        ASSERT_TRUE(waitState(tab, TerminalTab::State::Kind::exited));
        EXPECT_EQ(tab.state(), TerminalTab::State::exited(code));
        ASSERT_TRUE(waitScreen(tab, L("[Connection closed, exit code %@. Press ⌘R to reconnect.]", code)));
    }
};

}  // namespace

TEST_F(TerminalTabSSH, KeySignInRunsReconnectsAndReleasesEachRunOnce)
{
    // A key whose comment carries an escape sequence: the banner shows it, the
    // terminal does not obey it.
    const QString key = runtime.path() + QStringLiteral("/id_test");
    ASSERT_TRUE(QFile::copy(TestHarness::sshKey(), key));
    QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
    QProcess keygen;
    keygen.start(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-y"), QStringLiteral("-f"), key});
    ASSERT_TRUE(keygen.waitForFinished(30000));
    const QList<QByteArray> fields = keygen.readAllStandardOutput().trimmed().split(' ');
    ASSERT_GE(fields.size(), 2);
    QFile pub(key + QStringLiteral(".pub"));
    ASSERT_TRUE(pub.open(QIODevice::WriteOnly));
    pub.write(fields[0] + ' ' + fields[1] + " me\x1b]2;pwned\x07\n");
    pub.close();

    const Session session = runtime.session(AuthMethod::publicKey(key));
    TerminalTab tab(TerminalTab::Target::ssh(session, true), launcher);
    Releases releases(tab);
    QList<Session> launched;
    tab.onLaunched = [&](const Session& s) { launched << s; };

    connectAndRun(tab, "first");
    EXPECT_EQ(launched, QList<Session>{session});
    EXPECT_TRUE(screen(tab).contains(QStringLiteral("me\u241B]2;pwned\u2407"))) << screen(tab).toStdString();
    EXPECT_NE(tab.remoteTitle(), std::optional<QString>("pwned"));
    EXPECT_TRUE(releases.specs.isEmpty()) << "held while ssh runs";
    exitAndCheck(tab, 4);
    ASSERT_EQ(releases.specs.size(), 1);
    const SSHLaunchSpec first = releases.specs[0];
    ASSERT_TRUE(first.askpassToken);
    EXPECT_FALSE(broker->isRegistered(*first.askpassToken));
    if (first.bannerFile) {
        EXPECT_FALSE(QFile::exists(*first.bannerFile));
    }
    EXPECT_TRUE(presenter.asked.isEmpty()) << "a key needs no question";

    // Reconnect in the same tab; then close it while ssh runs.
    tab.reconnect();
    ASSERT_TRUE(waitState(tab, TerminalTab::State::Kind::running)) << screen(tab).toStdString();
    type(tab, "echo second-$((6*7))\n");
    ASSERT_TRUE(waitScreen(tab, "second-42"));
    EXPECT_EQ(launched.size(), 2);
    ASSERT_EQ(releases.specs.size(), 1);
    tab.close();
    EXPECT_EQ(tab.state(), TerminalTab::State::exited(std::nullopt));
    ASSERT_EQ(releases.specs.size(), 2);
    EXPECT_FALSE(broker->isRegistered(*releases.specs[1].askpassToken));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.terminalSession().isRunning(); }, Deadline));
    QTest::qWait(100);
    EXPECT_EQ(releases.specs.size(), 2) << "the end reported after closing releases nothing again";
    EXPECT_EQ(screen(tab).count("Connection closed"), 1) << "and writes no exit message";
}

TEST_F(TerminalTabSSH, PasswordThroughTheAskpassQuestion)
{
    const Session session = runtime.session(AuthMethod::password());
    presenter.reply = AskpassAnswer{TestHarness::sshPassword(), false};
    TerminalTab tab(TerminalTab::Target::ssh(session, false), launcher);
    connectAndRun(tab, "pw");
    {
        std::lock_guard lock(presenter.mutex);
        ASSERT_EQ(presenter.asked.size(), 1);
        EXPECT_EQ(presenter.asked[0].kind, AskpassPromptKind::password());
        EXPECT_FALSE(presenter.asked[0].offerSave) << "a typed-in session cannot keep the password";
    }
    exitAndCheck(tab, 0);
}

// Cancel in a sign-in question ends that connection attempt: ssh would otherwise
// send an empty password (a failed login on the server, counted by fail2ban) or
// fall through to the next question.
TEST_F(TerminalTabSSH, CancelledSignInQuestionsEndTheAttemptWithoutAFailedLogin)
{
    QFile log(TestHarness::sshdLog());
    ASSERT_TRUE(log.exists()) << "the harness names its sshd log";
    const QString emptyKnownHosts = runtime.path() + QStringLiteral("/known_hosts_empty");
    QFile(emptyKnownHosts).open(QIODevice::WriteOnly);

    // A passphrase-protected copy of the harness key.
    const QString key = runtime.path() + QStringLiteral("/id_pp");
    ASSERT_TRUE(QFile::copy(TestHarness::sshKey(), key));
    QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
    QProcess keygen;
    keygen.start(QStringLiteral("/usr/bin/ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("-P"), QString(), QStringLiteral("-N"),
                  QStringLiteral("secret phrase"), QStringLiteral("-f"), key});
    ASSERT_TRUE(keygen.waitForFinished(30000));
    ASSERT_EQ(keygen.exitCode(), 0);

    struct Case {
        const char* name;
        AuthMethod auth;
        bool unknownHost;
        AskpassPromptKind asked;
    };
    const Case cases[] = {
        {"password", AuthMethod::password(), false, AskpassPromptKind::password()},
        {"passphrase", AuthMethod::publicKey(key), false, AskpassPromptKind::passphrase(key)},
        {"host key", AuthMethod::password(), true, AskpassPromptKind::hostKeyConfirmation()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A loopback source address of this attempt's own: its lines in the shared
        // sshd log are told apart from every other test's.
        const QString source = QStringLiteral("127.%1.%2.%3")
                                   .arg(QRandomGenerator::global()->bounded(1, 250))
                                   .arg(QRandomGenerator::global()->bounded(1, 250))
                                   .arg(QRandomGenerator::global()->bounded(2, 250));
        Session session = runtime.session(c.auth);
        session.extraOptions = ShellWords::join(
            {QStringLiteral("-F"), TestHarness::sshConfig(), QStringLiteral("-o"),
             QStringLiteral("BindAddress=") + source, QStringLiteral("-o"),
             QStringLiteral("UserKnownHostsFile=") + (c.unknownHost ? emptyKnownHosts : TestHarness::knownHosts()),
             QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=ask")});
        {
            std::lock_guard lock(presenter.mutex);
            presenter.asked.clear();
            presenter.reply = std::nullopt;
        }
        TerminalTab tab(TerminalTab::Target::ssh(session, false), launcher);
        Releases releases(tab);
        tab.connect();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return tab.state().kind != TerminalTab::State::Kind::connecting; }, Deadline));
        ASSERT_TRUE(QTest::qWaitFor([&] { return tab.state().kind != TerminalTab::State::Kind::running; }, Deadline))
            << screen(tab).toStdString();
        EXPECT_EQ(tab.state(), TerminalTab::State::failed(L("Sign-in cancelled")));
        EXPECT_TRUE(screen(tab).contains(u'[' + L("Sign-in cancelled. Press ⌘R to reconnect.") + u']'))
            << screen(tab).toStdString();
        EXPECT_EQ(releases.specs.size(), 1);
        {
            std::lock_guard lock(presenter.mutex);
            EXPECT_EQ(presenter.asked.size(), 1) << "no further question after Cancel";
            if (!presenter.asked.isEmpty()) {
                EXPECT_EQ(presenter.asked[0].kind, c.asked);
            }
        }

        // Reconnect offers the sign-in again.
        if (!c.unknownHost && tab.state().kind == TerminalTab::State::Kind::failed) {
            presenter.reply = AskpassAnswer{
                c.auth == AuthMethod::password() ? TestHarness::sshPassword() : QStringLiteral("secret phrase"), false};
            tab.reconnect();
            ASSERT_TRUE(waitState(tab, TerminalTab::State::Kind::running)) << screen(tab).toStdString();
            type(tab, "echo back-$((6*7))\n");
            EXPECT_TRUE(waitScreen(tab, "back-42"));
            tab.close();
        }

        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QString seen = QString::fromUtf8(log.readAll());
        log.close();
        EXPECT_FALSE(
            seen.contains(QStringLiteral("Failed password for %1 from %2 ").arg(TestHarness::sshUser(), source)))
            << "the server saw a failed login from this attempt";
    }
}

TEST_F(TerminalTabSSH, ClosingDuringPreparationStartsNothingAndReleasesOnce)
{
    const Session session = runtime.session(AuthMethod::publicKey(TestHarness::sshKey()));
    TerminalTab tab(TerminalTab::Target::ssh(session, true), launcher);
    Releases releases(tab);
    bool launched = false;
    tab.onLaunched = [&](const Session&) { launched = true; };
    tab.connect();
    tab.close();
    EXPECT_EQ(tab.state(), TerminalTab::State::exited(std::nullopt));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !releases.specs.isEmpty(); }, Deadline));
    QTest::qWait(200);
    ASSERT_EQ(releases.specs.size(), 1);
    ASSERT_TRUE(releases.specs[0].askpassToken);
    EXPECT_FALSE(broker->isRegistered(*releases.specs[0].askpassToken));
    EXPECT_FALSE(releases.specs[0].bannerFile) << "no banner file is written for a launch that never starts";
    EXPECT_FALSE(launched);
    EXPECT_FALSE(tab.terminalSession().isRunning());
    EXPECT_TRUE(tab.commandLine().isEmpty());
    EXPECT_EQ(tab.state(), TerminalTab::State::exited(std::nullopt));

    // Edited and started again before the closed launch's preparation came back:
    // only the new launch, with the edited session, starts ssh; the old one is
    // released.
    int launches = 0;
    tab.onLaunched = [&](const Session&) { ++launches; };
    tab.connect();
    tab.close();
    Session edited = session;
    edited.extraOptions += QStringLiteral(" -o ServerAliveInterval=7");
    tab.updateSession(edited);
    tab.connect();
    ASSERT_TRUE(waitState(tab, TerminalTab::State::Kind::running)) << screen(tab).toStdString();
    EXPECT_TRUE(tab.commandLine().contains("ServerAliveInterval=7")) << tab.commandLine().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return releases.specs.size() == 2; }, Deadline));
    QTest::qWait(300);
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(releases.specs.size(), 2);
    type(tab, "echo again-$((6*7))\n");
    ASSERT_TRUE(waitScreen(tab, "again-42"));
    tab.close();
    EXPECT_EQ(releases.specs.size(), 3);
    for (const SSHLaunchSpec& spec : releases.specs)
        EXPECT_FALSE(broker->isRegistered(*spec.askpassToken));
}
