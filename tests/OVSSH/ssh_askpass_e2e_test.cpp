// The real ssh, started with SSH_ASKPASS_REQUIRE=force, runs the real orv-askpass,
// which gets its answers from the broker: from the real keyring or through the
// question callback.

#include "OVSSH/AskpassBroker.h"
#include "OVPlatform/Core/ChildProcess.h"
#include "OVPlatform/Core/WorkerPool.h"
#include "tests/support/EventLoopWait.h"
#include "OVSSH/SSHLauncher.h"
#include "tests/support/SSHTestSupport.h"
#include "OVSSH/ShellWords.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <mutex>

namespace {

class SSHAskpassEndToEnd : public SSHLaunchTest {
protected:
    // Signs in with the launch the launcher prepares and runs one command.
    ChildProcess::Result signIn(const Session& session,
                                const QStringList& command = {QStringLiteral("echo"), QStringLiteral("signed-in")})
    {
        SSHLaunchSpec spec = awaitTask(launcher.prepare(session, true));
        EXPECT_TRUE(spec.askpassToken && broker->isRegistered(*spec.askpassToken));
        EXPECT_TRUE(spec.environment.contains(QStringLiteral("SSH_ASKPASS_REQUIRE=force")));
        ChildProcess::Options options;
        options.program = spec.executable;
        options.arguments = spec.arguments + command;
        options.environment = spec.environment;
        options.stdoutMode = ChildProcess::Output::Pipe;
        options.stderrMode = ChildProcess::Output::ToStdout;
        const ChildProcess::Result result = ChildProcess::run(options, 60000);
        launcher.finish(spec);
        EXPECT_FALSE(broker->isRegistered(*spec.askpassToken));
        return result;
    }

    // A copy of the harness key protected by a passphrase.
    QString keyWithPassphrase(const QString& passphrase)
    {
        const QString path = runtime.path() + QStringLiteral("/id_pp");
        EXPECT_TRUE(QFile::copy(TestHarness::sshKey(), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QProcess keygen;
        keygen.start(QStringLiteral("/usr/bin/ssh-keygen"),
                     {QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("-P"), QString(), QStringLiteral("-N"),
                      passphrase, QStringLiteral("-f"), path});
        EXPECT_TRUE(keygen.waitForFinished(30000));
        EXPECT_EQ(keygen.exitCode(), 0) << keygen.readAllStandardError().toStdString();
        return path;
    }

    // Signs in and reports the client port the server saw (the remote side's
    // SSH_CLIENT), which names the connection in the server's log; 0 when the
    // sign-in failed.
    int signInReportingPort(const Session& session)
    {
        const ChildProcess::Result r = signIn(session, {QStringLiteral("echo"), QStringLiteral("from:$SSH_CLIENT")});
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("from:\\S+ (\\d+) ")).match(QString::fromUtf8(r.output));
        return r.exit.succeeded() && m.hasMatch() ? m.captured(1).toInt() : 0;
    }

    // The server's failed password attempts on the connection from that port.
    static int failedPasswords(int port)
    {
        QFile log(TestHarness::sshdLog());
        EXPECT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray suffix = " port " + QByteArray::number(port) + " ssh2";
        int failures = 0;
        for (const QByteArray& line : log.readAll().split('\n'))
            if (line.contains("Failed password for") && line.trimmed().endsWith(suffix))
                ++failures;
        return failures;
    }

    static void settle()
    {
        EXPECT_TRUE(waitUntil([] { return WorkerPool::busyThreads() == 0; }));
    }
};

}  // namespace

TEST_F(SSHAskpassEndToEnd, PasswordFromTheKeyring)
{
    const Session session = runtime.session(AuthMethod::password());
    accounts << KeychainStore::sessionAccount(session.id);
    keychain.setPassword(TestHarness::sshPassword(), accounts.last());
    const ChildProcess::Result r = signIn(session);
    EXPECT_TRUE(r.exit.succeeded()) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("signed-in"));
    EXPECT_TRUE(presenter.asked.isEmpty());
}

TEST_F(SSHAskpassEndToEnd, HostAliasIsRecognisedThroughTheResolvedHostName)
{
    // ssh names the real host in its prompt; only the launcher's `ssh -G` run
    // tells the broker that this host is the session's own.
    QFile config(runtime.path() + QStringLiteral("/alias_config"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("Include " + QFile::encodeName(TestHarness::sshConfig()) + "\nHost orv-alias\n  HostName "
                 + TestHarness::sshHost().toUtf8() + "\n");
    config.close();
    Session session = runtime.session(AuthMethod::password());
    session.host = QStringLiteral("orv-alias");
    session.extraOptions = ShellWords::join({QStringLiteral("-F"), config.fileName(), QStringLiteral("-o"),
                                             QStringLiteral("UserKnownHostsFile=") + TestHarness::knownHosts()});
    accounts << KeychainStore::sessionAccount(session.id);
    keychain.setPassword(TestHarness::sshPassword(), accounts.last());
    const ChildProcess::Result r = signIn(session);
    EXPECT_TRUE(r.exit.succeeded()) << r.output.toStdString();
    EXPECT_TRUE(presenter.asked.isEmpty());
}

TEST_F(SSHAskpassEndToEnd, PasswordThroughTheQuestion)
{
    const Session session = runtime.session(AuthMethod::password());
    accounts << KeychainStore::sessionAccount(session.id);
    presenter.reply = AskpassAnswer{TestHarness::sshPassword(), false};
    const ChildProcess::Result r = signIn(session);
    EXPECT_TRUE(r.exit.succeeded()) << r.output.toStdString();
    ASSERT_EQ(presenter.asked.size(), 1);
    EXPECT_EQ(presenter.asked[0].kind, AskpassPromptKind::password());
    EXPECT_TRUE(presenter.asked[0].prompt.contains(TestHarness::sshUser())) << presenter.asked[0].prompt.toStdString();
    EXPECT_TRUE(presenter.asked[0].offerSave);
    EXPECT_FALSE(presenter.asked[0].isRetry);
}

TEST_F(SSHAskpassEndToEnd, KeyPassphraseFromTheKeyringAndThroughTheQuestion)
{
    const QString key = keyWithPassphrase(QStringLiteral("pass phrase/ü"));
    const Session session = runtime.session(AuthMethod::publicKey(key));
    accounts << KeychainStore::keyAccount(key);
    keychain.setPassword(QStringLiteral("pass phrase/ü"), accounts.last());
    ChildProcess::Result r = signIn(session);
    EXPECT_TRUE(r.exit.succeeded()) << r.output.toStdString();
    EXPECT_TRUE(presenter.asked.isEmpty());

    // A fresh session (its own master), nothing saved: the user is asked.
    keychain.deletePassword(accounts.last());
    const Session other = runtime.session(AuthMethod::publicKey(key));
    presenter.reply = AskpassAnswer{QStringLiteral("pass phrase/ü"), true};
    r = signIn(other);
    EXPECT_TRUE(r.exit.succeeded()) << r.output.toStdString();
    ASSERT_EQ(presenter.asked.size(), 1);
    EXPECT_EQ(presenter.asked[0].kind, AskpassPromptKind::passphrase(key));
    EXPECT_TRUE(waitUntil([&] { return keychain.password(accounts.last()).has_value(); }));
    EXPECT_EQ(keychain.password(accounts.last()), QStringLiteral("pass phrase/ü")) << "saved on request";
}

TEST_F(SSHAskpassEndToEnd, OnlyAPasswordTheServerTookIsKept)
{
    const QString right = TestHarness::sshPassword();
    const QString wrong = QStringLiteral("not-") + right;
    Session session = runtime.session(AuthMethod::password());
    accounts << KeychainStore::sessionAccount(session.id);

    // Wrong with "save" on, then the retry cancelled: ssh gives up, nothing is kept.
    presenter.script << AskpassAnswer{wrong, true} << std::nullopt;
    EXPECT_EQ(signIn(session).exit.code, 255);
    settle();
    EXPECT_EQ(keychain.password(accounts.last()), std::nullopt) << "a refused password reached the keyring";

    // Wrong, then right, both with "save" on: the right one is kept once ssh is in.
    presenter.script << AskpassAnswer{wrong, true} << AskpassAnswer{right, true};
    const int port = signInReportingPort(session);
    ASSERT_NE(port, 0);
    EXPECT_EQ(failedPasswords(port), 1);
    EXPECT_TRUE(waitUntil([&] { return keychain.password(accounts.last()) == right; }));

    // A saved password that has gone wrong (changed on the server) is sent once,
    // refused, removed, and the user is asked.
    session = runtime.session(AuthMethod::password());
    accounts << KeychainStore::sessionAccount(session.id);
    keychain.setPassword(wrong, accounts.last());
    presenter.asked.clear();
    presenter.script << AskpassAnswer{right, false};
    const int stalePort = signInReportingPort(session);
    ASSERT_NE(stalePort, 0);
    EXPECT_EQ(failedPasswords(stalePort), 1) << "the saved wrong password was sent more than once";
    ASSERT_EQ(presenter.asked.size(), 1);
    EXPECT_TRUE(presenter.asked[0].isRetry);
    settle();
    EXPECT_EQ(keychain.password(accounts.last()), std::nullopt);
}

TEST_F(SSHAskpassEndToEnd, CancelledAndRefusedQuestionsGiveNoAnswer)
{
    // Cancelled in the dialog: ssh gets nothing and gives up.
    const Session session = runtime.session(AuthMethod::password());
    presenter.reply = std::nullopt;
    const ChildProcess::Result r = signIn(session);
    EXPECT_EQ(r.exit.code, 255);
    EXPECT_FALSE(r.output.contains("signed-in"));
    EXPECT_FALSE(presenter.asked.isEmpty());

    // orv-askpass itself: exit 1 and silence when cancelled or refused; 0 and the
    // answer when answered.
    AskpassContext context;
    context.sessionID = session.id;
    context.hostCandidates = {QStringLiteral("h")};
    const QString token = broker->registerLaunch(context);
    auto runHelper = [&](const QString& useToken) {
        QProcessEnvironment env;
        env.insert(QStringLiteral("ORV_ASKPASS_SOCKET"), broker->socketPath());
        env.insert(QStringLiteral("ORV_ASKPASS_TOKEN"), useToken);
        QProcess helper;
        helper.setProcessEnvironment(env);
        helper.start(*launcher.askpassHelperPath, {QStringLiteral("Verification code:")});
        EXPECT_TRUE(helper.waitForFinished(30000));
        return std::pair{helper.exitCode(), helper.readAllStandardOutput()};
    };
    EXPECT_EQ(runHelper(token), (std::pair{1, QByteArray()}));
    EXPECT_EQ(runHelper(QStringLiteral("not-a-token")), (std::pair{1, QByteArray()}));
    presenter.reply = AskpassAnswer{QStringLiteral("123456"), false};
    EXPECT_EQ(runHelper(token), (std::pair{0, QByteArray("123456\n")}));
}
