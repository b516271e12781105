/*
 * Exercises the broker that answers ssh's askpass prompts for each registered launch. The tests
 * cover reading saved passwords per session and passphrases per key file, asking the scripted
 * presenter, telling a retry from a new question, and holding typed answers back until a sign-in
 * is seen. A sign-in shows through a socket at the context's controlPath or through confirmSignIn.
 * AskpassBrokerTest builds on SSHLaunchTest's broker, keychain, presenter and runtime folder.
 * FakeMaster stands in for an ssh master by listening on a Unix socket, and the last test talks to
 * the broker over its own socket.
 */
#include "OVSSH/AskpassBroker.h"

#include "OVAskpassProtocol/AskpassCodec.h"
#include "OVPlatform/Core/WorkerPool.h"
#include "OVSSH/SignInProbe.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/SSHTestSupport.h"
#include "OVAskpassProtocol/UnixSocket.h"

#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <mutex>
#include <unistd.h>

namespace {

// The launcher fixture's broker, keyring service and presenter, asked directly.
class AskpassBrokerTest : public SSHLaunchTest {
protected:
    void SetUp() override
    {
        SSHLaunchTest::SetUp();
        // Each test gets a new session id, so its keyring account is its own.
        context.sessionID = QUuid::createUuid();
        context.sessionName = QStringLiteral("db one");
        context.hostCandidates = {QStringLiteral("db1"), QStringLiteral("10.0.0.5")};
        context.user = QStringLiteral("deploy");
        context.canSavePassword = true;
        // Where a master would listen; none does unless a test makes one.
        context.controlPath = runtime.path() + QStringLiteral("/cm-none");
    }
    QString ask(const QString& token, const QString& prompt, std::optional<QString> hint = std::nullopt)
    {
        const auto answer = broker->handle(AskpassRequest{token, prompt, hint}).answer;
        return answer ? *answer : QStringLiteral("<none>");
    }
    // Both helpers record the account in accounts, so later checks reach the newest one through
    // accounts.last().
    QString sessionAccount()
    {
        accounts << KeychainStore::sessionAccount(context.sessionID);
        return accounts.last();
    }
    QString keyAccount(const QString& path)
    {
        accounts << KeychainStore::keyAccount(path);
        return accounts.last();
    }

    AskpassContext context;
};

// A socket listening where a master would: what ssh opens once it has signed in.
class FakeMaster {
public:
    explicit FakeMaster(const QString& path) : m_path(path)
    {
        // The socket is only bound and listened on, never accepted from. A failed bind or listen
        // is recorded with EXPECT, and the test carries on.
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = UnixSocket::address(path);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_fd, 8), 0);
    }
    // Unlinking the socket file lets a later bind at the same path succeed and stops probes from
    // seeing a master there.
    ~FakeMaster()
    {
        ::close(m_fd);
        ::unlink(QFile::encodeName(m_path).constData());
    }

private:
    QString m_path;
    int m_fd = -1;
};

}  // namespace

TEST_F(AskpassBrokerTest, RefusesUnknownTokensAndBadLinesWithoutAsking)
{
    EXPECT_EQ(ask(QStringLiteral("never-registered"), QStringLiteral("Password:")), QStringLiteral("<none>"));
    // A line that is not JSON, or that lacks a token or a prompt, is answered with the empty
    // response "{}\n".
    for (const QByteArray& line :
         {QByteArray("not json\n"), QByteArray("{\"prompt\":\"p\"}\n"), QByteArray("{\"token\":\"t\"}\n")})
        EXPECT_EQ(broker->handleLine(line), QByteArray("{}\n"));
    const QString token = broker->registerLaunch(context);
    // Each registration yields a new 32-character token, even for the same context.
    EXPECT_EQ(token.size(), 32);
    EXPECT_NE(broker->registerLaunch(context), token);
    broker->unregisterLaunch(token);
    // Once unregistered, the token is unknown, and no answer is given.
    EXPECT_EQ(ask(token, QStringLiteral("Password:")), QStringLiteral("<none>"));
    // None of the refusals above reached the presenter.
    EXPECT_TRUE(presenter.asked.isEmpty());
}

TEST_F(AskpassBrokerTest, SavedSessionPasswordIsUsedOnceThenTheUserIsAsked)
{
    keychain.setPassword(QStringLiteral("from-keyring"), sessionAccount());
    const QString token = broker->registerLaunch(context);
    // The prompt names deploy@db1, and db1 is one of the host candidates, so the session's saved
    // password is sent without asking.
    EXPECT_EQ(ask(token, QStringLiteral("deploy@db1's password: ")), QStringLiteral("from-keyring"));
    EXPECT_TRUE(presenter.asked.isEmpty());

    // Asked again: the saved one was refused and leaves the keyring before the user
    // is asked, so the next launch does not send it to the server again.
    presenter.script << AskpassAnswer{QStringLiteral("typed"), false};
    EXPECT_EQ(ask(token, QStringLiteral("deploy@db1's password: ")), QStringLiteral("typed"));
    ASSERT_EQ(presenter.asked.size(), 1);
    EXPECT_EQ(presenter.asked[0],
              (AskpassQuestion{AskpassPromptKind::password(), QStringLiteral("deploy@db1's password: "),
                               QStringLiteral("db one"), true, true}));
    // The refused saved password has been deleted from the session's account.
    EXPECT_EQ(keychain.password(accounts.last()), std::nullopt);
}

TEST_F(AskpassBrokerTest, RefusedSavedPasswordIsRemovedOnlyIfStillTheSame)
{
    // Another tab saved a new password while this launch tried the old one.
    keychain.setPassword(QStringLiteral("old"), sessionAccount());
    const QString token = broker->registerLaunch(context);
    EXPECT_EQ(ask(token, QStringLiteral("Password:")), QStringLiteral("old"));
    // The keyring changes between the two questions, as another tab saving a password would change
    // it.
    keychain.setPassword(QStringLiteral("new"), accounts.last());
    // A reply of nullopt stands for the user cancelling, so the second question gets no answer.
    presenter.reply = std::nullopt;
    EXPECT_EQ(ask(token, QStringLiteral("Password:")), QStringLiteral("<none>"));
    // Only the old password was refused, so the new one stays in the keyring.
    EXPECT_EQ(keychain.password(accounts.last()), QStringLiteral("new"));

    // Another question of the same sign-in (a second factor) is no refusal.
    keychain.setPassword(QStringLiteral("right"), accounts.last());
    const QString second = broker->registerLaunch(context);
    EXPECT_EQ(ask(second, QStringLiteral("Password:")), QStringLiteral("right"));
    presenter.reply = AskpassAnswer{QStringLiteral("otp"), false};
    // The second prompt differs from the first, so it counts as another step of the same sign-in
    // and not as a refusal of the saved password.
    EXPECT_EQ(ask(second, QStringLiteral("(deploy@db1) Password for the token:")), QStringLiteral("otp"));
    EXPECT_EQ(keychain.password(accounts.last()), QStringLiteral("right"));
}

TEST_F(AskpassBrokerTest, WithNothingSavedTheSecondQuestionIsARetryAndSavingStoresIt)
{
    // The account is recorded but nothing is saved in it.
    sessionAccount();
    context.canSavePassword = false;
    const QString token = broker->registerLaunch(context);
    presenter.script << AskpassAnswer{QStringLiteral("one"), false} << AskpassAnswer{QStringLiteral("two"), true};
    EXPECT_EQ(ask(token, QStringLiteral("Password:")), QStringLiteral("one"));
    EXPECT_EQ(ask(token, QStringLiteral("Password:")), QStringLiteral("two"));
    ASSERT_EQ(presenter.asked.size(), 2);
    EXPECT_FALSE(presenter.asked[0].isRetry);
    // The same prompt coming again on one token marks the second question as a retry.
    EXPECT_TRUE(presenter.asked[1].isRetry);
    EXPECT_FALSE(presenter.asked[1].offerSave) << "an unsaved session keeps no password";

    // A saved session stores the typed password when asked to, once ssh has
    // signed in with it.
    context.canSavePassword = true;
    const QString saved = broker->registerLaunch(context);
    presenter.script << AskpassAnswer{QStringLiteral("keep-me"), true};
    EXPECT_EQ(ask(saved, QStringLiteral("Password:")), QStringLiteral("keep-me"));
    // Saving was asked for, but nothing is stored until the sign-in is confirmed.
    EXPECT_EQ(keychain.password(accounts.last()), std::nullopt) << "stored before the server took it";
    broker->confirmSignIn(saved);
    EXPECT_EQ(keychain.password(accounts.last()), QStringLiteral("keep-me"));
}

TEST_F(AskpassBrokerTest, ATypedPasswordIsStoredOnlyAfterTheSignIn)
{
    sessionAccount();
    // FakeMaster appears at this path later in the test, which is how the broker sees the sign-in.
    context.controlPath = runtime.path() + QStringLiteral("/cm-test");
    const QString token = broker->registerLaunch(context);
    presenter.script << AskpassAnswer{QStringLiteral("wrong"), true} << AskpassAnswer{QStringLiteral("right"), true};

    // ssh asks again: the first answer was refused and is never stored.
    EXPECT_EQ(ask(token, QStringLiteral("Password:")), QStringLiteral("wrong"));
    // "right" is only the answer pending for storage, and nothing is stored until a master
    // listens.
    EXPECT_EQ(ask(token, QStringLiteral("Password:")), QStringLiteral("right"));
    EXPECT_EQ(keychain.password(accounts.last()), std::nullopt);

    // The master comes up: signed in, and the answer that did it is stored.
    FakeMaster master(context.controlPath);
    // Storage happens without any call from the test once the socket exists, so waitUntil polls
    // the keyring.
    EXPECT_TRUE(waitUntil([&] { return keychain.password(accounts.last()).has_value(); }));
    EXPECT_EQ(keychain.password(accounts.last()), QStringLiteral("right"));

    // A launch that ends without signing in forgets what it was given.
    keychain.deletePassword(accounts.last());
    context.controlPath = runtime.path() + QStringLiteral("/cm-never");
    const QString failed = broker->registerLaunch(context);
    presenter.script << AskpassAnswer{QStringLiteral("typo"), true};
    EXPECT_EQ(ask(failed, QStringLiteral("Password:")), QStringLiteral("typo"));
    broker->unregisterLaunch(failed);
    // Waiting until no worker thread is busy makes sure the broker's last look for a master has
    // ended before the test checks that nothing was stored.
    EXPECT_TRUE(waitUntil([] { return WorkerPool::busyThreads() == 0; })) << "its last look ended";
    EXPECT_EQ(keychain.password(accounts.last()), std::nullopt);

    // Without a known master there is no telling whether the answer was right.
    context.controlPath.clear();
    const QString unknown = broker->registerLaunch(context);
    presenter.script << AskpassAnswer{QStringLiteral("unproven"), true};
    EXPECT_EQ(ask(unknown, QStringLiteral("Password:")), QStringLiteral("unproven"));
    // With an empty controlPath, even confirmSignIn stores nothing.
    broker->confirmSignIn(unknown);
    EXPECT_EQ(keychain.password(accounts.last()), std::nullopt);
}

TEST_F(AskpassBrokerTest, SignInProbeKnowsWhoseMasterListens)
{
    const QString path = runtime.path() + QStringLiteral("/cm-probe");
    // No socket exists yet at this path, so no master is found.
    EXPECT_FALSE(SignInProbe::masterListens(path, ::getpid()));
    FakeMaster master(path);
    EXPECT_TRUE(SignInProbe::masterListens(path, ::getpid()));
    EXPECT_TRUE(SignInProbe::masterListens(path, -1)) << "no process attached: any master";
    // PID 1 is not this process, so the master listening here does not count as that process's.
    EXPECT_FALSE(SignInProbe::masterListens(path, 1)) << "another process's master is not ours";
    EXPECT_FALSE(SignInProbe::masterListens(QString(), -1));
}

TEST_F(AskpassBrokerTest, AnotherHostsPromptNeverReadsTheSessionPassword)
{
    keychain.setPassword(QStringLiteral("secret"), sessionAccount());
    const QString token = broker->registerLaunch(context);
    presenter.script << AskpassAnswer{QStringLiteral("jump-pw"), true};
    // bastion is not among the host candidates, so the keyring is not read, and saving is not
    // offered.
    EXPECT_EQ(ask(token, QStringLiteral("deploy@bastion's password: ")), QStringLiteral("jump-pw"));
    ASSERT_EQ(presenter.asked.size(), 1);
    EXPECT_FALSE(presenter.asked[0].offerSave);
    EXPECT_FALSE(presenter.asked[0].isRetry);
    EXPECT_EQ(keychain.password(KeychainStore::sessionAccount(context.sessionID)), QStringLiteral("secret"))
        << "a jump host's password is not stored as the session's";
}

TEST_F(AskpassBrokerTest, PassphrasesAreLookedUpOncePerKeyFile)
{
    context.canSavePassword = false;
    // Key a has a saved passphrase, while key b's account is only recorded.
    keychain.setPassword(QStringLiteral("pp-a"), keyAccount(QStringLiteral("/keys/a")));
    keyAccount(QStringLiteral("/keys/b"));
    const QString token = broker->registerLaunch(context);
    // The saved passphrase for key a is used without asking.
    EXPECT_EQ(ask(token, QStringLiteral("Enter passphrase for key '/keys/a': ")), QStringLiteral("pp-a"));
    presenter.script << AskpassAnswer{QStringLiteral("pp-b"), true} << AskpassAnswer{QStringLiteral("pp-a2"), false};
    EXPECT_EQ(ask(token, QStringLiteral("Enter passphrase for key '/keys/b': ")), QStringLiteral("pp-b"));
    // ssh asking again for key a means its saved passphrase was wrong: the user is asked, the
    // question is marked as a retry, and the saved passphrase is removed.
    EXPECT_EQ(ask(token, QStringLiteral("Enter passphrase for key '/keys/a': ")), QStringLiteral("pp-a2"));
    ASSERT_EQ(presenter.asked.size(), 2);
    EXPECT_TRUE(presenter.asked[0].offerSave) << "offered even for an unsaved session";
    EXPECT_FALSE(presenter.asked[0].isRetry);
    EXPECT_TRUE(presenter.asked[1].isRetry);
    EXPECT_EQ(keychain.password(KeychainStore::keyAccount(QStringLiteral("/keys/a"))), std::nullopt)
        << "a saved passphrase ssh asked again for was wrong";
    broker->confirmSignIn(token);
    // Key b's typed passphrase, saved on request, is stored only once the sign-in is confirmed.
    EXPECT_EQ(keychain.password(KeychainStore::keyAccount(QStringLiteral("/keys/b"))), QStringLiteral("pp-b"));
}

// Where the connection's master will listen is learnt from ssh -G; when that
// failed, the sign-in that stores a typed answer can never be seen, so saving is
// not offered rather than offered and dropped.
TEST_F(AskpassBrokerTest, SavingIsNotOfferedWhenTheSignInCannotBeSeen)
{
    // An empty controlPath stands for the case where ssh -G gave no master path.
    context.controlPath.clear();
    sessionAccount();
    keyAccount(QStringLiteral("/keys/c"));
    const QString token = broker->registerLaunch(context);
    presenter.script << AskpassAnswer{QStringLiteral("pw"), true} << AskpassAnswer{QStringLiteral("pp"), true};
    EXPECT_EQ(ask(token, QStringLiteral("Password:")), QStringLiteral("pw"));
    EXPECT_EQ(ask(token, QStringLiteral("Enter passphrase for key '/keys/c': ")), QStringLiteral("pp"));
    ASSERT_EQ(presenter.asked.size(), 2);
    EXPECT_FALSE(presenter.asked[0].offerSave) << "the session's password";
    EXPECT_FALSE(presenter.asked[1].offerSave) << "a key's passphrase";
}

TEST_F(AskpassBrokerTest, ConfirmationsAndNotices)
{
    const QString token = broker->registerLaunch(context);
    const QString hostKey = QStringLiteral("Are you sure you want to continue connecting (yes/no/[fingerprint])? ");
    // Six scripted replies, one per question below: AskpassAnswer{} is an empty acceptance and
    // std::nullopt is a cancel.
    presenter.script << AskpassAnswer{} << std::nullopt << AskpassAnswer{} << std::nullopt << std::nullopt
                     << std::nullopt;
    // For the host-key question, accepting sends "yes" and cancelling sends "no".
    EXPECT_EQ(ask(token, hostKey), QStringLiteral("yes"));
    EXPECT_EQ(ask(token, hostKey), QStringLiteral("no"));
    // With the "confirm" hint, accepting sends an empty answer and cancelling sends none.
    EXPECT_EQ(ask(token, QStringLiteral("Allow?"), QStringLiteral("confirm")), QString());
    EXPECT_EQ(ask(token, QStringLiteral("Allow?"), QStringLiteral("confirm")), QStringLiteral("<none>"));
    // A "none" hint is shown as a notice: the presenter is still asked, and the answer is empty.
    EXPECT_EQ(ask(token, QStringLiteral("Touch your key"), QStringLiteral("none")), QString());
    // Cancelling a verification-code question leaves ssh with no answer.
    EXPECT_EQ(ask(token, QStringLiteral("Verification code:")), QStringLiteral("<none>"));
    EXPECT_EQ(presenter.asked.size(), 6);
    EXPECT_EQ(presenter.asked[4].kind, AskpassPromptKind::notice());
}

TEST_F(AskpassBrokerTest, AnswersOverItsSocketAndStopRemovesIt)
{
    keychain.setPassword(QStringLiteral("over/the wire"), sessionAccount());
    const QString token = broker->registerLaunch(context);
    // The request travels as one encoded line over the broker's Unix socket, and the reply is one
    // line of at most 65536 bytes.
    const int fd = UnixSocket::connect(broker->socketPath());
    UnixSocket::writeAll(fd,
                         AskpassCodec::encodeLine(AskpassRequest{token, QStringLiteral("Password:"), std::nullopt}));
    EXPECT_EQ(AskpassCodec::decodeResponse(UnixSocket::readLine(fd, 65536)).answer, QStringLiteral("over/the wire"));
    ::close(fd);

    broker->stop();
    // stop deletes the socket file, so connecting afterwards throws SocketError.
    EXPECT_FALSE(QFileInfo::exists(broker->socketPath()));
    EXPECT_THROW(UnixSocket::connect(broker->socketPath()), SocketError);
    // A second stop must be harmless.
    broker->stop();
    // Stopping closes only the socket, and the launch's token stays registered.
    EXPECT_TRUE(broker->isRegistered(token)) << "registrations outlive the socket";
}
