/*
 * Helpers for the SFTP tests: they start a real sftp-server child or the scripted fake server, and
 * they read back the logs those leave. linkTraffic turns the proxy's ASKED and PASSED lines into
 * packets that carry their byte offsets. repliesAheadOfListing and mostInFlightOnOneHandle replay
 * those packets in log order, so their counts rest on the order the link saw and not on timing.
 * The remaining functions handle files, poll with a deadline and read this process's threads from
 * /proc.
 */
#include "tests/OVSFTP/SFTPTestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <signal.h>
#include <thread>

namespace SFTPTest {

std::shared_ptr<SFTPClient> connectLocal(const QString& startFolder, const ServerOptions& options)
{
    QStringList server;
    // setpriv switches to uid and gid 65534 and drops supplementary groups before it runs the
    // server, so the server's permission checks apply even when the test runs as root.
    if (options.unprivileged)
        server << QStringLiteral("/usr/bin/setpriv") << QStringLiteral("--reuid=65534")
               << QStringLiteral("--regid=65534") << QStringLiteral("--clear-groups");
    server << kServer << QStringLiteral("-d") << startFolder << options.extra;
    if (options.log.isEmpty())
        return SFTPClient::connect(server.first(), server.mid(1));
    // The server logs each request to standard error at DEBUG3; the shell sends it
    // to the log file. $0 is the log's path, the rest the server's command line.
    QStringList arguments{QStringLiteral("-c"), QStringLiteral("exec \"$@\" -e -l DEBUG3 2>>\"$0\""), options.log};
    // The server's command line follows $0 and becomes "$@". exec replaces the shell, so the
    // connected process is the server itself.
    arguments << server;
    return SFTPClient::connect(QStringLiteral("/bin/sh"), arguments);
}

std::shared_ptr<SFTPClient> connectFake(const QString& scenario, const QString& log, const QStringList& options)
{
    return SFTPClient::connect(QStringLiteral(ORV_SFTP_FAKE_SERVER), QStringList{scenario, log} + options);
}

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A file that cannot be opened gives an empty list. SkipEmptyParts drops blank lines and the
    // empty piece after the last newline.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList serverRequests(const QString& log, const QString& kind)
{
    // "request 7: read "/p" (handle 0) off 0 len 65536"
    QStringList out;
    const QString marker = QStringLiteral(": ") + kind + QLatin1Char(' ');
    for (const QString& line : readLines(log)) {
        const qsizetype at = line.indexOf(QStringLiteral("request "));
        // The marker must come after "request ", so a path that happens to contain ": read "
        // before it does not match. The kept line starts at "request".
        if (at >= 0 && line.indexOf(marker, at) > at)
            out << line.mid(at);
    }
    return out;
}

std::vector<LinkPacket> linkTraffic(const QString& log, qint64 from)
{
    constexpr qint64 kMostRead = 16 * 1024 * 1024;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return {};
    std::vector<LinkPacket> out;
    qint64 at = from;
    for (const QByteArray& line : file.read(kMostRead).split('\n')) {
        // lineAt takes the current offset while at moves past the line and its newline. For
        // example, from 0 the line "ASKED 3 7 /p" (12 bytes) gets lineAt 0, and the next line
        // starts at 13.
        const qint64 lineAt = std::exchange(at, at + line.size() + 1);
        const QList<QByteArray> fields = line.split(' ');
        // Replies that name nothing have three fields and the others have four. Anything else,
        // including a torn last line, is skipped.
        if (fields.size() < 3 || fields.size() > 4 || (fields[0] != "ASKED" && fields[0] != "PASSED"))
            continue;
        bool typeOK = false;
        bool idOK = false;
        const uint type = fields[1].toUInt(&typeOK);
        const uint id = fields[2].toUInt(&idOK);
        if (!typeOK || !idOK || type > 255)
            continue;
        // value(3) gives an empty name when there are only three fields.
        out.push_back({fields[0] == "ASKED", uint8_t(type), uint32_t(id), fields.value(3), lineAt});
    }
    return out;
}

QString linkTrafficText(const QString& log, qint64 from)
{
    constexpr size_t kShown = 60;
    QString text;
    const std::vector<LinkPacket> traffic = linkTraffic(log, from);
    for (size_t i = 0; i < std::min(traffic.size(), kShown); ++i) {
        const LinkPacket& packet = traffic[i];
        text += QStringLiteral("%1 %2 %3 %4\n")
                    .arg(packet.asked ? QStringLiteral("ASKED") : QStringLiteral("PASSED"))
                    .arg(packet.type)
                    .arg(packet.id)
                    .arg(QString::fromLatin1(packet.name));
    }
    return text;
}

int repliesAheadOfListing(const QString& log, qint64 from, const QString& folder, std::optional<SFTPPacketType> to)
{
    // The folder is encoded as the proxy encodes names, keeping '/', so the two compare byte for
    // byte.
    const QByteArray path = QFile::encodeName(folder).toPercentEncoding("/");
    std::set<uint32_t> own;
    std::set<uint32_t> readdirs;
    std::set<uint32_t> counted;  // requests of type `to`, also those asked before `from`
    std::optional<uint32_t> opendir;
    QByteArray handle;
    int ahead = 0;
    // The whole log is read so that requests of type `to` asked before `from` are still recognised
    // when their replies pass later.
    for (const LinkPacket& packet : linkTraffic(log)) {
        if (packet.asked && to && packet.type == uint8_t(*to))
            counted.insert(packet.id);
        if (packet.at < from)
            continue;
        if (packet.asked) {
            if (packet.name == path) {
                own.insert(packet.id);
                if (packet.type == uint8_t(SFTPPacketType::opendir))
                    opendir = packet.id;
            } else if (!handle.isEmpty() && packet.name == handle && packet.type == uint8_t(SFTPPacketType::readdir)) {
                own.insert(packet.id);
                readdirs.insert(packet.id);
            }
        } else if (own.count(packet.id)) {
            if (packet.type == uint8_t(SFTPPacketType::handle) && packet.id == opendir)
                handle = packet.name;
            else if (packet.type == uint8_t(SFTPPacketType::status) && readdirs.count(packet.id))
                return ahead;
        } else if (!own.empty() && (!to || counted.count(packet.id))) {
            ++ahead;
        }
    }
    // Reached when the log ends before that closing STATUS.
    return -1;
}

int mostInFlightOnOneHandle(const QString& log, qint64 from, SFTPPacketType type)
{
    // The whole log, so that what was in flight before `from` counts too.
    std::map<uint32_t, QByteArray> inFlight;  // id → handle
    std::map<QByteArray, int> perHandle;
    int most = 0;
    bool reached = false;
    for (const LinkPacket& packet : linkTraffic(log)) {
        // On reaching `from`, most starts at the counts still open per handle. Requests sent
        // earlier and not yet answered therefore count too.
        if (!reached && packet.at >= from) {
            reached = true;
            for (const auto& [handle, count] : perHandle)
                most = std::max(most, count);
        }
        if (packet.asked && packet.type == uint8_t(type)) {
            inFlight[packet.id] = packet.name;
            // Counts keep growing before `from`, but most only takes them from `from` on.
            if (++perHandle[packet.name] > most && reached)
                most = perHandle[packet.name];
        } else if (!packet.asked) {
            // A reply matched by id frees one slot on its handle. Replies to untracked ids are
            // ignored.
            const auto it = inFlight.find(packet.id);
            if (it != inFlight.end()) {
                --perHandle[it->second];
                inFlight.erase(it);
            }
        }
    }
    return most;
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

QByteArray pseudoRandom(qsizetype size, uint32_t seed)
{
    QRandomGenerator generator(seed);
    QByteArray data(size, Qt::Uninitialized);
    qsizetype i = 0;
    // Each generated word fills four bytes and the remainder takes one draw per byte. For size 10,
    // two words fill 8 bytes and two more draws fill the last 2. The same seed always gives the
    // same bytes.
    for (; i + 4 <= size; i += 4) {
        const uint32_t v = generator.generate();
        std::memcpy(data.data() + i, &v, 4);
    }
    for (; i < size; ++i)
        data[i] = char(generator.generate());
    return data;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    // steady_clock ignores changes to the wall clock. The condition is checked before the
    // deadline, so a condition that already holds returns true even with a zero timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int threadsNamed(const char* name)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        // comm ends with a newline, which trimmed removes before the comparison.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

uint64_t sleepsOf(const char* name)
{
    uint64_t total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            // Only voluntary switches are summed. Each one is a sleep the thread chose, not a
            // preemption.
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toULongLong();
        }
    }
    return total;
}

bool processAlive(pid_t pid)
{
    // A zombie still answers kill(0); only a reaped child is gone.
    return ::kill(pid, 0) == 0;
}

}  // namespace SFTPTest
