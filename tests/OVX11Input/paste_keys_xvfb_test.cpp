// The keys and clicks X programs paste and copy with, typed on host windows (Qt
// on the harness display): the desktop text reaches X only through a paste key,
// and the middle click pastes X's own selection.

#include "OVX11/Host/X11SurfaceView.h"
#include "OVX11/Host/X11WindowHost.h"
#include "OVX11/WM/X11ClipboardBridge.h"
#include "OVX11/WM/X11WindowManager.h"
#include "tests/OVX11Host/HostedDisplay.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// X keycodes of the harness display's keys.
constexpr quint32 controlL = 37, shiftL = 50, superL = 133, insert = 118, a = 38, z = 52, x = 53, c = 54, v = 55;

struct PasteDisplay : HostedDisplay {
    bool nothingReadable()
    {
        return xclip(QStringLiteral("clipboard")).isEmpty() && xclip(QStringLiteral("primary")).isEmpty();
    }
};

// The modifiers held, then the key, then everything let go in reverse.
void chord(X11SurfaceView* surface, const QList<std::pair<quint32, Qt::KeyboardModifier>>& held, quint32 key)
{
    Qt::KeyboardModifiers modifiers;
    for (const auto& [scanCode, modifier] : held) {
        pressKey(surface, scanCode, modifiers);
        modifiers |= modifier;
    }
    pressKey(surface, key, modifiers);
    sendKey(surface, QEvent::KeyRelease, key, modifiers);
    for (auto it = held.crbegin(); it != held.crend(); ++it) {
        modifiers &= ~Qt::KeyboardModifiers(it->second);
        sendKey(surface, QEvent::KeyRelease, it->first, modifiers);
    }
}

// The surface's X window takes the keys, as after a click into its host.
void focus(X11SurfaceView* surface)
{
    QFocusEvent focusIn(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(surface, &focusIn);
}

#define ORV_START_PASTE_DISPLAY(display)                                                                               \
    ORV_REQUIRE_HARNESS();                                                                                             \
    ASSERT_TRUE((display).start()) << (display).failure.toStdString()

TEST(X11PasteKeys, CtrlVAndSuperVPasteTheDesktopTextIntoXterm)
{
    PasteDisplay display;
    ORV_START_PASTE_DISPLAY(display);
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString out = display.dir.filePath(QStringLiteral("pasted"));
    // Ctrl+V pastes CLIPBOARD here, as in most X programs; Super+V pastes through
    // PRIMARY and Shift+Insert, as xterm does by default.
    display.startRecordingXterm(
        out, {QStringLiteral("-xrm"),
              QStringLiteral("XTerm*VT100.translations: #override Ctrl<Key>v: insert-selection(CLIPBOARD)")});
    const std::shared_ptr<X11Window> xterm = display.waitForWindow(QStringLiteral("XTerm"));
    ASSERT_NE(xterm, nullptr);
    X11SurfaceView* surface = display.shownSurface(xterm->id);
    ASSERT_NE(surface, nullptr);
    focus(surface);
    const auto readOut = [&] {
        QFile file(out);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    struct Case {
        const char* name;
        std::function<void()> paste;
    };
    const Case cases[] = {
        {"Ctrl+V",
         [&] {
             chord(surface, {{controlL, Qt::ControlModifier}}, v);
         }},
        {"Super+V",
         [&] {
             chord(surface, {{superL, Qt::MetaModifier}}, v);
         }},
    };
    QByteArray expected;
    for (const Case& c : cases) {
        const QString text = QStringLiteral("desktop text for %1 ✓").arg(QLatin1String(c.name));
        clipboard->setText(text);
        EXPECT_TRUE(display.nothingReadable()) << c.name << ": readable before the paste";
        c.paste();
        expected += text.toUtf8();
        EXPECT_TRUE(waitUntil([&] { return readOut() == expected; })) << c.name << ": " << readOut().toStdString();
        // A later desktop copy withdraws the offer.
        clipboard->setText(QStringLiteral("s3cret"));
        EXPECT_TRUE(display.nothingReadable()) << c.name << ": a later desktop copy is readable";
    }
}

TEST(X11PasteKeys, TheMiddleClickAndShiftInsertPasteTheXSelectionNeverTheDesktopText)
{
    PasteDisplay display;
    ORV_START_PASTE_DISPLAY(display);
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString out = display.dir.filePath(QStringLiteral("pasted"));
    // B records what it is given; A shows a word to select.
    display.startRecordingXterm(out);
    const std::shared_ptr<X11Window> b = display.waitForWindow(QStringLiteral("XTerm"));
    ASSERT_NE(b, nullptr);
    display.startClient(QStringLiteral("xterm"),
                        {QStringLiteral("-class"), QStringLiteral("XTermA"), QStringLiteral("-u8"),
                         QStringLiteral("-geometry"), QStringLiteral("40x4+400+300"), QStringLiteral("-e"),
                         QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo fromA; exec sleep 60")});
    const std::shared_ptr<X11Window> a = display.waitForWindow(QStringLiteral("XTermA"));
    ASSERT_NE(a, nullptr);
    X11SurfaceView* surfaceA = display.shownSurface(a->id);
    X11SurfaceView* surfaceB = display.shownSurface(b->id);
    ASSERT_TRUE(surfaceA && surfaceB);
    const auto readOut = [&] {
        QFile file(out);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    // A password copied on the desktop, then a word selected in A.
    const QString secret = QStringLiteral("desktop s3cret");
    clipboard->setText(secret);
    ASSERT_TRUE(display.selectWord(surfaceA, QPointF(8, 6), "fromA"));
    // The middle click in B pastes A's selection, and PRIMARY stays A's.
    focus(surfaceB);
    QTest::mouseClick(surfaceB, Qt::MiddleButton, {}, QPoint(60, 40));
    EXPECT_TRUE(waitUntil([&] { return readOut() == "fromA"; })) << readOut().toStdString();
    EXPECT_EQ(display.xclip(QStringLiteral("primary")), "fromA");
    // So does a typed Shift+Insert, as in any X session.
    chord(surfaceB, {{shiftL, Qt::ShiftModifier}}, insert);
    EXPECT_TRUE(waitUntil([&] { return readOut() == "fromAfromA"; })) << readOut().toStdString();
    EXPECT_EQ(display.xclip(QStringLiteral("primary")), "fromA");

    // The paste key pastes the desktop text, through PRIMARY for that paste only:
    // afterwards no X client reads it there.
    chord(surfaceB, {{superL, Qt::MetaModifier}}, v);
    EXPECT_TRUE(waitUntil([&] { return readOut() == "fromAfromA" + secret.toUtf8(); })) << readOut().toStdString();
    EXPECT_EQ(display.xclip(QStringLiteral("primary")), QByteArray());
}

TEST(X11PasteKeys, OnlyPastesOfferTheDesktopText)
{
    PasteDisplay display;
    ORV_START_PASTE_DISPLAY(display);
    QClipboard* clipboard = QGuiApplication::clipboard();
    display.startClient(QStringLiteral("xlogo"), {QStringLiteral("-geometry"), QStringLiteral("200x150+60+60")});
    const std::shared_ptr<X11Window> xlogo = display.waitForWindow(QStringLiteral("XLogo"));
    ASSERT_NE(xlogo, nullptr);
    X11SurfaceView* surface = display.shownSurface(xlogo->id);
    ASSERT_NE(surface, nullptr);
    focus(surface);
    clipboard->setText(QStringLiteral("a secret copied just before"));

    // Select all, undo, cut and copy, as Super shortcuts or typed, hand nothing to X.
    for (quint32 key : {a, z, x, c}) {
        chord(surface, {{superL, Qt::MetaModifier}}, key);
        chord(surface, {{controlL, Qt::ControlModifier}}, key);
        EXPECT_TRUE(display.nothingReadable()) << "key " << key;
    }
    // Every paste does: Super+V, Ctrl+V, Ctrl+Shift+V.
    const QList<QList<std::pair<quint32, Qt::KeyboardModifier>>> pastes = {
        {{superL, Qt::MetaModifier}},
        {{controlL, Qt::ControlModifier}},
        {{controlL, Qt::ControlModifier}, {shiftL, Qt::ShiftModifier}},
    };
    int n = 0;
    for (const auto& held : pastes) {
        const QString text = QStringLiteral("pasted %1").arg(++n);
        clipboard->setText(text);
        chord(surface, held, v);
        EXPECT_EQ(display.xclip(QStringLiteral("clipboard")), text.toUtf8()) << "paste " << n;
    }
}

TEST(X11PasteKeys, TheUsersCopyInAnXWindowReachesTheDesktop)
{
    PasteDisplay display;
    ORV_START_PASTE_DISPLAY(display);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Ctrl+Shift+C copies xterm's selection to CLIPBOARD.
    display.startClient(
        QStringLiteral("xterm"),
        {QStringLiteral("-u8"), QStringLiteral("-geometry"), QStringLiteral("40x4+40+40"), QStringLiteral("-xrm"),
         QStringLiteral("XTerm*VT100.translations: #override Shift Ctrl<Key>C: copy-selection(CLIPBOARD)"),
         QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral("echo copyme; exec sleep 60")});
    const std::shared_ptr<X11Window> xterm = display.waitForWindow(QStringLiteral("XTerm"));
    ASSERT_NE(xterm, nullptr);
    X11SurfaceView* surface = display.shownSurface(xterm->id);
    ASSERT_NE(surface, nullptr);
    focus(surface);
    clipboard->setText(QStringLiteral("before"));

    // A double click selects the word (PRIMARY only), once the shell wrote it.
    ASSERT_TRUE(display.selectWord(surface, QPointF(8, 6), "copyme"));
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));
    // Let the pointer's selection grow old: only the copy key counts now.
    waitUntil([] { return false; }, X11ClipboardBridge::copyWindowMs + 200);
    chord(surface, {{controlL, Qt::ControlModifier}, {shiftL, Qt::ShiftModifier}}, c);
    EXPECT_TRUE(waitUntil([&] { return clipboard->text() == QLatin1String("copyme"); }))
        << clipboard->text().toStdString();
}

}  // namespace
