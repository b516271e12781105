// What a transfer keeps in flight follows the link both ways: it falls at the first
// slow reply after a fast phase, not seconds later, while one late reply on a fast
// link leaves it where it was.

#include "OVSFTP/SFTPTransferPace.h"

#include <gtest/gtest.h>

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
