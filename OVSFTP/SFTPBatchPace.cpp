#include "OVSFTP/SFTPBatchPace.h"

#include <algorithm>
#include <utility>

SFTPBatchPace::SFTPBatchPace(SFTPConnection& connection, CancellationToken cancel)
    : m_connection(connection), m_cancel(std::move(cancel)), m_pace(1, firstInFlight, mostInFlight)
{
}

size_t SFTPBatchPace::files(size_t most, size_t perFile)
{
    takeAnswered();
    const auto room = size_t(std::max<int64_t>(1, m_pace.bytesInFlight())) / std::max<size_t>(1, perFile);
    return std::clamp<size_t>(room, 1, std::max<size_t>(1, most));
}

void SFTPBatchPace::makeRoom()
{
    for (;;) {
        takeAnswered();
        if (m_inFlight.empty()) {
            // Waits while another request is pending, so it goes first.
            m_connection.giveWay(false, m_pace.settle(1), m_cancel);
            return;
        }
        if (m_pace.allows(int64_t(m_inFlight.size()), 1) && m_connection.giveWay(true, m_pace.settle(1), m_cancel))
            return;
        // The server answers in order: the oldest request is the next to be answered.
        try {
            m_inFlight.front().reply->awaitAnswer();
        } catch (...) {
            // Cancelled, or the server is silent: its owner learns that at its turn.
            m_inFlight.pop_front();
        }
    }
}

void SFTPBatchPace::sent(const std::shared_ptr<SFTPPendingReply>& reply)
{
    m_inFlight.push_back({reply, Clock::now()});
}

void SFTPBatchPace::takeAnswered()
{
    while (!m_inFlight.empty() && m_inFlight.front().reply->answered()) {
        const InFlight& oldest = m_inFlight.front();
        m_pace.heardLinkRoundTrip(m_connection.linkRoundTrip());
        m_pace.completed(1, oldest.sent, std::max(oldest.sent, oldest.reply->answeredAt()));
        m_inFlight.pop_front();
    }
}
