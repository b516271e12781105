// Transfers give way to the other requests on their connection: the user waits for
// a listing or the look before a save, not for the next 256 KiB of a download.

#include "OVSFTP/SFTPConnection.h"

#include <algorithm>
#include <utility>

namespace {

thread_local int t_transferDepth = 0;
thread_local SFTPRequestGate* t_gate = nullptr;

// How often a transfer that gives way looks at its token.
constexpr std::chrono::milliseconds kCancelCheck{50};

}  // namespace

SFTPTransferScope::SFTPTransferScope()
{
    ++t_transferDepth;
}

SFTPTransferScope::~SFTPTransferScope()
{
    --t_transferDepth;
}

bool SFTPTransferScope::active()
{
    return t_transferDepth > 0;
}

SFTPGateScope::SFTPGateScope(SFTPRequestGate& gate) : m_previous(std::exchange(t_gate, &gate)) {}

SFTPGateScope::~SFTPGateScope()
{
    t_gate = m_previous;
}

SFTPRequestGate* SFTPGateScope::current()
{
    return t_gate;
}

std::shared_ptr<SFTPPendingReply> SFTPConnection::sendThroughGate(SFTPPacketType type, QByteArrayView body)
{
    SFTPRequestGate* gate = std::exchange(t_gate, nullptr);
    // What the gate sends or awaits meanwhile is not gated again.
    struct Restore {
        SFTPRequestGate* gate;
        ~Restore() { t_gate = gate; }
    } restore{gate};
    gate->beforeSending();
    std::shared_ptr<SFTPPendingReply> reply = send(type, body);
    gate->sent(reply);
    return reply;
}

void SFTPConnection::leftPendingLocked(const SFTPPendingReply& slot, bool answered)
{
    if (answered && slot.m_sentAlone) {
        const auto roundTrip = std::chrono::nanoseconds(std::chrono::steady_clock::now() - *slot.m_sentAlone).count();
        if (roundTrip < m_linkRoundTrip.load(std::memory_order_relaxed))
            m_linkRoundTrip.store(roundTrip, std::memory_order_relaxed);
    }
    if (slot.m_transfer || m_state.othersPending == 0)
        return;
    if (--m_state.othersPending == 0) {
        m_state.othersAnswered = std::chrono::steady_clock::now();
        m_othersAnswered.notify_all();
    }
}

std::chrono::nanoseconds SFTPConnection::linkRoundTrip() const
{
    return std::chrono::nanoseconds(m_linkRoundTrip.load(std::memory_order_relaxed));
}

bool SFTPConnection::giveWay(bool ownInFlight, std::chrono::nanoseconds settle, const CancellationToken& cancel)
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_stateMutex);
    const auto waiting = [&] {
        return !m_state.closedError && (m_state.othersPending > 0 || Clock::now() - m_state.othersAnswered < settle);
    };
    if (!waiting())
        return true;
    if (ownInFlight)
        return false;
    // The token of the thread's work counts too (a write in place passes none).
    const SFTPWait* scope = SFTPWaitScope::current();
    const auto cancelled = [&] { return cancel.isCancelled() || (scope && scope->cancel.isCancelled()); };
    const Clock::time_point giveUp = Clock::now() + kGiveWayAtMost;
    while (waiting() && !cancelled()) {
        const Clock::time_point now = Clock::now();
        if (now >= giveUp)
            break;
        // Until the others are answered, or the settling time after that is over.
        Clock::time_point until = std::min(giveUp, now + kCancelCheck);
        if (m_state.othersPending == 0)
            until = std::min(until, m_state.othersAnswered + settle);
        m_othersAnswered.wait_until(lock, until);
    }
    return true;
}
