#pragma once

// A TCP forwarder on 127.0.0.1 that holds every byte for a fixed time in each
// direction, so the benchmark can put a link with a round trip of twice that in
// front of a local sshd (no kernel traffic shaping is available on the build
// machines). Bandwidth is not limited: only latency is added.

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class DelayLine {
public:
    // Forwards connections to host:port, each direction delayed by `delayMs`.
    DelayLine(const QString& host, uint16_t port, int delayMs);
    ~DelayLine();
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    bool isListening() const { return m_listen >= 0; }
    uint16_t port() const { return m_port; }

private:
    void acceptLoop();

    QString m_host;
    uint16_t m_targetPort;
    int m_delayMs;
    int m_listen = -1;
    int m_wake = -1;  // eventfd: ends the accept loop
    uint16_t m_port = 0;
    std::thread m_acceptor;
    std::mutex m_lock;
    std::vector<int> m_sockets;  // every forwarded socket, shut down at the end
    std::vector<std::thread> m_pumps;
};
