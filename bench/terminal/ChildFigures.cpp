#include "bench/terminal/ChildFigures.h"

#include <QFile>

#include <charconv>
#include <cstdio>
#include <unistd.h>

// The notes go to a name of their own first, so a reader that waits for the file never
// reads half of it.
const char* const kChildScript = R"(stty raw -echo
size=$(stty size)
t0=$(date +%s%N)
read -r s0 < /proc/$PPID/stat
cat /proc/$PPID/task/*/stat > "$2.threads0" 2>/dev/null
cat "$1"
printf '\033[c'
while :; do b=$(dd bs=1 count=1 2>/dev/null); [ "$b" = c ] && break; [ -z "$b" ] && exit 1; done
t1=$(date +%s%N)
read -r s1 < /proc/$PPID/stat
cat /proc/$PPID/task/*/stat > "$2.threads1" 2>/dev/null
printf '%s\n%s\n%s\n%s\n%s\n' "$t0" "$s0" "$t1" "$s1" "$size" > "$2.part"
mv "$2.part" "$2"
)";

QStringList childArguments(const QString& file, const QString& figures)
{
    return {QStringLiteral("-c"), QString::fromLatin1(kChildScript), QStringLiteral("sh"), file, figures};
}

namespace {

struct StatLine {
    long long pid = 0;
    long long ticks = 0;  // user + system
    long long system = 0;
    QString name;
};

// A /proc/<pid>/stat (or task stat) line; the name may hold spaces and parentheses.
bool parseStat(const QByteArray& line, StatLine& stat)
{
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    std::from_chars(line.constData(), line.constData() + open, stat.pid);
    stat.name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // After the name: state is field 3, utime field 14, stime field 15.
    if (fields.size() < 13)
        return false;
    stat.system = fields[12].toLongLong();
    stat.ticks = fields[11].toLongLong() + stat.system;
    return true;
}

QByteArray takeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    file.close();
    QFile::remove(path);
    return bytes;
}

// Ticks by thread id, with each thread's name.
std::map<long long, StatLine> threadTicks(const QByteArray& notes)
{
    std::map<long long, StatLine> out;
    for (const QByteArray& line : notes.split('\n')) {
        StatLine stat;
        if (parseStat(line, stat))
            out[stat.pid] = stat;
    }
    return out;
}

}  // namespace

Span readSpan(const QString& path, qint64 terminalPid)
{
    Span span;
    const QList<QByteArray> lines = takeFile(path).split('\n');
    const QByteArray threads0 = takeFile(path + QStringLiteral(".threads0"));
    const QByteArray threads1 = takeFile(path + QStringLiteral(".threads1"));
    if (lines.size() < 5)
        return span;
    StatLine s0, s1;
    if (!parseStat(lines[1], s0) || !parseStat(lines[3], s1))
        return span;
    if (s0.pid != terminalPid || s1.pid != terminalPid) {
        std::printf("  (the child's parent is %lld, not the terminal %lld)\n", s0.pid,
                    static_cast<long long>(terminalPid));
        return span;
    }
    const double tick = double(sysconf(_SC_CLK_TCK));
    span.wall = double(lines[2].toLongLong() - lines[0].toLongLong()) / 1e9;
    span.cpu = double(s1.ticks - s0.ticks) / tick;
    span.systemCpu = double(s1.system - s0.system) / tick;
    // A thread that ended meanwhile is in the process's figure but not here; one that
    // started meanwhile counts from zero.
    const std::map<long long, StatLine> before = threadTicks(threads0);
    for (const auto& [tid, after] : threadTicks(threads1)) {
        const auto was = before.find(tid);
        const long long ticks = after.ticks - (was == before.end() ? 0 : was->second.ticks);
        span.threads[tid == terminalPid ? QStringLiteral("main") : after.name] += double(ticks) / tick;
    }
    const QList<QByteArray> size = lines[4].trimmed().split(' ');
    if (size.size() == 2)
        span.grid = QSize(size[1].toInt(), size[0].toInt());
    span.load = oneMinuteLoad();
    return span;
}

double oneMinuteLoad()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const double load = file.readAll().split(' ').value(0).toDouble(&ok);
    return ok ? load : -1;
}
