// The askpass server under pressure: a full descriptor table and clients that
// send slowly must not take askpass away from everyone else.
#include "OVAskpassProtocol/UnixSocket.h"
#include "OVSSH/UnixSocketServer.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QByteArray echoUpper(const QByteArray& request)
{
    return request.left(request.indexOf('\n')).toUpper() + '\n';
}

// Reads until the peer closes; a client-side time-out keeps a hang from
// stalling the test (an empty result then).
QByteArray readReply(int fd, int timeoutSeconds)
{
    timeval timeout{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    QByteArray reply;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        reply.append(buffer, n);
    return reply;
}

QByteArray exchange(const QString& path, const QByteArray& bytes)
{
    const int fd = UnixSocket::connect(path);
    UnixSocket::writeAll(fd, bytes);
    QByteArray reply = readReply(fd, 10);
    ::close(fd);
    return reply;
}

// Inodes of the Unix sockets bound to `path` that this process holds open.
QSet<QString> openSocketsAt(const QString& path)
{
    QSet<QString> bound;
    QFile table(QStringLiteral("/proc/net/unix"));
    if (table.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 8 && QString::fromUtf8(fields[7]) == path)
                bound.insert(QStringLiteral("socket:[%1]").arg(QString::fromUtf8(fields[6])));
        }
    }
    QSet<QString> open;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System)) {
        const QString target = fd.symLinkTarget().section(u'/', -1);
        if (bound.contains(target))
            open.insert(target);
    }
    return open;
}

// Leaves the process without a free descriptor until destroyed: the soft limit
// comes down to a small number and every free slot below it is taken.
class FullDescriptorTable {
public:
    FullDescriptorTable()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (;;) {
            const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
            if (fd < 0)
                break;
            m_fillers.push_back(fd);
        }
    }
    ~FullDescriptorTable()
    {
        for (int fd : m_fillers)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }

private:
    rlimit m_saved{};
    std::vector<int> m_fillers;
};

struct Fixture : ::testing::Test {
    QTemporaryDir dir{QStringLiteral("/tmp/orvsrv-XXXXXX")};
    QString path = dir.path() + QStringLiteral("/askpass-1.sock");
};

}  // namespace

using AskpassServerLoad = Fixture;

TEST_F(AskpassServerLoad, OutOfDescriptorsIsWaitedOutAndOnlyStopClosesTheSocket)
{
    UnixSocketServer server(path, echoUpper);
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    const sockaddr_un addr = UnixSocket::address(path);
    {
        FullDescriptorTable full;
        // Connecting needs no descriptor here; accepting it on the server does.
        ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        UnixSocket::writeAll(client, "waited\n");
        EXPECT_FALSE(server.waitUntilStopped(500)) << "running out of descriptors must not end the server";
    }
    EXPECT_EQ(readReply(client, 10), QByteArray("WAITED\n")) << "the queued client is served once descriptors free up";
    ::close(client);
    EXPECT_EQ(exchange(path, "later\n"), QByteArray("LATER\n"));

    const QSet<QString> listening = openSocketsAt(path);
    ASSERT_EQ(listening.size(), 1);
    server.stop();
    EXPECT_TRUE(server.waitUntilStopped(10000));
    EXPECT_TRUE(openSocketsAt(path).isEmpty()) << "stop() closes the listening socket";
}

TEST_F(AskpassServerLoad, ASlowClientNeitherBlocksOthersNorOutlivesItsDeadline)
{
    UnixSocketServer server(path, echoUpper);
    QElapsedTimer clock;
    clock.start();
    const int slow = UnixSocket::connect(path);
    std::atomic<bool> done{false};
    // One byte every 300 ms, never a line end: each byte would restart a
    // per-read time-out.
    std::thread trickle([&] {
        while (!done.load()) {
            if (::send(slow, "s", 1, MSG_NOSIGNAL) != 1)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(exchange(path, "other\n"), QByteArray("OTHER\n")) << "request " << i << " behind the slow client";

    EXPECT_EQ(readReply(slow, 12), QByteArray()) << "cut off without an answer";
    const qint64 elapsed = clock.elapsed();
    EXPECT_GE(elapsed, 4500);
    EXPECT_LT(elapsed, 9000) << "one deadline for the whole request, however the bytes trickle in";
    done = true;
    trickle.join();
    ::close(slow);
}

TEST_F(AskpassServerLoad, ManyIdleClientsDoNotShutOutALaterOne)
{
    UnixSocketServer server(path, echoUpper);
    // More silent clients than the server reads at once: the extra ones wait in
    // the backlog, and a real question behind them still gets through once the
    // first ones reach their deadline.
    std::vector<int> idle;
    for (int i = 0; i < UnixSocketServer::concurrentReads + 8; ++i)
        idle.push_back(UnixSocket::connect(path));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(exchange(path, "real\n"), QByteArray("REAL\n"));
    EXPECT_LT(clock.elapsed(), 9000);
    for (int fd : idle)
        ::close(fd);
}
