/*
 * Drives OVTerminalView with a real TerminalSession running /bin/bash or /bin/sh, and checks what
 * lands in the view's emulator and what the session's signals report. The fixture owns a temporary
 * home, an Events recorder wired to the session in SetUp, the session and a view built on that
 * session. Tests type through QTest key events, then poll up to Deadline for text on the screen or
 * for an end. They cover resizing, the alternate screen, launch failures, held output, paste
 * routing, link opening and its failure notices, clipboard requests, font limits and theme
 * switching.
 */
#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/LaunchFailureText.h"
#include "OVTerminal/TerminalTheme.h"

#include "tests/support/TestHarness.h"
#include "tests/support/WithoutDesktopOpener.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

// Milliseconds that each qWaitFor in this file allows for a child's output, its end or a notice
// before the check fails.
constexpr int Deadline = 20000;

// Collects the session's signals in the order they arrive, so a test can check what was reported
// and how often.
struct Events : QObject {
    QStringList titles;
    QList<std::optional<QString>> directories;
    QList<std::optional<int>> ends;
    QStringList failures;
    // Runs inside the finished handler before the exit code is appended, so a test can look at the
    // screen at the moment the end is reported.
    std::function<void()> onEnd;
    void listen(TerminalSession& session)
    {
        connect(&session, &TerminalSession::titleChanged, this, [this](const QString& t) { titles << t; });
        connect(&session, &TerminalSession::directoryChanged, this, [this](const QString& d) { directories << d; });
        connect(&session, &TerminalSession::finished, this, [this](std::optional<int> code) {
            if (onEnd)
                onEnd();
            ends << code;
        });
        connect(&session, &TerminalSession::launchFailed, this,
                [this](const PtyProcess::LaunchFailure& f) { failures << launchFailureText(f); });
    }
};

class TerminalViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        events.listen(session);
        // The temporary home and all the files a test writes in it are deleted with the fixture.
        home.setAutoRemove(true);
    }
    QStringList environment() const
    {
        // A small fixed environment: with PS1 set to "$ " the prompt is known, so waitScreen("$")
        // can tell when the shell is ready, and HOME points at the temporary directory.
        return {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "HOME=" + home.path(), "LANG=C.UTF-8", "PS1=$ "};
    }
    void startShell()
    {
        // --norc and --noprofile keep bash from reading startup files, and -i makes it interactive
        // so that it prints the PS1 prompt.
        session.start("/bin/bash", {"--norc", "--noprofile", "-i"}, environment(), "-bash", home.path());
        ASSERT_TRUE(waitScreen("$"));
    }
    void showView(int columns, int rows)
    {
        // The width is columns cells plus the scroll bar, and the height is rows cells, so the
        // grid comes out exactly columns × rows; 70 × 20 later reads back from stty as "20 70".
        view.resize(view.cellSize().width() * columns + view.scrollBar()->sizeHint().width(),
                    view.cellSize().height() * rows);
        view.show();
        view.activateWindow();
        view.setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 30000));
    }
    QString screen() const
    {
        QString out;
        for (int r = 0; r < view.emulator()->lineCount(); ++r)
            out += view.emulator()->lineText(r) + "\n";
        return out;
    }
    bool waitScreen(const QString& text)
    {
        return QTest::qWaitFor([&] { return screen().contains(text); }, Deadline);
    }
    void type(const QString& text) { QTest::keyClicks(&view, text); }
    void enter() { QTest::keyClick(&view, Qt::Key_Return); }
    bool waitEnd()
    {
        // Either signal counts as an end, since a failed launch emits launchFailed and no
        // finished.
        return QTest::qWaitFor([&] { return !events.ends.isEmpty() || !events.failures.isEmpty(); }, Deadline);
    }

    QTemporaryDir home;
    Events events;
    TerminalSession session;
    // Declared last and built on session, so it is destroyed first, before the session it refers
    // to.
    OVTerminalView view{session};
};

TEST_F(TerminalViewTest, ALocalShellRunsInTheView)
{
    ORV_REQUIRE_HARNESS();
    showView(70, 20);
    startShell();
    // Typed text reaches the shell; coloured output lands in the right cells.
    type("printf 'plain \\033[31mred\\033[0m %s\\n' $((6*7))");
    enter();
    ASSERT_TRUE(waitScreen("plain red 42"));
    // Exact equality skips the echoed command line, which holds the printf text and escapes rather
    // than "plain red 42"; the last match wins.
    int line = -1;
    for (int r = 0; r < view.emulator()->lineCount(); ++r)
        if (view.emulator()->lineText(r) == "plain red 42")
            line = r;
    ASSERT_GE(line, 0);
    const TerminalRow& row = view.emulator()->line(line);
    // "plain " fills columns 0–5 and "red" fills columns 6–8, so cell 6 is the red "r", cell 5 is
    // the default-coloured space before it and cell 9 is the space after ESC[0m.
    EXPECT_EQ(row.cells[6].ch, U'r');
    EXPECT_EQ(row.cells[6].fg, TerminalColor::indexed(1));
    EXPECT_EQ(row.cells[5].fg, TerminalColor::Default);
    EXPECT_EQ(row.cells[9].fg, TerminalColor::Default);

    // stty size follows the widget.
    type("stty size");
    enter();
    ASSERT_TRUE(waitScreen("20 70"));
    // Grows the view to 90 × 24 with the same size formula that showView uses.
    view.resize(view.cellSize().width() * 90 + view.scrollBar()->sizeHint().width(), view.cellSize().height() * 24);
    // Lets the event loop run for 50 ms before the session's window size is read.
    QTest::qWait(50);
    // WindowSize lists rows before columns, the same order stty size prints.
    EXPECT_EQ(session.windowSize(), (PtyProcess::WindowSize{24, 90}));
    type("clear; stty size");
    enter();
    ASSERT_TRUE(waitScreen("24 90"));

    // Title and directory follow OSC sequences.
    type("printf '\\033]2;my title\\007\\033]7;file://host/tmp/x\\007'");
    enter();
    // Waits on the directory, the later of the two sequences in the output, before reading both
    // lists.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.directories.isEmpty(); }, Deadline));
    EXPECT_EQ(events.titles.last(), "my title");
    // The directory arrives as the raw text of the sequence, with the file URL not turned into a
    // path.
    EXPECT_EQ(events.directories.last(), std::optional<QString>("file://host/tmp/x"));

    type("exit 5");
    enter();
    ASSERT_TRUE(waitEnd());
    // Exactly one finished signal, carrying the shell's exit status 5.
    EXPECT_EQ(events.ends, (QList<std::optional<int>>{5}));
    EXPECT_FALSE(session.isRunning());
}

TEST_F(TerminalViewTest, FullScreenProgramsUseTheAlternateScreen)
{
    ORV_REQUIRE_HARNESS();
    showView(60, 15);
    startShell();
    QFile file(home.filePath("long.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 200 rows are far more than the 15-row view, so less shows only its first page.
    for (int i = 0; i < 200; ++i)
        file.write(QByteArray("row ") + QByteArray::number(i) + "\n");
    file.close();
    // seq first fills the main screen and pushes its earlier lines into scrollback, and then less
    // switches to the alternate screen.
    type("seq 1 100; less long.txt");
    enter();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.isAlternateScreen(); }, Deadline));
    ASSERT_TRUE(waitScreen("row 0"));
    // While less runs on the alternate screen, the emulator reports no scrollback.
    EXPECT_EQ(view.emulator()->scrollbackCount(), 0);
    QTest::keyClick(&view, Qt::Key_Q);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isAlternateScreen(); }, Deadline));
    // Back on the main screen the scrollback holds the earlier output.
    EXPECT_GT(view.emulator()->scrollbackCount(), 80);
    EXPECT_EQ(view.emulator()->lineText(0).trimmed(), "$ seq 1 100; less long.txt");
    EXPECT_EQ(view.emulator()->lineText(1), "1");
    // The child is stopped from outside; waitEnd then waits for its finished signal.
    session.terminate();
    ASSERT_TRUE(waitEnd());
}

TEST_F(TerminalViewTest, AHiddenViewStartsWithTheSizeOfItsFrame)
{
    ORV_REQUIRE_HARNESS();
    // Created 800 x 500 and never shown: the child gets the grid of that frame.
    int columns = (800 - view.scrollBar()->sizeHint().width()) / view.cellSize().width(),
        rows = 500 / view.cellSize().height();
    session.start("/bin/sh", {"-c", "stty size"}, environment(), "sh", std::nullopt);
    ASSERT_TRUE(waitEnd());
    // stty prints rows before columns.
    EXPECT_TRUE(screen().contains(QStringLiteral("%1 %2").arg(rows).arg(columns)));
    // A resize without a child is kept for the next start.
    view.resize(view.cellSize().width() * 33 + view.scrollBar()->sizeHint().width(), view.cellSize().height() * 11);
    // Recomputes the grid from the new size while no child runs; the next start must pick it up.
    view.updateGridSize();
    // Cleared so that waitEnd waits for the second child and does not return at once on the first
    // one's end.
    events.ends.clear();
    session.start("/bin/sh", {"-c", "stty size"}, environment(), "sh", std::nullopt);
    ASSERT_TRUE(waitEnd());
    EXPECT_TRUE(screen().contains("11 33"));
}

TEST_F(TerminalViewTest, LaunchFailureIsShownWithItsControlCharactersVisible)
{
    ORV_REQUIRE_HARNESS();
    // The file name holds an OSC 2 title sequence ended by BEL; no such file exists, so the start
    // fails.
    session.start(home.filePath("no\x1b]2;pwned\x07such"), {}, environment(), "x", std::nullopt);
    ASSERT_TRUE(waitEnd());
    ASSERT_EQ(events.failures.size(), 1);
    EXPECT_TRUE(events.failures[0].contains("No such file or directory"));
    // No title was set, so the sequence inside the error message was shown rather than obeyed.
    EXPECT_TRUE(events.titles.isEmpty());
    // A failed launch reports launchFailed only, never finished.
    EXPECT_TRUE(events.ends.isEmpty());
    // The escape and BEL bytes of the name appear on screen as printable symbols in the UTF-8
    // text.
    EXPECT_TRUE(screen().contains(QString::fromUtf8("Process launch failed: ") + home.filePath("no")
                                  + QString::fromUtf8("\xe2\x90\x9b]2;pwned\xe2\x90\x87such")));
}

// Holds back everything until flushed, as a highlighter holds the end of a word.
struct HoldingFilter : TerminalOutputFilter {
    QByteArray held;
    // Returns nothing for each chunk and keeps it, so output reaches the screen only through
    // flush().
    QByteArray process(const QByteArray& chunk) override
    {
        held += chunk;
        return {};
    }
    // Hands back all the held bytes and empties the buffer in one step.
    QByteArray flush() override { return std::exchange(held, {}); }
    // Tells the session that a flush would have something to give.
    bool hasPendingOutput() const override { return !held.isEmpty(); }
};

TEST_F(TerminalViewTest, HeldOutputIsFlushedLaterAndBeforeTheEnd)
{
    ORV_REQUIRE_HARNESS();
    session.setOutputFilter(std::make_unique<HoldingFilter>());
    bool shownAtEnd = false;
    // Records whether the last output is already on screen when finished is emitted.
    events.onEnd = [&] { shownAtEnd = screen().contains("last words"); };
    // sleep 1 keeps the child running, so "early" can reach the screen only through a flush while
    // the child still lives.
    session.start("/bin/sh", {"-c", "printf 'early'; sleep 1; printf 'last words'"}, environment(), "sh", std::nullopt);
    // The held chunk reaches the screen by the flush, long before the child ends.
    ASSERT_TRUE(waitScreen("early"));
    // "early" is shown while no end has been reported: the flush came before the child ended.
    EXPECT_TRUE(events.ends.isEmpty());
    ASSERT_TRUE(waitEnd());
    // Output still held when the child exits is flushed before finished is emitted.
    EXPECT_TRUE(shownAtEnd);
}

TEST_F(TerminalViewTest, PastesGoThroughTheHandlerOnlyWhileAChildRuns)
{
    ORV_REQUIRE_HARNESS();
    QStringList offered;
    QList<bool> alternates;
    // The handler takes a paste by returning true, here for any text starting with "review";
    // otherwise the paste goes on to the child. The second argument says whether the alternate
    // screen is showing.
    view.setPasteHandler([&](const QString& text, bool alternate) {
        offered << text;
        alternates << alternate;
        return text.startsWith("review");
    });
    // With no running child, offerPaste refuses and the handler is not asked at all.
    EXPECT_FALSE(view.offerPaste("review me"));  // no child yet
    EXPECT_TRUE(offered.isEmpty());

    showView(60, 10);
    // stty -echo keeps pasted text from being echoed; the script reads one line on the main
    // screen, switches to the alternate screen with ESC[?1049h, reads a second line, then switches
    // back and prints both.
    session.start("/bin/sh",
                  {"-c", "stty -echo; printf 'ready\\n'; read a; printf '\\033[?1049h'; read b; "
                         "printf '\\033[?1049l[%s|%s]\\n' \"$a\" \"$b\""},
                  environment(), "sh", std::nullopt);
    ASSERT_TRUE(waitScreen("ready"));
    QApplication::clipboard()->setText("review this");
    view.paste();  // taken by the handler: nothing reaches the child
    // The primary selection, pasted with the middle button, goes the same way.
    QApplication::clipboard()->setText("review selection", QClipboard::Selection);
    QTest::mouseClick(&view, Qt::MiddleButton, Qt::NoModifier, QPoint(5, 5));
    QApplication::clipboard()->setText("first\n");
    view.paste();
    // The second paste waits for the switch, so the handler sees alternate as true for it alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.isAlternateScreen(); }, Deadline));
    QApplication::clipboard()->setText("second\n");
    view.paste();
    ASSERT_TRUE(waitEnd());
    EXPECT_TRUE(screen().contains("[first|second]")) << screen().toStdString();
    // All four pastes were offered; the two taken by the handler never reached the child, which
    // read only "first" and "second".
    EXPECT_EQ(offered, (QStringList{"review this", "review selection", "first\n", "second\n"}));
    EXPECT_EQ(alternates, (QList<bool>{false, false, false, true}));
}

TEST_F(TerminalViewTest, LinksOpenOnlyForWebAndMail)
{
    ORV_REQUIRE_HARNESS();
    QList<QUrl> opened;
    view.setLinkOpenHandler([&](const QUrl& url) { opened << url; });
    showView(80, 5);
    // Four targets in one row: an OSC 8 file link "FILE" in columns 0–3, an https link "WEB" in
    // 5–7, a custom-scheme link "RUN" in 9–11 and plain mailto text from column 13.
    view.feed("\x1b]8;;file:///etc/passwd\x1b\\FILE\x1b]8;;\x1b\\ \x1b]8;;https://example.com/\x1b\\WEB\x1b]8;;\x1b\\ "
              "\x1b]8;;x-scheme:run\x1b\\RUN\x1b]8;;\x1b\\ mailto:me@example.org");
    const QSize c = view.cellSize();
    // Columns 1, 6, 10 and 16 fall inside FILE, WEB, RUN and the mailto text.
    for (int column : {1, 6, 10, 16})
        QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier,
                          QPoint(column * c.width() + c.width() / 2, c.height() / 2));
    // Only the https and mailto targets are opened; the file and custom schemes are dropped, and
    // plain mailto text counts as a link.
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("https://example.com/"), QUrl("mailto:me@example.org")}));
}

TEST_F(TerminalViewTest, ConcealedTextIsNoLink)
{
    ORV_REQUIRE_HARNESS();
    QList<QUrl> opened;
    view.setLinkOpenHandler([&](const QUrl& url) { opened << url; });
    showView(80, 5);
    // Row 0: an address and a hyperlink in concealed text, which shows as blanks.
    // Row 1: an address whose concealed tail must not lengthen it; a hyperlink shown
    // in part, whose shown letters stay a link.
    view.feed("\x1b[8mhttps://hidden.example/\x1b[28m | \x1b[8m\x1b]8;;https://osc8.example/\x1b\\HIDDEN"
              "\x1b]8;;\x1b\\\x1b[28m\r\n"
              "https://shown.example/\x1b[8mevil\x1b[28m \x1b]8;;https://part.example/\x1b\\AB\x1b[8mCD\x1b[28m"
              "\x1b]8;;\x1b\\");
    // Waits until row 1 is in place before any click.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view.emulator()->lineText(1).startsWith("https://shown.example/"); }, Deadline));
    const QSize c = view.cellSize();
    const auto ctrlClick = [&](int row, int column) {
        QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier,
                          QPoint(column * c.width() + c.width() / 2, row * c.height() + c.height() / 2));
    };
    // Columns 0, 8 and 22 are in the concealed address, and 26 and 31 are in the concealed link
    // text.
    for (int column : {0, 8, 22, 26, 31})  // blanks where the two links hide
        ctrlClick(0, column);
    ctrlClick(1, 23);  // the concealed tail
    ctrlClick(1, 30);  // the concealed half of the link
    EXPECT_EQ(opened, QList<QUrl>{}) << "a click on blank space opened " << opened.value(0).toString().toStdString();
    ctrlClick(1, 4);
    ctrlClick(1, 28);
    // Column 4 opens the shown address without the concealed tail, and column 28 ("B") opens the
    // partly shown link.
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("https://shown.example/"), QUrl("https://part.example/")}));
}

TEST_F(TerminalViewTest, ALinkNoProgramTakesSaysSo)
{
    ORV_REQUIRE_HARNESS();
    // xdg-open is there, and finds no web browser (its status 3).
    WithoutDesktopOpener noBrowser;
    const QString record = home.filePath(QStringLiteral("opened"));
    // The record file is expected to appear once the installed opener has been run.
    noBrowser.installOpener(3, record);
    showView(80, 5);
    view.feed("\x1b]8;;https://example.com/\x1b\\WEB\x1b]8;;\x1b\\");
    const QSize c = view.cellSize();
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, QPoint(c.width() / 2, c.height() / 2));
    QMessageBox* notice = nullptr;
    // Polled, because the notice appears only after the opener has run and failed.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (notice = WithoutDesktopOpener::notice(view.window())) != nullptr; }, Deadline))
        << "the click did nothing and said nothing";
    EXPECT_TRUE(QFile::exists(record)) << "xdg-open was not asked";
    EXPECT_TRUE(notice->isVisible());
    // The main text names the URL in typographic quotes; the detail is the shared DesktopOpener
    // failure text.
    EXPECT_EQ(notice->text(), QStringLiteral("Can’t open “https://example.com/”"));
    EXPECT_EQ(notice->informativeText(), DesktopOpener::failureText());
    // The test deletes the notice itself after checking it.
    delete notice;
}

TEST_F(TerminalViewTest, ALinkNothingCanOpenSaysWhatIsMissing)
{
    ORV_REQUIRE_HARNESS();
    const WithoutDesktopOpener noOpener;
    showView(80, 5);
    view.feed("\x1b]8;;https://example.com/\x1b\\WEB\x1b]8;;\x1b\\");
    const QSize c = view.cellSize();
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, QPoint(c.width() / 2, c.height() / 2));
    QMessageBox* notice = WithoutDesktopOpener::notice(view.window());
    ASSERT_NE(notice, nullptr) << "the click did nothing and said nothing";
    EXPECT_TRUE(notice->isVisible());
    // A non-modal notice leaves the terminal window usable while it is shown.
    EXPECT_EQ(notice->windowModality(), Qt::NonModal);
    EXPECT_EQ(notice->text(), QStringLiteral("Can’t open “https://example.com/”"));
    EXPECT_TRUE(notice->informativeText().contains(QStringLiteral("xdg-open")));
    EXPECT_TRUE(notice->informativeText().contains(QStringLiteral("xdg-utils")));
    // A second click replaces the message rather than piling up another.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, QPoint(c.width() / 2, c.height() / 2));
    // After a second failing click the window still has one message box.
    EXPECT_EQ(view.window()->findChildren<QMessageBox*>().size(), 1);
    delete notice;
}

TEST_F(TerminalViewTest, ClipboardCopiesAreKeptAndReadsRefused)
{
    ORV_REQUIRE_HARNESS();
    showView(60, 10);
    // Local text on the clipboard before the child asks to read it.
    QApplication::clipboard()->setText("local secret");
    // The display's clipboard is shared with whatever else runs on it: note what this
    // process put there at the moment it did.
    QStringList copied;
    QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, &view, [&] {
        QString text = QApplication::clipboard()->text();
        if (!text.isEmpty())
            copied << text;
    });
    // Three OSC 52 requests to clipboard "c": two writes with base64 payloads and a "?" read
    // request. read -t 2 then waits up to two seconds for a reply on stdin and prints whatever
    // came back in brackets.
    session.start("/bin/bash",
                  {"-c", "stty -echo; printf '\\033]52;c;Y29waWVk\\007'; printf '\\033]52;c;/w==\\007';"
                         "printf '\\033]52;c;?\\007'; read -t 2 -r x; printf '[%s]\\n' \"$x\""},
                  environment(), "bash", std::nullopt);
    ASSERT_TRUE(waitEnd());
    // "[]" means that no reply reached the child within the two seconds.
    EXPECT_TRUE(screen().contains("[]")) << screen().toStdString();
    // No base64 clipboard content turns up in the child's output either.
    EXPECT_FALSE(screen().contains("bG9jYWwgc2VjcmV0"));
    // "copied" is taken; the invalid UTF-8 after it is not.
    EXPECT_EQ(copied, QStringList{"copied"});
}

TEST_F(TerminalViewTest, FontSizeIsLimited)
{
    ORV_REQUIRE_HARNESS();
    EXPECT_EQ(view.fontSize(), OVTerminalView::defaultFontSize);
    // Sizes are clamped to the range 8–36: 4 becomes 8, 40 becomes 36, and values inside the range
    // or on its ends are kept.
    for (auto [asked, got] : {std::pair{4.0, 8.0}, {40.0, 36.0}, {13.0, 13.0}, {8.0, 8.0}, {36.0, 36.0}}) {
        view.setFontSize(asked);
        EXPECT_EQ(view.fontSize(), got) << asked;
    }
}

TEST_F(TerminalViewTest, AppearanceChangesRecolourTheTerminal)
{
    ORV_REQUIRE_HARNESS();
    // A dark window colour switches the view to the dark theme's background, caret and palette.
    view.setPalette(QPalette(QColor(0x30, 0x30, 0x30)));
    EXPECT_EQ(view.defaultBackground().rgb(), TerminalTheme::dark().background.rgb());
    EXPECT_EQ(view.caretColor().rgb(), TerminalTheme::dark().caret.rgb());
    // Compared at 16 bits per channel, so the entry must be the theme's exact colour and not just
    // match it after rounding to 8 bits.
    EXPECT_EQ(view.paletteColor(1).rgba64(), TerminalTheme::dark().ansi[1].rgba64());
    // A light window colour switches the same view over to the light theme.
    view.setPalette(QPalette(QColor(0xEE, 0xEE, 0xEE)));
    EXPECT_EQ(view.defaultBackground().rgb(), TerminalTheme::light().background.rgb());
    EXPECT_EQ(view.defaultForeground().rgb(), TerminalTheme::light().foreground.rgb());
    EXPECT_EQ(view.paletteColor(15).rgb(), TerminalTheme::light().ansi[15].rgb());
}

}  // namespace
