/*
 * Runs the system ssh client against the harness's server using its isolated options. With the
 * right key, a remote command runs and prints the signed-in user. With /dev/null as the key and
 * publickey only, sign-in must be refused.
 */
#include "tests/support/TestHarness.h"

#include <QProcess>

TEST(HarnessSSH, KeySignInRunsARemoteCommand)
{
    ORV_REQUIRE_HARNESS();
    QProcess ssh;
    QStringList args = TestHarness::isolatedSSHOptions();
    // BatchMode stops ssh from prompting, so a failed sign-in ends the run instead of waiting.
    // $(id -un) is expanded by the remote shell, because QProcess starts ssh without a local
    // shell.
    args << QStringLiteral("-o") << QStringLiteral("BatchMode=yes") << QStringLiteral("-i") << TestHarness::sshKey()
         << QStringLiteral("-l") << TestHarness::sshUser() << QStringLiteral("--") << TestHarness::sshHost()
         << QStringLiteral("echo hello-from-$(id -un)");
    ssh.start(QStringLiteral("/usr/bin/ssh"), args);
    ASSERT_TRUE(ssh.waitForFinished(30000));
    EXPECT_EQ(ssh.exitCode(), 0) << ssh.readAllStandardError().toStdString();
    EXPECT_EQ(ssh.readAllStandardOutput().trimmed().toStdString(),
              "hello-from-" + TestHarness::sshUser().toStdString());
}

TEST(HarnessSSH, WrongKeyIsRefused)
{
    ORV_REQUIRE_HARNESS();
    QProcess ssh;
    QStringList args = TestHarness::isolatedSSHOptions();
    args << QStringLiteral("-o") << QStringLiteral("BatchMode=yes") << QStringLiteral("-o")
         << QStringLiteral("PreferredAuthentications=publickey") << QStringLiteral("-i") << QStringLiteral("/dev/null")
         << QStringLiteral("-l") << TestHarness::sshUser() << QStringLiteral("--") << TestHarness::sshHost()
         << QStringLiteral("true");
    ssh.start(QStringLiteral("/usr/bin/ssh"), args);
    ASSERT_TRUE(ssh.waitForFinished(30000));
    // 255 is the exit code ssh uses for its own errors, such as a refused sign-in, as opposed to
    // the remote command's code.
    EXPECT_EQ(ssh.exitCode(), 255);
}
