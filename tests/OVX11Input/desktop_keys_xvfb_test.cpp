// Real key presses on the harness display (xdotool), with a German and a French
// layout set there (setxkbmap), typed into a host window and read back from an
// xterm on the private display: the desktop's AltGr characters and dead-key
// compositions arrive as the desktop made them. Synthetic Qt key events would
// skip what matters here: the desktop's own layout and its compose handling.

#include "OVX11/Host/X11SurfaceView.h"
#include "OVX11/Host/X11WindowHost.h"
#include "OVX11/Input/X11Keyboard.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XExtensions.h"
#include "tests/OVX11Host/HostedDisplay.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QApplication>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Runs a program against the harness display and waits for it.
bool onDesktop(const QString& program, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), TestHarness::display());
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    const bool finished = waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000)
                          && process.exitCode() == 0;
    if (!finished)
        process.kill();
    process.waitForFinished(2000);
    return finished;
}

// The harness display's layout for one test, set back to U.S. without options
// afterwards.
struct DesktopLayout {
    explicit DesktopLayout(const QString& layout, const QString& options = {})
    {
        ok = onDesktop(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), layout, QStringLiteral("-option"),
                                                     QString(), QStringLiteral("-option"), options});
    }
    ~DesktopLayout()
    {
        onDesktop(QStringLiteral("setxkbmap"),
                  {QStringLiteral("-layout"), QStringLiteral("us"), QStringLiteral("-option"), QString()});
    }
    bool ok = false;
};

// X keycode 29 (the key labelled Y on a U.S. keyboard) in the keymap uploaded
// to the private display, group 1 unshifted.
uint32_t uploadedY(const X11WindowManager& manager)
{
    const QList<uint32_t>& keymap = manager.keyboard().uploadedKeymap();
    return keymap.size() > 4 * (29 - 8) ? keymap[4 * (29 - 8)] : 0;
}

// A recording xterm on the private display whose host has the desktop's keyboard.
struct TypingXterm {
    HostedDisplay display;
    QString out;
    bool ok = false;

    bool start()
    {
        if (!display.start())
            return false;
        out = display.dir.filePath(QStringLiteral("typed"));
        display.startRecordingXterm(out);
        const std::shared_ptr<X11Window> xterm = display.waitForWindow(QStringLiteral("XTerm"));
        X11SurfaceView* surface = xterm ? display.host->surface(xterm->id) : nullptr;
        if (!surface)
            return false;
        // The user clicks into the host: it takes the desktop's keyboard.
        surface->window()->activateWindow();
        surface->setFocus(Qt::ActiveWindowFocusReason);
        return waitUntil([&] { return QApplication::focusWidget() == surface && surface->window()->isActiveWindow(); },
                         10000);
    }

    QString typed() const
    {
        QFile file(out);
        return QString::fromUtf8(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
};

bool pressOnDesktop(const QStringList& keys)
{
    return onDesktop(QStringLiteral("xdotool"),
                     QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30")} + keys);
}

TEST(X11DesktopKeys, AltGrAndDeadKeysTypedOnGermanAndFrenchDesktopsReachXterm)
{
    ORV_REQUIRE_HARNESS();
    TypingXterm xterm;
    ASSERT_TRUE(xterm.start()) << "the host window never took the keyboard " << xterm.display.failure.toStdString();
    HostedDisplay& display = xterm.display;
    const auto readOut = [&] { return xterm.typed(); };

    struct Case {
        const char* layout;
        uint32_t keyY;  // what the layout has on that key, once the bridge follows it
        QStringList keys;
        QString expected;
    };
    const Case cases[] = {
        // "zy:ü@€{[|" and a dead circumflex with e.
        {"de",
         'z',
         {"z", "y", "colon", "udiaeresis", "at", "EuroSign", "braceleft", "bracketleft", "bar", "dead_circumflex", "e",
          "Return"},
         QStringLiteral("zy:ü@€{[|ê\n")},
        // AZERTY: @ and # with AltGr, a dead diaeresis with i, a plain é.
        {"fr",
         'y',
         {"a", "z", "at", "numbersign", "dead_diaeresis", "i", "eacute", "Return"},
         QStringLiteral("az@#ïé\n")},
    };
    QString expected;
    for (const Case& c : cases) {
        DesktopLayout layout(QString::fromLatin1(c.layout));
        ASSERT_TRUE(layout.ok) << "setxkbmap " << c.layout;
        ASSERT_TRUE(waitUntil([&] { return uploadedY(*display.manager) == c.keyY; }))
            << c.layout << ": the bridge did not follow the desktop's layout";
        ASSERT_TRUE(pressOnDesktop(c.keys));
        expected += c.expected;
        EXPECT_TRUE(waitUntil([&] { return readOut() == expected; })) << c.layout << ": " << readOut().toStdString();
    }
}

// A press and release of an X keycode on the harness display, as its keyboard
// makes them: xdotool would set the layout group back after a key that
// switches it.
bool tapOnDesktop(uint8_t keycode)
{
    try {
        XConnection desktop(QStringLiteral("/tmp/.X11-unix/X") + TestHarness::display().mid(1), QByteArray());
        const XExtensions ext = waitTask(XExtensions::negotiate(desktop));
        desktop.xtestFakeInput(ext, 2, keycode, 0, 0);
        desktop.xtestFakeInput(ext, 3, keycode, 0, 0);
        waitTask(desktop.sync());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TEST(X11DesktopKeys, XCapsLockFollowsTheDesktopsLockNotTheCapsKey)
{
    ORV_REQUIRE_HARNESS();
    TypingXterm xterm;
    ASSERT_TRUE(xterm.start()) << "the host window never took the keyboard " << xterm.display.failure.toStdString();
    struct Case {
        const char* name;
        const char* options;
        bool capsFirst;  // the Caps key pressed first; then the bridge has the Russian group when `russian`
        bool russian;
        QStringList keys;
        QString expected;
    };
    const Case cases[] = {
        // Caps Lock switches the layout: no lock on either side, lower-case Cyrillic.
        {"Caps as the layout switch", "grp:caps_toggle", true, true, {"Cyrillic_ef", "Return"}, QStringLiteral("ф\n")},
        // With that switch, Shift+Caps is the desktop's Caps Lock: X follows it.
        {"Shift+Caps under the switch",
         "grp:caps_toggle",
         false,
         false,
         {"Caps_Lock", "a", "Caps_Lock", "a", "Return"},
         QStringLiteral("Aa\n")},
        {"a plain Caps Lock", "", false, false, {"Caps_Lock", "a", "Caps_Lock", "a", "Return"}, QStringLiteral("Aa\n")},
    };
    QString expected;
    for (const Case& c : cases) {
        DesktopLayout layout(QStringLiteral("us,ru"), QString::fromLatin1(c.options));
        ASSERT_TRUE(layout.ok) << c.name;
        ASSERT_TRUE(waitUntil([&] { return uploadedY(*xterm.display.manager) == 'y'; })) << c.name;
        if (c.capsFirst) {
            ASSERT_TRUE(tapOnDesktop(X11Keyboard::capsLock)) << c.name;
        }
        if (c.russian) {
            const QList<uint32_t>& keymap = xterm.display.manager->keyboard().uploadedKeymap();
            // X keycode 38 (the key labelled A) in the second group: Cyrillic ef.
            ASSERT_TRUE(waitUntil([&] { return keymap.size() > 4 * 30 + 2 && keymap[4 * 30 + 2] == 0x6C6; }))
                << c.name << ": the bridge did not follow the switch to Russian";
        }
        ASSERT_TRUE(pressOnDesktop(c.keys)) << c.name;
        expected += c.expected;
        EXPECT_TRUE(waitUntil([&] { return xterm.typed() == expected; }))
            << c.name << ": " << xterm.typed().toStdString();
        expected = xterm.typed();  // each case on its own
    }
}

}  // namespace
