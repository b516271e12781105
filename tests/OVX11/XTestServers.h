#pragma once

// X servers for the tests: a real Xvfb started on a free display with its own
// authority file, and a scripted stand-in for what Xvfb will not do (odd
// refusals, sequence wrap, missing extensions, exhausted ids).

#include "OVX11/Server/X11Authority.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QCoroTask>

#include <exception>
#include <optional>
#include <utility>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class XvfbServer {
public:
    // Starts Xvfb with a fresh cookie; extra arguments are appended (for example
    // "-extension", "XTEST"). isRunning() tells whether it came up.
    explicit XvfbServer(const QStringList& extraArguments = {});
    ~XvfbServer();

    bool isRunning() const;
    QString error() const { return m_error; }
    int display() const { return m_display; }
    QString socketPath() const;
    const X11Authority& authority() const { return m_authority; }
    QString authorityPath() const;

    // Runs an X client against this server; returns its standard output (empty
    // on failure, with the reason in *failure).
    QByteArray runClient(const QString& program, const QStringList& arguments, QString* failure = nullptr) const;
    QProcess* startClient(const QString& program, const QStringList& arguments) const;
    void kill();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    X11Authority m_authority;
    int m_display = -1;
    QString m_error;
};

// Listens on a Unix socket in a private directory; each accepted connection is
// handed to the script on a thread of its own.
class FakeXServer {
public:
    using Script = std::function<void(int fd)>;
    explicit FakeXServer(Script script);
    ~FakeXServer();

    QString socketPath() const { return m_path; }

    // Helpers for scripts.
    static bool readSetupRequest(int fd);
    // A minimal valid set-up reply: one screen with root 0x100, 800 x 600, depth 24.
    static QByteArray setupSuccess(uint32_t idBase, uint32_t idMask);
    static QByteArray setupRefusal(const QByteArray& reason, uint8_t status = 0);
    // One whole request (BIG-REQUESTS form understood); empty at end of stream.
    static QByteArray readRequest(int fd);
    static bool writeAll(int fd, const QByteArray& bytes);
    // A 32-byte reply header for the given sequence with `extraWords` more words.
    static QByteArray reply(uint16_t sequence, uint32_t extraWords = 0);

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_listener = -1;
    Script m_script;
    std::thread m_thread;
};

// Fails in CI, skips when run by hand, when Xvfb is not installed or failed.
#define ORV_REQUIRE_XVFB(server)                                                                                       \
    do {                                                                                                               \
        if (!(server).isRunning()) {                                                                                   \
            if (TestHarness::inCI())                                                                                   \
                FAIL() << "Xvfb did not start: " << (server).error().toStdString();                                    \
            GTEST_SKIP() << "needs Xvfb: " << (server).error().toStdString();                                          \
        }                                                                                                              \
    } while (0)

// Runs a task to completion on a nested event loop and returns its value or
// rethrows its exception (QCoro::waitFor alone would wait forever on a throw).
namespace XTestTasks {
template <typename T>
QCoro::Task<std::pair<std::optional<T>, std::exception_ptr>> capture(QCoro::Task<T> task)
{
    std::exception_ptr error;
    try {
        T value = co_await task;
        co_return std::make_pair(std::optional<T>(std::move(value)), std::exception_ptr());
    } catch (...) {
        error = std::current_exception();
    }
    co_return std::make_pair(std::optional<T>(), error);
}

struct Outcome {
    std::exception_ptr error;
};

inline QCoro::Task<Outcome> captureVoid(QCoro::Task<void> task)
{
    std::exception_ptr error;
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    co_return Outcome{error};
}
}  // namespace XTestTasks

template <typename T>
T waitTask(QCoro::Task<T> task)
{
    auto outcome = QCoro::waitFor(XTestTasks::capture(std::move(task)));
    if (outcome.second)
        std::rethrow_exception(outcome.second);
    return std::move(*outcome.first);
}

inline void waitTask(QCoro::Task<void> task)
{
    const XTestTasks::Outcome outcome = QCoro::waitFor(XTestTasks::captureVoid(std::move(task)));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}
