/*
 * Runs the status script from ServerMonitorScript through /bin/sh on this machine and checks what
 * it prints, using the run and parse helpers from MonitorScriptRun. One test lets the script loop
 * for three cycles and expects the identity it reports to match the user running the tests. The
 * other edits the script's /proc check so the host looks unsupported, and expects a single
 * unsupported line and a clean exit.
 */
#include "OVMonitor/ServerMonitorScript.h"
#include "tests/OVMonitor/MonitorScriptRun.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Starts the program, gives it up to 10 seconds to finish, and returns its standard output with
// surrounding whitespace trimmed.
QString commandOutput(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

TEST(ServerMonitorScriptRun, ThreeCyclesUnderDash)
{
    const QString command = ServerMonitorScript::command(1, 2);
    const ScriptRun run = runStatusScript(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}, 3, 30000);
    ASSERT_TRUE(run.error.isEmpty()) << run.error.toStdString();
    // The expected user comes from `id -un`, the same command the script runs in its who section,
    // so both sides see the same name.
    expectThreeStatusCycles(parseAll(run.lines), commandOutput(QStringLiteral("id"), {QStringLiteral("-un")}));
}

TEST(ServerMonitorScriptRun, HostWithoutProcReportsUnsupported)
{
    // A root that has no /proc: the script says so once and ends by itself.
    QString script = ServerMonitorScript::script(1, 5);
    // The search text must match the script's wording exactly; if it did not, replace() would
    // change nothing and the script would report normal cycles instead.
    script.replace(QStringLiteral("[ -r /proc/stat ]"), QStringLiteral("[ -r /nonexistent/stat ]"));
    const ScriptRun run = runStatusScript(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("exec sh -c ") + ServerMonitorScript::quotedWord(script)}, 1, 30000);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.lines, QStringList{QStringLiteral("@@orv unsupported")});
    const auto events = parseAll(run.lines);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ServerMonitorParser::Unsupported>(events[0]));
}

}  // namespace
