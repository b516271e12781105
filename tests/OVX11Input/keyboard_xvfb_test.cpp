// The keyboard bridge against a real Xvfb: text typed through it read back from
// a real xterm, and the keys it sends as xev reports them.

#include "OVPlatform/Keyboard/DesktopKeyboardLayouts.h"
#include "OVX11/Input/X11Keyboard.h"
#include "OVX11/Input/X11Keycode.h"
#include "OVX11/Input/X11Shortcut.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XExtensions.h"
#include "tests/OVX11/XTestServers.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <memory>
#include <signal.h>

namespace {

namespace K = X11Keycode;

constexpr uint32_t wmClassAtom = 67;
constexpr uint32_t stringAtom = 31;

X11KeyboardLayout layoutNamed(const QString& name)
{
    const auto layouts = DesktopKeyboardLayouts::fromNames(name);
    return layouts ? X11KeyboardLayout::fromXkb(layouts->keymap.get(), 0) : X11KeyboardLayout{};
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class KeyboardOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORV_REQUIRE_XVFB(server);
        connection = std::make_unique<XConnection>(server.socketPath(), server.authority().bytes());
        ext = waitTask(XExtensions::negotiate(*connection));
        layouts = {layoutNamed(QStringLiteral("us")), std::nullopt};
        keyboard = std::make_unique<X11Keyboard>(*connection, ext, [this] { return layouts; });
        waitTask(keyboard->install());
    }

    void TearDown() override
    {
        for (auto& client : clients) {
            client->kill();
            client->waitForFinished(5000);
        }
    }

    QProcess* startClient(const QString& program, const QStringList& arguments)
    {
        clients.emplace_back(server.startClient(program, arguments));
        return clients.back().get();
    }

    void focus(uint32_t window)
    {
        // Focus on a window that is not yet mapped fails; xterm maps shortly
        // after it has started its shell.
        QElapsedTimer clock;
        clock.start();
        while (!waitTask(connection->windowAttributes(window)).isViewable && clock.elapsed() < 20000)
            QThread::msleep(20);
        connection->setInputFocus(window, 1);
        waitTask(connection->sync());
    }

    // A real xterm whose shell writes what it reads to a file.
    QString startXterm()
    {
        const QString out = dir.filePath(QStringLiteral("typed"));
        const QString id = dir.filePath(QStringLiteral("window"));
        startClient(QStringLiteral("xterm"),
                    {QStringLiteral("-u8"), QStringLiteral("-geometry"), QStringLiteral("80x10+0+0"),
                     QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("stty -icanon; echo $WINDOWID > '%1.tmp' && mv '%1.tmp' '%1'; exec cat > '%2'")
                         .arg(id, out)});
        EXPECT_TRUE(waitUntil([&] { return QFile::exists(id); })) << "xterm did not start";
        focus(readFile(id).trimmed().toUInt());
        return out;
    }

    QString typedUntil(const QString& file, const QByteArray& expectedEnd)
    {
        waitTask(connection->sync());
        waitUntil([&] { return readFile(file).endsWith(expectedEnd); }, 10000);
        return QString::fromUtf8(readFile(file));
    }

    XvfbServer server;
    QTemporaryDir dir;
    std::unique_ptr<XConnection> connection;
    XExtensions ext;
    X11KeyboardLayouts layouts;
    std::unique_ptr<X11Keyboard> keyboard;
    std::vector<std::unique_ptr<QProcess>> clients;
};

TEST_F(KeyboardOnXvfb, TypedTextArrivesExactlyWithShiftAndCapsLock)
{
    const QString file = startXterm();
    const QString text = QStringLiteral("Hello, World! ~`|\\{}[]<>?/\"'@#$%^&*()_+-=:;1234567890\t");
    keyboard->type(text);
    keyboard->modifierChanged(K::CapsLock, true);
    keyboard->modifierChanged(K::CapsLock, false);  // the release does not toggle again
    keyboard->type(QStringLiteral("caps on 1!"));
    keyboard->modifierChanged(K::CapsLock, true);
    keyboard->type(QStringLiteral("off\n"));
    // Characters no key of the Latin layout types are skipped.
    keyboard->type(QStringLiteral("é€я"));
    keyboard->type(QStringLiteral("end\n"));
    EXPECT_EQ(typedUntil(file, "end\n"), text + QStringLiteral("CAPS ON 1!off\nend\n"));
}

// A key press as the desktop reports it: the key by position, the modifiers
// held with it, and the text the desktop's layout made of it.
struct DesktopPress {
    uint16_t key;
    bool shift;
    bool altGr;
    const char* text;
};

void press(X11Keyboard& keyboard, const DesktopPress& p)
{
    if (p.shift)
        keyboard.modifierChanged(K::Shift, true);
    if (p.altGr)
        keyboard.modifierChanged(K::RightOption, true);
    keyboard.keyDown(p.key, false, false, QString::fromUtf8(p.text));
    keyboard.keyUp(p.key);
    if (p.altGr)
        keyboard.modifierChanged(K::RightOption, false);
    if (p.shift)
        keyboard.modifierChanged(K::Shift, false);
}

TEST_F(KeyboardOnXvfb, GermanAltGrAndComposedCharactersArriveAsTheDesktopTypesThem)
{
    layouts = {layoutNamed(QStringLiteral("de")), std::nullopt};
    keyboard->uploadLayout();
    const QString file = startXterm();
    // "zy:ü@€{[|" on a German desktop: Z and Y swapped, : with Shift, ü on its
    // own key, the rest with AltGr (Q, E, 7, 8 and the key beside left Shift).
    const DesktopPress presses[] = {
        {K::Y, false, false, "z"}, {K::Z, false, false, "y"}, {47, true, false, ":"},
        {33, false, false, "ü"},   {K::Q, false, true, "@"},  {K::E, false, true, "€"},
        {26, false, true, "{"},    {28, false, true, "["},    {10, false, true, "|"},
    };
    for (const DesktopPress& p : presses)
        press(*keyboard, p);
    // What the desktop composed from a dead key or a compose sequence, whose key
    // presses it kept to itself.
    keyboard->typeComposed(QStringLiteral("êñ"));
    // A burst of distinct characters, and the same again on the bindings made.
    const QString greek = QStringLiteral("αβγδεζηθικλμ");
    keyboard->typeComposed(greek);
    keyboard->typeComposed(greek);
    keyboard->tap(K::Return, false);
    QString expected = QStringLiteral("zy:ü@€{[|êñ") + greek + greek + QStringLiteral("\n");
    EXPECT_EQ(typedUntil(file, "\n"), expected);

    // More distinct characters over time than there are spare keycodes: the
    // bindings give way in turn and every character still arrives as itself.
    for (char32_t first : {0x4E00, 0x4E40, 0x4E80, 0x4EC0}) {  // CJK ideographs
        QString chunk;
        for (char32_t c = first; c < first + 50; ++c)
            chunk += QString::fromUcs4(&c, 1);
        keyboard->typeComposed(chunk);
        keyboard->tap(K::Return, false);
        expected += chunk + QStringLiteral("\n");
        EXPECT_EQ(typedUntil(file, (chunk.right(1) + QStringLiteral("\n")).toUtf8()), expected);
    }
}

// An X client reads the keymap when it gets to a key press, which may be long
// after the press (a busy or stopped client). Characters typed through spare
// keycodes keep their keycodes when the desktop's layouts are looked at again
// meanwhile (each switch of the layout does so), and the next character does not
// take the keycode of the one before.
TEST_F(KeyboardOnXvfb, CharactersOnSpareKeysArriveWhenTheLayoutIsLookedAtAgainBeforeTheClientReadsThem)
{
    const QString file = startXterm();
    const pid_t xterm = pid_t(clients.back()->processId());
    ASSERT_EQ(::kill(xterm, SIGSTOP), 0);
    keyboard->typeComposed(QStringLiteral("é"));
    keyboard->uploadLayout();
    keyboard->typeComposed(QStringLiteral("ü"));
    keyboard->uploadLayout();
    keyboard->tap(K::Return, false);
    waitTask(connection->sync());
    ASSERT_EQ(::kill(xterm, SIGCONT), 0);
    EXPECT_EQ(typedUntil(file, "\n"), QStringLiteral("éü\n"));
}

// Each key types with the Caps Lock its press found on the desktop, even where the
// bridge has not heard of a change yet (that word comes on a connection of its
// own, and may come after the key typed behind it); without it, X's own holds.
TEST_F(KeyboardOnXvfb, EachKeyTypesWithTheCapsLockItsPressFound)
{
    const QString file = startXterm();
    keyboard->modifierChanged(K::CapsLock, true);  // X's Caps Lock goes on
    keyboard->modifierChanged(K::CapsLock, false);
    const struct {
        const char16_t* text;
        std::optional<bool> locked;
    } presses[] = {{u"a", false}, {u"A", true}, {u"A", std::nullopt}};
    for (const auto& press : presses) {
        keyboard->keyDown(K::A, false, false, QStringView(press.text), press.locked);
        keyboard->keyUp(K::A);
    }
    keyboard->tap(K::Return, false);
    EXPECT_EQ(typedUntil(file, "\n"), QStringLiteral("aAA\n"));
}

TEST_F(KeyboardOnXvfb, RussianLayoutTypesCyrillicOnTheSameKeysAndSwitchesBackWithoutResend)
{
    layouts.current = layoutNamed(QStringLiteral("ru"));
    keyboard->uploadLayout();
    const QList<uint32_t> withRussian = keyboard->uploadedKeymap();
    EXPECT_EQ(keyboard->shortcutKeysym(K::C), 0x63u);  // shortcuts stay on Latin letters
    EXPECT_EQ(keyboard->keyTypingLatin(0x63), K::C);

    const QString file = startXterm();
    // "привет" on the keys G, H, B, D, T, N; then a capital П and Ё.
    for (uint16_t key : {K::G, K::H, K::B, K::D, K::T, K::N}) {
        keyboard->set(key, true);
        keyboard->set(key, false);
    }
    keyboard->tap(K::G, true);
    keyboard->tap(50, true);  // Grave: ё
    keyboard->tap(K::Return, false);
    EXPECT_EQ(typedUntil(file, "\n"), QStringLiteral("приветПЁ\n"));

    layouts.current = layoutNamed(QStringLiteral("us"));
    keyboard->uploadLayout();
    EXPECT_EQ(keyboard->uploadedKeymap(), withRussian) << "switching back resent the keymap";
    keyboard->type(QStringLiteral("fine\n"));
    layouts.current = layoutNamed(QStringLiteral("ru"));
    keyboard->uploadLayout();
    EXPECT_EQ(keyboard->uploadedKeymap(), withRussian);
    keyboard->tap(K::A, false);
    keyboard->tap(K::Return, false);
    EXPECT_EQ(typedUntil(file, "ф\n"), QStringLiteral("приветПЁ\nfine\nф\n"));
}

TEST_F(KeyboardOnXvfb, FollowsTheDesktopsLayoutSwitch)
{
    // A second server stands for the user's X11 desktop. Its two layouts, U.S.
    // and Russian, are set the way this bridge sets them, with U.S. in use.
    XvfbServer desktop;
    ORV_REQUIRE_XVFB(desktop);
    XConnection desktopConnection(desktop.socketPath(), desktop.authority().bytes());
    const XExtensions desktopExt = waitTask(XExtensions::negotiate(desktopConnection));
    X11KeyboardLayouts desktopLayouts{layoutNamed(QStringLiteral("us")), layoutNamed(QStringLiteral("ru"))};
    X11Keyboard desktopKeyboard(desktopConnection, desktopExt, [&] { return desktopLayouts; });
    waitTask(desktopKeyboard.install());
    desktopLayouts.current = layoutNamed(QStringLiteral("us"));
    desktopKeyboard.uploadLayout();
    waitTask(desktopConnection.sync());
    qputenv("XAUTHORITY", desktop.authorityPath().toLocal8Bit());
    const QString desktopDisplay = QStringLiteral(":%1").arg(desktop.display());

    const auto before = DesktopKeyboardLayouts::read(desktopDisplay);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->layoutCount(), 2u);
    EXPECT_EQ(before->current, 0u);
    EXPECT_EQ(before->asciiCapable, 0u);

    X11Keyboard follower(*connection, ext, {}, desktopDisplay);
    waitTask(follower.install());
    const qsizetype groupTwoOfA = 4 * (38 - 8) + 2;
    ASSERT_EQ(follower.uploadedKeymap().size(), 992);
    EXPECT_EQ(follower.uploadedKeymap()[groupTwoOfA], 0u);

    // The user switches to Russian on the desktop.
    desktopLayouts.current = layoutNamed(QStringLiteral("ru"));
    desktopKeyboard.uploadLayout();
    waitTask(desktopConnection.sync());
    EXPECT_TRUE(waitUntil([&] { return follower.uploadedKeymap()[groupTwoOfA] == 0x6C6; }));
    EXPECT_EQ(DesktopKeyboardLayouts::read(desktopDisplay)->current, 1u);
    qunsetenv("XAUTHORITY");
}

// xev on the display, its window focused; events() gives the keys it reported
// since the last call as "press Control_L", "release c", ...
class KeysSeenByXev : public KeyboardOnXvfb {
protected:
    void SetUp() override
    {
        KeyboardOnXvfb::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        xev = startClient(QStringLiteral("stdbuf"),
                          {QStringLiteral("-oL"), QStringLiteral("xev"), QStringLiteral("-event"),
                           QStringLiteral("keyboard"), QStringLiteral("-event"), QStringLiteral("structure")});
        ASSERT_TRUE(waitUntil([&] { return read().contains("MapNotify"); })) << "xev did not start";
        static const QRegularExpression outer(QStringLiteral("Outer window is 0x([0-9a-f]+)"));
        const QRegularExpressionMatch m = outer.match(QString::fromLatin1(output));
        ASSERT_TRUE(m.hasMatch());
        window = m.captured(1).toUInt(nullptr, 16);
        focus(window);
        events();
    }

    const QByteArray& read()
    {
        output += xev->readAllStandardOutput();
        return output;
    }

    // Ends with a tap of a fence key, so everything sent before has arrived, and
    // takes the lines up to that fence's release only. The fence is F12 and F11 in
    // turn: lines of an earlier fence that come late (or twice, as an auto-repeat)
    // can never end this look early and leave every later look one step behind.
    QStringList events()
    {
        const bool f12 = fences++ % 2 == 0;
        const uint16_t fenceKey = f12 ? 111 : 103;
        const QString fenceName = f12 ? QStringLiteral("F12") : QStringLiteral("F11");
        keyboard->set(fenceKey, true);
        keyboard->set(fenceKey, false);
        waitTask(connection->sync());

        static const QRegularExpression key(QStringLiteral("keycode \\d+ \\(keysym 0x[0-9a-f]+, ([^)]+)\\)"));
        QStringList seen;
        qsizetype end = -1;
        const auto parse = [&] {
            seen.clear();
            QString kind;
            qsizetype at = consumed;
            while (at < output.size()) {
                const qsizetype newline = output.indexOf('\n', at);
                if (newline < 0)
                    break;
                const QByteArray line = output.mid(at, newline - at);
                at = newline + 1;
                if (line.startsWith("KeyPress event"))
                    kind = QStringLiteral("press ");
                else if (line.startsWith("KeyRelease event"))
                    kind = QStringLiteral("release ");
                const QRegularExpressionMatch m = key.match(QString::fromLatin1(line));
                if (!m.hasMatch() || kind.isEmpty())
                    continue;
                seen << kind + m.captured(1);
                if (seen.last() == QStringLiteral("release ") + fenceName)
                    return at;
                kind.clear();
            }
            return qsizetype(-1);
        };
        EXPECT_TRUE(waitUntil([&] {
            read();
            end = parse();
            return end >= 0;
        })) << "the fence never arrived";
        consumed = end >= 0 ? end : output.size();
        // Drop the fences themselves.
        seen.removeAll(QStringLiteral("press F11"));
        seen.removeAll(QStringLiteral("release F11"));
        seen.removeAll(QStringLiteral("press F12"));
        seen.removeAll(QStringLiteral("release F12"));
        return seen;
    }

    // What the window manager does for Super + key in a window of this style.
    void superShortcut(uint16_t key, X11ShortcutStyle style)
    {
        keyboard->modifierChanged(K::Command, true);
        const std::optional<uint32_t> keysym = keyboard->shortcutKeysym(key);
        ASSERT_TRUE(keysym);
        const std::optional<X11ShortcutAction> action = X11Shortcut::action(*keysym, style);
        ASSERT_TRUE(action);
        if (*action == X11ShortcutAction::controlChord)
            keyboard->sendChord(key, true, false);
        else if (*action == X11ShortcutAction::controlShiftChord)
            keyboard->sendChord(key, true, true);
        keyboard->keyUp(key);
        keyboard->modifierChanged(K::Command, false);
    }

    X11ShortcutStyle styleOfWindow()
    {
        const std::optional<XProperty> wmClass = waitTask(connection->property(window, wmClassAtom, false, 1024));
        return X11Shortcut::styleFromWMClass(wmClass ? QByteArrayView(wmClass->data) : QByteArrayView());
    }

    QProcess* xev = nullptr;
    QByteArray output;
    qsizetype consumed = 0;
    int fences = 0;
    uint32_t window = 0;
};

TEST_F(KeysSeenByXev, SuperShortcutsFollowTheWindowsStyle)
{
    ASSERT_EQ(styleOfWindow(), X11ShortcutStyle::standard);
    superShortcut(K::C, styleOfWindow());
    superShortcut(K::V, styleOfWindow());
    EXPECT_EQ(events().join(", "), QStringLiteral("press Control_L, press c, release c, release Control_L, "
                                                  "press Control_L, press v, release v, release Control_L"));

    const QByteArray konsole("konsole\0Konsole\0", 16);
    connection->changeProperty(window, wmClassAtom, stringAtom, 8, konsole);
    ASSERT_EQ(styleOfWindow(), X11ShortcutStyle::terminal);
    superShortcut(K::C, styleOfWindow());
    superShortcut(K::V, styleOfWindow());
    // xev names the letters as typed with Shift.
    EXPECT_EQ(events().join(", "),
              QStringLiteral("press Control_L, press Shift_L, press C, release C, release Shift_L, release Control_L, "
                             "press Control_L, press Shift_L, press V, release V, release Shift_L, release Control_L"));
}

TEST_F(KeysSeenByXev, AltGrIsTheThirdLevelAndComposedTextArrivesAsItsCharacters)
{
    // German and French desktops: AltGr reaches X as ISO_Level3_Shift and the
    // key under it as the character the desktop shows; a dead key composition
    // as the one character it made.
    struct Case {
        const char* layout;
        DesktopPress press;
        const char* composed;
        QStringList expected;
    };
    const Case cases[] = {
        {"de",
         {K::Q, false, true, "@"},
         "ü",
         {"press ISO_Level3_Shift", "press at", "release at", "release ISO_Level3_Shift", "press udiaeresis",
          "release udiaeresis"}},
        {"fr",
         {29, false, true, "@"},
         "ê",
         {"press ISO_Level3_Shift", "press at", "release at", "release ISO_Level3_Shift", "press ecircumflex",
          "release ecircumflex"}},
        // A key typing on the X keymap what the desktop shows goes by position.
        {"fr", {K::Q, false, false, "a"}, "", {"press a", "release a"}},
    };
    for (const Case& c : cases) {
        layouts = {layoutNamed(QString::fromLatin1(c.layout)), std::nullopt};
        keyboard->uploadLayout();
        press(*keyboard, c.press);
        keyboard->typeComposed(QString::fromUtf8(c.composed));
        EXPECT_EQ(events().join(", "), c.expected.join(", ")) << c.layout;
    }
    // AltGr is a modifier of its own, not Alt: xev sees Mod5 with the character.
    EXPECT_TRUE(output.contains("state 0x80, keycode"));
}

TEST_F(KeysSeenByXev, HeldSuperReachesXOnlyWhenUsedAsSuper)
{
    struct Case {
        const char* name;
        std::function<void(X11Keyboard&)> run;
        QStringList expected;
    };
    const Case cases[] = {
        {"alone: one tap after the key-up",
         [](X11Keyboard& k) {
             k.modifierChanged(K::Command, true);
             k.modifierChanged(K::Command, false);
         },
         {"press Super_L", "release Super_L"}},
        {"used by the application: nothing",
         [](X11Keyboard& k) {
             k.modifierChanged(K::Command, true);
             k.markCommandUsed();
             k.modifierChanged(K::Command, false);
         },
         {}},
        {"a click: Super first, released with the key",
         [](X11Keyboard& k) {
             k.modifierChanged(K::Command, true);
             k.pressPendingSuper();
             k.modifierChanged(K::Command, false);
         },
         {"press Super_L", "release Super_L"}},
        {"translation off while held: pressed at once",
         [](X11Keyboard& k) {
             k.modifierChanged(K::RightCommand, true);
             k.setTranslatesCommandShortcuts(false);
             k.modifierChanged(K::RightCommand, false);
             k.setTranslatesCommandShortcuts(true);
         },
         {"press Super_R", "release Super_R"}},
        {"a plain key with Super: both, the key released at once",
         [](X11Keyboard& k) {
             k.modifierChanged(K::Command, true);
             k.keyDown(K::A, false, true);
             k.keyUp(K::A);
             k.modifierChanged(K::Command, false);
         },
         {"press Super_L", "press a", "release a", "release Super_L"}},
        {"Option and Function",
         [](X11Keyboard& k) {
             k.modifierChanged(K::Option, true);
             k.modifierChanged(K::Function, true);
             k.modifierChanged(K::Option, false);
         },
         {"press Alt_L", "release Alt_L"}},
        {"Caps Lock: one press and release per toggle",
         [](X11Keyboard& k) {
             k.modifierChanged(K::CapsLock, true);
             k.modifierChanged(K::CapsLock, true);
         },
         {"press Caps_Lock", "release Caps_Lock", "press Caps_Lock", "release Caps_Lock"}},
        {"a chord while the user holds Shift adds no second Shift",
         [](X11Keyboard& k) {
             k.modifierChanged(K::Shift, true);
             k.sendChord(K::C, true, true);
             k.modifierChanged(K::Shift, false);
         },
         {"press Shift_L", "press Control_L", "press C", "release C", "release Control_L", "release Shift_L"}},
        {"auto-repeat is dropped, a lost key-up is released by releaseAll",
         [](X11Keyboard& k) {
             k.keyDown(K::S, false, false);
             k.keyDown(K::S, true, false);
             k.releaseAll();
             k.keyUp(K::S);
         },
         {"press s", "release s"}},
        {"focus with Super held: no tap when it is let go",
         [](X11Keyboard& k) {
             k.syncModifiers(X11Keyboard::commandFlag | X11Keyboard::controlFlag);
             k.modifierChanged(K::Command, false);
             k.syncModifiers(0);
         },
         {"press Control_L", "release Control_L"}},
    };
    for (const Case& c : cases) {
        c.run(*keyboard);
        EXPECT_EQ(events().join(", "), c.expected.join(", ")) << c.name;
    }
}

TEST_F(KeysSeenByXev, ACapsKeyTheLayoutsBindToSomethingElseNeverReachesX)
{
    // As under a layout switch on Caps Lock, where the desktop's state cannot be read.
    layouts.capsKeyLocks = false;
    keyboard->uploadLayout();
    keyboard->modifierChanged(K::CapsLock, true);
    keyboard->modifierChanged(K::CapsLock, false);
    keyboard->keyDown(K::A, false, false);
    keyboard->keyUp(K::A);
    EXPECT_EQ(events().join(", "), QStringLiteral("press a, release a"));
}

}  // namespace
