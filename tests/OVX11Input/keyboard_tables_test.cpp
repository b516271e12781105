/*
 * Tests the pure tables behind the X11 keyboard bridge without any display: characters to keysyms,
 * keys to X keycodes, xkb layouts read into X11KeyboardLayout, the roles DesktopKeyboardLayouts
 * gives each group, and shortcut styles and actions. Layouts are compiled by name through
 * DesktopKeyboardLayouts and read one group at a time with fromXkb. X11KeyboardLayout::keymap then
 * flattens them into a list of four keysyms per X keycode, starting at keycode 8, and keysymsOf
 * slices that list back apart.
 */
#include "OVPlatform/Keyboard/DesktopKeyboardLayouts.h"
#include "OVX11/Input/X11KeyboardLayout.h"
#include "OVX11/Input/X11Keycode.h"
#include "OVX11/Input/X11Keysym.h"
#include "OVX11/Input/X11Shortcut.h"

#include <gtest/gtest.h>

namespace {

// Compiles the named layout and reads its first group. If compiling fails, the test is marked
// failed, but an empty layout is still returned so the caller's later expectations run.
X11KeyboardLayout layoutNamed(const QString& name)
{
    const auto layouts = DesktopKeyboardLayouts::fromNames(name);
    EXPECT_TRUE(layouts.has_value()) << name.toStdString();
    return layouts ? X11KeyboardLayout::fromXkb(layouts->keymap.get(), 0) : X11KeyboardLayout{};
}

// Four entries per keycode from X keycode 8 on: keycode 8 is entries 0 to 3 and keycode 38 is
// entries 120 to 123. They hold group 1 unshifted and shifted, then group 2 unshifted and shifted,
// as the tests below show.
QList<uint32_t> keysymsOf(const QList<uint32_t>& keymap, int xKeycode)
{
    return keymap.mid(4 * (xKeycode - 8), 4);
}

}  // namespace

TEST(X11Keysym, CharactersMapToTheirKeysyms)
{
    // Worked cases: Cyrillic and № use their legacy keysyms, é stays 0xE9, and € (0x20AC) becomes
    // 0x10020AC, i.e. 0x1000000 plus the code point. Newline and return both give 0xFF0D, while
    // BEL and private-use 0xF700 give 0.
    const std::pair<char32_t, uint32_t> cases[] = {
        {U'я', 0x6D1},       {U'Я', 0x6F1},  {U'ё', 0x6A3}, {U'№', 0x6B0},     {0xE9, 0xE9},
        {0x20AC, 0x10020AC}, {0xF700, 0},    {0x07, 0},     {U'\n', 0xFF0D},   {U'\r', 0xFF0D},
        {U'\t', 0xFF09},     {0x7F, 0xFFFF}, {U'~', 0x7E},  {0x85, 0x1000085}, {0x1F600, 0x101F600},
    };
    for (const auto& [scalar, keysym] : cases)
        EXPECT_EQ(X11Keysym::from(scalar), keysym) << std::hex << uint32_t(scalar);
}

TEST(X11Keycode, KeysMapToEvdevCodesPlusEight)
{
    // forKey covers only some keys: Function and key 128 have no X keycode, and key 90 (F20) lands
    // on 198. keyForXKeycode goes the other way, so 54 gives C.
    EXPECT_EQ(X11Keycode::forKey(X11Keycode::A), 38);
    EXPECT_EQ(X11Keycode::forKey(X11Keycode::Command), 133);
    EXPECT_EQ(X11Keycode::forKey(X11Keycode::RightCommand), 134);
    EXPECT_EQ(X11Keycode::forKey(90), 198);  // F20
    EXPECT_EQ(X11Keycode::forKey(X11Keycode::Function), std::nullopt);
    EXPECT_EQ(X11Keycode::forKey(128), std::nullopt);
    EXPECT_EQ(X11Keycode::keyForXKeycode(54), X11Keycode::C);
    int mapped = 0;
    // Counting every mapped key pins the table at 110 entries, so adding or dropping one fails
    // here.
    for (uint16_t key = 0; key < X11Keycode::keyCount; ++key)
        mapped += X11Keycode::forKey(key).has_value();
    EXPECT_EQ(mapped, 110);
}

TEST(X11KeyboardLayout, UsAndRussianFromXkbBuildTheTwoGroups)
{
    const X11KeyboardLayout us = layoutNamed(QStringLiteral("us"));
    const X11KeyboardLayout ru = layoutNamed(QStringLiteral("ru"));
    EXPECT_FALSE(us.isNonLatin());
    EXPECT_TRUE(ru.isNonLatin());
    EXPECT_EQ(ru.unshifted[X11Keycode::A], 0x6C6u);  // ф

    // With a single layout the list has 992 entries: 248 keycodes (8 to 255) times four. The group
    // 2 slots stay 0.
    const QList<uint32_t> alone = X11KeyboardLayout::keymap(us, std::nullopt);
    ASSERT_EQ(alone.size(), 992);
    EXPECT_EQ(keysymsOf(alone, 38), (QList<uint32_t>{0x61, 0x41, 0, 0}));

    const QList<uint32_t> both = X11KeyboardLayout::keymap(us, ru);
    EXPECT_EQ(keysymsOf(both, 38), (QList<uint32_t>{0x61, 0x41, 0x6C6, 0x6E6}));
    // Where group 2 repeats group 1 exactly, as with 1 and !, its slots stay 0. Keycode 11 keeps
    // the Russian 2 and " because its shifted level differs.
    EXPECT_EQ(keysymsOf(both, 10), (QList<uint32_t>{0x31, 0x21, 0, 0}));         // 1 and ! in both
    EXPECT_EQ(keysymsOf(both, 11), (QList<uint32_t>{0x32, 0x40, 0x32, 0x22}));   // @ against "
    // Tab, Return, Super_L and Escape fill only group 1. Tab's shifted keysym is ISO_Left_Tab
    // (0xFE20).
    EXPECT_EQ(keysymsOf(both, 23), (QList<uint32_t>{0xFF09, 0xFE20, 0, 0}));     // Tab
    EXPECT_EQ(keysymsOf(both, 36), (QList<uint32_t>{0xFF0D, 0xFF0D, 0, 0}));     // Return
    EXPECT_EQ(keysymsOf(both, 133), (QList<uint32_t>{0xFFEB, 0xFFEB, 0, 0}));    // Super_L
    EXPECT_EQ(keysymsOf(both, 9 + 0), (QList<uint32_t>{0xFF1B, 0xFF1B, 0, 0}));  // Escape
    EXPECT_EQ(keysymsOf(both, 8), (QList<uint32_t>{0, 0, 0, 0}));                // no key
}

TEST(DesktopKeyboardLayouts, TheLatinLayoutIsFoundWhateverItsPlace)
{
    const auto usRu = DesktopKeyboardLayouts::fromNames(QStringLiteral("us,ru"));
    ASSERT_TRUE(usRu);
    EXPECT_EQ(usRu->layoutCount(), 2u);
    // asciiCapable is the index of the Latin group: 0 for "us,ru" and 1 for "ru,us".
    EXPECT_EQ(usRu->asciiCapable, 0u);
    const auto ruUs = DesktopKeyboardLayouts::fromNames(QStringLiteral("ru,us"));
    ASSERT_TRUE(ruUs);
    EXPECT_EQ(ruUs->asciiCapable, 1u);
    const X11KeyboardLayout second = X11KeyboardLayout::fromXkb(ruUs->keymap.get(), 1);
    EXPECT_EQ(second.unshifted[X11Keycode::A], uint32_t('a'));
    EXPECT_EQ(second.shifted[X11Keycode::Q], uint32_t('Q'));
    EXPECT_EQ(X11KeyboardLayout::fromXkb(ruUs->keymap.get(), 0).unshifted[X11Keycode::A], 0x6C6u);

    // A Latin layout in use is the one typed with, not the first Latin one.
    const auto usDe = DesktopKeyboardLayouts::fromNames(QStringLiteral("us,de"));
    ASSERT_TRUE(usDe);
    struct Case {
        std::shared_ptr<xkb_keymap> keymap;
        uint32_t current;
        uint32_t asciiCapable;
    };
    // With us,de, current 1 picks 1 and current 0 picks 0, because the group in use is Latin. With
    // a Russian group in use, the other group is picked: us,ru at 1 gives 0, and ru,us at 0 gives
    // 1.
    const Case cases[] = {{usDe->keymap, 1, 1}, {usDe->keymap, 0, 0}, {usRu->keymap, 1, 0}, {ruUs->keymap, 0, 1}};
    for (const Case& c : cases) {
        const auto roles = DesktopKeyboardLayouts::withCurrent(c.keymap, c.current);
        ASSERT_TRUE(roles);
        EXPECT_EQ(roles->asciiCapable, c.asciiCapable) << c.current;
    }
}

TEST(DesktopKeyboardLayouts, TheCapsKeyLocksOnlyWhereTheLayoutBindsCapsLockToIt)
{
    struct Case {
        const char* layout;
        const char* options;
        uint32_t current;
        bool locks;
    };
    // grp:caps_toggle turns the Caps key into a group switch in either group, and ctrl:nocaps
    // turns it into Control. In both cases it no longer locks.
    const Case cases[] = {{"us", "", 0, true},
                          {"us,ru", "", 1, true},
                          {"us,ru", "grp:caps_toggle", 0, false},
                          {"us,ru", "grp:caps_toggle", 1, false},
                          {"us", "ctrl:nocaps", 0, false}};
    for (const Case& c : cases) {
        const auto names = DesktopKeyboardLayouts::fromNames(QString::fromLatin1(c.layout), {},
                                                             QString::fromLatin1(c.options));
        ASSERT_TRUE(names) << c.layout << " " << c.options;
        const auto layouts = DesktopKeyboardLayouts::withCurrent(names->keymap, c.current);
        ASSERT_TRUE(layouts);
        EXPECT_EQ(layouts->capsKeyLocks(), c.locks) << c.layout << " " << c.options << " " << c.current;
    }
}

TEST(X11KeyboardLayout, AltGrLevelsAndTheRightAltKeyComeFromTheLayout)
{
    namespace K = X11Keycode;
    const X11KeyboardLayout de = layoutNamed(QStringLiteral("de"));
    const X11KeyboardLayout fr = layoutNamed(QStringLiteral("fr"));
    const X11KeyboardLayout us = layoutNamed(QStringLiteral("us"));
    EXPECT_EQ(de.level3[K::Q], uint32_t('@'));
    EXPECT_EQ(de.level3[K::E], X11Keysym::from(U'€'));
    EXPECT_EQ(de.level3[26], uint32_t('{'));  // the 7 key
    EXPECT_EQ(de.level3[10], uint32_t('|'));  // the key beside left Shift
    EXPECT_EQ(fr.level3[29], uint32_t('@'));  // the 0 key
    EXPECT_EQ(us.level3[K::Q], 0u);
    // rightAltIsLevel3 decides what keycode 108 is uploaded as: ISO_Level3_Shift (0xFE03) for de,
    // Alt_R (0xFFEA) for us.
    EXPECT_TRUE(de.rightAltIsLevel3);
    EXPECT_TRUE(fr.rightAltIsLevel3);
    EXPECT_FALSE(us.rightAltIsLevel3);
    // The right Alt key is uploaded as AltGr where the layout has it.
    EXPECT_EQ(keysymsOf(X11KeyboardLayout::keymap(de, std::nullopt), 108), (QList<uint32_t>{0xFE03, 0xFE03, 0, 0}));
    EXPECT_EQ(keysymsOf(X11KeyboardLayout::keymap(us, std::nullopt), 108), (QList<uint32_t>{0xFFEA, 0xFFEA, 0, 0}));
}

TEST(X11Shortcut, StylesComeFromWMClass)
{
    // WM_CLASS is two NUL-terminated strings, instance then class, and the given lengths count
    // both NULs. Empty data falls back to standard.
    EXPECT_EQ(X11Shortcut::styleFromWMClass(QByteArrayView("xterm\0XTerm\0", 12)), X11ShortcutStyle::selectionTerminal);
    EXPECT_EQ(X11Shortcut::styleFromWMClass(QByteArrayView("konsole\0Konsole\0", 16)), X11ShortcutStyle::terminal);
    EXPECT_EQ(X11Shortcut::styleFromWMClass(QByteArrayView("gedit\0Gedit\0", 12)), X11ShortcutStyle::standard);
    EXPECT_EQ(X11Shortcut::styleFromWMClass(QByteArrayView()), X11ShortcutStyle::standard);
    // The classic terminals win over the others, whichever part names them.
    EXPECT_EQ(X11Shortcut::style(QStringLiteral("Konsole"), QStringLiteral("URxvt")),
              X11ShortcutStyle::selectionTerminal);
    // With no instance, the class alone decides the style.
    EXPECT_EQ(X11Shortcut::style(std::nullopt, QStringLiteral("Alacritty")), X11ShortcutStyle::terminal);
}

TEST(X11Shortcut, ActionsPerStyle)
{
    using A = X11ShortcutAction;
    using S = X11ShortcutStyle;
    struct Case {
        char letter;
        std::optional<A> standard, terminal, selection;
    };
    // In terminals, Ctrl+c and Ctrl+v become Ctrl+Shift chords. In selection terminals they become
    // a primary copy and a Shift+Insert paste. x, a and z are swallowed in both terminal styles,
    // while upper-case C and q get no action.
    const Case cases[] = {
        {'c', A::controlChord, A::controlShiftChord, A::copyPrimary},
        {'v', A::controlChord, A::controlShiftChord, A::pasteShiftInsert},
        {'x', A::controlChord, A::swallow, A::swallow},
        {'a', A::controlChord, A::swallow, A::swallow},
        {'z', A::controlChord, A::swallow, A::swallow},
        {'C', std::nullopt, std::nullopt, std::nullopt},
        {'q', std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(X11Shortcut::action(uint32_t(c.letter), S::standard), c.standard) << c.letter;
        EXPECT_EQ(X11Shortcut::action(uint32_t(c.letter), S::terminal), c.terminal) << c.letter;
        EXPECT_EQ(X11Shortcut::action(uint32_t(c.letter), S::selectionTerminal), c.selection) << c.letter;
    }
    // A Cyrillic keysym such as ef gets no action, and keysym maps paste back to the letter v.
    EXPECT_EQ(X11Shortcut::action(0x6C6, S::standard), std::nullopt);
    EXPECT_EQ(X11Shortcut::keysym(X11EditCommand::paste), uint32_t('v'));
}
