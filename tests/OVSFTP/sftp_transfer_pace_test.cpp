// What a transfer keeps in flight follows the link both ways: it falls at the first
// slow reply after a fast phase, not seconds later, while one late reply on a fast
// link leaves it where it was; a link that takes a second a request has one in
// flight, and a long fast one what keeps it full.

#include "OVSFTP/SFTPTransferPace.h"

#include <gtest/gtest.h>

#include <deque>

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

TEST(SFTPTransferPace, KeepsOneRequestWhereItTakesASecondAndALongLinkFull)
{
    // A transfer on a link that answers a request `roundTrip` after it was sent,
    // and at most one every `gap`: the most requests it keeps in flight once the
    // pace has settled (what every other request made meanwhile waits behind), and
    // how many the link then answers a second (as many as it can).
    struct Case {
        const char* link;
        std::chrono::milliseconds gap;
        std::chrono::milliseconds roundTrip;
        size_t mostInFlight;
        double perSecond;
    };
    const Case cases[] = {
        // A second a request: a second one in flight would only make every other
        // request wait a second longer, and the link is no faster for it.
        {"a reply a second", 1000ms, 0ms, 1, 1.0},
        {"a reply a second, a second away", 1000ms, 1000ms, 1, 1.0},
        // Ten a second over a 700 ms round trip: seven in flight keep it busy, and
        // the pace leaves room for it to carry more, up to a second's worth.
        {"a long fast link", 100ms, 700ms, 10, 10.0},
        {"two a second, 20 ms away", 500ms, 20ms, 2, 2.0},
    };
    for (const Case& link : cases) {
        const Clock::time_point begun = Clock::now();
        SFTPTransferPace pace(kChunk, 4 * kChunk, kCeiling, begun);
        std::deque<Clock::time_point> sent;
        Clock::time_point now = begun;
        Clock::time_point lastReply = begun - link.gap;
        const auto send = [&] {
            while (pace.allows(int64_t(sent.size()) * kChunk, kChunk))
                sent.push_back(now);
        };
        send();
        size_t most = 0;
        int settledReplies = 0;
        const Clock::time_point settled = begun + 30s;
        const Clock::time_point end = begun + 60s;
        while (now < end) {
            now = std::max(sent.front() + link.roundTrip, lastReply + link.gap);
            lastReply = now;
            pace.completed(kChunk, sent.front(), now);
            sent.pop_front();
            send();
            if (now >= settled) {
                most = std::max(most, sent.size());
                ++settledReplies;
            }
        }
        EXPECT_LE(most, link.mostInFlight) << link.link;
        EXPECT_NEAR(settledReplies / 30.0, link.perSecond, link.perSecond * 0.05) << link.link;
    }
}
