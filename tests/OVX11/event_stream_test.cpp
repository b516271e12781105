// The event stream under a flood: what it keeps of events that pile up faster
// than they are taken, and its bound.

#include "OVPlatform/Core/IdleMemory.h"
#include "OVX11/Wire/XEvent.h"
#include "OVX11/Wire/XEventStream.h"
#include "OVX11/Wire/XWire.h"
#include "tests/OVX11/XEventPackets.h"
#include "tests/support/EventLoopWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <variant>

namespace {

using namespace std::chrono_literals;

constexpr XEventBases bases{90, 87, 64};  // damage, xfixes, shape

QByteArray configureRequest(uint32_t window, uint16_t mask, int16_t x, int16_t y, uint16_t w, uint16_t h)
{
    return eventPacket(23, {{8, window}}, {{16, uint16_t(x)}, {18, uint16_t(y)}, {20, w}, {22, h}, {26, mask}});
}
QByteArray propertyNotify(uint32_t window, uint32_t atom, uint32_t time)
{
    return eventPacket(28, {{4, window}, {8, atom}, {12, time}});
}
QByteArray mapRequest(uint32_t window)
{
    return eventPacket(20, {{4, 1}, {8, window}});
}
QByteArray destroyNotify(uint32_t window)
{
    return eventPacket(17, {{4, 1}, {8, window}});
}
QByteArray damage(uint32_t drawable, int16_t x, int16_t y, uint16_t w, uint16_t h)
{
    return eventPacket(bases.damage, {{4, drawable}, {8, drawable + 1}},
                       {{16, uint16_t(x)}, {18, uint16_t(y)}, {20, w}, {22, h}});
}

QList<XEvent> drain(XEventStream& stream)
{
    QList<XEvent> events;
    while (const std::optional<QByteArray> p = stream.waitNext(0ms))
        events.append(decodeXEvent(*p, bases));
    return events;
}

}  // namespace

TEST(XEventStream, KeepsWhatStillMattersOfEventsThatPileUp)
{
    using namespace XEvents;
    XEventStream stream;
    stream.setBases(bases);
    // Moves of one window: one request with the latest value of every field any
    // of them asked for; another window's requests stay apart and in order.
    stream.push(configureRequest(0x400001, 0x3, 10, 20, 0, 0));
    stream.push(configureRequest(0x500001, 0x4, 0, 0, 77, 0));
    stream.push(configureRequest(0x400001, 0x1, 11, 0, 0, 0));
    stream.push(configureRequest(0x400001, 0xC, 0, 0, 300, 200));
    // Property changes: one per window and property name, the latest time.
    for (uint32_t time = 1; time <= 1000; ++time) {
        stream.push(propertyNotify(0x400001, 39, time));
        stream.push(propertyNotify(0x400001, 40, time));
    }
    // An event a client sent is passed on as it came.
    QByteArray sent = configureRequest(0x400001, 0x1, 99, 0, 0, 0);
    sent[0] = char(23 | 0x80);
    stream.push(sent);

    const QList<XEvent> events = drain(stream);
    ASSERT_EQ(events.size(), 5);
    const auto* first = std::get_if<ConfigureRequest>(&events[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->window, 0x400001u);
    EXPECT_EQ(first->mask.rawValue, 0xF);
    EXPECT_EQ(first->geometry.x, 11);
    EXPECT_EQ(first->geometry.y, 20);
    EXPECT_EQ(first->geometry.width, 300);
    EXPECT_EQ(first->geometry.height, 200);
    const auto* other = std::get_if<ConfigureRequest>(&events[1]);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->window, 0x500001u);
    EXPECT_EQ(other->geometry.width, 77);
    EXPECT_EQ(std::get<PropertyNotify>(events[2]), (PropertyNotify{0x400001, 39, 1000, false}));
    EXPECT_EQ(std::get<PropertyNotify>(events[3]), (PropertyNotify{0x400001, 40, 1000, false}));
    EXPECT_EQ(std::get<ConfigureRequest>(events[4]).geometry.x, 99);
}

TEST(XEventStream, PassesEveryPropertyChangeOfTheWindowItIsToldOf)
{
    using namespace XEvents;
    XEventStream stream;
    stream.keepEveryPropertyChangeOf(0x400001);
    for (uint32_t time = 1; time <= 3; ++time) {
        stream.push(propertyNotify(0x400001, 39, time));
        stream.push(propertyNotify(0x500001, 39, time));
    }
    // Told of none any more: from now on its changes merge again.
    stream.keepEveryPropertyChangeOf(0);
    stream.push(propertyNotify(0x400001, 40, 4));
    stream.push(propertyNotify(0x400001, 40, 5));

    const QList<XEvent> events = drain(stream);
    ASSERT_EQ(events.size(), 5);
    EXPECT_EQ(std::get<PropertyNotify>(events[0]), (PropertyNotify{0x400001, 39, 1, false}));
    EXPECT_EQ(std::get<PropertyNotify>(events[1]), (PropertyNotify{0x500001, 39, 3, false}));
    EXPECT_EQ(std::get<PropertyNotify>(events[2]), (PropertyNotify{0x400001, 39, 2, false}));
    EXPECT_EQ(std::get<PropertyNotify>(events[3]), (PropertyNotify{0x400001, 39, 3, false}));
    EXPECT_EQ(std::get<PropertyNotify>(events[4]), (PropertyNotify{0x400001, 40, 5, false}));
}

TEST(XEventStream, DestroyTakesTheWindowsQueuedEventsAlong)
{
    using namespace XEvents;
    XEventStream stream;
    stream.setBases(bases);
    stream.push(mapRequest(0x400001));
    stream.push(mapRequest(0x400002));
    stream.push(propertyNotify(0x400001, 39, 5));
    stream.push(configureRequest(0x400001, 0x1, 5, 0, 0, 0));
    EXPECT_FALSE(stream.isDestroyQueued(0x400001));
    stream.push(destroyNotify(0x400001));
    EXPECT_TRUE(stream.isDestroyQueued(0x400001));
    EXPECT_FALSE(stream.isDestroyQueued(0x400002));
    // The id comes back in use after its destruction: its new events stay.
    stream.push(mapRequest(0x400001));
    // A window created, mapped and destroyed while all of it waited leaves nothing.
    stream.push(eventPacket(16, {{4, 1}, {8, 0x400003}}));  // CreateNotify
    stream.push(mapRequest(0x400003));
    stream.push(destroyNotify(0x400003));
    EXPECT_FALSE(stream.isDestroyQueued(0x400003));

    const QList<XEvent> events = drain(stream);
    EXPECT_EQ(events, (QList<XEvent>{MapRequest{0x400002, 1}, DestroyNotify{0x400001}, MapRequest{0x400001, 1}}));
    EXPECT_FALSE(stream.isDestroyQueued(0x400001));
}

TEST(XEventStream, EventsAClientSentDecideNothingAboutAWindowsLife)
{
    using namespace XEvents;
    XEventStream stream;
    stream.setBases(bases);
    const auto sent = [](QByteArray p) {
        p[0] = char(uint8_t(p[0]) | 0x80);
        return p;
    };
    // A forged DestroyNotify leaves the window's events where they are and
    // does not mark it as going.
    stream.push(mapRequest(0x400001));
    stream.push(sent(destroyNotify(0x400001)));
    EXPECT_FALSE(stream.isDestroyQueued(0x400001));
    // A forged CreateNotify does not make the server's DestroyNotify of a
    // window created long before vanish with it.
    stream.push(sent(eventPacket(16, {{4, 1}, {8, 0x400002}})));
    stream.push(destroyNotify(0x400002));
    EXPECT_TRUE(stream.isDestroyQueued(0x400002));

    const QList<XEvent> events = drain(stream);
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(std::get<MapRequest>(events[0]).window, 0x400001u);
    EXPECT_TRUE(std::get<DestroyNotify>(events[1]).synthetic);
    EXPECT_EQ(std::get<DestroyNotify>(events[2]), (DestroyNotify{0x400002}));
    EXPECT_FALSE(stream.isDestroyQueued(0x400002));
}

TEST(XEventStream, MergesDamageOnlyUnderPressure)
{
    using namespace XEvents;
    XEventStream stream;
    stream.setBases(bases);
    stream.push(damage(0x400001, 0, 0, 10, 10));
    stream.push(damage(0x400001, 100, 100, 10, 10));
    EXPECT_EQ(stream.queuedCount(), 2u);  // kept apart: few events wait
    drain(stream);

    for (uint32_t w = 0; w < XEventStream::damagePressure; ++w)
        stream.push(mapRequest(0x600000 + w));
    stream.push(damage(0x400001, 0, 0, 10, 10));
    stream.push(damage(0x400001, 100, -5, 10, 10));
    const QList<XEvent> events = drain(stream);
    ASSERT_EQ(events.size(), qsizetype(XEventStream::damagePressure) + 1);
    EXPECT_EQ(std::get<DamageNotify>(events.back()).area, (XRect{0, -5, 110, 15}));
}

TEST(XEventStream, StaysBoundedAndReportsWhatItDropped)
{
    using namespace XEvents;
    XEventStream stream;
    for (uint32_t w = 0; w < XEventStream::maxQueued + 100; ++w)
        stream.push(mapRequest(0x400000 + w));
    EXPECT_EQ(stream.queuedCount(), XEventStream::maxQueued);
    EXPECT_TRUE(stream.takeOverflow());
    EXPECT_FALSE(stream.takeOverflow());
    // A destroy makes room for itself by taking its window's events along.
    stream.push(destroyNotify(0x400000));
    EXPECT_FALSE(stream.takeOverflow());
    const QList<XEvent> events = drain(stream);
    ASSERT_EQ(events.size(), qsizetype(XEventStream::maxQueued));
    EXPECT_EQ(events.front(), XEvent(MapRequest{0x400001, 1}));
    EXPECT_EQ(events.back(), XEvent(DestroyNotify{0x400000}));
    // Finished: what was queued stays readable, nothing more is taken in.
    stream.push(mapRequest(1));
    stream.finish();
    stream.push(mapRequest(2));
    EXPECT_EQ(drain(stream).size(), 1);
    EXPECT_TRUE(stream.isFinished());
}

// Handing a drained flood's memory back to the system can take longer than a
// frame: the thread that drained it (the GUI thread in the application) leaves
// that to the worker pool.
TEST(XEventStream, GivesAFloodsMemoryBackOnThePool)
{
    XEventStream stream;
    const int before = IdleMemory::backgroundReleases();
    for (uint32_t w = 0; w < 10000; ++w)
        stream.push(mapRequest(0x400000 + w));
    EXPECT_EQ(drain(stream).size(), 10000);
    EXPECT_TRUE(waitUntil([&] { return IdleMemory::backgroundReleases() > before; }));
}
