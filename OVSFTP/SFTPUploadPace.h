#pragma once

// How much data an upload keeps in flight, following what the link has shown it
// carries. The server answers in order, so every request made on the connection
// meanwhile (a listing, the checks before another upload) waits behind the WRITEs
// in flight: more of them than the link moves in a second or so only makes those
// requests wait, for minutes on a slow link, and adds nothing to the upload's speed.
//
// The data in flight is held to the acknowledged bytes per second times the
// smallest round trip seen plus a second of queueing, within [floor, ceiling]: on a
// fast link that is the ceiling (what the round trip and ssh's channel window call
// for) from the first acknowledgement on; on a slow one a couple of WRITEs. Until
// the first acknowledgement it is the ceiling's smaller part, `start`.

#include <chrono>
#include <cstdint>
#include <deque>

class SFTPUploadPace {
public:
    using Clock = std::chrono::steady_clock;
    // The queueing a request made meanwhile should find behind the upload.
    static constexpr std::chrono::milliseconds targetDelay{1000};
    // How far back the acknowledged bytes per second are measured.
    static constexpr std::chrono::milliseconds rateSpan{2000};

    SFTPUploadPace(int64_t floor, int64_t start, int64_t ceiling, Clock::time_point begun = Clock::now());

    // A WRITE sent at `sent` was acknowledged at `now`.
    void acknowledged(int64_t bytes, Clock::time_point sent, Clock::time_point now = Clock::now());
    // The data that may be in flight now.
    int64_t bytesInFlight() const { return m_window; }

private:
    struct Sample {
        Clock::time_point at;
        int64_t acknowledged;  // in all, by then
    };
    const int64_t m_floor;
    const int64_t m_ceiling;
    int64_t m_window;
    int64_t m_acknowledged = 0;
    std::chrono::nanoseconds m_smallestRoundTrip = std::chrono::nanoseconds::max();
    // Points of the acknowledged total, a few a second, reaching back past rateSpan;
    // the first stands for the start.
    std::deque<Sample> m_samples;
};
