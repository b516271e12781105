// The user's pointer, wheel and keys on a host window (Qt on the harness
// display) as real X clients of a private X server see them: xev's event log,
// and an xterm that pastes the desktop clipboard.

#include "OVX11/Host/X11InputRouter.h"
#include "OVX11/Host/X11SurfaceView.h"
#include "OVX11/Host/X11WindowHost.h"
#include "OVX11/Server/X11ServerInstallation.h"
#include "OVX11/WM/X11ClipboardBridge.h"
#include "OVX11/Server/X11ServerProcess.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "tests/OVX11/XTestServers.h"
#include "tests/OVX11Host/HostedDisplay.h"
#include "tests/OVX11Host/XevInputLog.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using InputDisplay = HostedDisplay;

// The pointer over the surface and its host active, as when the user clicks
// into it: keys then go to its X window whatever the test display's pointer does.
void enter(X11SurfaceView* surface, QPointF at)
{
    QMouseEvent move(QEvent::MouseMove, at, surface->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(surface, &move);
    QFocusEvent focusIn(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(surface, &focusIn);
}

void sendWheel(X11SurfaceView* surface, QPoint at, QPoint pixelDelta, QPoint angleDelta)
{
    QWheelEvent event(QPointF(at), QPointF(surface->mapToGlobal(at)), pixelDelta, angleDelta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(surface, &event);
}

}  // namespace

TEST(X11Input, ClicksDoubleClicksWheelAndTypingReachXevAtTheirPositions)
{
    InputDisplay display;
    ORV_START_HOSTED(display);
    Xev xev(display);
    ASSERT_NE(xev.window, 0u);
    X11SurfaceView* surface = display.shownSurface(xev.window);
    ASSERT_NE(surface, nullptr);

    const QPoint at(150, 120);  // outside xev's inner window
    enter(surface, at);
    QTest::mouseClick(surface, Qt::LeftButton, {}, at);
    QTest::mouseClick(surface, Qt::RightButton, {}, at + QPoint(5, 6));
    QTest::mouseClick(surface, Qt::BackButton, {}, at);
    EXPECT_EQ(xev.expect(clicks(1, at) + clicks(3, at + QPoint(5, 6)) + clicks(8, at)),
              clicks(1, at) + clicks(3, at + QPoint(5, 6)) + clicks(8, at));

    // A double click is two plain clicks to X: the client times them itself.
    // What the desktop delivers for one: press, release, double click, release.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
        const QPointF point(20, 200);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, point, surface->mapToGlobal(point), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(surface, &event);
    }
    EXPECT_EQ(xev.expect(clicks(1, QPoint(20, 200), 2)), clicks(1, QPoint(20, 200), 2));

    // Wheel notches, vertical before horizontal; at most 12 clicks an axis, the
    // rest dropped rather than carried.
    sendWheel(surface, at, {}, QPoint(0, 120));
    sendWheel(surface, at, {}, QPoint(-120, -240));
    sendWheel(surface, at, {}, QPoint(0, 30 * 120));
    const QStringList wheel = clicks(4, at) + clicks(5, at, 2) + clicks(7, at) + clicks(4, at, 12);
    EXPECT_EQ(xev.expect(wheel), wheel);
    EXPECT_EQ(display.host->input().scrollRemainder(), QPointF(0, 0));

    // Touchpad points: 14 a click, the fraction kept for the next event.
    sendWheel(surface, at, QPoint(0, -20), {});
    EXPECT_EQ(display.host->input().scrollRemainder(), QPointF(0, -6));
    sendWheel(surface, at, QPoint(0, -8), {});
    EXPECT_EQ(display.host->input().scrollRemainder(), QPointF(0, 0));
    EXPECT_EQ(xev.expect(clicks(5, at, 2)), clicks(5, at, 2));

    // Keys by position (host X keycodes): a, Shift+b, Tab, Return.
    sendKey(surface, QEvent::KeyPress, 38);
    sendKey(surface, QEvent::KeyRelease, 38);
    sendKey(surface, QEvent::KeyPress, 50);
    sendKey(surface, QEvent::KeyPress, 56, Qt::ShiftModifier);
    sendKey(surface, QEvent::KeyRelease, 56, Qt::ShiftModifier);
    sendKey(surface, QEvent::KeyRelease, 50, Qt::ShiftModifier);
    sendKey(surface, QEvent::KeyPress, 23);
    sendKey(surface, QEvent::KeyRelease, 23);
    sendKey(surface, QEvent::KeyPress, 36);
    sendKey(surface, QEvent::KeyRelease, 36);
    const QStringList keys{QStringLiteral("key a"), QStringLiteral("key Shift_L"), QStringLiteral("key B"),
                           QStringLiteral("key Tab"), QStringLiteral("key Return")};
    EXPECT_EQ(xev.expect(keys), keys);
}

TEST(X11Input, PasteGivesTheDesktopTextAndALaterDesktopCopyStaysUnreadable)
{
    InputDisplay display;
    ORV_START_HOSTED(display);
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString out = display.dir.filePath(QStringLiteral("pasted"));
    display.startRecordingXterm(out);
    const std::shared_ptr<X11Window> xterm = display.waitForWindow(QStringLiteral("XTerm"));
    ASSERT_NE(xterm, nullptr);
    X11SurfaceView* surface = display.shownSurface(xterm->id);
    ASSERT_NE(surface, nullptr);
    enter(surface, QPointF(30, 30));

    clipboard->setText(QStringLiteral("pasted from the desktop"));
    ASSERT_TRUE(surface->canPerform(X11EditCommand::paste));
    EXPECT_FALSE(surface->canPerform(X11EditCommand::cut));  // a terminal has no cut
    surface->perform(X11EditCommand::paste);
    const auto readOut = [&] {
        QFile file(out);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    EXPECT_TRUE(waitUntil([&] { return readOut() == "pasted from the desktop"; })) << readOut().toStdString();
    EXPECT_EQ(display.xclip(QStringLiteral("clipboard")), "pasted from the desktop");

    // A copy on the desktop after the paste (a password, say) reaches no X
    // client until the user pastes again.
    clipboard->setText(QStringLiteral("s3cret"));
    EXPECT_EQ(display.xclip(QStringLiteral("primary")), QByteArray());
    EXPECT_EQ(display.xclip(QStringLiteral("clipboard")), QByteArray());
    surface->perform(X11EditCommand::paste);
    EXPECT_TRUE(waitUntil([&] { return readOut().endsWith("s3cret"); })) << readOut().toStdString();
    // PRIMARY carried it for that paste only; CLIPBOARD keeps it.
    EXPECT_EQ(display.xclip(QStringLiteral("primary")), QByteArray());
    EXPECT_EQ(display.xclip(QStringLiteral("clipboard")), "s3cret");
}

TEST(X11Input, SuperShortcutsBecomeTheClientsChordsAndSuperAloneATap)
{
    InputDisplay display;
    ORV_START_HOSTED(display);
    Xev xev(display);
    X11SurfaceView* surface = display.shownSurface(xev.window);
    ASSERT_NE(surface, nullptr);
    enter(surface, QPointF(150, 120));
    constexpr quint32 superL = 133, shiftL = 50, altL = 64, c = 54, v = 55, q = 24;

    // Super+C in an ordinary client: Control+C, no Super; Super+Shift+V still
    // counts; Super+Q has no meaning for X and goes to the key as it is.
    pressKey(surface, superL, Qt::MetaModifier);
    pressKey(surface, c, Qt::MetaModifier);
    sendKey(surface, QEvent::KeyRelease, c, Qt::MetaModifier);
    pressKey(surface, shiftL, Qt::MetaModifier | Qt::ShiftModifier);
    pressKey(surface, v, Qt::MetaModifier | Qt::ShiftModifier);
    sendKey(surface, QEvent::KeyRelease, v, Qt::MetaModifier | Qt::ShiftModifier);
    sendKey(surface, QEvent::KeyRelease, shiftL, Qt::MetaModifier);
    sendKey(surface, QEvent::KeyRelease, superL);
    const QStringList chords{QStringLiteral("key Control_L"), QStringLiteral("key c"), QStringLiteral("key Shift_L"),
                             QStringLiteral("key Control_L"), QStringLiteral("key V")};
    EXPECT_EQ(xev.expect(chords), chords);

    // Super with Alt is no shortcut: the keys go through, Super pressed for real.
    pressKey(surface, superL, Qt::MetaModifier);
    pressKey(surface, altL, Qt::MetaModifier | Qt::AltModifier);
    pressKey(surface, q, Qt::MetaModifier | Qt::AltModifier);
    sendKey(surface, QEvent::KeyRelease, q, Qt::MetaModifier | Qt::AltModifier);
    sendKey(surface, QEvent::KeyRelease, altL, Qt::MetaModifier);
    sendKey(surface, QEvent::KeyRelease, superL);
    // Super alone: one tap once it is let go.
    pressKey(surface, superL, Qt::MetaModifier);
    sendKey(surface, QEvent::KeyRelease, superL);
    const QStringList plain{QStringLiteral("key Alt_L"), QStringLiteral("key Super_L"), QStringLiteral("key q"),
                            QStringLiteral("key Super_L")};
    EXPECT_EQ(xev.expect(plain), plain);

    // A click with Super held reaches X with Super down.
    pressKey(surface, superL, Qt::MetaModifier);
    QTest::mouseClick(surface, Qt::LeftButton, Qt::MetaModifier, QPoint(150, 120));
    sendKey(surface, QEvent::KeyRelease, superL);
    const QStringList click = QStringList{QStringLiteral("key Super_L")} + clicks(1, QPoint(150, 120));
    EXPECT_EQ(xev.expect(click), click);
}

TEST(X11Input, SuperCInAClassicTerminalCopiesItsSelectionToTheDesktop)
{
    InputDisplay display;
    ORV_START_HOSTED(display);
    display.startClient(QStringLiteral("xterm"),
                        {QStringLiteral("-u8"), QStringLiteral("-geometry"), QStringLiteral("40x4+40+40"),
                         QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("echo selectme; exec sleep 60")});
    const std::shared_ptr<X11Window> xterm = display.waitForWindow(QStringLiteral("XTerm"));
    ASSERT_NE(xterm, nullptr);
    X11SurfaceView* surface = display.shownSurface(xterm->id);
    ASSERT_NE(surface, nullptr);
    enter(surface, QPointF(8, 6));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    // A double click on the first word selects it (xterm then owns PRIMARY),
    // once the shell has written it.
    ASSERT_TRUE(display.selectWord(surface, QPointF(8, 6), "selectme"));
    // Super+C fetches it onto the desktop clipboard and types nothing.
    ASSERT_TRUE(surface->canPerform(X11EditCommand::copy));
    pressKey(surface, 133, Qt::MetaModifier);
    pressKey(surface, 54, Qt::MetaModifier);
    sendKey(surface, QEvent::KeyRelease, 54, Qt::MetaModifier);
    sendKey(surface, QEvent::KeyRelease, 133);
    EXPECT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == QLatin1String("selectme"); }))
        << QGuiApplication::clipboard()->text().toStdString();
}

TEST(X11Input, ASelectionDraggedInACopyOnSelectTerminalStaysOffTheDesktopUntilSuperC)
{
    InputDisplay display;
    ORV_START_HOSTED(display);
    // This xterm puts every selection on CLIPBOARD, not on PRIMARY.
    display.startClient(QStringLiteral("xterm"),
                        {QStringLiteral("-u8"), QStringLiteral("-geometry"), QStringLiteral("40x4+40+40"),
                         QStringLiteral("-xrm"), QStringLiteral("XTerm*selectToClipboard: true"), QStringLiteral("-e"),
                         QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo dragme; exec sleep 60")});
    const std::shared_ptr<X11Window> xterm = display.waitForWindow(QStringLiteral("XTerm"));
    ASSERT_NE(xterm, nullptr);
    X11SurfaceView* surface = display.shownSurface(xterm->id);
    ASSERT_NE(surface, nullptr);
    enter(surface, QPointF(2, 6));
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));

    // The pointer drags over the first line, and past its end, until the
    // program, once it wrote it, owns it on CLIPBOARD.
    const auto drag = [&](QPointF from, QPointF to) {
        QMouseEvent press(QEvent::MouseButtonPress, from, surface->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(surface, &press);
        for (int step = 1; step <= 4; ++step) {
            const QPointF at = from + (to - from) * step / 4;
            QMouseEvent move(QEvent::MouseMove, at, surface->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(surface, &move);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, to, surface->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(surface, &release);
    };
    ASSERT_TRUE(waitUntil([&] {
        drag(QPointF(1, 6), QPointF(200, 6));
        return display.xclip(QStringLiteral("clipboard")).trimmed() == "dragme";
    }));
    // A drag is no copy, whichever selection the program sets with it.
    EXPECT_FALSE(
        waitUntil([&] { return clipboard->text() != QLatin1String("before"); }, X11ClipboardBridge::copyWindowMs))
        << clipboard->text().toStdString();

    // The copy key takes the program's selection, wherever it keeps it.
    pressKey(surface, 133, Qt::MetaModifier);
    pressKey(surface, 54, Qt::MetaModifier);
    sendKey(surface, QEvent::KeyRelease, 54, Qt::MetaModifier);
    sendKey(surface, QEvent::KeyRelease, 133);
    EXPECT_TRUE(waitUntil([&] { return clipboard->text().trimmed() == QLatin1String("dragme"); }))
        << clipboard->text().toStdString();
}
