/*
 * Pins the exact text of the shell script that ServerMonitorScript builds, how command() wraps it
 * for ssh, how arguments below 1 are raised to 1, and the single-word quoting from quotedWord. The
 * script prints the who section once, then loops over the cpu, mem, net, up and end sections,
 * adding df and phy every few cycles. The first sleep is always 1 second and each later one is the
 * interval.
 */
#include "OVMonitor/ServerMonitorScript.h"

#include <gtest/gtest.h>

namespace {

// The whole expected script for interval 10 and disks every 5 cycles, written out
// once by hand so any drift in the wire format shows.
const char* const kScript10x5 =
    "export LC_ALL=C; "
    "[ -r /proc/stat ] && [ -r /proc/meminfo ] || { echo @@orv unsupported; exit 0; }; "
    "echo @@orv who; id -un; hostname 2>/dev/null || cat /proc/sys/kernel/hostname; "
    "if df -PTl / >/dev/null 2>&1; then d=\"df -PTl\"; elif df -PT / >/dev/null 2>&1; then d=\"df -PT\"; "
    "else d=\"df -P\"; fi; "
    "n=0; "
    "while :; do echo @@orv cpu; grep -m 513 ^cpu /proc/stat; echo @@orv mem; "
    "grep -E \"^(MemTotal|MemFree|MemAvailable|Buffers|Cached|SwapTotal|SwapFree):\" /proc/meminfo; "
    "echo @@orv net; cat /proc/net/dev; echo @@orv up; cat /proc/uptime /proc/loadavg; "
    "if [ $((n % 5)) -eq 0 ]; then echo @@orv df; $d 2>/dev/null; echo @@orv phy; "
    "for i in /sys/class/net/*; do [ -e $i/device ] && echo ${i##*/}; done; fi; "
    "n=$((n + 1)); echo @@orv end || exit; "
    "if [ $n -eq 1 ]; then sleep 1; else sleep 10; fi; done";

TEST(ServerMonitorScript, CommandIsTheQuotedScriptCharacterForCharacter)
{
    const QString script = QString::fromUtf8(kScript10x5);
    EXPECT_EQ(ServerMonitorScript::script(10, 5), script);
    // The script has no single quote, so quoting it only wraps it in quotes; a second call gives
    // the same text.
    EXPECT_EQ(ServerMonitorScript::command(10, 5), QStringLiteral("exec sh -c '") + script + u'\'');
    EXPECT_EQ(ServerMonitorScript::command(10, 5), ServerMonitorScript::command(10, 5));
}

TEST(ServerMonitorScript, ArgumentsBelowOneAreRaisedToOne)
{
    // Zero and negative values for both the interval and the disk period become 1, so df runs
    // every cycle and every sleep is 1 second.
    for (auto [interval, every] : {std::pair{0, 0}, std::pair{-7, -1}, std::pair{1, 1}}) {
        const QString script = ServerMonitorScript::script(interval, every);
        EXPECT_TRUE(script.contains(QStringLiteral("; if [ $((n % 1)) -eq 0 ]; then echo @@orv df;"))) << interval;
        EXPECT_TRUE(script.endsWith(QStringLiteral("; if [ $n -eq 1 ]; then sleep 1; else sleep 1; fi; done")));
    }
    // Values of 1 or more pass through unchanged: disks every 30 cycles and 120 seconds between
    // later cycles.
    EXPECT_TRUE(ServerMonitorScript::script(120, 30).contains(QStringLiteral("$((n % 30))")));
    EXPECT_TRUE(ServerMonitorScript::script(120, 30).endsWith(QStringLiteral("else sleep 120; fi; done")));
}

TEST(ServerMonitorScript, ShellWordQuoting)
{
    // Words made only of the characters in the second case stay bare. Others are wrapped in single
    // quotes, and a single quote inside becomes '\'' (close, escaped quote, reopen). The empty
    // word becomes '' so it still counts as one word.
    const std::pair<QString, QString> cases[] = {
        {QString(), QStringLiteral("''")},
        {QStringLiteral("user@host:/a.b,c=d+e%f_g-h"), QStringLiteral("user@host:/a.b,c=d+e%f_g-h")},
        {QStringLiteral("two words"), QStringLiteral("'two words'")},
        {QStringLiteral("it's"), QStringLiteral("'it'\\''s'")},
        {QStringLiteral("$HOME"), QStringLiteral("'$HOME'")},
        {QStringLiteral("caf\u00e9"), QStringLiteral("'caf\u00e9'")},
    };
    for (const auto& [word, quoted] : cases)
        EXPECT_EQ(ServerMonitorScript::quotedWord(word), quoted) << word.toStdString();
}

}  // namespace
