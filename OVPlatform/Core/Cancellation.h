#pragma once

#include "OVPlatform/Core/OVError.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Thrown when a cancelled operation stops early. Callers that cancelled on purpose
// catch it and stay quiet; it never reaches the user as a failure.
class CancelledError : public OVError {
public:
    CancelledError();
};

// A cheap, copyable view of one cancellation request. Check it after every await
// and between steps of long work; register a callback to interrupt a blocking wait
// (terminate a child, close a socket).
class CancellationToken {
public:
    CancellationToken();  // a token that is never cancelled

    bool isCancelled() const;
    void throwIfCancelled() const;

    // Runs callback once when cancellation is requested (at once if it already
    // was). Returns an id for removeCallback. The callback runs on the thread that
    // calls cancel(); keep it short and thread-safe.
    int onCancel(std::function<void()> callback) const;
    void removeCallback(int id) const;

private:
    friend class CancellationSource;
    struct State {
        std::atomic<bool> cancelled{false};
        std::mutex mutex;
        int nextId = 1;
        std::vector<std::pair<int, std::function<void()>>> callbacks;
    };
    explicit CancellationToken(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

class CancellationSource {
public:
    CancellationSource();
    CancellationToken token() const { return CancellationToken(m_state); }
    void cancel();
    bool isCancelled() const { return m_state->cancelled.load(); }

private:
    std::shared_ptr<CancellationToken::State> m_state;
};

// Removes a registered callback when the scope ends.
class CancellationRegistration {
public:
    CancellationRegistration(const CancellationToken& token, std::function<void()> callback)
        : m_token(token), m_id(token.onCancel(std::move(callback)))
    {
    }
    ~CancellationRegistration() { m_token.removeCallback(m_id); }
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;

private:
    CancellationToken m_token;
    int m_id;
};
