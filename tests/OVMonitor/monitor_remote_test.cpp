#include "OVMonitor/ServerMonitorScript.h"
#include "tests/OVMonitor/MonitorScriptRun.h"
#include "tests/support/TestHarness.h"

#include <gtest/gtest.h>

namespace {

// The command goes to the remote user's login shell as ssh's one remote command
// word, exactly as the monitor sends it over a tab's connection.
TEST(ServerMonitorScriptRemote, ThreeCyclesThroughSshd)
{
    ORV_REQUIRE_HARNESS();
    QStringList arguments = TestHarness::isolatedSSHOptions();
    arguments << QStringLiteral("-T") << QStringLiteral("-o") << QStringLiteral("BatchMode=yes") << QStringLiteral("-i")
              << TestHarness::sshKey() << QStringLiteral("-l") << TestHarness::sshUser() << QStringLiteral("--")
              << TestHarness::sshHost() << ServerMonitorScript::command(1, 2);
    const ScriptRun run = runStatusScript(QStringLiteral("/usr/bin/ssh"), arguments, 3, 45000);
    ASSERT_TRUE(run.error.isEmpty()) << run.error.toStdString();
    expectThreeStatusCycles(parseAll(run.lines), TestHarness::sshUser());
}

}  // namespace
