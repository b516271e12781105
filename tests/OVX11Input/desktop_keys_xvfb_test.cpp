// Real key presses on the harness display (xdotool), with a German and a French
// layout set there (setxkbmap), typed into a host window and read back from an
// xterm on the private display: the desktop's AltGr characters and dead-key
// compositions arrive as the desktop made them. Synthetic Qt key events would
// skip what matters here: the desktop's own layout and its compose handling.

#include "OVX11/Host/X11SurfaceView.h"
#include "OVX11/Host/X11WindowHost.h"
#include "OVX11/Input/X11Keyboard.h"
#include "OVX11/WM/X11WindowManager.h"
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

// The harness display's layout for one test, set back to U.S. afterwards.
struct DesktopLayout {
    explicit DesktopLayout(const QString& layout) { ok = onDesktop(QStringLiteral("setxkbmap"), {layout}); }
    ~DesktopLayout() { onDesktop(QStringLiteral("setxkbmap"), {QStringLiteral("us")}); }
    bool ok = false;
};

// X keycode 29 (the key labelled Y on a U.S. keyboard) in the keymap uploaded
// to the private display, group 1 unshifted.
uint32_t uploadedY(const X11WindowManager& manager)
{
    const QList<uint32_t>& keymap = manager.keyboard().uploadedKeymap();
    return keymap.size() > 4 * (29 - 8) ? keymap[4 * (29 - 8)] : 0;
}

TEST(X11DesktopKeys, AltGrAndDeadKeysTypedOnGermanAndFrenchDesktopsReachXterm)
{
    ORV_REQUIRE_HARNESS();
    HostedDisplay display;
    ASSERT_TRUE(display.start()) << display.failure.toStdString();
    const QString out = display.dir.filePath(QStringLiteral("typed"));
    display.startRecordingXterm(out);
    const std::shared_ptr<X11Window> xterm = display.waitForWindow(QStringLiteral("XTerm"));
    ASSERT_NE(xterm, nullptr);
    X11SurfaceView* surface = display.host->surface(xterm->id);
    ASSERT_NE(surface, nullptr);
    // The user clicks into the host: it takes the desktop's keyboard.
    surface->window()->activateWindow();
    surface->setFocus(Qt::ActiveWindowFocusReason);
    ASSERT_TRUE(
        waitUntil([&] { return QApplication::focusWidget() == surface && surface->window()->isActiveWindow(); }, 10000))
        << "the host window never took the keyboard";
    const auto readOut = [&] {
        QFile file(out);
        return QString::fromUtf8(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    };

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
        ASSERT_TRUE(waitUntil([&] { return uploadedY(*display.manager) == c.keyY; }, 10000))
            << c.layout << ": the bridge did not follow the desktop's layout";
        const QStringList arguments = QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                                                  QStringLiteral("30")}
                                      + c.keys;
        ASSERT_TRUE(onDesktop(QStringLiteral("xdotool"), arguments));
        expected += c.expected;
        EXPECT_TRUE(waitUntil([&] { return readOut() == expected; }, 10000))
            << c.layout << ": " << readOut().toStdString();
    }
}

}  // namespace
