#include "OVSFTP/SFTPUploadPace.h"

#include <algorithm>

namespace {

// A point of the acknowledged total is kept at most this often: a fast link
// acknowledges thousands of WRITEs a second, and the rate needs only a few points.
constexpr std::chrono::milliseconds kSampleGap{100};

}  // namespace

SFTPUploadPace::SFTPUploadPace(int64_t floor, int64_t start, int64_t ceiling, Clock::time_point begun)
    : m_floor(std::min(floor, ceiling)), m_ceiling(ceiling), m_window(std::clamp(start, m_floor, ceiling))
{
    m_samples.push_back({begun, 0});
}

void SFTPUploadPace::acknowledged(int64_t bytes, Clock::time_point sent, Clock::time_point now)
{
    m_acknowledged += bytes;
    m_smallestRoundTrip = std::min(m_smallestRoundTrip, std::chrono::nanoseconds(std::max(now - sent, {})));
    if (now - m_samples.back().at >= kSampleGap)
        m_samples.push_back({now, m_acknowledged});
    // The reference point is the newest one at least rateSpan old (the start while
    // the upload is younger), so the rate covers the last couple of seconds.
    while (m_samples.size() > 1 && now - m_samples[1].at >= rateSpan)
        m_samples.pop_front();
    const Sample& from = m_samples.front();
    const double seconds = std::chrono::duration<double>(now - from.at).count();
    if (seconds <= 0)
        return;
    const double rate = double(m_acknowledged - from.acknowledged) / seconds;
    const double wanted = rate * std::chrono::duration<double>(m_smallestRoundTrip + targetDelay).count();
    m_window = int64_t(std::clamp(wanted, double(m_floor), double(m_ceiling)));
}
