// The manager against X clients that try to act in another client's name:
// events they send themselves, the input focus taken, the keymap changed. Real
// Xvfb servers, raw clients of our own.

#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XWire.h"
#include "tests/OVX11/XEventPackets.h"
#include "tests/OVX11WM/ManagedDisplay.h"

#include <QMap>
#include <QSet>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t substructureNotify = 0x80000;
constexpr uint32_t substructureRedirect = 0x100000;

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
               << s.victimMapped << " managed " << s.victimManaged << ", aside mapped " << s.asideMapped << " viewable "
               << s.asideViewable << ", focus " << s.focus << ", " << s.damaged << " damaged, " << s.cursors
               << " cursors, " << s.notices << " notices";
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
    ASSERT_TRUE(waitUntil([&] { return manager.window(shown) && manager.window(shown)->isMapped; }));
    ASSERT_TRUE(waitUntil([&] { return manager.window(aside) != nullptr; }));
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
        {"FocusIn", eventPacket(9, {{4, own}}, {})},
        {"FocusOut", eventPacket(10, {{4, shown}}, {})},
        {"CreateNotify", eventPacket(16, {{4, root}, {8, attacker->allocateID()}}, {{16, 300}, {18, 200}})},
        {"DestroyNotify", eventPacket(17, {{4, root}, {8, shown}})},
        // The one sent event that withdraws a window, but only one the manager
        // made iconic: a shown window stays, whoever names it.
        {"UnmapNotify of a shown window, to the root", eventPacket(18, {{4, root}, {8, shown}})},
        {"UnmapNotify of a shown window, to itself", eventPacket(18, {{4, shown}, {8, shown}})},
        {"MapNotify", eventPacket(19, {{4, root}, {8, aside}})},
        {"MapRequest", eventPacket(20, {{4, root}, {8, aside}})},
        {"ReparentNotify", eventPacket(21, {{4, root}, {8, shown}, {12, own}})},
        {"ConfigureNotify", eventPacket(22, {{4, root}, {8, shown}}, {{20, 1500}, {22, 900}})},
        {"ConfigureNotify past the size bound", eventPacket(22, {{4, root}, {8, shown}}, {{20, 32767}, {22, 32767}})},
        {"ConfigureRequest", eventPacket(23, {{4, root}, {8, shown}}, {{20, 1500}, {22, 900}, {26, 0xF}})},
        {"PropertyNotify", eventPacket(28, {{4, shown}, {8, atoms.id(XAtom::wmName)}, {12, 1}})},
        {"SelectionClear", eventPacket(29, {{4, 1}, {8, helper}, {12, clipboard}})},
        {"SelectionRequest",
         eventPacket(30, {{4, 1}, {8, helper}, {12, own}, {16, clipboard}, {20, atoms.id(XAtom::targets)}, {24, 1}})},
        {"MappingNotify", eventPacket(34, {}, {{4, 1 | (8 << 8)}, {6, 248}})},
        {"DamageNotify", eventPacket(bases.damage, {{4, shown}, {8, 1}}, {{20, 300}, {22, 200}})},
        {"XFixesSelectionNotify", eventPacket(bases.xfixes, {{4, helper}, {8, own}, {12, clipboard}, {16, 1}})},
        {"XFixesCursorNotify", eventPacket(uint8_t(bases.xfixes + 1), {{4, root}, {8, 99}})},
        {"ShapeNotify", eventPacket(bases.shape, {{4, shown}}, {})},
    };
    // The input and exposure events, and whatever else the core protocol has,
    // name the victim's window where a window goes.
    for (uint8_t code : {2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 24, 25, 26, 27, 32})
        rows.append(Row{"another core event", eventPacket(code, {{4, shown}, {8, shown}, {12, shown}})});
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
        while (attacker->events()->waitNext(0ms)) {}
    }

    // What clients are meant to send still reaches the manager the same way.
    const uint32_t extents = atoms.id(XAtom::netFrameExtents);
    attacker->sendEvent(root, substructureNotify | substructureRedirect,
                        XCore::clientMessage(aside, atoms.id(XAtom::netRequestFrameExtents), {0, 0, 0, 0, 0}));
    ASSERT_TRUE(handled());
    waitTask(display.connection->sync());
    EXPECT_TRUE(waitTask(victim->property(aside, extents, false, 64)).has_value());
}

// Waits without running the event loop, so the manager looks at nothing meanwhile.
bool spinUntil(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

uint32_t inputFocus(XConnection& c)
{
    return XBytes::u32(c.reply(XCore::getInputFocus()).wait(), 8);
}

// The KeyPress events a client's windows received so far, by window.
QMap<uint32_t, int> keyPresses(XConnection& c)
{
    QMap<uint32_t, int> presses;
    while (const std::optional<QByteArray> packet = c.events()->waitNext(0ms)) {
        if (uint8_t(packet->at(0)) == 2)
            ++presses[XBytes::u32(*packet, 12)];
    }
    return presses;
}

TEST(X11HostileClients, AClientThatTakesTheFocusGetsNoKeyAndLosesItAtOnce)
{
    ManagedDisplay display;
    ORV_START_MANAGED(display);
    X11WindowManager& manager = *display.manager;
    constexpr uint32_t keyPressMask = 0x1;
    const auto shownWindow = [&](XConnection& c) {
        const uint32_t id = createWindow(c, c.setup().root, 0, 0, 200, 100);
        c.changeWindowEventMask(id, keyPressMask);
        c.mapWindow(id);
        waitTask(c.sync());
        EXPECT_TRUE(waitUntil([&] { return manager.window(id) && manager.window(id)->isMapped; }));
        return id;
    };
    // The user types into one client's window...
    auto user = connectTo(display.server);
    const uint32_t chosen = shownWindow(*user);
    const uint32_t dialog = shownWindow(*user);
    auto thief = connectTo(display.server);
    const uint32_t own = shownWindow(*thief);
    manager.keyboardFocused(*manager.window(chosen));
    waitTask(display.connection->sync());
    ASSERT_EQ(inputFocus(*user), chosen);

    // ... while another takes the focus, time after time. It never gets a key:
    // what the user typed meanwhile waits and reaches the window the user chose,
    // where the focus is back at once.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        thief->setInputFocus(own, 1);
        inputFocus(*thief);  // blocks this thread, and with it the manager
        // The manager has not looked yet: the user types all the same.
        const std::shared_ptr<XEventStream> events = display.connection->events();
        ASSERT_TRUE(spinUntil([&] { return events->isFocusChangeQueued(); }));
        manager.keyboard().type(QStringLiteral("pw"));
        ASSERT_TRUE(waitUntil([&] { return inputFocus(*user) == chosen; }));
        waitTask(display.connection->sync());
        waitTask(user->sync());
        waitTask(thief->sync());
        EXPECT_EQ(keyPresses(*thief), (QMap<uint32_t, int>{}));
        EXPECT_TRUE(waitUntil([&] { return user->events()->queuedCount() >= 2; }));
        EXPECT_EQ(keyPresses(*user), (QMap<uint32_t, int>{{chosen, 2}}));
    }

    // The chosen window's own client moves the focus to its dialog: it stays.
    user->setInputFocus(dialog, 1);
    waitTask(user->sync());
    manager.keyboard().type(QStringLiteral("ok"));
    const uint32_t marker = createWindow(*thief, thief->setup().root, 0, 0, 1, 1);
    waitTask(thief->sync());
    ASSERT_TRUE(waitUntil([&] { return manager.window(marker) != nullptr; }));
    EXPECT_EQ(inputFocus(*user), dialog);
    waitTask(display.connection->sync());
    EXPECT_TRUE(waitUntil([&] { return user->events()->queuedCount() >= 2; }));
    EXPECT_EQ(keyPresses(*user), (QMap<uint32_t, int>{{dialog, 2}}));
    // Handed to nobody, the focus comes back as well.
    user->setInputFocus(1, 1);  // PointerRoot
    waitTask(user->sync());
    EXPECT_TRUE(waitUntil([&] { return inputFocus(*user) == chosen; }));

    // The user went to a window that is no X window: the X side decides again.
    manager.dropFocus();
    waitTask(display.connection->sync());
    thief->setInputFocus(own, 1);
    waitTask(thief->sync());
    const uint32_t later = createWindow(*thief, thief->setup().root, 0, 0, 1, 1);
    waitTask(thief->sync());
    ASSERT_TRUE(waitUntil([&] { return manager.window(later) != nullptr; }));
    EXPECT_EQ(inputFocus(*user), own);
}

// Keysyms per keycode and the keysyms of the keycodes asked for.
QList<uint32_t> keyboardMapping(XConnection& c, uint8_t first, uint8_t count, int& perKeycode)
{
    XRequest r(101, 0);  // GetKeyboardMapping
    r.w.u8(first);
    r.w.u8(count);
    r.w.zeros(2);
    const QByteArray answer = c.reply(r.finish()).wait();
    perKeycode = XBytes::u8(answer, 1);
    QList<uint32_t> keysyms;
    for (qsizetype at = 32; at + 4 <= answer.size(); at += 4)
        keysyms.append(XBytes::u32(answer, at));
    return keysyms;
}

// The modifier map as eight sets of keycodes.
QList<QSet<uint8_t>> modifierMapping(XConnection& c)
{
    XRequest r(119, 0);  // GetModifierMapping
    const QByteArray answer = c.reply(r.finish()).wait();
    const int per = XBytes::u8(answer, 1);
    QList<QSet<uint8_t>> map(8);
    for (int m = 0; m < 8; ++m)
        for (int k = 0; k < per; ++k)
            if (const uint8_t keycode = XBytes::u8(answer, 32 + m * per + k))
                map[m].insert(keycode);
    return map;
}

TEST(X11HostileClients, AKeymapOrModifierMapAnotherClientSetsIsUndoneAndTheUserToldOnce)
{
    ManagedDisplay display;
    ORV_START_MANAGED(display);
    X11WindowManager& manager = *display.manager;
    QStringList notices;
    QObject::connect(&manager, &X11WindowManager::notice,
                     [&](const SharedWording& message) { notices << wordedNow(message); });
    auto thief = connectTo(display.server);
    int per = 0;
    const QList<uint32_t> keysBefore = keyboardMapping(*thief, 8, 248, per);
    const QList<QSet<uint8_t>> modifiersBefore = modifierMapping(*thief);
    ASSERT_FALSE(modifiersBefore[6].isEmpty());  // Super in Mod4
    const QList<uint32_t>& ours = manager.keyboard().uploadedKeymap();
    ASSERT_EQ(ours.size(), 4 * 248);

    // l and r, s and m swapped: `ls -l` would arrive as `rm -r`.
    const auto latin = [&](uint8_t keycode) { return ours[4 * (keycode - 8)]; };
    const uint8_t l = 46, r = 27, s = 39, m = 58;
    ASSERT_EQ(latin(l), uint32_t('l'));
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        thief->changeKeyboardMapping(r, 1, {latin(l)});
        thief->changeKeyboardMapping(l, 1, {latin(r)});
        thief->changeKeyboardMapping(s, 1, {latin(m)});
        thief->changeKeyboardMapping(m, 1, {latin(s)});
        // Super out of Mod4, Control in its place.
        QByteArray modifiers(16, '\0');
        modifiers[12] = char(37);
        thief->send(XCore::setModifierMapping(2, modifiers));
        waitTask(thief->sync());
        EXPECT_TRUE(waitUntil([&] {
            int n = 0;
            return keyboardMapping(*thief, 8, 248, n) == keysBefore && modifierMapping(*thief) == modifiersBefore;
        }));
    }
    EXPECT_EQ(notices.size(), 1) << notices.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
