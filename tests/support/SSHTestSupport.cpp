/*
 * Sets up ssh tests against the harness's sshd. Each test gets a short-lived runtime folder,
 * sessions carrying the harness's config and known-hosts file, and a launcher wired to a real
 * askpass broker. The broker uses a socket in that folder and a keyring service named for this
 * test alone.
 */
#include "tests/support/SSHTestSupport.h"

#include "OVPlatform/Core/ChildProcess.h"
#include "OVSSH/ControlMasterManager.h"
#include "OVSSH/ShellWords.h"

#include <QUuid>

SSHTestRuntime::SSHTestRuntime() : m_dir(QStringLiteral("/tmp/orvh3-XXXXXX")) {}

SSHTestRuntime::~SSHTestRuntime()
{
    // Runs after every test's work, so no master started under this folder outlives it.
    ControlMasterManager::closeAll(m_dir.path(), std::nullopt, QStringLiteral("/usr/bin/ssh"));
}

SSHCommandBuilder SSHTestRuntime::builder() const
{
    return SSHCommandBuilder{QStringLiteral("/usr/bin/ssh"), m_dir.path(), 120, std::nullopt};
}

Session SSHTestRuntime::session(const AuthMethod& auth) const
{
    Session s;
    // A fresh random id on each call, so two sessions built in one test never share one.
    s.id = QUuid::createUuid();
    s.name = QStringLiteral("harness");
    s.host = TestHarness::sshHost();
    s.port = TestHarness::sshPort();
    s.user = TestHarness::sshUser();
    s.auth = auth;
    // The four words are stored as the single string ShellWords::join builds from them.
    s.extraOptions = ShellWords::join({QStringLiteral("-F"), TestHarness::sshConfig(), QStringLiteral("-o"),
                                       QStringLiteral("UserKnownHostsFile=") + TestHarness::knownHosts()});
    return s;
}

bool SSHTestRuntime::startMaster(const Session& session) const
{
    ChildProcess::Options options;
    options.program = QStringLiteral("/usr/bin/ssh");
    // The master is started by running `true` through it, so success means sign-in worked end to
    // end.
    options.arguments = builder().arguments(session) << QStringLiteral("true");
    // Placed three entries before the end, so it comes ahead of the builder's last two arguments
    // and the appended command. BatchMode makes ssh fail rather than prompt.
    options.arguments.insert(options.arguments.size() - 3, QStringLiteral("-oBatchMode=yes"));
    return ChildProcess::run(options, 30000).exit.succeeded();
}

QString uniqueKeychainService()
{
    // A random UUID suffix keeps services from concurrent or earlier runs apart.
    return QStringLiteral("OrvalisTest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void SSHLaunchTest::SetUp()
{
    // On a skip or failure this returns before the broker exists, which is why TearDown checks it
    // for null.
    ORV_REQUIRE_HARNESS();
    // The presenter lambda refers to a member of this fixture, so the broker is stopped in
    // TearDown while that member still lives.
    broker = AskpassBroker::create(runtime.path() + QStringLiteral("/askpass-1.sock"), keychain,
                                   [this](const AskpassQuestion& q) { return presenter(q); });
    launcher.builder = runtime.builder();
    launcher.broker = broker;
    launcher.askpassHelperPath = QCoreApplication::applicationDirPath() + QStringLiteral("/orv-askpass");
}

void SSHLaunchTest::TearDown()
{
    if (broker)
        broker->stop();
    // Each account a test recorded is deleted from its own service.
    for (const QString& account : accounts)
        keychain.deletePassword(account);
}
