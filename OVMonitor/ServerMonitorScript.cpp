/*
 * Builds the remote monitor command: script() joins fixed shell segments and a per-cycle loop with
 * "; ", and command() hands the result to "exec sh -c" as one word made by quotedWord().
 * quotedWord() leaves a word bare only when every character is an ASCII letter, digit or one of
 * the listed marks, and single-quotes anything else.
 */
#include "OVMonitor/ServerMonitorScript.h"

#include <QStringList>

#include <algorithm>

namespace {

// The characters that let a word go unquoted: ASCII letters and digits plus ten punctuation marks;
// everything else answers false.
bool isSafeWordCharacter(char32_t c)
{
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'))
        return true;
    switch (c) {
    case U'@':
    case U'%':
    case U'_':
    case U'+':
    case U'=':
    case U':':
    case U',':
    case U'.':
    case U'/':
    case U'-':
        return true;
    default:
        return false;
    }
}

}  // namespace

QString ServerMonitorScript::quotedWord(const QString& word)
{
    // An empty word becomes '' so the shell still sees one argument.
    if (word.isEmpty())
        return QStringLiteral("''");
    // Every safe character is ASCII, so checking code units checks scalars.
    if (std::all_of(word.begin(), word.end(), [](QChar c) { return isSafeWordCharacter(c.unicode()); }))
        return word;
    QString quoted = word;
    // Each quote closes the quoted span, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString ServerMonitorScript::script(int interval, int diskEvery)
{
    // Values below 1 are raised to 1, so an interval of 0 gives "sleep 1".
    const QString pause = QString::number(std::max(interval, 1));
    const QString every = QString::number(std::max(diskEvery, 1));

    // The disk and physical-interface listing runs when n % every is 0, so the first cycle (n = 0)
    // always has it; with every = 3 it appears in cycles 1, 4, 7. The first pause is always 1
    // second, and the loop exits once echoing the end marker fails.
    const QString loop =
        QStringLiteral("while :; do echo @@orv cpu; grep -m 513 ^cpu /proc/stat; echo @@orv mem; "
                       "grep -E \"^(MemTotal|MemFree|MemAvailable|Buffers|Cached|SwapTotal|SwapFree):\" "
                       "/proc/meminfo; echo @@orv net; cat /proc/net/dev; echo @@orv up; "
                       "cat /proc/uptime /proc/loadavg")
        + QStringLiteral("; if [ $((n % ") + every + QStringLiteral(")) -eq 0 ]; then echo @@orv df; $d 2>/dev/null")
        + QStringLiteral("; echo @@orv phy; for i in /sys/class/net/*; do [ -e $i/device ] && echo ${i##*/}; done; fi")
        + QStringLiteral("; n=$((n + 1))") + QStringLiteral("; echo @@orv end || exit")
        + QStringLiteral("; if [ $n -eq 1 ]; then sleep 1; else sleep ") + pause + QStringLiteral("; fi; done");

    // Order matters: the locale is fixed before anything prints numbers, the unsupported check
    // exits before the identity is sent, and d is chosen once before the loop uses $d.
    const QStringList segments{
        QStringLiteral("export LC_ALL=C"),
        QStringLiteral("[ -r /proc/stat ] && [ -r /proc/meminfo ] || { echo @@orv unsupported; exit 0; }"),
        QStringLiteral("echo @@orv who; id -un; hostname 2>/dev/null || cat /proc/sys/kernel/hostname"),
        QStringLiteral("if df -PTl / >/dev/null 2>&1; then d=\"df -PTl\"; elif df -PT / >/dev/null 2>&1; "
                       "then d=\"df -PT\"; else d=\"df -P\"; fi"),
        QStringLiteral("n=0"),
        loop,
    };
    return segments.join(QStringLiteral("; "));
}

QString ServerMonitorScript::command(int interval, int diskEvery)
{
    return QStringLiteral("exec sh -c ") + quotedWord(script(interval, diskEvery));
}
