#pragma once

#include "OVSSH/AskpassBroker.h"
#include "OVSSH/SSHCommandBuilder.h"
#include "OVSSH/SSHLauncher.h"
#include "OVStorage/KeychainStore.h"
#include "OVModels/Session.h"
#include "tests/support/TestHarness.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

// One test's own runtime directory (short enough for control-socket paths), and
// sessions that reach the harness's sshd isolated from the machine's own ssh
// configuration. Every master started under the directory is told to exit at the
// end.
class SSHTestRuntime {
public:
    SSHTestRuntime();
    ~SSHTestRuntime();

    QString path() const { return m_dir.path(); }
    SSHCommandBuilder builder() const;
    // A session to the harness user, with the harness's config and known-hosts
    // file in its extra options.
    Session session(const AuthMethod& auth) const;
    // Starts the session's master (key sign-in) by running one command through it.
    bool startMaster(const Session& session) const;

private:
    QTemporaryDir m_dir;
};

// Answers askpass questions from a script, then with `reply`, and records every
// question. Called on worker threads.
struct RecordingPresenter {
    std::mutex mutex;
    QList<AskpassQuestion> asked;
    QList<std::optional<AskpassAnswer>> script;
    std::optional<AskpassAnswer> reply;

    std::optional<AskpassAnswer> operator()(const AskpassQuestion& q)
    {
        std::lock_guard lock(mutex);
        asked << q;
        return script.isEmpty() ? reply : script.takeFirst();
    }
};

// A unique keyring service per test, whose items are removed at the end.
QString uniqueKeychainService();

// A launcher as the application wires it, over the test's own runtime: the real
// askpass broker on a socket there, a keyring service of the test's own, a
// recording presenter, and the orv-askpass built beside the test. Needs the
// harness. Passwords stored under `accounts` are removed at the end.
class SSHLaunchTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    SSHTestRuntime runtime;
    KeychainStore keychain{uniqueKeychainService()};
    RecordingPresenter presenter;
    std::shared_ptr<AskpassBroker> broker;
    SSHLauncher launcher;
    QStringList accounts;
};

namespace SSHTestDetail {

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T>* out, std::exception_ptr* error, bool* done)
{
    try {
        out->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

}  // namespace SSHTestDetail

// Runs the event loop until the task is done and returns its result, rethrowing
// its error (QCoro::waitFor would lose an exception and wait forever).
template <typename T>
T awaitTask(QCoro::Task<T> task)
{
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    auto runner = SSHTestDetail::capture(std::move(task), &out, &error, &done);
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (error)
        std::rethrow_exception(error);
    return std::move(*out);
}
