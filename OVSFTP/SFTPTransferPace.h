#pragma once

// How much data a transfer (an upload, a download, a write over a file in place)
// keeps in flight, following what the link has shown it carries. The server
// answers in order, so every request made on the connection meanwhile (a listing,
// the checks before another upload) waits behind the transfer's requests in
// flight: more of them than the link moves in a second or so only makes those
// requests wait, for minutes on a slow link, and adds nothing to the transfer's
// speed.
//
// The data in flight is held to the completed bytes per second times the longer of
// a second and one and a half of the smallest round trip seen (so a long link is
// kept full and the pace can follow it as it speeds up), within
// [floor, ceiling]: on a fast link that is the ceiling (what the round trip and
// ssh's channel window call for) from the first completion on. On a link that
// carries a request's data in a second or more that is one request: a second one
// would add its whole time to every request made meanwhile, and gains at most the
// link's bare round trip per request. A reply that waited behind nothing (it came
// back in about the smallest round trip) shows room for more, and lets a second
// request out whatever the rate, so a long link climbs back after a slow phase.
// Until the first completion it is `start`.
//
// The rate is the smaller of two: over the last couple of seconds, and over the
// last few requests up to now. A link that slows down (another transfer starts,
// the network gets congested) thus shows at its first slow reply: the pace falls
// at once instead of adding to the queue for another two seconds, while a single
// late reply on a fast link still leaves it far above what the link needs.
//
// The rate alone cannot show that a slow, far link carries more than it is given:
// with too little in flight the link idles for a round trip after each request,
// the rate counts that idle time, and the pace keeps what it measured. So the pace
// also measures how fast the link moves the transfer's data while it has some to
// move (the link's own rate, leaving out the stretches where every request was
// still on its way), and keeps at least what fills the link at that rate: its
// bare round trip's worth (as heardLinkRoundTrip tells it), and the request being
// carried. With more than that in flight the requests only queue, which shows as a
// longer time per request, and the link's rate stays where it was. Where filling
// the round trip would gain less than worthFilling of the rate (a link that takes
// a second a request, a few milliseconds away), a second request is not worth its
// wait to everyone else.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>

class SFTPTransferPace {
public:
    using Clock = std::chrono::steady_clock;
    // The queueing a request made meanwhile should find behind the transfer.
    static constexpr std::chrono::milliseconds targetDelay{1000};
    // On a link whose round trip is longer than targetDelay: the data in flight
    // is this many round trips' worth.
    static constexpr double roundTripsInFlight = 1.5;
    // How far back the completed bytes per second are measured.
    static constexpr std::chrono::milliseconds rateSpan{2000};
    // How many of the last requests the rate that follows a slowing link spans,
    // and the link's own rate.
    static constexpr size_t recentRequests = 4;
    // The part of the time the link may stand idle between requests before the
    // pace keeps what fills it.
    static constexpr double worthFilling = 0.05;

    SFTPTransferPace(int64_t floor, int64_t start, int64_t ceiling, Clock::time_point begun = Clock::now());

    // A request sent at `sent` was answered at `now`, completing `bytes`.
    void completed(int64_t bytes, Clock::time_point sent, Clock::time_point now = Clock::now());
    // The link's round trip as its connection measured it (SFTPConnection::
    // linkRoundTrip), to be told before completed(). A transfer's own requests may
    // all have waited behind another transfer's: their round trips then hold that
    // queue, and one and a half of them would keep it in flight for good.
    void heardLinkRoundTrip(std::chrono::nanoseconds roundTrip)
    {
        m_smallestRoundTrip = std::min(m_smallestRoundTrip, roundTrip);
        m_linkRoundTrip = std::min(m_linkRoundTrip, roundTrip);
    }
    // The data that may be in flight now.
    int64_t bytesInFlight() const { return m_window; }
    // Whether a request of `bytes` may be sent with `inFlight` bytes in flight: the
    // first always may, others while the pace has room for them.
    bool allows(int64_t inFlight, int64_t bytes) const { return inFlight <= 0 || inFlight + bytes <= m_window; }
    // How long after another request on the connection was answered the transfer
    // still holds its next request of `bytes` back (SFTPConnection::giveWay), so
    // that the next request of the same conversation (the READDIR after an
    // OPENDIR) goes first: about the time the link takes to carry the transfer's
    // request, as last measured, at most settleAtMost; zero before the first
    // measure. A fast link thus hardly pauses at all.
    static constexpr std::chrono::milliseconds settleAtMost{500};
    std::chrono::nanoseconds settle(int64_t bytes) const;

private:
    struct Sample {
        Clock::time_point at;
        int64_t completed;  // in all, by then
    };
    // What keeps the link busy at its own rate (see above): 0 while that is not
    // known or too little to matter.
    double linkFill(int64_t bytes, Clock::time_point sent, Clock::time_point now);
    const int64_t m_floor;
    const int64_t m_ceiling;
    int64_t m_window;
    int64_t m_completed = 0;
    double m_rate = 0;  // bytes per second, as last measured
    std::chrono::nanoseconds m_smallestRoundTrip = std::chrono::nanoseconds::max();
    // Points of the completed total, a few a second, reaching back past rateSpan;
    // the first stands for the start.
    std::deque<Sample> m_samples;
    // The completed total at each of the last recentRequests completions, and
    // before them (the start, while there were fewer).
    std::deque<Sample> m_recent;
    // The link's round trip as heard (not the transfer's own requests, whose round
    // trips include the time the link takes to carry their data).
    std::chrono::nanoseconds m_linkRoundTrip = std::chrono::nanoseconds::max();
    // When the last request was answered, the largest request so far, and of each
    // of the last recentRequests: its bytes and how long the link was busy with it.
    Clock::time_point m_lastAnswer = Clock::time_point::min();
    int64_t m_largestRequest = 0;
    struct Busy {
        int64_t bytes;
        double seconds;
    };
    std::deque<Busy> m_busy;
};
