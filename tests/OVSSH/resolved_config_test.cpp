/*
 * Tests reading the "keyword value" lines that ssh -G prints into a config record. "none" becomes
 * absent, yes/no becomes a bool, and a port that is not a number is ignored. Keywords must be
 * lower case and have a value, and a later line overrides an earlier one. A second test runs the
 * installed ssh against a temporary config file and expects no result when ssh fails or cannot be
 * started.
 */
#include "OVSSH/ResolvedSSHConfig.h"

#include <QTemporaryDir>
#include <QFile>

#include <gtest/gtest.h>

TEST(ResolvedSSHConfig, ParseTable)
{
    // CR LF line ends are accepted. "none" for proxyjump, localcommand and controlpath gives
    // std::nullopt, and "compression no" gives false.
    ResolvedSSHConfig c = ResolvedSSHConfig::parse(QStringLiteral(
        "user deploy\nhostname 10.0.0.5\r\nport 2222\nproxyjump none\n\ncompression no\nlocalcommand none\n"
        "controlpath none\n"));
    EXPECT_EQ(c, (ResolvedSSHConfig{QStringLiteral("10.0.0.5"), QStringLiteral("deploy"), 2222, std::nullopt, false,
                                    std::nullopt, std::nullopt}));
    // Everything after the keyword and its separating space is the value, inner spaces included.
    EXPECT_EQ(ResolvedSSHConfig::parse(QStringLiteral("controlpath /run/orv/cm-1 x")).controlPath,
              QStringLiteral("/run/orv/cm-1 x"));

    c = ResolvedSSHConfig::parse(QStringLiteral(
        "proxyjump jump1:2200,jump2\nlocalcommand /bin/echo hi\nport abc\nHostname x\nhostname\n  user  spaced\nuser a\nuser b"));
    EXPECT_EQ(c.proxyJump, QStringLiteral("jump1:2200,jump2"));
    EXPECT_EQ(c.localCommand, QStringLiteral("/bin/echo hi"));
    EXPECT_EQ(c.port, std::nullopt);
    EXPECT_EQ(c.hostName, std::nullopt) << "keywords are exact and need a value";
    EXPECT_EQ(c.compression, std::nullopt);
    EXPECT_EQ(c.user, QStringLiteral("b")) << "later lines win";
    EXPECT_EQ(ResolvedSSHConfig::parse(QStringLiteral("compression yes")).compression, true);
    EXPECT_EQ(ResolvedSSHConfig::parse(QStringLiteral("hostkeyalias db-alias")).hostKeyAlias,
              QStringLiteral("db-alias"));
}

TEST(SSHConfigResolver, AsksTheRealSsh)
{
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("config")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(
        "Host alias\n  HostName 10.9.8.7\n  User deploy\n  Port 2200\n  ProxyJump hop\n  LocalCommand /bin/true\n");
    config.close();

    // Runs the real ssh at /usr/bin/ssh, so this test needs it installed there. Compression is
    // reported as false because ssh prints its default even though the config never sets it.
    const auto resolved = SSHConfigResolver::resolveBlocking(
        QStringLiteral("/usr/bin/ssh"),
        {QStringLiteral("-F"), config.fileName(), QStringLiteral("--"), QStringLiteral("alias")});
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->hostName, QStringLiteral("10.9.8.7"));
    EXPECT_EQ(resolved->user, QStringLiteral("deploy"));
    EXPECT_EQ(resolved->port, 2200);
    EXPECT_EQ(resolved->proxyJump, QStringLiteral("hop"));
    EXPECT_EQ(resolved->localCommand, QStringLiteral("/bin/true"));
    EXPECT_EQ(resolved->compression, false);

    // An option ssh does not know makes ssh fail, and a failed run gives no record.
    EXPECT_EQ(SSHConfigResolver::resolveBlocking(QStringLiteral("/usr/bin/ssh"),
                                                 {QStringLiteral("-F"), config.fileName(), QStringLiteral("-o"),
                                                  QStringLiteral("NoSuchOption=1"), QStringLiteral("--"),
                                                  QStringLiteral("alias")}),
              std::nullopt);
    // An ssh that does not exist also gives no record, without throwing.
    EXPECT_EQ(SSHConfigResolver::resolveBlocking(dir.filePath(QStringLiteral("missing-ssh")), {QStringLiteral("x")}),
              std::nullopt);
}
