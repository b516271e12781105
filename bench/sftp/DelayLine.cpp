#include "bench/sftp/DelayLine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>

namespace {

using Clock = std::chrono::steady_clock;

// One direction: a reader stamps what arrives, a writer sends it once due.
void pump(int from, int to, int delayMs)
{
    struct Chunk {
        Clock::time_point due;
        std::vector<char> bytes;  // empty: end of stream
    };
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Chunk> queue;
    std::thread writer([&] {
        for (;;) {
            std::unique_lock guard(lock);
            ready.wait(guard, [&] { return !queue.empty(); });
            // Chunks leave in arrival order, each once its delay has passed.
            const Clock::time_point due = queue.front().due;
            ready.wait_until(guard, due, [] { return false; });
            Chunk chunk = std::move(queue.front());
            queue.pop_front();
            guard.unlock();
            if (chunk.bytes.empty()) {
                ::shutdown(to, SHUT_WR);
                return;
            }
            size_t done = 0;
            while (done < chunk.bytes.size()) {
                const ssize_t n = ::send(to, chunk.bytes.data() + done, chunk.bytes.size() - done, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    // The far side is gone: keep draining so the reader never blocks.
                    done = chunk.bytes.size();
                    break;
                }
                done += size_t(n);
            }
        }
    });
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        Chunk chunk{Clock::now() + std::chrono::milliseconds(delayMs), {}};
        if (n > 0)
            chunk.bytes.assign(buffer.data(), buffer.data() + n);
        {
            std::lock_guard guard(lock);
            queue.push_back(std::move(chunk));
        }
        ready.notify_one();
        if (n <= 0)
            break;
    }
    writer.join();
}

}  // namespace

DelayLine::DelayLine(const QString& host, uint16_t port, int delayMs)
    : m_host(host), m_targetPort(port), m_delayMs(delayMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    m_listen = fd;
    m_port = ntohs(address.sin_port);
    m_wake = ::eventfd(0, EFD_CLOEXEC);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

DelayLine::~DelayLine()
{
    if (m_listen < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    m_acceptor.join();
    {
        std::lock_guard guard(m_lock);
        for (int fd : m_sockets)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : m_pumps)
        t.join();
    for (int fd : m_sockets)
        ::close(fd);
    ::close(m_listen);
    ::close(m_wake);
}

void DelayLine::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(m_targetPort);
        ::inet_pton(AF_INET, m_host.toLatin1().constData(), &target.sin_addr);
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            continue;
        }
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard guard(m_lock);
        m_sockets.push_back(client);
        m_sockets.push_back(server);
        const int delay = m_delayMs;
        m_pumps.emplace_back([client, server, delay] { pump(client, server, delay); });
        m_pumps.emplace_back([client, server, delay] { pump(server, client, delay); });
    }
}
