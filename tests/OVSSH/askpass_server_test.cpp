/*
 * Drives UnixSocketServer over a real Unix socket in a temporary directory. Each connection
 * carries one newline-ended request, the handler's reply is written back, and then the connection
 * is closed. The tests cover replacing a stale socket file, the file mode, rejecting a too-long
 * path, the request size limit and receive time-out, refusing another user's peer, handlers
 * running side by side, a client that leaves early, and stop().
 */
#include "OVAskpassProtocol/UnixSocket.h"
#include "OVSSH/UnixSocketServer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Sends `bytes` (unless empty) and reads until the server closes.
QByteArray exchange(const QString& path, const QByteArray& bytes)
{
    // Reads until end of file, so an empty result means the server closed without answering.
    const int fd = UnixSocket::connect(path);
    if (!bytes.isEmpty())
        UnixSocket::writeAll(fd, bytes);
    QByteArray reply;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        reply.append(buffer, n);
    ::close(fd);
    return reply;
}

QByteArray echoUpper(const QByteArray& request)
{
    // Replies with the text before the first line end, upper-cased and newline-terminated, e.g.
    // "hello\n" gives "HELLO\n".
    return request.left(request.indexOf('\n')).toUpper() + '\n';
}

struct Fixture : ::testing::Test {
    // The short /tmp template keeps dir.path() small enough that the long-path test can pad a path
    // to exactly 104 bytes.
    QTemporaryDir dir{QStringLiteral("/tmp/orvsrv-XXXXXX")};
    QString path = dir.path() + QStringLiteral("/askpass-1.sock");
};

}  // namespace

using AskpassServer = Fixture;

TEST_F(AskpassServer, ReplacesAStaleSocketAndAnswersWithOwnerOnlyMode)
{
    // A socket file left behind by a process that died.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding and then closing leaves a socket file with no listener behind it, so the server has
    // to replace it before binding its own.
    const sockaddr_un addr = UnixSocket::address(path);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(stale);
    ASSERT_TRUE(QFileInfo::exists(path));

    UnixSocketServer server(path, echoUpper);
    struct stat st {};
    ASSERT_EQ(::stat(path.toUtf8().constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only the owner may read and write the socket.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(exchange(path, "hello\n"), QByteArray("HELLO\n"));
    EXPECT_EQ(exchange(path, "again\n"), QByteArray("AGAIN\n"));
}

TEST_F(AskpassServer, TooLongPathFailsBeforeTouchingTheDisk)
{
    // Pads the path to exactly 104 UTF-8 bytes; with a 19-character dir.path(), that is 84 's'
    // plus the '/'. The server must reject it before creating any file.
    const QString longPath = dir.path() + QLatin1Char('/') + QString(104 - dir.path().size() - 1, QLatin1Char('s'));
    ASSERT_EQ(longPath.toUtf8().size(), 104);
    try {
        UnixSocketServer server(longPath, echoUpper);
        FAIL();
    } catch (const SocketError& e) {
        EXPECT_EQ(e.operation(), QStringLiteral("path too long"));
    }
    EXPECT_FALSE(QFileInfo::exists(longPath));
}

TEST_F(AskpassServer, DropsBadRequestsWithoutAnAnswerAndKeepsServing)
{
    UnixSocketServer server(path, echoUpper);
    ::close(UnixSocket::connect(path));  // a client that closes at once
    // 70000 bytes is over the limit, and the next row shows 65536 bytes without a line end is too.
    EXPECT_EQ(exchange(path, QByteArray(70000, 'x') + '\n'), QByteArray()) << "oversized";
    EXPECT_EQ(exchange(path, QByteArray(65536, 'x')), QByteArray()) << "limit reached without a line end";
    // 65535 bytes plus '\n' is 65536 bytes and is answered with 65535 upper-cased bytes plus '\n',
    // which is also 65536.
    EXPECT_EQ(exchange(path, QByteArray(65535, 'x') + '\n').size(), 65536) << "the largest request is still served";

    // A client that says nothing is cut off after the receive time-out.
    QElapsedTimer clock;
    clock.start();
    const int fd = UnixSocket::connect(path);
    char byte;
    // read() returning 0 means the server closed; the elapsed time of at least 4.5 s shows it
    // waited out its receive time-out first.
    EXPECT_EQ(::read(fd, &byte, 1), 0);
    EXPECT_GE(clock.elapsed(), 4500);
    ::close(fd);
    EXPECT_EQ(exchange(path, "ok\n"), QByteArray("OK\n"));
}

TEST_F(AskpassServer, RefusesAPeerOfAnotherUser)
{
    // Only root can switch the child to uid 65534.
    ASSERT_EQ(::getuid(), 0u) << "the harness runs tests as root";
    UnixSocketServer server(path, echoUpper);
    // Let the other user reach the socket so the peer check is what refuses it.
    ::chmod(dir.path().toUtf8().constData(), 0755);
    ::chmod(path.toUtf8().constData(), 0666);
    const sockaddr_un addr = UnixSocket::address(path);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // setgid has to come before setuid, because after dropping the uid the process may no
        // longer change its group. Exit codes 10, 11 and 12 tell the failing step apart, and 0
        // means closed without a reply.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(11);
        const char request[] = "hello\n";
        ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        char reply[64];
        const ssize_t n = ::read(fd, reply, sizeof reply);
        ::_exit(n <= 0 ? 0 : 12);  // closed (or reset) without a single byte
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(exchange(path, "mine\n"), QByteArray("MINE\n"));
}

TEST_F(AskpassServer, AnswersConcurrentRequestsInTheOrderTheirHandlersFinish)
{
    std::mutex m;
    std::condition_variable cv;
    int waiting = 0;
    bool releaseFirst = false;
    // Every handler call counts itself, and a "first" request blocks until releaseFirst is set.
    UnixSocketServer server(path, [&](const QByteArray& request) {
        std::unique_lock lock(m);
        ++waiting;
        cv.notify_all();
        if (request.startsWith("first"))
            cv.wait(lock, [&] { return releaseFirst; });
        return echoUpper(request);
    });
    auto first = std::async(std::launch::async, [&] { return exchange(path, "first\n"); });
    {
        std::unique_lock lock(m);
        // Waits until the first handler is inside its call, bounded at 20 s, so the second request
        // is sure to arrive while it is blocked.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return waiting == 1; }));
    }
    // The second is answered while the first still waits in its handler.
    EXPECT_EQ(exchange(path, "second\n"), QByteArray("SECOND\n"));
    {
        std::lock_guard lock(m);
        // Set under the mutex so the waiting handler's predicate sees it after the notify.
        releaseFirst = true;
    }
    cv.notify_all();
    EXPECT_EQ(first.get(), QByteArray("FIRST\n"));
}

TEST_F(AskpassServer, AClientThatLeavesEarlyDoesNotDisturbTheServer)
{
    std::promise<void> asked;
    std::promise<void> gone;
    auto goneFuture = gone.get_future().share();
    std::atomic<bool> askedOnce{false};
    // The server answers "still" while the slow handler may not have returned yet,
    // so that handler holds its own copy of the future: the test's locals are gone
    // by the time it wakes.
    UnixSocketServer server(path, [&, goneFuture](const QByteArray& request) {
        if (request.startsWith("slow") && !askedOnce.exchange(true)) {
            asked.set_value();
            goneFuture.wait();
            return QByteArray(200000, 'y');  // more than a socket buffer: the write must fail
        }
        return echoUpper(request);
    });
    const int fd = UnixSocket::connect(path);
    UnixSocket::writeAll(fd, "slow\n");
    // The client closes only after the handler has started, so the server's reply goes to a closed
    // peer.
    asked.get_future().wait();
    ::close(fd);
    gone.set_value();
    EXPECT_EQ(exchange(path, "still\n"), QByteArray("STILL\n"));
}

TEST_F(AskpassServer, StopWakesTheAcceptThreadAndRemovesTheSocket)
{
    UnixSocketServer server(path, echoUpper);
    EXPECT_EQ(exchange(path, "x\n"), QByteArray("X\n"));
    // stop() has to wake the accept thread within 10 s, remove the socket file so connecting
    // throws SocketError, and accept being called a second time.
    server.stop();
    EXPECT_TRUE(server.waitUntilStopped(10000)) << "a blocked accept() must wake up";
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_THROW(UnixSocket::connect(path), SocketError);
    server.stop();  // harmless
}
