#pragma once

// A TCP forwarder on 127.0.0.1 that holds every byte for a fixed time in each
// direction, so the benchmark can put a link with a round trip of twice that in
// front of a local sshd (no kernel traffic shaping is available on the build
// machines). Bandwidth is not limited unless a rate is given: each direction then
// passes at most that many bytes a second, from a queue of a quarter second's
// worth (at least 64 KiB), as a slow line with a modest buffer does, and what has
// left the queue travels for the delay without taking room in it.

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct DelayThreads;

class DelayLine {
public:
    // Forwards connections to host:port, each direction delayed by `delayMs` and,
    // when `bytesPerSecond` is not zero, held to that rate.
    DelayLine(const QString& host, uint16_t port, int delayMs, int64_t bytesPerSecond = 0);
    ~DelayLine();
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    bool isListening() const { return m_listen >= 0; }
    uint16_t port() const { return m_port; }
    // The processor time its threads have taken so far (user and system), so that
    // the figures of the tools it carries can leave it out.
    double cpuSeconds();

private:
    void acceptLoop();

    QString m_host;
    uint16_t m_targetPort;
    int m_delayMs;
    int64_t m_bytesPerSecond;
    int m_listen = -1;
    int m_wake = -1;  // eventfd: ends the accept loop
    uint16_t m_port = 0;
    std::thread m_acceptor;
    std::mutex m_lock;
    std::vector<int> m_sockets;  // every forwarded socket, shut down at the end
    std::vector<std::thread> m_pumps;
    std::shared_ptr<DelayThreads> m_threads;
};
