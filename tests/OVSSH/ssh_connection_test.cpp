// Launch preparation, master connections, remote commands, line streams, file
// search and the local banner's facts, against the harness's loopback sshd.

#include "OVSSH/AskpassBroker.h"
#include "OVPlatform/Core/ChildProcess.h"
#include "OVSSH/ControlMasterManager.h"
#include "OVSSH/LocalBanner.h"
#include "OVSSH/RemoteCommand.h"
#include "OVSSH/RemoteFind.h"
#include "OVSSH/RemoteStream.h"
#include "OVSSH/SSHLauncher.h"
#include "tests/support/SSHTestSupport.h"
#include "OVSSH/ShellWords.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Hands prepare a fixed display name in place of starting an X server, so a test can see which
// display reaches DISPLAY and which masters get shared.
class FixedDisplay : public X11DisplayProviding {
public:
    // By default not a number the harness display would get.
    explicit FixedDisplay(QString display = QStringLiteral(":97.3")) : m_display(std::move(display)) {}
    QCoro::Task<QString> prepareDisplay() override
    {
        const QString display = m_display;
        co_return display;
    }

private:
    QString m_display;
};

// A display that cannot be had, for the reason given.
class FailingDisplay : public X11DisplayProviding {
public:
    explicit FailingDisplay(QString reason) : m_reason(std::move(reason)) {}
    QCoro::Task<QString> prepareDisplay() override
    {
        // The co_return after the throw makes this body a coroutine, so the error is stored in the
        // task and comes out when the task is awaited, not when prepareDisplay is called.
        throw OVError(m_reason);
        co_return QString();
    }

private:
    QString m_reason;
};

class SSHConnection : public ::testing::Test {
protected:
    void SetUp() override { ORV_REQUIRE_HARNESS(); }

    // Public-key login with the harness key, so ssh never prompts and a master can come up without
    // an askpass helper.
    Session keySession() const { return runtime.session(AuthMethod::publicKey(TestHarness::sshKey())); }
    RemoteCommand::Result remote(const QString& command, const Session& session)
    {
        // The blocking form; the async RemoteCommand::run is exercised directly where it matters.
        return RemoteCommand::runBlocking(command, session, runtime.builder());
    }

    // Google Test builds a new fixture for each test, so every test gets its own runtime and its
    // own directory for control sockets, banner files and agent sockets.
    SSHTestRuntime runtime;
};

// Matches on the start of each NAME=value entry, so the name "SSH_ASKPASS" also matches
// SSH_ASKPASS_REQUIRE; pass "DISPLAY=" with its "=" to match one variable exactly.
bool hasEnv(const SSHLaunchSpec& spec, const QString& prefix)
{
    for (const QString& e : spec.environment)
        if (e.startsWith(prefix))
            return true;
    return false;
}

}  // namespace

TEST_F(SSHConnection, PrepareWithoutBrokerOrBannerRunsNothing)
{
    // No broker, no askpass helper and no banner options, so prepare has no reason to resolve the
    // configuration.
    SSHLauncher launcher{runtime.builder(), nullptr, std::nullopt, nullptr, std::nullopt};
    Session session = keySession();
    session.extraOptions += QStringLiteral(" -o NoSuchOption=1");  // ssh -G would fail if it ran
    // If prepare ran ssh -G, the bogus option would make it fail; a spec coming back proves
    // nothing ran, and its command line equals the builder's unchanged one.
    const SSHLaunchSpec spec = awaitTask(launcher.prepare(session, true));
    EXPECT_EQ(spec.askpassToken, std::nullopt);
    EXPECT_FALSE(hasEnv(spec, QStringLiteral("SSH_ASKPASS")));
    EXPECT_FALSE(hasEnv(spec, QStringLiteral("ORV_ASKPASS")));
    EXPECT_EQ(spec.banner, std::nullopt);
    EXPECT_EQ(spec.bannerTiming, BannerTiming::beforeConnecting);
    EXPECT_EQ(spec.commandLine, runtime.builder().commandLine(session));
    EXPECT_TRUE(spec.environment.contains(QStringLiteral("TERM=xterm-256color")));
}

// Askpass is wired in only when both a broker and a helper path are given: then the token is
// registered with the broker and handed to the helper through the environment, with
// SSH_ASKPASS_REQUIRE=force.
TEST_F(SSHConnection, PrepareRegistersAskpassOnlyWithBrokerAndHelper)
{
    KeychainStore keychain(uniqueKeychainService());
    auto broker = AskpassBroker::create(runtime.path() + QStringLiteral("/askpass-1.sock"), keychain, {});
    SSHLauncher launcher{runtime.builder(), broker, QStringLiteral("/opt/orv-askpass"), nullptr, std::nullopt};
    const SSHLaunchSpec spec = awaitTask(launcher.prepare(keySession(), false));
    ASSERT_TRUE(spec.askpassToken);
    EXPECT_TRUE(broker->isRegistered(*spec.askpassToken));
    EXPECT_TRUE(spec.environment.contains(QStringLiteral("ORV_ASKPASS_TOKEN=") + *spec.askpassToken));
    EXPECT_TRUE(spec.environment.contains(QStringLiteral("ORV_ASKPASS_SOCKET=") + broker->socketPath()));
    EXPECT_TRUE(spec.environment.contains(QStringLiteral("SSH_ASKPASS=/opt/orv-askpass")));
    EXPECT_TRUE(spec.environment.contains(QStringLiteral("SSH_ASKPASS_REQUIRE=force")));
    // ssh never starts: finish still releases the token and the banner file.
    SSHLaunchSpec failed = spec;
    launcher.installBanner(QStringLiteral("banner"), failed);
    ChildProcess::Options missing;
    missing.program = runtime.path() + QStringLiteral("/no-such-ssh");
    EXPECT_THROW(ChildProcess::run(missing), ChildProcessError);
    launcher.finish(failed);
    EXPECT_FALSE(broker->isRegistered(*spec.askpassToken));
    EXPECT_FALSE(QFileInfo::exists(*failed.bannerFile));
    // A second finish on the same spec must not throw or fail, since its token and file are
    // already gone.
    launcher.finish(failed);

    SSHLauncher noHelper{runtime.builder(), broker, std::nullopt, nullptr, std::nullopt};
    EXPECT_EQ(awaitTask(noHelper.prepare(keySession(), false)).askpassToken, std::nullopt);

    Session bad = keySession();
    // A host that ssh would read as an option is refused with BuildError before anything runs.
    bad.host = QStringLiteral("-oProxyCommand=x");
    EXPECT_THROW(awaitTask(launcher.prepare(bad, true)), BuildError);
}

// How known_hosts names the host, for the command that forgets a changed key: as ssh
// -G resolves it when it runs, else from the session.
TEST_F(SSHConnection, TheHostIsNamedAsKnownHostsNamesIt)
{
    KeychainStore keychain(uniqueKeychainService());
    auto broker = AskpassBroker::create(runtime.path() + QStringLiteral("/askpass-2.sock"), keychain, {});
    SSHLauncher resolving{runtime.builder(), broker, QStringLiteral("/opt/orv-askpass"), nullptr, std::nullopt};
    SSHLauncher plain{runtime.builder(), nullptr, std::nullopt, nullptr, std::nullopt};
    // known_hosts names a host on a port other than 22 as "[host]:port" and one on port 22 by its
    // bare name; a HostKeyAlias replaces the name outright.
    const QString onPort = QStringLiteral("[%1]:%2").arg(TestHarness::sshHost()).arg(TestHarness::sshPort());
    Session aliased = keySession();
    aliased.extraOptions += QStringLiteral(" -o HostKeyAlias=db-alias");
    Session onTwentyTwo = keySession();
    onTwentyTwo.port = 22;
    // The launcher is held by reference, so the const array still lets prepare and finish be
    // called on the real launchers.
    const struct {
        const char* what;
        SSHLauncher& launcher;
        Session session;
        QString name;
    } cases[] = {
        {"resolved, off port 22", resolving, keySession(), onPort},
        {"resolved, with a host key alias", resolving, aliased, QStringLiteral("db-alias")},
        {"resolved, on port 22", resolving, onTwentyTwo, TestHarness::sshHost()},
        {"from the session, off port 22", plain, keySession(), onPort},
        {"from the session, on port 22", plain, onTwentyTwo, TestHarness::sshHost()},
    };
    for (const auto& c : cases) {
        const SSHLaunchSpec spec = awaitTask(c.launcher.prepare(c.session, false));
        EXPECT_EQ(spec.knownHostsName, c.name) << c.what;
        // Releases the askpass token the resolving launcher registered for this case.
        c.launcher.finish(spec);
    }
}

TEST_F(SSHConnection, X11DisplayOrNotice)
{
    Session session = keySession();
    session.x11Forwarding = true;
    SSHLauncher launcher{runtime.builder(), nullptr, std::nullopt, nullptr, BannerOptions{QStringLiteral("1.0"), true}};
    // Before launcher.x11 is set no display can be had, so prepare returns a notice and the banner
    // says so, yet still passes -Y to ssh, and DISPLAY stays unset instead of inheriting the
    // desktop's.
    SSHLaunchSpec spec = awaitTask(launcher.prepare(session, true));
    EXPECT_EQ(spec.notices,
              QStringList{QStringLiteral("X11: No X server is available. Windows from the server will not open.")});
    EXPECT_FALSE(hasEnv(spec, QStringLiteral("DISPLAY="))) << "never the desktop's own display";
    EXPECT_TRUE(spec.arguments.contains(QStringLiteral("-Y")));
    ASSERT_TRUE(spec.banner);
    EXPECT_TRUE(spec.banner->render(80, false).contains(QStringLiteral("no X server")));

    // A reason without a full stop still ends before the next sentence starts.
    for (const auto& [reason, notice] :
         {std::pair{QStringLiteral("forced failure"),
                    QStringLiteral("X11: forced failure. Windows from the server will not open.")},
          std::pair{QStringLiteral("It failed!"),
                    QStringLiteral("X11: It failed! Windows from the server will not open.")}}) {
        // The reason keeps its own closing punctuation; a full stop is added only when it has
        // none, so "It failed!" gets no extra ".".
        launcher.x11 = std::make_shared<FailingDisplay>(reason);
        spec = awaitTask(launcher.prepare(session, true));
        EXPECT_EQ(spec.notices, QStringList{notice});
        EXPECT_FALSE(hasEnv(spec, QStringLiteral("DISPLAY=")));
    }

    // With a working provider there is no notice, its display goes into DISPLAY, and the banner
    // reports X11.
    launcher.x11 = std::make_shared<FixedDisplay>();
    spec = awaitTask(launcher.prepare(session, true));
    EXPECT_TRUE(spec.notices.isEmpty());
    EXPECT_TRUE(spec.environment.contains(QStringLiteral("DISPLAY=:97.3")));
    EXPECT_TRUE(spec.banner->render(80, false).contains(QStringLiteral("X11")));

    // With forwarding off the provider is not used, so no DISPLAY is set even though one could be
    // had.
    session.x11Forwarding = false;
    spec = awaitTask(launcher.prepare(session, true));
    EXPECT_FALSE(spec.environment.contains(QStringLiteral("DISPLAY=:97.3")));
}

TEST_F(SSHConnection, BannerIsPrintedAfterLoginAndFinishReleasesItOnce)
{
    SSHLauncher launcher{runtime.builder(), nullptr, std::nullopt, nullptr,
                         BannerOptions{QStringLiteral("9.9"), false}};
    const Session session = keySession();
    SSHLaunchSpec spec = awaitTask(launcher.prepare(session, true));
    ASSERT_TRUE(spec.banner);
    // No master is running yet and the session sets no LocalCommand of its own, so ssh can print
    // the banner after login.
    EXPECT_EQ(spec.bannerTiming, BannerTiming::afterAuthentication);

    const QString text = spec.banner->render(80, true);
    const QStringList before = spec.arguments;
    launcher.installBanner(text, spec);
    ASSERT_TRUE(spec.bannerFile);
    // Named after this process, so a later start can tell the file of a copy that
    // was killed from one still in use.
    EXPECT_TRUE(QFileInfo(*spec.bannerFile).fileName().startsWith(QStringLiteral("banner-%1-").arg(getpid())))
        << spec.bannerFile->toStdString();
    // Mode 0600 means only the user can read the banner file.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(*spec.bannerFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // installBanner puts its four arguments just before "--" and the host, so "--" still ends the
    // options: the list grows by 4 and its last 6 entries are as shown.
    EXPECT_EQ(spec.arguments.mid(spec.arguments.size() - 6),
              (QStringList{"-o", "PermitLocalCommand=yes", "-o", "LocalCommand=/bin/cat " + *spec.bannerFile, "--",
                           session.host}));
    EXPECT_EQ(spec.arguments.size(), before.size() + 4);

    // ssh prints it through LocalCommand once signed in.
    ChildProcess::Options options;
    options.program = spec.executable;
    // QStringList's operator<< appends to spec.arguments in place and returns it, so "true" is
    // added both to the spec and to the options.
    options.arguments = spec.arguments << QStringLiteral("true");
    options.environment = spec.environment;
    options.stdoutMode = ChildProcess::Output::Pipe;
    const ChildProcess::Result r = ChildProcess::run(options, 60000);
    EXPECT_TRUE(r.exit.succeeded());
    EXPECT_TRUE(QString::fromUtf8(r.output).contains(text)) << r.output.toStdString();

    launcher.finish(spec);
    EXPECT_FALSE(QFileInfo::exists(*spec.bannerFile));
    launcher.finish(spec);

    // The master from that run is up: the next tab shares it and writes the
    // banner itself.
    EXPECT_TRUE(ControlMasterManager::isMasterRunningBlocking(session, runtime.builder()));
    // Sharing a running master means there is no new login for LocalCommand to follow, so the
    // banner is written before connecting and names the sharing.
    const SSHLaunchSpec shared = awaitTask(launcher.prepare(session, true));
    EXPECT_EQ(shared.bannerTiming, BannerTiming::beforeConnecting);
    EXPECT_TRUE(shared.banner->render(80, false).contains(QStringLiteral("shared with a tab")));
}

TEST_F(SSHConnection, BannerTimingFallsBackWhenSshCannotPrintIt)
{
    SSHLauncher launcher{runtime.builder(), nullptr, std::nullopt, nullptr, BannerOptions{QStringLiteral("1"), true}};
    Session withLocalCommand = keySession();
    // A LocalCommand already set by the user leaves none free for the banner, so timing falls back
    // to before connecting.
    withLocalCommand.extraOptions += QStringLiteral(" -o 'LocalCommand=/bin/echo hi'");
    EXPECT_EQ(awaitTask(launcher.prepare(withLocalCommand, true)).bannerTiming, BannerTiming::beforeConnecting);

    Session unresolvable = keySession();
    unresolvable.extraOptions += QStringLiteral(" -o NoSuchOption=1");
    // ssh -G fails on the unknown option, so timing falls back, and without a resolved
    // configuration the banner has no Compression fact to report.
    const SSHLaunchSpec spec = awaitTask(launcher.prepare(unresolvable, true));
    EXPECT_EQ(spec.bannerTiming, BannerTiming::beforeConnecting);
    EXPECT_FALSE(spec.banner->render(80, false).contains(QStringLiteral("Compression")));

    // A control directory with a space and a "%" is quoted, the "%" doubled.
    SSHCommandBuilder odd = runtime.builder();
    // The banner file goes into the control directory, as the expected LocalCommand path shows;
    // "%" is doubled because ssh expands "%" tokens in LocalCommand, and "%%" stands for a literal
    // "%".
    odd.controlDirectory = runtime.path() + QStringLiteral("/a b%c");
    ASSERT_TRUE(QDir().mkpath(odd.controlDirectory));
    SSHLauncher oddLauncher{odd, nullptr, std::nullopt, nullptr, std::nullopt};
    SSHLaunchSpec manual;
    manual.arguments = {QStringLiteral("--"), QStringLiteral("db1")};
    oddLauncher.installBanner(QStringLiteral("hi"), manual);
    // Starting from {"--", "db1"}, the four inserted arguments take indices 0 to 3, so index 3 is
    // the LocalCommand entry.
    EXPECT_EQ(manual.arguments[3], QStringLiteral("LocalCommand=/bin/cat '") + runtime.path()
                                       + QStringLiteral("/a b%%c/") + QFileInfo(*manual.bannerFile).fileName()
                                       + QLatin1Char('\''));
    oddLauncher.finish(manual);

    SSHLaunchSpec noDashes;
    noDashes.arguments = {QStringLiteral("db1")};
    // Without "--" there is nowhere to insert the options: installBanner throws BannerFileError,
    // sets no bannerFile, and no banner-* file is left behind.
    EXPECT_THROW(launcher.installBanner(QStringLiteral("x"), noDashes), BannerFileError);
    EXPECT_EQ(noDashes.bannerFile, std::nullopt);
    EXPECT_EQ(QDir(runtime.path()).entryList({QStringLiteral("banner-*")}, QDir::Files), QStringList{});
}

// ssh's master hands every tab that shares it the display it started with: an X11
// tab joins only a master of the display running now, and the banner says so.
TEST_F(SSHConnection, AnX11TabSharesOnlyAMasterOfTheRunningDisplay)
{
    Session session = keySession();
    session.x11Forwarding = true;
    const QString shared = QStringLiteral("shared with a tab that is already open");
    SSHLauncher launcher{runtime.builder(), nullptr, std::nullopt, nullptr, BannerOptions{QStringLiteral("1.0"), true}};
    const auto prepare = [&] { return awaitTask(launcher.prepare(session, true)); };
    const auto running = [&] { return ControlMasterManager::isMasterRunningBlocking(session, runtime.builder()); };

    // The first tab came up while the X server could not start: its master has no X.
    SSHLaunchSpec spec = prepare();
    ASSERT_FALSE(hasEnv(spec, QStringLiteral("DISPLAY=")));
    ASSERT_TRUE(runtime.startMaster(session));
    // A second tab without X may share it.
    spec = prepare();
    EXPECT_TRUE(running());
    EXPECT_TRUE(spec.banner->render(80, false).contains(shared));

    // The X server is up now: the next X11 tab does not join the master without X.
    launcher.x11 = std::make_shared<FixedDisplay>();
    spec = prepare();
    EXPECT_TRUE(spec.environment.contains(QStringLiteral("DISPLAY=:97.3")));
    // prepare closes the master that has no display, so the X11 tab starts its own.
    EXPECT_FALSE(running()) << "the old master made way";
    EXPECT_FALSE(spec.banner->render(80, false).contains(shared));

    // That tab's own master, of the running display, is shared by the next X11 tab.
    ASSERT_TRUE(runtime.startMaster(session));
    spec = prepare();
    EXPECT_TRUE(running());
    EXPECT_TRUE(spec.banner->render(80, false).contains(shared));

    // The X server came back on another display: the master of the old one is left.
    launcher.x11 = std::make_shared<FixedDisplay>(QStringLiteral(":96"));
    spec = prepare();
    EXPECT_TRUE(spec.environment.contains(QStringLiteral("DISPLAY=:96")));
    EXPECT_FALSE(running());

    // A master this run did not start (an earlier run's, its display unknown) is not trusted.
    ASSERT_TRUE(runtime.startMaster(session));
    // The copy shares everything but the record of which display each master was started with; the
    // new, empty record does not know this master, so prepare closes it.
    SSHLauncher fresh = launcher;
    fresh.x11Masters = std::make_shared<X11MasterDisplays>();
    awaitTask(fresh.prepare(session, true));
    EXPECT_FALSE(running());
}

TEST_F(SSHConnection, MasterCheckAndCloseAll)
{
    const Session session = keySession();
    EXPECT_FALSE(awaitTask(ControlMasterManager::isMasterRunning(session, runtime.builder())));
    Session bad = session;
    // A session with an empty host reports no master instead of throwing.
    bad.host = QString();
    EXPECT_FALSE(ControlMasterManager::isMasterRunningBlocking(bad, runtime.builder()));

    ASSERT_TRUE(runtime.startMaster(session));
    EXPECT_TRUE(awaitTask(ControlMasterManager::isMasterRunning(session, runtime.builder())));

    // A file named like a banner in the socket directory must survive closeAll, which closes only
    // the control sockets named in the set.
    QFile other(runtime.path() + QStringLiteral("/banner-12345678.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    ControlMasterManager::closeAll(runtime.path(), QSet<QString>{}, QStringLiteral("/usr/bin/ssh"));
    EXPECT_TRUE(ControlMasterManager::isMasterRunningBlocking(session, runtime.builder()))
        << "an empty set closes none";
    ControlMasterManager::closeAll(runtime.path(), QSet<QString>{SSHCommandBuilder::controlSocketName(session)},
                                   QStringLiteral("/usr/bin/ssh"));
    EXPECT_FALSE(ControlMasterManager::isMasterRunningBlocking(session, runtime.builder()));
    EXPECT_TRUE(other.exists());
    // On a directory that does not exist, closeAll must simply return.
    ControlMasterManager::closeAll(runtime.path() + QStringLiteral("/missing"), std::nullopt,
                                   QStringLiteral("/usr/bin/ssh"));
}

TEST_F(SSHConnection, RemoteCommandsRunOverTheMasterAndCancelAsCancellation)
{
    const Session session = keySession();
    ASSERT_TRUE(runtime.startMaster(session));
    // The output comes back byte for byte, with no trailing newline added, and a non-zero exit
    // status is returned as a result, not thrown.
    RemoteCommand::Result r = remote(QStringLiteral("printf 'a\\nb'; exit 1"), session);
    EXPECT_EQ(r.output, QByteArray("a\nb"));
    EXPECT_EQ(r.status, 1);
    r = awaitTask(RemoteCommand::run(QStringLiteral("id -un"), session, runtime.builder()));
    EXPECT_EQ(r.output.trimmed(), TestHarness::sshUser().toUtf8());

    // Cancelling half a second into a 30-second command must end the call with CancelledError, not
    // an ordinary failure or a half-minute wait.
    CancellationSource source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        source.cancel();
    });
    EXPECT_THROW(RemoteCommand::runBlocking(QStringLiteral("sleep 30"), session, runtime.builder(), source.token()),
                 CancelledError);
    canceller.join();

    Session bad = session;
    bad.host = QStringLiteral("bad host");
    // A host with a space is rejected with BuildError by both the command and the stream paths,
    // before any process starts.
    EXPECT_THROW(remote(QStringLiteral("true"), bad), BuildError);
    EXPECT_THROW(RemoteStream::lines(QStringLiteral("true"), bad, runtime.builder()), BuildError);

    // Without a master the run never prompts and never becomes one.
    const Session noMaster = runtime.session(AuthMethod::password());
    // 255 is the status ssh itself exits with on its own errors, since without a master and
    // without prompting it cannot log in; the check below shows the failed run did not leave a
    // master.
    r = remote(QStringLiteral("true"), noMaster);
    EXPECT_EQ(r.status, 255);
    EXPECT_FALSE(ControlMasterManager::isMasterRunningBlocking(noMaster, runtime.builder()));
}

TEST_F(SSHConnection, LineStreamsDeliverCompleteLines)
{
    const Session session = keySession();
    ASSERT_TRUE(runtime.startMaster(session));
    // printf sends "one\r\n", "\n", "\xff two\n" and "partial": lines split only on "\n", so "\r"
    // stays; the empty line is kept; the invalid byte becomes U+FFFD; and the unterminated
    // "partial" is never delivered.
    auto stream = RemoteStream::lines(QStringLiteral("printf 'one\\r\\n\\n\\xff two\\npartial'"), session,
                                      runtime.builder());
    QStringList lines;
    while (auto line = stream->next())
        lines << *line;
    EXPECT_EQ(lines, (QStringList{QStringLiteral("one\r"), QString(), QStringLiteral("\uFFFD two")}));

    // A line beyond the 1 MiB bound loses its beginning; the stream goes on.
    auto longLine = RemoteStream::lines(QStringLiteral("head -c 1500000 /dev/zero | tr '\\0' a; echo; echo next"),
                                        session, runtime.builder());
    lines.clear();
    while (auto line = longLine->next())
        lines << *line;
    ASSERT_EQ(lines.size(), 2);
    EXPECT_LT(lines[0].size(), 1500000);
    EXPECT_EQ(lines[1], QStringLiteral("next"));

    // Stopping the consumer ends a stream that would run for a long time.
    auto endless = RemoteStream::lines(QStringLiteral("while :; do echo tick; sleep 0.1; done"), session,
                                       runtime.builder());
    EXPECT_EQ(endless->next(), QStringLiteral("tick"));
    endless->stop();
    // After stop, next is drained until it returns nothing, showing the stream actually ends.
    while (endless->next()) {}

    // Cancelling the consuming task ends it too.
    auto quiet = RemoteStream::lines(QStringLiteral("sleep 30"), session, runtime.builder());
    CancellationSource source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        source.cancel();
    });
    EXPECT_THROW(quiet->next(source.token()), CancelledError);
    canceller.join();
    // Once cancelled, the stream stays ended and next returns nothing.
    EXPECT_EQ(quiet->next(), std::nullopt);
}

TEST_F(SSHConnection, LineStreamKeepsOnlyTheNewestWaitingLines)
{
    const Session session = keySession();
    ASSERT_TRUE(runtime.startMaster(session));
    // seq and echo emit 10,001 lines; only the newest bufferedLines are kept, so the first kept
    // line being 5906 means 4,095 numbers (5906 to 10000) plus "done", 4,096 lines in all.
    auto stream = RemoteStream::lines(QStringLiteral("seq 1 10000; echo done"), session, runtime.builder());
    // Let everything arrive before reading.
    for (int i = 0; i < 1200 && !stream->hasEnded(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(stream->hasEnded());
    QStringList lines;
    while (auto line = stream->next())
        lines << *line;
    ASSERT_EQ(lines.size(), RemoteStream::bufferedLines);
    EXPECT_EQ(lines.last(), QStringLiteral("done"));
    EXPECT_EQ(lines.first(), QStringLiteral("5906"));
}

TEST_F(SSHConnection, FileSearchFindsHostileNamesAndRunsNothing)
{
    const Session session = keySession();
    ASSERT_TRUE(runtime.startMaster(session));
    // mktemp -d runs on the remote side, so root is a fresh remote directory; the check makes sure
    // it is an absolute path.
    const QString root = QString::fromUtf8(remote(QStringLiteral("mktemp -d"), session).output.trimmed());
    ASSERT_TRUE(root.startsWith(QLatin1Char('/')));
    // Names hold no "/", so an injected command would create the marker in the
    // remote user's home (the shell's working directory).
    const QString marker = QStringLiteral("pwned-") + QUuid::createUuid().toString(QUuid::Id128);
    const QStringList names{QStringLiteral("x'; touch ") + marker + QStringLiteral("; '"),
                            QStringLiteral("$(touch ") + marker + QLatin1Char(')'),
                            QStringLiteral("line\nbreak `touch ") + marker + QLatin1Char('`'),
                            QStringLiteral(".hidden x'")};
    // Each name is quoted by ShellWords::quote when the files are created, so this setup itself
    // runs no injected command.
    QString create = QStringLiteral("cd ") + ShellWords::quote(root);
    for (const QString& name : names)
        create += QStringLiteral(" && : > ") + ShellWords::quote(name);
    ASSERT_EQ(remote(create, session).status, 0);

    // Each query carries a quote, a command substitution, a backquote or a glob; each must find a
    // file, and with hidden files excluded (false) the ".hidden x'" file must not appear.
    for (const QString& query :
         {QStringLiteral("x'; touch"), QStringLiteral("$(touch"), QStringLiteral("`touch"), QStringLiteral("*'*")}) {
        const RemoteCommand::Result r = remote(RemoteFind::command(root, query, 50), session);
        EXPECT_EQ(r.status, 0);
        const QStringList found = RemoteFind::parse(QString::fromUtf8(r.output), root, false);
        EXPECT_FALSE(found.isEmpty()) << query.toStdString();
        for (const QString& path : found)
            EXPECT_FALSE(path.contains(QStringLiteral(".hidden")));
    }
    // With hidden files included (true), "*" also returns ".hidden x'", and names come back as
    // full paths under root.
    const QStringList all = RemoteFind::parse(
        QString::fromUtf8(remote(RemoteFind::command(root, QStringLiteral("*"), 50), session).output), root, true);
    EXPECT_TRUE(all.contains(root + QLatin1Char('/') + names[0]));
    EXPECT_TRUE(all.contains(root + QStringLiteral("/.hidden x'")));
    // The || makes the status 1 only when the marker exists neither in the home directory nor
    // under root.
    EXPECT_EQ(remote(QStringLiteral("test -e ") + marker + QStringLiteral(" || test -e ")
                         + ShellWords::quote(root + QLatin1Char('/') + marker),
                     session)
                  .status,
              1)
        << "nothing ran";
    remote(QStringLiteral("rm -rf ") + ShellWords::quote(root), session);
}

TEST_F(SSHConnection, LocalBannerReadsTheRealSshAndAgent)
{
    const QString ssh = QStringLiteral("/usr/bin/ssh");
    const QString sshAdd = QStringLiteral("/usr/bin/ssh-add");
    // With no SSH_AUTH_SOCK there is no agent to ask, so agentKeys must be noAgent.
    qunsetenv("SSH_AUTH_SOCK");
    LocalBanner::Facts facts = awaitTask(LocalBanner::gatherFacts(ssh, sshAdd));
    ASSERT_TRUE(facts.sshVersion);
    EXPECT_TRUE(facts.sshVersion->startsWith(QStringLiteral("OpenSSH ")));
    EXPECT_EQ(facts.agentKeys, LocalBanner::AgentKeys::noAgent());
    EXPECT_EQ(facts.term, QStringLiteral("xterm-256color"));

    // An agent of our own, first empty, then holding the harness key.
    const QString socket = runtime.path() + QStringLiteral("/agent.sock");
    ChildProcess agent;
    ChildProcess::Options options;
    options.program = QStringLiteral("/usr/bin/ssh-agent");
    // -D keeps ssh-agent in the foreground as our own child, and -a binds it to a socket inside
    // the runtime directory.
    options.arguments = {QStringLiteral("-D"), QStringLiteral("-a"), socket};
    agent.start(options);
    // Waits up to 200 × 25 ms, 5 seconds, for the agent to create its socket before pointing
    // SSH_AUTH_SOCK at it.
    for (int i = 0; i < 200 && !QFileInfo::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    qputenv("SSH_AUTH_SOCK", QFile::encodeName(socket));
    facts = LocalBanner::gatherFactsBlocking(ssh, sshAdd);
    EXPECT_EQ(facts.agentKeys, LocalBanner::AgentKeys::keys(0));

    ChildProcess::Options add;
    add.program = sshAdd;
    // -q silences ssh-add, so only its exit status is checked.
    add.arguments = {QStringLiteral("-q"), TestHarness::sshKey()};
    ASSERT_TRUE(ChildProcess::run(add, 30000).exit.succeeded());
    facts = LocalBanner::gatherFactsBlocking(ssh, sshAdd);
    EXPECT_EQ(facts.agentKeys, LocalBanner::AgentKeys::keys(1));
    const QString card = LocalBanner(QStringLiteral("1.0"), facts).render(100, false);
    EXPECT_TRUE(card.contains(*facts.sshVersion + QStringLiteral(", 1 key in agent")));
    // The variable is cleared before the agent stops, so later checks cannot reach a dead socket.
    qunsetenv("SSH_AUTH_SOCK");
    agent.terminate();
    agent.wait();

    // A check that hangs is given up after about a second.
    QFile hang(runtime.path() + QStringLiteral("/hang"));
    ASSERT_TRUE(hang.open(QIODevice::WriteOnly));
    hang.write("#!/bin/sh\nexec sleep 30\n");
    hang.close();
    hang.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    // The hanging agent check ends in unknown while the ssh version, gathered separately, is still
    // found.
    facts = LocalBanner::gatherFactsBlocking(ssh, hang.fileName());
    EXPECT_TRUE(facts.sshVersion);
    EXPECT_EQ(facts.agentKeys, LocalBanner::AgentKeys::unknown());
}
