// What a transfer keeps in flight follows the link both ways: it falls at the first
// slow reply after a fast phase, not seconds later, while one late reply on a fast
// link leaves it where it was; a link that takes a second a request has one in
// flight, and a long fast one what keeps it full.

#include "OVSFTP/SFTPTransferPace.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>

using namespace std::chrono_literals;
using Clock = SFTPTransferPace::Clock;

namespace {

constexpr int64_t kChunk = 256 * 1024;
constexpr int64_t kFloor = 2 * kChunk;
constexpr int64_t kCeiling = 32 * kChunk;

// A fast phase: a reply every millisecond, each 5 ms after its request.
Clock::time_point runFast(SFTPTransferPace& pace, Clock::time_point at, int replies)
{
    for (int i = 0; i < replies; ++i) {
        at += 1ms;
        pace.completed(kChunk, at - 5ms, at);
    }
    return at;
}

}  // namespace

TEST(SFTPTransferPace, FallsAtTheFirstSlowReplyAfterAFastPhase)
{
    const Clock::time_point begun = Clock::now();
    SFTPTransferPace pace(kFloor, 4 * kChunk, kCeiling, begun);
    Clock::time_point at = runFast(pace, begun, 500);
    ASSERT_EQ(pace.bytesInFlight(), kCeiling);

    // The link now passes one reply a second: what a request made now finds ahead
    // of it is what is already in flight, and the pace adds nothing more to it.
    at += 1s;
    pace.completed(kChunk, at - 1s, at);
    EXPECT_LE(pace.bytesInFlight(), 5 * kChunk) << "the pace still counts on the fast phase";
    for (size_t i = 0; i < SFTPTransferPace::recentRequests; ++i) {
        at += 1s;
        pace.completed(kChunk, at - 1s, at);
    }
    EXPECT_EQ(pace.bytesInFlight(), kFloor);
}

TEST(SFTPTransferPace, OneLateReplyOnAFastLinkLeavesItAtTheCeiling)
{
    const Clock::time_point begun = Clock::now();
    SFTPTransferPace pace(kFloor, 4 * kChunk, kCeiling, begun);
    Clock::time_point at = runFast(pace, begun, 500);
    at += 100ms;  // the machine was busy for a moment
    pace.completed(kChunk, at - 100ms, at);
    EXPECT_EQ(pace.bytesInFlight(), kCeiling);
    runFast(pace, at, 10);
    EXPECT_EQ(pace.bytesInFlight(), kCeiling);
}

// A transfer on a link that answers a request `roundTrip` after it was sent, and
// at most one every `gap`. With `bare`, the link's round trip without a request's
// data (a small request's) is heard before every reply, as the connection tells it.
struct SimulatedLink {
    std::chrono::milliseconds gap;
    std::chrono::milliseconds roundTrip;
    std::optional<std::chrono::milliseconds> bare = std::nullopt;
};

class SimulatedTransfer {
public:
    explicit SimulatedTransfer(Clock::time_point begun) : m_pace(kChunk, 4 * kChunk, kCeiling, begun), m_now(begun)
    {
        send();
    }
    // Runs the transfer on `link` for `span`; over its last `measured` seconds, the
    // most requests in flight (what every other request made meanwhile waits
    // behind) and the replies a second.
    std::pair<size_t, double> run(SimulatedLink link, std::chrono::seconds span, std::chrono::seconds measured)
    {
        const Clock::time_point end = m_now + span;
        const Clock::time_point from = end - measured;
        size_t most = 0;
        int replies = 0;
        while (m_now < end) {
            m_now = std::max(m_sent.front() + link.roundTrip, m_lastReply + link.gap);
            m_lastReply = m_now;
            if (link.bare)
                m_pace.heardLinkRoundTrip(*link.bare);
            m_pace.completed(kChunk, m_sent.front(), m_now);
            m_sent.pop_front();
            send();
            if (m_now >= from) {
                most = std::max(most, m_sent.size());
                ++replies;
            }
        }
        return {most, replies / double(measured.count())};
    }

private:
    void send()
    {
        while (m_pace.allows(int64_t(m_sent.size()) * kChunk, kChunk))
            m_sent.push_back(m_now);
    }

    SFTPTransferPace m_pace;
    Clock::time_point m_now;
    Clock::time_point m_lastReply = Clock::time_point::min();
    std::deque<Clock::time_point> m_sent;
};

TEST(SFTPTransferPace, KeepsOneRequestWhereItTakesASecondAndALongLinkFull)
{
    struct Case {
        const char* name;
        SimulatedLink link;
        size_t mostInFlight;
        double perSecond;
    };
    const Case cases[] = {
        // A second a request: a second one in flight would only make every other
        // request wait a second longer, and the link is no faster for it.
        {"a reply a second", {1000ms, 0ms}, 1, 1.0},
        // One in flight keeps it busy, but it cannot be told from a link with room
        // for more, so a second request goes out now and then to find out.
        {"a reply a second, a second away", {1000ms, 1000ms}, 2, 1.0},
        // Ten a second over a 700 ms round trip: seven in flight keep it busy, and
        // the pace leaves room for it to carry more, up to a second's worth.
        {"a long fast link", {100ms, 700ms}, 10, 10.0},
        {"two a second, 20 ms away", {500ms, 20ms}, 2, 2.0},
    };
    for (const Case& c : cases) {
        SimulatedTransfer transfer(Clock::now());
        const auto [most, perSecond] = transfer.run(c.link, 60s, 30s);
        EXPECT_LE(most, c.mostInFlight) << c.name;
        EXPECT_NEAR(perSecond, c.perSecond, c.perSecond * 0.05) << c.name;
    }
}

TEST(SFTPTransferPace, ALongLinkClimbsBackAfterASlowPhase)
{
    // 600 ms away: held to one request while the link passed one reply a second,
    // then the link carries fifty a second again.
    SimulatedTransfer transfer(Clock::now());
    transfer.run({1000ms, 600ms}, 20s, 10s);
    const auto [most, perSecond] = transfer.run({20ms, 600ms}, 30s, 10s);
    EXPECT_GE(perSecond, 40.0) << "stayed at " << most << " in flight";
}

TEST(SFTPTransferPace, FillsASlowFarLinkWithTheFewestRequestsThatKeepItBusy)
{
    // A request of kChunk (256 KiB) through a line that passes 200 kB a second takes
    // 1.3 s; a link that far away idles for its round trip after each request while
    // only one is in flight, and what the pace measures is then all it keeps.
    struct Case {
        const char* name;
        SimulatedLink link;
        size_t mostInFlight;
        double perSecond;
    };
    const Case cases[] = {
        {"200 kB/s, 600 ms away", {1310ms, 1910ms, 600ms}, 2, 1 / 1.31},
        {"200 kB/s, 100 ms away", {1310ms, 1410ms, 100ms}, 2, 1 / 1.31},
        {"1 MB/s, 600 ms away", {262ms, 862ms, 600ms}, 5, 1 / 0.262},
        // A few milliseconds away the link hardly idles: one request, as before.
        {"a reply a second, 3 ms away", {1000ms, 1003ms, 3ms}, 1, 1 / 1.003},
    };
    for (const Case& c : cases) {
        SimulatedTransfer transfer(Clock::now());
        const auto [most, perSecond] = transfer.run(c.link, 120s, 60s);
        EXPECT_LE(most, c.mostInFlight) << c.name;
        EXPECT_NEAR(perSecond, c.perSecond, c.perSecond * 0.03) << c.name << ", " << most << " in flight";
    }
}
