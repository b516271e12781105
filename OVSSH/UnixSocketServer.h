#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <thread>

// The listening end of the askpass socket. Accepts on its own thread
// ("Orvalis.askpass"), admits only peers of our own uid, reads one request of at
// most 65,536 bytes within 5 seconds, and answers it with the handler's bytes.
// Anything else is dropped without an answer.
//
// The thread reads up to `concurrentReads` requests side by side without
// blocking, each against one deadline for the whole request, so a client that
// sends slowly holds up nobody else; further connections wait in the backlog.
// Running out of descriptors or memory while accepting is waited out, never
// fatal: askpass must outlive a moment of pressure.
class UnixSocketServer {
public:
    // Turns one request into one response. Called on a worker thread, possibly
    // several at once, and may block (a question can wait minutes for the user).
    using Handler = std::function<QByteArray(const QByteArray& request)>;

    static inline constexpr int requestLimit = 65536;
    static inline constexpr int receiveTimeoutSeconds = 5;
    static inline constexpr int concurrentReads = 32;
    static inline constexpr int acceptBackoffMs = 100;

    // Replaces any file at `path`, binds, restricts the socket to the owner
    // (0600), listens and starts accepting. Throws SocketError ("path too long",
    // "socket", "bind", "listen").
    UnixSocketServer(const QString& path, Handler handler);
    // Stops the server if it is still running.
    ~UnixSocketServer();
    UnixSocketServer(const UnixSocketServer&) = delete;
    UnixSocketServer& operator=(const UnixSocketServer&) = delete;

    QString path() const;

    // Shuts the listening socket down (which wakes the accept thread), removes the
    // socket file, joins the accept thread (its loop never blocks for long) and
    // closes the listening socket. Only this call closes it, so the accept thread
    // can never act on a descriptor number that has since been reused. Requests
    // already handed over are still answered. A second call does nothing.
    void stop();

    // For tests: waits until the accept loop has ended; false on time-out.
    bool waitUntilStopped(int timeoutMs);

    // Shared with the accept thread and with the answers handed to the worker
    // pool, which may outlive this object.
    struct State;

private:
    std::shared_ptr<State> m_state;
    std::thread m_acceptThread;  // joined by stop()
};
