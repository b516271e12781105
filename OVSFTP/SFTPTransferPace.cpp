#include "OVSFTP/SFTPTransferPace.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// A point of the completed total is kept at most this often: a fast link completes
// thousands of requests a second, and the rate needs only a few points.
constexpr std::chrono::milliseconds kSampleGap{100};
// How much longer than the smallest round trip a reply may take and still count
// as one that waited behind nothing (the machine's own delays).
constexpr std::chrono::milliseconds kUnqueuedSlack{5};

double bytesPerSecond(int64_t bytes, std::chrono::nanoseconds over)
{
    const double seconds = std::chrono::duration<double>(over).count();
    return seconds > 0 ? double(bytes) / seconds : 0;
}

}  // namespace

SFTPTransferPace::SFTPTransferPace(int64_t floor, int64_t start, int64_t ceiling, Clock::time_point begun)
    : m_floor(std::min(floor, ceiling)), m_ceiling(ceiling), m_window(std::clamp(start, m_floor, ceiling))
{
    m_samples.push_back({begun, 0});
    m_recent.push_back({begun, 0});
}

void SFTPTransferPace::completed(int64_t bytes, Clock::time_point sent, Clock::time_point now)
{
    m_completed += bytes;
    m_smallestRoundTrip = std::min(m_smallestRoundTrip, std::chrono::nanoseconds(std::max(now - sent, {})));
    if (now - m_samples.back().at >= kSampleGap)
        m_samples.push_back({now, m_completed});
    // The reference point is the newest one at least rateSpan old (the start while
    // the transfer is younger), so the rate covers the last couple of seconds.
    while (m_samples.size() > 1 && now - m_samples[1].at >= rateSpan)
        m_samples.pop_front();
    m_recent.push_back({now, m_completed});
    if (m_recent.size() > recentRequests + 1)
        m_recent.pop_front();
    const double fill = linkFill(bytes, sent, now);
    const Sample& from = m_samples.front();
    const Sample& recent = m_recent.front();
    if (now <= from.at || now <= recent.at)
        return;
    m_rate = std::min(bytesPerSecond(m_completed - from.completed, now - from.at),
                      bytesPerSecond(m_completed - recent.completed, now - recent.at));
    const double span = std::max(roundTripsInFlight * std::chrono::duration<double>(m_smallestRoundTrip).count(),
                                 std::chrono::duration<double>(targetDelay).count());
    double wanted = m_rate * span;
    // A reply that came back in about the link's bare round trip waited behind
    // nothing: the link has room for more than it was given, however low the rate
    // measured, and a second request goes out to use it. Without this a long link
    // held to one request by a slow phase would stay there: one request a round
    // trip is all the rate it could then show.
    const std::chrono::nanoseconds roundTrip = now - sent;
    if (roundTrip <= m_smallestRoundTrip + std::max<std::chrono::nanoseconds>(m_smallestRoundTrip / 4, kUnqueuedSlack))
        wanted = std::max(wanted, 2.0 * double(bytes));
    wanted = std::max(wanted, fill);
    m_window = int64_t(std::clamp(wanted, double(m_floor), double(m_ceiling)));
}

double SFTPTransferPace::linkFill(int64_t bytes, Clock::time_point sent, Clock::time_point now)
{
    // The link is busy with this request from when it had it (a bare round trip
    // after it was sent, or once the one before it was answered, whichever came
    // later) until it was answered.
    const Clock::time_point previous = std::exchange(m_lastAnswer, std::max(m_lastAnswer, now));
    m_largestRequest = std::max(m_largestRequest, bytes);
    if (m_linkRoundTrip == std::chrono::nanoseconds::max())
        return 0;
    const std::chrono::nanoseconds bare = m_linkRoundTrip;
    const Clock::time_point had = std::max(previous, sent + bare);
    m_busy.push_back({bytes, std::max(0.0, std::chrono::duration<double>(now - had).count())});
    if (m_busy.size() > recentRequests)
        m_busy.pop_front();
    if (m_largestRequest <= 0)
        return 0;
    double busyBytes = 0;
    double busySeconds = 0;
    for (const Busy& b : m_busy) {
        busyBytes += double(b.bytes);
        busySeconds += b.seconds;
    }
    const double request = double(m_largestRequest);
    const double roundTrip = std::chrono::duration<double>(bare).count();
    // Replies that came back all at once: the link moved them faster than can be
    // told, and anything the pace allows keeps it busy.
    if (busySeconds <= 0)
        return double(m_ceiling);
    const double rate = busyBytes / busySeconds;
    const double perRequest = request / rate;
    if (roundTrip < worthFilling * (roundTrip + perRequest))
        return 0;
    // Whole requests: the round trip's worth rounded up, and the one being carried.
    const double requests = std::ceil(std::min(rate * roundTrip / request, double(m_ceiling))) + 1;
    return std::min(requests * request, double(m_ceiling));
}

std::chrono::nanoseconds SFTPTransferPace::settle(int64_t bytes) const
{
    if (m_rate <= 0)
        return {};
    const double seconds = std::min(double(bytes) / m_rate, std::chrono::duration<double>(settleAtMost).count());
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}
