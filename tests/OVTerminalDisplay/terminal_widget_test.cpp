/*
 * Tests TerminalWidget on its own, with no child process. Output is pushed in with feed(), and the
 * bytes the widget would send to a child are collected from the session's childInput signal. The
 * fixture fixes a 14-pixel DejaVu Sans Mono font and a 40 × 10 grid before each test, so cell
 * positions can be worked out. Drawing tests grab the widget as an image and compare pixels with
 * expected colours or with glyphs painted straight with QPainter. The last group uses
 * StandaloneTerminal to check that glyph tiles in the shared TerminalTileCache are shared between
 * terminals with one font, stay within a bound and go away with the last user.
 */
#include "OVTerminal/Display/TerminalWidget.h"

#include "OVTerminal/Display/TerminalFace.h"
#include "OVTerminal/Display/TerminalTileCache.h"

#include "tests/support/TestHarness.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A widget with a session of its own and no child.
struct SessionHolder {
    TerminalSession ownSession;
};
// SessionHolder comes first among the bases, so ownSession is built before TerminalWidget gets a
// reference to it and is destroyed after it.
struct StandaloneTerminal : private SessionHolder, public TerminalWidget {
    StandaloneTerminal() : TerminalWidget(ownSession) {}
};

// What the widget reported: bytes for the child, links, grid sizes; and the answer
// it gets when a program reads the clipboard.
struct Recorder {
    QByteArray sent;
    QStringList links;
    // The delegate's answer: nullopt refuses a read, and bytes are sent back to the program.
    std::optional<QByteArray> clipboardAnswer;
    QList<QPair<int, int>> sizes;
};

class TerminalWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QObject::connect(&widget, &TerminalWidget::linkActivated, [this](const QString& l) { recorder.links << l; });
        QObject::connect(&widget, &TerminalWidget::gridSizeChanged,
                         [this](int c, int r) { recorder.sizes << qMakePair(c, r); });
        // Asked on each read request and returns the recorder's answer at that moment.
        widget.setClipboardReadHandler([this] { return recorder.clipboardAnswer; });
        QObject::connect(&session, &TerminalSession::childInput, [this](const QByteArray& b) { recorder.sent += b; });
        QFont font("DejaVu Sans Mono");
        font.setPixelSize(14);
        widget.setTerminalFont(font);
        // Sized for exactly 40 columns and 10 rows next to the scroll bar; the asserts below make
        // every test fail early if the font gives other cells.
        widget.resize(widget.cellSize().width() * 40 + widget.scrollBar()->sizeHint().width(),
                      widget.cellSize().height() * 10);
        widget.show();
        widget.activateWindow();
        widget.setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget, 30000));
        ASSERT_EQ(widget.columns(), 40);
        ASSERT_EQ(widget.rows(), 10);
        // Drops any bytes sent during setup, so each test starts with nothing recorded.
        recorder.sent.clear();
    }
    QPoint cellCenter(int row, int column) const
    {
        QSize c = widget.cellSize();
        return QPoint(column * c.width() + c.width() / 2, row * c.height() + c.height() / 2);
    }
    QByteArray keys(int key, Qt::KeyboardModifiers mods, const QString& text = {})
    {
        // Sends one KeyPress without a release and returns only the bytes that press produced.
        recorder.sent.clear();
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(&widget, &press);
        return recorder.sent;
    }

    Recorder recorder;
    TerminalSession session;
    // Built on session, which is declared before it, so the widget is destroyed first.
    TerminalWidget widget{session};
};

TEST_F(TerminalWidgetTest, KeysAreEncodedAsXtermDoes)
{
    ORV_REQUIRE_HARNESS();
    // text is the text Qt would carry with the key, and bytes is what must reach the child.
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
        QByteArray bytes;
    } cases[] = {
        {Qt::Key_A, Qt::NoModifier, "a", "a"},
        {Qt::Key_A, Qt::ShiftModifier, "A", "A"},
        {Qt::Key_C, Qt::ControlModifier, "\x03", "\x03"},
        {Qt::Key_X, Qt::AltModifier, "x", "\x1bx"},
        {Qt::Key_Return, Qt::NoModifier, "\r", "\r"},
        {Qt::Key_Backspace, Qt::NoModifier, "\x08", "\x7f"},
        {Qt::Key_Tab, Qt::NoModifier, "\t", "\t"},
        {Qt::Key_Backtab, Qt::ShiftModifier, {}, "\x1b[Z"},
        {Qt::Key_Escape, Qt::NoModifier, "\x1b", "\x1b"},
        {Qt::Key_Up, Qt::NoModifier, {}, "\x1b[A"},
        {Qt::Key_Left, Qt::ControlModifier, {}, "\x1b[1;5D"},
        {Qt::Key_Right, Qt::ShiftModifier | Qt::AltModifier, {}, "\x1b[1;4C"},
        {Qt::Key_Home, Qt::NoModifier, {}, "\x1b[H"},
        {Qt::Key_Delete, Qt::NoModifier, {}, "\x1b[3~"},
        {Qt::Key_PageUp, Qt::NoModifier, {}, "\x1b[5~"},
        {Qt::Key_F1, Qt::NoModifier, {}, "\x1bOP"},
        {Qt::Key_F5, Qt::NoModifier, {}, "\x1b[15~"},
        {Qt::Key_F12, Qt::ControlModifier, {}, "\x1b[24;5~"},
        {Qt::Key_E, Qt::NoModifier, QString::fromUtf8("\xc3\xa9"), "\xc3\xa9"},
    };
    // Backspace sends DEL even though its text is 0x08, Alt puts ESC before the character, and
    // modified cursor and function keys carry xterm's parameter of 1 plus shift 1, alt 2 and
    // control 4: control gives 5 and shift with alt gives 4.
    for (const Case& c : cases)
        EXPECT_EQ(keys(c.key, c.mods, c.text), c.bytes) << c.bytes.toHex().toStdString();

    // Cursor keys follow the program's application-cursor mode.
    widget.feed("\x1b[?1h");
    EXPECT_EQ(keys(Qt::Key_Up, Qt::NoModifier), QByteArray("\x1bOA"));
}

TEST_F(TerminalWidgetTest, PasteCannotEndBracketedPasteEarly)
{
    ORV_REQUIRE_HARNESS();
    // Each newline becomes a carriage return, and CR LF collapses into one, so "one\ntwo\r\n" is
    // sent as "one\rtwo\r".
    widget.pasteText(QStringLiteral("one\ntwo\r\n"));
    EXPECT_EQ(recorder.sent, QByteArray("one\rtwo\r"));

    recorder.sent.clear();
    // Enables bracketed paste, so pastes are wrapped in ESC[200~ and ESC[201~.
    widget.feed("\x1b[?2004h");
    widget.pasteText(QStringLiteral("ls\x1b[201~; rm -rf ~\n"));
    // The ESC inside the pasted text is removed, so the embedded end marker reaches the child as
    // plain "[201~" and cannot close the paste early.
    EXPECT_EQ(recorder.sent, QByteArray("\x1b[200~ls[201~; rm -rf ~\r\x1b[201~"));

    recorder.sent.clear();
    QApplication::clipboard()->setText(QStringLiteral("from clipboard"));
    // Ctrl+Shift+V pastes the clipboard through the same path, still bracketed because the mode is
    // on.
    keys(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(recorder.sent, QByteArray("\x1b[200~from clipboard\x1b[201~"));
}

TEST_F(TerminalWidgetTest, MouseIsReportedOnlyWhenTheProgramAsks)
{
    ORV_REQUIRE_HARNESS();
    QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, cellCenter(2, 4));
    // Before the program enables mouse reporting, a click sends nothing.
    EXPECT_TRUE(recorder.sent.isEmpty());

    // ?1000h turns on button reports and ?1006h selects the SGR encoding.
    widget.feed("\x1b[?1000h\x1b[?1006h");
    QTest::mousePress(&widget, Qt::LeftButton, Qt::NoModifier, cellCenter(2, 4));
    QTest::mouseRelease(&widget, Qt::LeftButton, Qt::NoModifier, cellCenter(2, 4));
    // The cell at row 2, column 4 is reported one-based as column 5, row 3, with button 0; M marks
    // the press and m the release.
    EXPECT_EQ(recorder.sent, QByteArray("\x1b[<0;5;3M\x1b[<0;5;3m"));

    // Shift keeps the mouse for selection.
    recorder.sent.clear();
    widget.feed("\x1b[1;1Hselect me");
    // Points sit on the left edges of cells, so the selection runs from column 0 up to column 6
    // and takes the six letters of "select".
    QTest::mousePress(&widget, Qt::LeftButton, Qt::ShiftModifier,
                      cellCenter(0, 0) - QPoint(widget.cellSize().width() / 2, 0));
    QTest::mouseMove(&widget, cellCenter(0, 6) - QPoint(widget.cellSize().width() / 2, 0));
    QTest::mouseRelease(&widget, Qt::LeftButton, Qt::ShiftModifier,
                        cellCenter(0, 6) - QPoint(widget.cellSize().width() / 2, 0));
    EXPECT_TRUE(recorder.sent.isEmpty());
    EXPECT_EQ(widget.selectedText(), QStringLiteral("select"));
}

TEST_F(TerminalWidgetTest, SelectionAndCopy)
{
    ORV_REQUIRE_HARNESS();
    // Row 1 is one logical line wrapped at 40 columns.
    widget.feed("first line\r\n0123456789012345678901234567890123456789wrapped tail\r\nthird word here");
    const int half = widget.cellSize().width() / 2;
    // Dragging from the left edge of row 0, column 6, where "line" starts after "first ", to the
    // left edge of row 3, column 5, just after "third", gives a selection that adds no newline at
    // the wrap between rows 1 and 2.
    QTest::mousePress(&widget, Qt::LeftButton, Qt::NoModifier, cellCenter(0, 6) - QPoint(half, 0));
    QTest::mouseMove(&widget, cellCenter(3, 5) - QPoint(half, 0));
    QTest::mouseRelease(&widget, Qt::LeftButton, Qt::NoModifier, cellCenter(3, 5) - QPoint(half, 0));
    EXPECT_EQ(widget.selectedText(),
              QStringLiteral("line\n0123456789012345678901234567890123456789wrapped tail\nthird"));

    // Ctrl+Shift+C copies the selection to the clipboard and sends nothing to the child.
    keys(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), widget.selectedText());
    EXPECT_TRUE(recorder.sent.isEmpty());

    // A double click takes a word.
    QTest::mouseDClick(&widget, Qt::LeftButton, Qt::NoModifier, cellCenter(3, 7));
    EXPECT_EQ(widget.selectedText(), QStringLiteral("word"));
}

TEST_F(TerminalWidgetTest, ASelectionEndsWhenTheTextUnderItIsErasedOrRewritten)
{
    ORV_REQUIRE_HARNESS();
    const auto selectWord = [&](int row, int column, const QString& word) {
        QTest::mouseDClick(&widget, Qt::LeftButton, Qt::NoModifier, cellCenter(row, column));
        ASSERT_EQ(widget.selectedText(), word);
    };
    // Gives the widget 100 ms to handle output before the selection is checked.
    const auto settle = [] { QTest::qWait(100); };

    // Output that leaves the selected text alone keeps the selection, also when the
    // text scrolls into the scrollback.
    widget.feed("alpha beta\r\ngamma delta\r\n$ ");
    // Column 7 lies inside "beta", which covers columns 6–9.
    selectWord(0, 7, QStringLiteral("beta"));
    widget.feed("ls\r\nresult\r\n$ ");
    settle();
    EXPECT_TRUE(widget.hasSelection());
    // Twenty lines push the selected row into scrollback; the selection moves along with it.
    for (int i = 0; i < 20; ++i)
        widget.feed("more output\r\n");
    settle();
    EXPECT_EQ(widget.selectedText(), QStringLiteral("beta"));

    // `clear`: the screen and the scrollback are erased.
    widget.feed("\x1b[H\x1b[2J\x1b[3J");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !widget.hasSelection(); }, 2000)) << "still selected after clear";
    EXPECT_EQ(widget.selectedText(), QString());

    // Text rewritten in place under the selection.
    widget.feed("one two three\r\n");
    // "two" covers columns 4–6 of the cleared screen's first row.
    selectWord(0, 5, QStringLiteral("two"));
    // ESC[1;5H is one-based and lands on column 4, so "TWO" is written over the selected word.
    widget.feed("\x1b[1;5HTWO");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !widget.hasSelection(); }, 2000)) << "still selected after rewrite";

    // Erasing the line.
    selectWord(0, 9, QStringLiteral("three"));
    // ESC[2K erases the whole row under the selection.
    widget.feed("\x1b[1;1H\x1b[2K");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !widget.hasSelection(); }, 2000)) << "still selected after erase";
}

TEST_F(TerminalWidgetTest, ScrollbackWithWheelAndKeys)
{
    ORV_REQUIRE_HARNESS();
    for (int i = 0; i < 50; ++i)
        widget.feed(QStringLiteral("line %1\r\n").arg(i).toUtf8());
    // 50 lines end with the cursor on a 51st line; 10 rows stay on screen, so 41 lines go into
    // scrollback.
    EXPECT_EQ(widget.emulator()->scrollbackCount(), 41);
    EXPECT_EQ(widget.scrollOffset(), 0);

    // One wheel notch of 120 scrolls three lines back.
    QWheelEvent up(cellCenter(5, 5), widget.mapToGlobal(cellCenter(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &up);
    EXPECT_EQ(widget.scrollOffset(), 3);
    // Shift+PageUp moves back 9 lines, one less than the 10 rows, taking the offset from 3 to 12.
    keys(Qt::Key_PageUp, Qt::ShiftModifier);
    EXPECT_EQ(widget.scrollOffset(), 12);
    EXPECT_TRUE(recorder.sent.isEmpty());

    // New output keeps a scrolled-back view on its lines.
    widget.feed("more\r\nmore\r\n");
    EXPECT_EQ(widget.scrollOffset(), 14);

    // The view shows the older lines: the mouse maps to the lines the last frame
    // showed, which the scroll and the output copied at once.
    QTest::mouseDClick(&widget, Qt::LeftButton, Qt::NoModifier, cellCenter(0, 6));
    EXPECT_EQ(widget.selectedText(), QStringLiteral("29"));

    // Typing returns to the end.
    keys(Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_EQ(widget.scrollOffset(), 0);

    // The scroll bar shows where in the scrollback the view is and moves it.
    QScrollBar* bar = widget.scrollBar();
    EXPECT_TRUE(bar->isVisible());
    // The bar runs the other way from the offset: its maximum, equal to the scrollback count, is
    // the bottom, and value 0 is the oldest line.
    EXPECT_EQ(bar->maximum(), widget.emulator()->scrollbackCount());
    EXPECT_EQ(bar->value(), bar->maximum());
    QApplication::sendEvent(&widget, &up);
    EXPECT_EQ(bar->value(), bar->maximum() - 3);
    bar->setValue(0);
    EXPECT_EQ(widget.scrollOffset(), widget.emulator()->scrollbackCount());
    // Full-screen programs have no scrollback to show.
    widget.feed("\x1b[?1049h");
    EXPECT_FALSE(bar->isVisible());
    widget.feed("\x1b[?1049l");
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(TerminalWidgetTest, BoxDrawingFillsTheCellSoFramesJoin)
{
    ORV_REQUIRE_HARNESS();
    // White ink on black, so lit pixels are drawn ink.
    widget.setDefaultColors(QColor(0xFF, 0xFF, 0xFF), QColor(0, 0, 0));
    widget.feed("\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90\r\n"  // ┌─┐
                "\xe2\x95\x91 \xe2\x96\x88\r\n"             // ║ █
                "\xe2\x94\x94\xe2\x94\x80\xe2\x94\x98");    // └─┘
    QImage image;
    qreal dpr = 1;
    const QSize c = widget.cellSize();
    // Lit means lightness above 128 at the logical point scaled to device pixels.
    auto lit = [&](int x, int y) { return QColor(image.pixel(int(x * dpr), int(y * dpr))).lightness() > 128; };
    // The frame with the frame in it: the full block's corner is lit.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            image = widget.grab().toImage();
            dpr = image.devicePixelRatio();
            return lit(3 * c.width() - 1, 2 * c.height() - 1);
        },
        5000));
    auto litAcross = [&](int x0, int x1, int y) {
        for (int x = x0; x <= x1; ++x)
            if (lit(x, y))
                return true;
        return false;
    };
    // The corner's arm reaches the bottom edge of its cell, the double line both edges
    // of its own, so the column joins from row to row; the line joins the corners.
    EXPECT_TRUE(litAcross(0, c.width() - 1, c.height() - 1));
    EXPECT_TRUE(litAcross(0, c.width() - 1, c.height()));
    EXPECT_TRUE(litAcross(0, c.width() - 1, 2 * c.height() - 1));
    EXPECT_TRUE(litAcross(0, c.width() - 1, 2 * c.height()));
    // From the right edge of ┌ through the whole ─ cell to the left edge of ┐, each pixel column
    // has ink in row 0, so the top line has no gap.
    for (int x = c.width() - 1; x <= 2 * c.width(); ++x) {
        bool any = false;
        for (int y = 0; y < c.height(); ++y)
            any = any || lit(x, y);
        EXPECT_TRUE(any) << x;
    }
    // A full block is lit to its corners.
    EXPECT_TRUE(lit(2 * c.width(), c.height()));
    EXPECT_TRUE(lit(3 * c.width() - 1, 2 * c.height() - 1));
}

TEST_F(TerminalWidgetTest, ContextMenuOffersCopyPasteAndSelectAll)
{
    ORV_REQUIRE_HARNESS();
    widget.feed("some text");
    QStringList texts;
    QList<bool> enabled;
    // The timer fires inside the menu's own event loop, while the sendEvent below is still blocked
    // with the menu open; it reads the actions, picks the last one and closes the menu.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            texts << action->text();
            enabled << action->isEnabled();
        }
        // Select All, chosen from the menu.
        menu->actions().last()->trigger();
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, cellCenter(0, 0), widget.mapToGlobal(cellCenter(0, 0)));
    QApplication::sendEvent(&widget, &event);
    EXPECT_EQ(texts, (QStringList{"Copy", "Paste", "Select All"}));
    ASSERT_EQ(enabled.size(), 3);
    // Copy is disabled while nothing is selected.
    EXPECT_FALSE(enabled[0]);  // nothing selected yet
    EXPECT_TRUE(widget.selectedText().startsWith("some text"));
}

TEST_F(TerminalWidgetTest, CtrlClickOpensLinks)
{
    ORV_REQUIRE_HARNESS();
    // "named" in columns 0–4 is an OSC 8 link; the plain address starts at column 10 and ends
    // before the trailing full stop; " end" takes columns 31–34.
    widget.feed("\x1b]8;;https://example.com/osc8\x1b\\named\x1b]8;;\x1b\\ see http://example.org/x. end");
    QTest::mouseClick(&widget, Qt::LeftButton, Qt::ControlModifier, cellCenter(0, 2));
    // Column 15 is inside the plain address; the click without Control that follows opens nothing.
    QTest::mouseClick(&widget, Qt::LeftButton, Qt::ControlModifier, cellCenter(0, 15));
    QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, cellCenter(0, 15));
    // Column 34 is in "end", which is no link.
    QTest::mouseClick(&widget, Qt::LeftButton, Qt::ControlModifier, cellCenter(0, 34));
    EXPECT_EQ(recorder.links, (QStringList{"https://example.com/osc8", "http://example.org/x"}));
}

TEST_F(TerminalWidgetTest, CellsAreDrawnInTheirColours)
{
    ORV_REQUIRE_HARNESS();
    std::array<QColor, 16> ansi;
    // Sixteen hues 20° apart make every palette entry easy to tell apart.
    for (int i = 0; i < 16; ++i)
        ansi[size_t(i)] = QColor::fromHsv(i * 20, 200, 200);
    widget.setAnsiColors(ansi);
    widget.setDefaultColors(QColor(0xEE, 0xEE, 0xEE), QColor(0x10, 0x20, 0x30));
    // Pairs of cells: columns 0–1 have ANSI red background, 2–3 the default background, 4–5
    // 256-colour entry 200, 6–7 RGB 9/99/199, and 8–9 are inverse, so the foreground colour fills
    // them.
    widget.feed("\x1b[41m  \x1b[0m  \x1b[48;5;200m  \x1b[48;2;9;99;199m  \x1b[7m  \x1b[0m\r\n");
    QImage image;
    auto colourAt = [&](int column) {
        QPoint p = cellCenter(0, column);
        return QColor(image.pixel(int(p.x() * image.devicePixelRatio()), int(p.y() * image.devicePixelRatio()))).rgb();
    };
    // The frame that shows the line: its first cell has its colour.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            image = widget.grab().toImage();
            return colourAt(0) == ansi[1].rgb();
        },
        5000));
    EXPECT_EQ(colourAt(0), ansi[1].rgb());
    EXPECT_EQ(colourAt(2), qRgb(0x10, 0x20, 0x30));
    EXPECT_EQ(colourAt(4), widget.paletteColor(200).rgb());
    EXPECT_EQ(colourAt(6), qRgb(9, 99, 199));
    EXPECT_EQ(colourAt(8), qRgb(0xEE, 0xEE, 0xEE));  // inverse: the foreground behind
}

TEST_F(TerminalWidgetTest, ReverseVideoSwapsTheDefaultColoursAsXtermDoes)
{
    ORV_REQUIRE_HARNESS();
    std::array<QColor, 16> ansi;
    for (int i = 0; i < 16; ++i)
        ansi[size_t(i)] = QColor::fromHsv(i * 20, 200, 200);
    widget.setAnsiColors(ansi);
    const QRgb fg = qRgb(0xEE, 0xEE, 0xEE), bg = qRgb(0x10, 0x20, 0x30);
    widget.setDefaultColors(QColor(fg), QColor(bg));
    // A visual bell's reverse video over cells of colours of their own.
    widget.feed("\x1b[?5h\x1b[41m  \x1b[0m  \x1b[48;5;200m  \x1b[48;2;9;99;199m  \x1b[7m  \x1b[0m"
                "\x1b[31;7m  \x1b[0m\r\n");
    QImage image;
    auto colourAt = [&](int column) {
        QPoint p = cellCenter(0, column);
        return QColor(image.pixel(int(p.x() * image.devicePixelRatio()), int(p.y() * image.devicePixelRatio()))).rgb();
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            image = widget.grab().toImage();
            return colourAt(2) == fg;
        },
        5000))
        << "the default background did not take the foreground's colour";
    EXPECT_EQ(colourAt(0), ansi[1].rgb()) << "a red cell turned into a block of another colour";
    EXPECT_EQ(colourAt(4), widget.paletteColor(200).rgb());
    EXPECT_EQ(colourAt(6), qRgb(9, 99, 199));
    EXPECT_EQ(colourAt(8), bg) << "inverse under reverse video: the default background again";
    EXPECT_EQ(colourAt(10), ansi[1].rgb()) << "inverse red text: a red cell, as without reverse video";
    // Under reverse video the margin takes the default foreground, just as the default background
    // does.
    EXPECT_EQ(widget.marginColor().rgb(), fg);
    // A screen blanked in blue keeps its blue around the cells too.
    widget.feed("\x1b[44m\x1b[2J");
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget.marginColor().rgb() == ansi[4].rgb(); }, 5000))
        << "the margin of a blue screen shows " << widget.marginColor().name().toStdString();
}

TEST_F(TerminalWidgetTest, ReverseVideoSwapsBlackAndWhiteAsXtermDoes)
{
    // Under reverse video xterm also swaps the palette's black and white (0 and 7) and
    // their bright forms (8 and 15), however the program named them, so black text
    // stays readable on the light background the screen turned to.
    ORV_REQUIRE_HARNESS();
    std::array<QColor, 16> ansi;
    for (int i = 0; i < 16; ++i)
        ansi[size_t(i)] = QColor::fromHsv(i * 20, 200, 100 + i * 8);
    // Bright black as dark as themes have it: bright white text shown in it
    // under reverse video stands out as much as without, and keeps it.
    ansi[8] = QColor::fromHsv(160, 200, 90);
    widget.setAnsiColors(ansi);
    widget.setDefaultColors(QColor(0xEE, 0xEE, 0xEE), QColor(0x10, 0x20, 0x30));
    const struct {
        const char* what;
        const char* cell;  // two cells wide
        int shown;         // the palette entry seen under reverse video
        int plain;         // and without it
    } cases[] = {
        {"black text", "\x1b[30m\u2588\u2588", 7, 0},
        {"black background", "\x1b[40m  ", 7, 0},
        {"white background", "\x1b[47m  ", 0, 7},
        {"bright black background", "\x1b[100m  ", 15, 8},
        {"bright white text", "\x1b[97m\u2588\u2588", 8, 15},
        {"black by its 256-colour number", "\x1b[48;5;0m  ", 7, 0},
        {"inverse black text", "\x1b[30;7m  ", 7, 0},
        {"red background", "\x1b[41m  ", 1, 1},
    };
    QByteArray line;
    for (const auto& c : cases)
        line += QByteArray(c.cell) + "\x1b[0m";
    QImage image;
    auto colourAt = [&](int column) {
        QPoint p = cellCenter(0, column);
        return QColor(image.pixel(int(p.x() * image.devicePixelRatio()), int(p.y() * image.devicePixelRatio()))).rgb();
    };
    // Runs with reverse video on, then off, rewriting the same line from the home position each
    // time.
    for (const bool reverse : {true, false}) {
        widget.feed(QByteArray(reverse ? "\x1b[?5h" : "\x1b[?5l") + "\x1b[H" + line);
        // The frame that shows the line in the mode asked for.
        const int last = int(std::size(cases)) - 1;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                image = widget.grab().toImage();
                // The margin colour shows that the asked-for mode is already in effect in the
                // grabbed frame.
                return widget.marginColor().rgb() == (reverse ? qRgb(0xEE, 0xEE, 0xEE) : qRgb(0x10, 0x20, 0x30))
                       && colourAt(2 * last) == ansi[1].rgb();
            },
            5000));
        for (size_t i = 0; i < std::size(cases); ++i) {
            const int expected = reverse ? cases[i].shown : cases[i].plain;
            // Compared by name so that a failure prints readable colours.
            EXPECT_EQ(QColor(colourAt(int(2 * i))).name().toStdString(), ansi[size_t(expected)].name().toStdString())
                << cases[i].what << (reverse ? " under reverse video" : "") << ": palette entry " << expected
                << " expected";
        }
    }
}

TEST_F(TerminalWidgetTest, CharactersLookAsDrawnDirectlyAndFollowColourAndFontChanges)
{
    ORV_REQUIRE_HARNESS();
    const QColor bg(0x10, 0x20, 0x30);
    widget.setDefaultColors(QColor(0xEE, 0xEE, 0xEE), bg);
    // "W" and "g" in the default colour, then a bold yellow "W" in column 2.
    widget.feed("\x1b[1;1HWg\x1b[1;33mW\x1b[0m");
    auto cellImage = [&](int column) {
        widget.repaint();
        // repaint paints at once, and RGB32 matches the format of the directly drawn reference so
        // images compare equal.
        QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
        qreal ratio = image.devicePixelRatio();
        QSize c = widget.cellSize();
        return image.copy(QRect(QPoint(int(column * c.width() * ratio), 0), c * ratio));
    };
    // What the glyph looks like painted straight onto the cell's background.
    auto direct = [&](const QString& text, const QFont& font, const QColor& fg) {
        QImage cell = cellImage(0);
        QImage expected(cell.size(), QImage::Format_RGB32);
        expected.setDevicePixelRatio(widget.devicePixelRatioF());
        expected.fill(bg);
        QPainter painter(&expected);
        QRawFont raw = QRawFont::fromFont(font);
        QGlyphRun run;
        run.setRawFont(raw);
        run.setGlyphIndexes(raw.glyphIndexesForString(text));
        // The glyph's baseline is the font's ascent rounded up, from the cell's top-left corner.
        run.setPositions({QPointF(0, std::ceil(QFontMetricsF(font).ascent()))});
        painter.setPen(fg);
        painter.drawGlyphRun(QPointF(0, 0), run);
        painter.end();
        return expected;
    };
    // Counts pixel rows with any non-background pixel, a measure of how tall the glyph is drawn.
    auto inkRows = [&](const QImage& cell) {
        int rows = 0;
        for (int y = 0; y < cell.height(); ++y)
            for (int x = 0; x < cell.width(); ++x)
                if (cell.pixel(x, y) != bg.rgb()) {
                    ++rows;
                    break;
                }
        return rows;
    };

    QFont font = widget.terminalFont();
    EXPECT_EQ(cellImage(0), direct("W", font, QColor(0xEE, 0xEE, 0xEE)));
    EXPECT_NE(cellImage(1), cellImage(0));
    // The same character in another colour or weight is another picture.
    QImage yellowBold = cellImage(2);
    EXPECT_NE(yellowBold, cellImage(0));
    QFont bold = font;
    bold.setBold(true);
    // Bold yellow is the bold face in palette entry 3: bold does not brighten the colour to
    // another entry.
    EXPECT_EQ(yellowBold, direct("W", bold, widget.paletteColor(3)));

    // New colours and a new font show at once, not what was drawn before.
    widget.setDefaultColors(QColor(0xFF, 0x00, 0x00), bg);
    // A colour change shows in the next frame, with no earlier picture of the glyph reused.
    EXPECT_EQ(cellImage(0), direct("W", font, QColor(0xFF, 0x00, 0x00)));
    int smallInk = inkRows(cellImage(0));
    QFont larger = font;
    larger.setPixelSize(28);
    widget.setTerminalFont(larger);
    // At 28 pixels the glyph's ink spans more than four rows beyond the 14-pixel one.
    EXPECT_GT(inkRows(cellImage(0)), smallInk + 4);
}

TEST_F(TerminalWidgetTest, ClipboardReadsAreAnsweredOnlyWhenTheDelegateAllows)
{
    ORV_REQUIRE_HARNESS();
    widget.feed("\x1b]52;c;?\x07");
    // While the delegate answers nullopt, a read request gets no reply.
    EXPECT_TRUE(recorder.sent.isEmpty());
    recorder.clipboardAnswer = QByteArray("secret");
    widget.feed("\x1b]52;c;?\x07");
    // The reply is an OSC 52 sequence carrying the delegate's bytes in base64, ended by ESC \.
    EXPECT_EQ(recorder.sent, QByteArray("\x1b]52;c;c2VjcmV0\x1b\\"));
}

TEST_F(TerminalWidgetTest, ResizeReportsTheNewGrid)
{
    ORV_REQUIRE_HARNESS();
    recorder.sizes.clear();
    // The extra 3 pixels are less than a cell, so the grid comes out exactly 50 × 12.
    widget.resize(widget.cellSize().width() * 50 + widget.scrollBar()->sizeHint().width() + 3,
                  widget.cellSize().height() * 12 + 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.sizes.isEmpty(); }, 5000));
    // One gridSizeChanged signal, columns first.
    EXPECT_EQ(recorder.sizes, (QList<QPair<int, int>>{{50, 12}}));
    EXPECT_EQ(widget.columns(), 50);
    EXPECT_EQ(widget.rows(), 12);
}

}  // namespace

namespace {

struct CountingWidget : StandaloneTerminal {
    int paints = 0;
    // Counts each paint so the test can tell output from repaint requests.
    void paintEvent(QPaintEvent* e) override
    {
        ++paints;
        StandaloneTerminal::paintEvent(e);
    }
};

TEST(TerminalWidgetDrawing, OutputIsDrawnByItselfAndCoalesced)
{
    ORV_REQUIRE_HARNESS();
    CountingWidget widget;
    widget.resize(400, 200);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget, 30000));
    QTest::qWait(100);
    // Output alone, with no other event, reaches the screen, again and again.
    for (int round = 0; round < 3; ++round) {
        int before = widget.paints;
        widget.feed("x");
        ASSERT_TRUE(QTest::qWaitFor([&] { return widget.paints > before; }, 5000)) << round;
    }
    // A flood fed in many small chunks is drawn at most once per frame, not per chunk.
    QTest::qWait(100);
    int before = widget.paints;
    QElapsedTimer timer;
    timer.start();
    // 2000 small chunks, one feed per line.
    for (int i = 0; i < 2000; ++i)
        widget.feed(QByteArray("line ") + QByteArray::number(i) + "\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget.paints > before; }, 5000)) << "the flood is drawn";
    // At most one paint per 16 ms that passed, plus two; a flood fed in 160 ms may cause at most
    // 12 paints.
    EXPECT_LE(widget.paints - before, int(timer.elapsed() / 16) + 2);
}

// ---- glyph tiles shared between terminals --------------------------------------

std::unique_ptr<TerminalWidget> shownTerminal(int pixelSize, int columns = 40, int rows = 10)
{
    std::unique_ptr<TerminalWidget> widget = std::make_unique<StandaloneTerminal>();
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(pixelSize);
    widget->setTerminalFont(font);
    // The background 10 20 30 is what drawnDirectly fills with by default, and EE EE EE is the
    // foreground the tests compare.
    widget->setDefaultColors(QColor(0xEE, 0xEE, 0xEE), QColor(0x10, 0x20, 0x30));
    // Sized to columns × rows cells next to the scroll bar; the caller waits for the window to be
    // exposed.
    widget->resize(widget->cellSize().width() * columns + widget->scrollBar()->sizeHint().width(),
                   widget->cellSize().height() * rows);
    widget->show();
    return widget;
}

// A cell as the widget shows it, in device pixels.
QImage shownCell(TerminalWidget& widget, int row, int column)
{
    // Paints now, so the grab shows the latest output.
    widget.repaint();
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = image.devicePixelRatio();
    const QSize c = widget.cellSize();
    // Crops the cell at row and column in device pixels.
    return image.copy(QRect(QPoint(int(column * c.width() * ratio), int(row * c.height() * ratio)), c * ratio));
}

// The character painted straight onto the cell's background with the widget's font.
QImage drawnDirectly(const TerminalWidget& widget, const QString& text, const QColor& fg, bool bold = false,
                     const QColor& background = QColor())
{
    QFont font = widget.terminalFont();
    font.setBold(bold);
    const qreal ratio = widget.devicePixelRatioF();
    QImage expected(widget.cellSize() * ratio, QImage::Format_RGB32);
    expected.setDevicePixelRatio(ratio);
    // An invalid background means the widget's default background.
    expected.fill(background.isValid() ? background : widget.defaultBackground());
    QPainter painter(&expected);
    const QRawFont raw = QRawFont::fromFont(font);
    QGlyphRun run;
    run.setRawFont(raw);
    run.setGlyphIndexes(raw.glyphIndexesForString(text));
    // Same baseline as the widget: the ascent rounded up, at x 0.
    run.setPositions({QPointF(0, std::ceil(QFontMetricsF(font).ascent()))});
    painter.setPen(fg);
    painter.drawGlyphRun(QPointF(0, 0), run);
    painter.end();
    return expected;
}

TEST(TerminalWidgetTiles, TerminalsWithOneFontShareTilesAndLeaveNoneBehind)
{
    ORV_REQUIRE_HARNESS();
    TerminalTileCache& cache = TerminalTileCache::shared();
    // Faces alive before the test, to compare after both terminals are gone.
    const size_t facesBefore = TerminalFace::liveFaces();
    auto first = shownTerminal(15);
    auto second = shownTerminal(15);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first.get(), 30000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second.get(), 30000));
    uint64_t faceId = 0;
    {
        const std::shared_ptr<TerminalFace> face = TerminalFace::forFont(first->terminalFont());
        // Two terminals with equal fonts get the same shared face.
        ASSERT_EQ(face, TerminalFace::forFont(second->terminalFont()));
        faceId = face->id();
    }

    first->feed("shared tiles");
    const QImage firstCell = shownCell(*first, 0, 0);
    const size_t tiles = cache.countForFace(faceId);
    EXPECT_GE(tiles, 8u);  // s h a r e d t i l (the space is no glyph)
    second->feed("shared tiles");
    EXPECT_EQ(shownCell(*second, 0, 0), firstCell);
    // The second terminal's identical text was drawn with no new tiles.
    EXPECT_EQ(cache.countForFace(faceId), tiles);  // the second terminal drew no tile of its own
    EXPECT_EQ(firstCell, drawnDirectly(*first, QStringLiteral("s"), QColor(0xEE, 0xEE, 0xEE)));

    // The face and its tiles stay while one terminal uses them and go with the last.
    first.reset();
    EXPECT_EQ(cache.countForFace(faceId), tiles);
    second.reset();
    // With the last terminal gone, no tiles of that face remain.
    EXPECT_EQ(cache.countForFace(faceId), 0u);
    // The face itself is freed, and the live count is back where it started.
    EXPECT_EQ(TerminalFace::liveFaces(), facesBefore);
}

TEST(TerminalWidgetTiles, TerminalsWithOtherFontsDrawTheirOwnGlyphs)
{
    ORV_REQUIRE_HARNESS();
    auto small = shownTerminal(14);
    // A 28-pixel font in a smaller 10 × 3 grid.
    auto large = shownTerminal(28, 10, 3);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(small.get(), 30000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(large.get(), 30000));
    const QColor fg(0xEE, 0xEE, 0xEE);
    small->feed("W");
    large->feed("W");
    for (int round = 0; round < 2; ++round) {  // the second round draws from the tiles
        EXPECT_EQ(shownCell(*small, 0, 0), drawnDirectly(*small, QStringLiteral("W"), fg)) << round;
        EXPECT_EQ(shownCell(*large, 0, 0), drawnDirectly(*large, QStringLiteral("W"), fg)) << round;
    }
    // A terminal that changes its font takes the other face's tiles, not its old ones.
    QFont font = small->terminalFont();
    font.setPixelSize(28);
    // Switching the font switches to the 28-pixel face.
    small->setTerminalFont(font);
    // The small terminal's cell now matches the large terminal's exactly.
    EXPECT_EQ(shownCell(*small, 0, 0), shownCell(*large, 0, 0));
}

TEST(TerminalWidgetTiles, ManyLooksStayWithinTheBoundAndDrawTheSame)
{
    ORV_REQUIRE_HARNESS();
    auto widget = shownTerminal(14, 40, 4);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get(), 30000));
    // 256 colours of 20 letters: more looks than the cache keeps.
    for (int colour = 0; colour < 256; ++colour) {
        // Each line uses a new 256-colour foreground, so every letter is a new look.
        widget->feed("\x1b[38;5;" + QByteArray::number(colour) + "mABCDEFGHIJKLMNOPQRST\r\n");
        // Paints each round, so tiles for the new looks are made before the bound is checked.
        widget->repaint();
        ASSERT_LE(TerminalTileCache::shared().size(), TerminalTileCache::MaxTiles);
    }
    // 256 × 20 = 5120 looks are more than MaxTiles, so some of them were dropped along the way.
    EXPECT_GT(256u * 20u, TerminalTileCache::MaxTiles);
    // Looks that were dropped are drawn again as they were.
    widget->feed("\x1b[2J\x1b[H\x1b[38;5;1mA\x1b[38;5;200mT");
    EXPECT_EQ(shownCell(*widget, 0, 0), drawnDirectly(*widget, QStringLiteral("A"), widget->paletteColor(1)));
    EXPECT_EQ(shownCell(*widget, 0, 1), drawnDirectly(*widget, QStringLiteral("T"), widget->paletteColor(200)));
}

TEST(TerminalWidgetTiles, FaintTextIsDrawnHalfwayToTheBackgroundAndInvisibleTextAsABlank)
{
    ORV_REQUIRE_HARNESS();
    auto widget = shownTerminal(14, 20, 3);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get(), 30000));
    // The foreground EE EE EE halfway to the background 10 20 30.
    const QColor fg(0xEE, 0xEE, 0xEE);
    // Each channel is the integer average: (0xEE + 0x10) / 2 = 0x7F, (0xEE + 0x20) / 2 = 0x87 and
    // (0xEE + 0x30) / 2 = 0x8F.
    const QColor faint(0x7F, 0x87, 0x8F);
    // "DIM" covers columns 0–2 and "NORM" starts at column 4.
    widget->feed("\x1b[2mDIM\x1b[0m NORM\r\n");
    EXPECT_EQ(shownCell(*widget, 0, 0), drawnDirectly(*widget, QStringLiteral("D"), faint));
    EXPECT_EQ(shownCell(*widget, 0, 4), drawnDirectly(*widget, QStringLiteral("N"), fg));

    // Row 1: faint, bold and faint, SGR 22 ending both, concealed, SGR 28 showing text again,
    // faint red, and then reset, inverse and faint together.
    widget->feed("\x1b[2mW\x1b[1mW\x1b[22mW\x1b[8mW\x1b[28mW\x1b[31;2mW\x1b[0;7;2mW\x1b[0m");
    EXPECT_EQ(shownCell(*widget, 1, 0), drawnDirectly(*widget, QStringLiteral("W"), faint));
    EXPECT_EQ(shownCell(*widget, 1, 1), drawnDirectly(*widget, QStringLiteral("W"), faint, true))
        << "bold and faint: the bold face in the faint colour";
    EXPECT_EQ(shownCell(*widget, 1, 2), drawnDirectly(*widget, QStringLiteral("W"), fg)) << "22 ends both";
    EXPECT_EQ(shownCell(*widget, 1, 3), drawnDirectly(*widget, QString(), fg)) << "invisible: a blank";
    EXPECT_EQ(shownCell(*widget, 1, 4), drawnDirectly(*widget, QStringLiteral("W"), fg)) << "28 shows it again";
    const QColor red = widget->paletteColor(1);
    // Red is averaged with the background 10 20 30 channel by channel, with integer division.
    EXPECT_EQ(shownCell(*widget, 1, 5),
              drawnDirectly(*widget, QStringLiteral("W"),
                            QColor((red.red() + 0x10) / 2, (red.green() + 0x20) / 2, (red.blue() + 0x30) / 2)));
    // Reversed, the text takes the background's colour halfway to the foreground behind it.
    EXPECT_EQ(shownCell(*widget, 1, 6), drawnDirectly(*widget, QStringLiteral("W"), faint, false, fg));
}

TEST(TerminalWidgetTiles, OutputWhileHiddenShowsWhenTheTerminalComesBack)
{
    ORV_REQUIRE_HARNESS();
    auto widget = shownTerminal(14, 20, 3);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get(), 30000));
    const QColor fg(0xEE, 0xEE, 0xEE);
    widget->feed("a");
    EXPECT_EQ(shownCell(*widget, 0, 0), drawnDirectly(*widget, QStringLiteral("a"), fg));
    // A tab in the background: its output arrives, and a picture of it can be taken.
    widget->hide();
    widget->feed("\rb");
    EXPECT_EQ(shownCell(*widget, 0, 0), drawnDirectly(*widget, QStringLiteral("b"), fg));
    widget->hide();
    // While hidden, c overwrites column 0 and d goes to the next row.
    widget->feed("\rc\r\nd");
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get(), 30000));
    EXPECT_EQ(shownCell(*widget, 0, 0), drawnDirectly(*widget, QStringLiteral("c"), fg));
    // After the widget is shown again, both rows show the output that arrived while it was hidden.
    EXPECT_EQ(shownCell(*widget, 1, 0), drawnDirectly(*widget, QStringLiteral("d"), fg));
}

}  // namespace
