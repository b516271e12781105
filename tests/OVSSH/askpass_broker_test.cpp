#include "OVSSH/AskpassBroker.h"

#include "OVAskpassProtocol/AskpassCodec.h"
#include "tests/support/SSHTestSupport.h"
#include "OVAskpassProtocol/UnixSocket.h"

#include <QFileInfo>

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
        context.sessionID = QUuid::createUuid();
        context.sessionName = QStringLiteral("db one");
        context.hostCandidates = {QStringLiteral("db1"), QStringLiteral("10.0.0.5")};
        context.user = QStringLiteral("deploy");
        context.canSavePassword = true;
    }
    QString ask(const QString& token, const QString& prompt, std::optional<QString> hint = std::nullopt)
    {
        const auto answer = broker->handle(AskpassRequest{token, prompt, hint}).answer;
        return answer ? *answer : QStringLiteral("<none>");
    }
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

}  // namespace

TEST_F(AskpassBrokerTest, RefusesUnknownTokensAndBadLinesWithoutAsking)
{
    EXPECT_EQ(ask(QStringLiteral("never-registered"), QStringLiteral("Password:")), QStringLiteral("<none>"));
    for (const QByteArray& line :
         {QByteArray("not json\n"), QByteArray("{\"prompt\":\"p\"}\n"), QByteArray("{\"token\":\"t\"}\n")})
        EXPECT_EQ(broker->handleLine(line), QByteArray("{}\n"));
    const QString token = broker->registerLaunch(context);
    EXPECT_EQ(token.size(), 32);
    EXPECT_NE(broker->registerLaunch(context), token);
    broker->unregisterLaunch(token);
    EXPECT_EQ(ask(token, QStringLiteral("Password:")), QStringLiteral("<none>"));
    EXPECT_TRUE(presenter.asked.isEmpty());
}

TEST_F(AskpassBrokerTest, SavedSessionPasswordIsUsedOnceThenTheUserIsAsked)
{
    keychain.setPassword(QStringLiteral("from-keyring"), sessionAccount());
    const QString token = broker->registerLaunch(context);
    EXPECT_EQ(ask(token, QStringLiteral("deploy@db1's password: ")), QStringLiteral("from-keyring"));
    EXPECT_TRUE(presenter.asked.isEmpty());

    presenter.script << AskpassAnswer{QStringLiteral("typed"), false};
    EXPECT_EQ(ask(token, QStringLiteral("deploy@db1's password: ")), QStringLiteral("typed"));
    ASSERT_EQ(presenter.asked.size(), 1);
    EXPECT_EQ(presenter.asked[0],
              (AskpassQuestion{AskpassPromptKind::password(), QStringLiteral("deploy@db1's password: "),
                               QStringLiteral("db one"), true, true}));
}

TEST_F(AskpassBrokerTest, WithNothingSavedTheSecondQuestionIsARetryAndSavingStoresIt)
{
    sessionAccount();
    context.canSavePassword = false;
    const QString token = broker->registerLaunch(context);
    presenter.script << AskpassAnswer{QStringLiteral("one"), false} << AskpassAnswer{QStringLiteral("two"), true};
    EXPECT_EQ(ask(token, QStringLiteral("Password:")), QStringLiteral("one"));
    EXPECT_EQ(ask(token, QStringLiteral("Password:")), QStringLiteral("two"));
    ASSERT_EQ(presenter.asked.size(), 2);
    EXPECT_FALSE(presenter.asked[0].isRetry);
    EXPECT_TRUE(presenter.asked[1].isRetry);
    EXPECT_FALSE(presenter.asked[1].offerSave) << "an unsaved session keeps no password";

    // A saved session stores the typed password when asked to.
    context.canSavePassword = true;
    const QString saved = broker->registerLaunch(context);
    presenter.script << AskpassAnswer{QStringLiteral("keep-me"), true};
    EXPECT_EQ(ask(saved, QStringLiteral("Password:")), QStringLiteral("keep-me"));
    EXPECT_EQ(keychain.password(KeychainStore::sessionAccount(context.sessionID)), QStringLiteral("keep-me"));
}

TEST_F(AskpassBrokerTest, AnotherHostsPromptNeverReadsTheSessionPassword)
{
    keychain.setPassword(QStringLiteral("secret"), sessionAccount());
    const QString token = broker->registerLaunch(context);
    presenter.script << AskpassAnswer{QStringLiteral("jump-pw"), true};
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
    keychain.setPassword(QStringLiteral("pp-a"), keyAccount(QStringLiteral("/keys/a")));
    keyAccount(QStringLiteral("/keys/b"));
    const QString token = broker->registerLaunch(context);
    EXPECT_EQ(ask(token, QStringLiteral("Enter passphrase for key '/keys/a': ")), QStringLiteral("pp-a"));
    presenter.script << AskpassAnswer{QStringLiteral("pp-b"), true} << AskpassAnswer{QStringLiteral("pp-a2"), false};
    EXPECT_EQ(ask(token, QStringLiteral("Enter passphrase for key '/keys/b': ")), QStringLiteral("pp-b"));
    EXPECT_EQ(ask(token, QStringLiteral("Enter passphrase for key '/keys/a': ")), QStringLiteral("pp-a2"));
    ASSERT_EQ(presenter.asked.size(), 2);
    EXPECT_TRUE(presenter.asked[0].offerSave) << "offered even for an unsaved session";
    EXPECT_FALSE(presenter.asked[0].isRetry);
    EXPECT_TRUE(presenter.asked[1].isRetry);
    EXPECT_EQ(keychain.password(KeychainStore::keyAccount(QStringLiteral("/keys/b"))), QStringLiteral("pp-b"));
}

TEST_F(AskpassBrokerTest, ConfirmationsAndNotices)
{
    const QString token = broker->registerLaunch(context);
    const QString hostKey = QStringLiteral("Are you sure you want to continue connecting (yes/no/[fingerprint])? ");
    presenter.script << AskpassAnswer{} << std::nullopt << AskpassAnswer{} << std::nullopt << std::nullopt
                     << std::nullopt;
    EXPECT_EQ(ask(token, hostKey), QStringLiteral("yes"));
    EXPECT_EQ(ask(token, hostKey), QStringLiteral("no"));
    EXPECT_EQ(ask(token, QStringLiteral("Allow?"), QStringLiteral("confirm")), QString());
    EXPECT_EQ(ask(token, QStringLiteral("Allow?"), QStringLiteral("confirm")), QStringLiteral("<none>"));
    EXPECT_EQ(ask(token, QStringLiteral("Touch your key"), QStringLiteral("none")), QString());
    EXPECT_EQ(ask(token, QStringLiteral("Verification code:")), QStringLiteral("<none>"));
    EXPECT_EQ(presenter.asked.size(), 6);
    EXPECT_EQ(presenter.asked[4].kind, AskpassPromptKind::notice());
}

TEST_F(AskpassBrokerTest, AnswersOverItsSocketAndStopRemovesIt)
{
    keychain.setPassword(QStringLiteral("over/the wire"), sessionAccount());
    const QString token = broker->registerLaunch(context);
    const int fd = UnixSocket::connect(broker->socketPath());
    UnixSocket::writeAll(fd,
                         AskpassCodec::encodeLine(AskpassRequest{token, QStringLiteral("Password:"), std::nullopt}));
    EXPECT_EQ(AskpassCodec::decodeResponse(UnixSocket::readLine(fd, 65536)).answer, QStringLiteral("over/the wire"));
    ::close(fd);

    broker->stop();
    EXPECT_FALSE(QFileInfo::exists(broker->socketPath()));
    EXPECT_THROW(UnixSocket::connect(broker->socketPath()), SocketError);
    broker->stop();
    EXPECT_TRUE(broker->isRegistered(token)) << "registrations outlive the socket";
}
