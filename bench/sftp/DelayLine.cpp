#include "bench/sftp/DelayLine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

// The threads of one delay line, so that their processor time can be told apart
// from the rest of the process's.
struct DelayThreads {
    std::mutex lock;
    std::vector<pid_t> ids;
    void add()
    {
        std::lock_guard guard(lock);
        ids.push_back(::gettid());
    }
};

namespace {

using Clock = std::chrono::steady_clock;

// What a rate-held direction sends at a time, so the rate holds within a few ms.
constexpr size_t kSlice = 16 * 1024;

// One direction: a reader stamps what arrives, a writer sends it once due. With a
// rate, what arrives first waits its turn in a queue of a quarter second's worth
// (the reader takes no more than that, so the sender feels the line's pace as on a
// real one), leaves it no faster than the rate, and then travels for the delay: the
// bytes on their way take no room in the queue, so the line carries its rate
// whatever its delay, as a real one does.
void pump(int from, int to, int delayMs, int64_t bytesPerSecond, DelayThreads& threads)
{
    threads.add();
    struct Chunk {
        Clock::time_point due;    // arrival, with a rate; else when it is sent
        std::vector<char> bytes;  // empty: end of stream
        size_t taken = 0;         // with a rate: what has left the queue already
    };
    const auto delay = std::chrono::milliseconds(delayMs);
    const size_t queueLimit = bytesPerSecond > 0 ? std::max<size_t>(64 * 1024, size_t(bytesPerSecond / 4)) : 0;
    std::mutex lock;
    std::condition_variable ready;
    std::condition_variable room;
    std::deque<Chunk> queue;
    size_t queued = 0;
    auto sendAll = [to](const char* data, size_t length) {
        size_t done = 0;
        while (done < length) {
            const ssize_t n = ::send(to, data + done, length - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;  // the far side is gone: keep draining so the reader never blocks
            done += size_t(n);
        }
    };
    std::thread writer([&] {
        threads.add();
        if (bytesPerSecond <= 0) {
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
                sendAll(chunk.bytes.data(), chunk.bytes.size());
            }
        }
        // Slices that left the queue at the rate, each sent once it has travelled.
        std::deque<Chunk> travelling;
        Clock::time_point nextFree = Clock::now();
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (!travelling.empty() && travelling.front().due <= now) {
                Chunk slice = std::move(travelling.front());
                travelling.pop_front();
                if (slice.bytes.empty()) {
                    ::shutdown(to, SHUT_WR);
                    return;
                }
                sendAll(slice.bytes.data(), slice.bytes.size());
                continue;
            }
            std::unique_lock guard(lock);
            if (!queue.empty() && nextFree <= now) {
                Chunk& front = queue.front();
                const size_t length = std::min(kSlice, front.bytes.size() - front.taken);
                Chunk slice{now + delay, {}};
                slice.bytes.assign(front.bytes.begin() + std::ptrdiff_t(front.taken),
                                   front.bytes.begin() + std::ptrdiff_t(front.taken + length));
                front.taken += length;
                if (front.taken >= front.bytes.size())
                    queue.pop_front();
                queued -= length;
                guard.unlock();
                room.notify_one();
                travelling.push_back(std::move(slice));
                nextFree = std::max(nextFree, now)
                           + std::chrono::nanoseconds(int64_t(length) * 1000000000 / bytesPerSecond);
                continue;
            }
            // Until the next slice may leave the queue or the next one has arrived.
            Clock::time_point until = Clock::time_point::max();
            if (!queue.empty())
                until = nextFree;
            if (!travelling.empty())
                until = std::min(until, travelling.front().due);
            if (until == Clock::time_point::max())
                ready.wait(guard, [&] { return !queue.empty(); });
            else
                ready.wait_until(guard, until, [&] { return !queue.empty() && Clock::now() >= nextFree; });
        }
    });
    std::vector<char> buffer(queueLimit > 0 ? std::min<size_t>(queueLimit, 256 * 1024) : 256 * 1024);
    for (;;) {
        size_t most = buffer.size();
        if (queueLimit > 0) {
            std::unique_lock guard(lock);
            room.wait(guard, [&] { return queued < queueLimit; });
            most = std::min(most, queueLimit - queued);
        }
        const ssize_t n = ::recv(from, buffer.data(), most, 0);
        if (n < 0 && errno == EINTR)
            continue;
        Chunk chunk{bytesPerSecond > 0 ? Clock::now() : Clock::now() + delay, {}};
        if (n > 0)
            chunk.bytes.assign(buffer.data(), buffer.data() + n);
        {
            std::lock_guard guard(lock);
            queued += chunk.bytes.size();
            queue.push_back(std::move(chunk));
        }
        ready.notify_one();
        if (n <= 0)
            break;
    }
    writer.join();
}

// User and system time of one thread of this process, in seconds (0 once it ended).
double threadCPU(pid_t id)
{
    const std::string path = "/proc/self/task/" + std::to_string(id) + "/stat";
    std::ifstream file(path);
    std::string line;
    if (!std::getline(file, line))
        return 0;
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    // From the state (field 3) on: utime is field 14, stime 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14)
            ticks += std::stod(field);
    }
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace

DelayLine::DelayLine(const QString& host, uint16_t port, int delayMs, int64_t bytesPerSecond)
    : m_host(host), m_targetPort(port), m_delayMs(delayMs), m_bytesPerSecond(bytesPerSecond),
      m_threads(std::make_shared<DelayThreads>())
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

double DelayLine::cpuSeconds()
{
    std::lock_guard guard(m_threads->lock);
    double sum = 0;
    for (const pid_t id : m_threads->ids)
        sum += threadCPU(id);
    return sum;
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
        if (m_bytesPerSecond > 0) {
            // The kernel's own buffers would otherwise hold megabytes ahead of the line.
            const int buffer = 64 * 1024;
            ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
            ::setsockopt(server, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        }
        std::lock_guard guard(m_lock);
        m_sockets.push_back(client);
        m_sockets.push_back(server);
        const int delay = m_delayMs;
        const int64_t rate = m_bytesPerSecond;
        DelayThreads& threads = *m_threads;
        m_pumps.emplace_back([client, server, delay, rate, &threads] { pump(client, server, delay, rate, threads); });
        m_pumps.emplace_back([client, server, delay, rate, &threads] { pump(server, client, delay, rate, threads); });
    }
}
