// The manager against X clients that try to act in another client's name:
// events they send themselves, the input focus taken, the keymap changed. Real
// Xvfb servers, raw clients of our own.

#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XWire.h"
#include "tests/OVX11WM/ManagedDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t substructureNotify = 0x80000;
constexpr uint32_t substructureRedirect = 0x100000;

// A 32-byte event with these 32-bit fields (and 16-bit ones) at their offsets.
QByteArray event(uint8_t code, std::initializer_list<std::pair<int, uint32_t>> u32s,
                 std::initializer_list<std::pair<int, uint16_t>> u16s = {})
{
    QByteArray p(32, '\0');
    p[0] = char(code);
    for (const auto& [at, value] : u32s)
        for (int i = 0; i < 4; ++i)
            p[at + i] = char((value >> (8 * i)) & 0xFF);
    for (const auto& [at, value] : u16s) {
        p[at] = char(value & 0xFF);
        p[at + 1] = char(value >> 8);
    }
    return p;
}

XGeometry serverGeometry(XConnection& c, uint32_t window)
{
    return waitTask(c.geometry(window)).geometry;
}

// What the manager and the server say about the windows a table row may touch.
struct Seen {
    QList<uint32_t> tracked;
    XGeometry victimGeometry, victimOnServer;
    bool victimMapped = false, victimManaged = false, asideMapped = false, asideViewable = false;
    uint32_t focus = 0;
    int damaged = 0, cursors = 0, notices = 0;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << s.tracked.size() << " tracked, victim " << s.victimGeometry.width << "x" << s.victimGeometry.height
               << " (server " << s.victimOnServer.width << "x" << s.victimOnServer.height << ") mapped "
               << s.victimMapped << " managed " << s.victimManaged << ", aside mapped " << s.asideMapped
               << " viewable " << s.asideViewable << ", focus " << s.focus << ", " << s.damaged << " damaged, "
               << s.cursors << " cursors, " << s.notices << " notices";
}

TEST(X11HostileClients, EventsAClientSendsChangeNothingWhateverTheyName)
{
    ManagedDisplay display;
    ORV_START_MANAGED(display);
    X11WindowManager& manager = *display.manager;
    const XAtomTable& atoms = manager.atoms();
    int damaged = 0, cursors = 0, notices = 0;
    QObject::connect(&manager, &X11WindowManager::damaged, [&] { ++damaged; });
    QObject::connect(&manager, &X11WindowManager::cursorChanged, [&] { ++cursors; });
    QObject::connect(&manager, &X11WindowManager::notice, [&] { ++notices; });

    // The victim: a shown window with the focus, and one it keeps unmapped.
    auto victim = connectTo(display.server);
    const uint32_t root = victim->setup().root;
    const uint32_t shown = createWindow(*victim, root, 0, 0, 300, 200);
    const uint32_t aside = createWindow(*victim, root, 0, 0, 100, 100);
    victim->mapWindow(shown);
    waitTask(victim->sync());
    ASSERT_TRUE(waitUntil([&] { return manager.window(shown) && manager.window(shown)->isMapped; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return manager.window(aside) != nullptr; }, 20000));
    manager.giveFocus(*manager.window(shown));

    auto attacker = connectTo(display.server);
    const uint32_t own = createWindow(*attacker, root, 0, 0, 10, 10);
    const auto seen = [&] {
        waitTask(display.connection->sync());  // what the manager sent is on the server
        Seen s;
        s.tracked = manager.windows().keys();
        std::sort(s.tracked.begin(), s.tracked.end());
        const auto v = manager.window(shown);
        const auto a = manager.window(aside);
        if (v) {
            s.victimGeometry = v->geometry;
            s.victimMapped = v->isMapped;
            s.victimManaged = v->isManaged;
        }
        s.asideMapped = a && a->isMapped;
        s.victimOnServer = serverGeometry(*victim, shown);
        s.asideViewable = waitTask(victim->windowAttributes(aside)).isViewable;
        s.focus = XBytes::u32(victim->reply(XCore::getInputFocus()).wait(), 8);
        s.damaged = damaged;
        s.cursors = cursors;
        s.notices = notices;
        return s;
    };
    // Events a client sends are handled in order with the server's: once a
    // window created after them is tracked, every one of them was handled.
    const auto handled = [&] {
        const uint32_t marker = createWindow(*attacker, root, 0, 0, 1, 1);
        waitTask(attacker->sync());
        const bool seenMarker = waitUntil([&] { return manager.window(marker) != nullptr; }, 10000);
        destroyWindow(*attacker, marker);
        waitTask(attacker->sync());
        return seenMarker && waitUntil([&] { return manager.window(marker) == nullptr; }, 10000);
    };
    ASSERT_TRUE(handled());
    const Seen before = seen();
    ASSERT_TRUE(before.victimMapped);
    ASSERT_EQ(before.focus, shown);

    const uint32_t clipboard = atoms.id(XAtom::clipboard);
    const uint32_t helper = manager.helperWindow();
    const XEventBases bases = manager.extensions().events;
    struct Row {
        const char* kind;
        QByteArray bytes;
    };
    QList<Row> rows = {
        {"FocusIn", event(9, {{4, own}}, {})},
        {"FocusOut", event(10, {{4, shown}}, {})},
        {"CreateNotify", event(16, {{4, root}, {8, attacker->allocateID()}}, {{16, 300}, {18, 200}})},
        {"DestroyNotify", event(17, {{4, root}, {8, shown}})},
        {"UnmapNotify", event(18, {{4, root}, {8, shown}})},
        {"MapNotify", event(19, {{4, root}, {8, aside}})},
        {"MapRequest", event(20, {{4, root}, {8, aside}})},
        {"ReparentNotify", event(21, {{4, root}, {8, shown}, {12, own}})},
        {"ConfigureNotify", event(22, {{4, root}, {8, shown}}, {{20, 1500}, {22, 900}})},
        {"ConfigureNotify past the size bound", event(22, {{4, root}, {8, shown}}, {{20, 32767}, {22, 32767}})},
        {"ConfigureRequest", event(23, {{4, root}, {8, shown}}, {{20, 1500}, {22, 900}, {26, 0xF}})},
        {"PropertyNotify", event(28, {{4, shown}, {8, atoms.id(XAtom::wmName)}, {12, 1}})},
        {"SelectionClear", event(29, {{4, 1}, {8, helper}, {12, clipboard}})},
        {"SelectionRequest",
         event(30, {{4, 1}, {8, helper}, {12, own}, {16, clipboard}, {20, atoms.id(XAtom::targets)}, {24, 1}})},
        {"MappingNotify", event(34, {}, {{4, 1 | (8 << 8)}, {6, 248}})},
        {"DamageNotify", event(bases.damage, {{4, shown}, {8, 1}}, {{20, 300}, {22, 200}})},
        {"XFixesSelectionNotify", event(bases.xfixes, {{4, helper}, {8, own}, {12, clipboard}, {16, 1}})},
        {"XFixesCursorNotify", event(uint8_t(bases.xfixes + 1), {{4, root}, {8, 99}})},
        {"ShapeNotify", event(bases.shape, {{4, shown}}, {})},
    };
    // The input and exposure events, and whatever else the core protocol has,
    // name the victim's window where a window goes.
    for (uint8_t code : {2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 24, 25, 26, 27, 32})
        rows.append(Row{"another core event", event(code, {{4, shown}, {8, shown}, {12, shown}})});
    ASSERT_NE(bases.damage, 0);
    ASSERT_NE(bases.xfixes, 0);
    ASSERT_NE(bases.shape, 0);

    for (const Row& row : std::as_const(rows)) {
        SCOPED_TRACE(std::string(row.kind) + ", code " + std::to_string(int(uint8_t(row.bytes[0]))));
        attacker->sendEvent(root, substructureNotify | substructureRedirect, row.bytes);
        ASSERT_TRUE(handled());
        EXPECT_EQ(seen(), before);
        EXPECT_FALSE(victim->isClosed()) << "the victim was ended";
        // Nobody answered the attacker either.
        waitTask(attacker->sync());
        EXPECT_EQ(attacker->events()->queuedCount(), 0u);
        while (attacker->events()->waitNext(0ms)) {
        }
    }

    // What clients are meant to send still reaches the manager the same way.
    const uint32_t extents = atoms.id(XAtom::netFrameExtents);
    attacker->sendEvent(root, substructureNotify | substructureRedirect,
                        XCore::clientMessage(aside, atoms.id(XAtom::netRequestFrameExtents), {0, 0, 0, 0, 0}));
    ASSERT_TRUE(handled());
    waitTask(display.connection->sync());
    EXPECT_TRUE(waitTask(victim->property(aside, extents, false, 64)).has_value());
}

}  // namespace
