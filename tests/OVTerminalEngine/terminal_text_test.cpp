/*
 * Tests for the TerminalText helpers: stripping escapes from pasted text, turning control
 * characters into visible symbols, finding the URL that covers a text position, and deciding which
 * links may be opened.
 */
#include "OVTerminal/Engine/TerminalText.h"

#include <gtest/gtest.h>

TEST(TerminalText, PastedTextLosesEveryEscape)
{
    // Only the ESC byte is dropped; the bracket parameters that followed it stay as plain text.
    EXPECT_EQ(TerminalText::withoutEscapes(QStringLiteral("a\x1b[201~rm -rf ~\x1b[200~b")),
              QStringLiteral("a[201~rm -rf ~[200~b"));
    // The literal is split so the hex escape ends before the digits "201". The two-byte control is
    // dropped whole, while the accented letter survives.
    EXPECT_EQ(TerminalText::withoutEscapes(QString::fromUtf8("x\xc2\x9b"
                                                             "201~y\xc3\xa9")),
              QString::fromUtf8("x201~y\xc3\xa9"));
    EXPECT_EQ(TerminalText::withoutEscapes(QStringLiteral("tab\tand\rline")), QStringLiteral("tab\tand\rline"));
}

TEST(TerminalText, ControlCharactersBecomeVisible)
{
    // Controls are replaced, not removed, and CR and LF become separate symbols.
    EXPECT_EQ(TerminalText::visibleControls(QStringLiteral("host\x1b]0;owned\x07\r\n")),
              QString::fromUtf8("host\xe2\x90\x9b]0;owned\xe2\x90\x87\xe2\x90\x8d\xe2\x90\x8a"));
    EXPECT_EQ(TerminalText::visibleControls(QString::fromUtf8("a\x7f\xc2\x9b"
                                                              "b\xc3\xa9")),
              QString::fromUtf8("a\xe2\x90\xa1\xef\xbf\xbd"
                                "b\xc3\xa9"));
}

TEST(TerminalText, FindsTheURLUnderAPosition)
{
    // URL https spans indices 4 to 32. The trailing comma and the parentheses around the ftp link
    // fall outside, while the balanced "(b)" stays inside.
    const QString text = QStringLiteral("see https://example.com/a_(b)?q=1, or (ftp://h/x). mailto:me@example.org!");
    struct Case {
        qsizetype index;
        QString url;
    } cases[] = {
        {0, {}},
        {4, QStringLiteral("https://example.com/a_(b)?q=1")},
        {32, QStringLiteral("https://example.com/a_(b)?q=1")},
        {33, {}},  // the comma after it
        {41, QStringLiteral("ftp://h/x")},
        {text.indexOf(QLatin1String("mailto")) + 3, QStringLiteral("mailto:me@example.org")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalText::urlAt(text, c.index), c.url) << c.index;
}

TEST(TerminalText, OnlyWebAndMailLinksAreOpenable)
{
    struct Case {
        const char* link;
        bool openable;
    } cases[] = {
        {"https://example.com/", true},  {"http://example.com", true},
        {"ftp://example.com/f", true},   {"mailto:me@example.org", true},
        {"HTTPS://EXAMPLE.COM", true},   {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},  {"ssh://host", false},
        {"smb://host/share", false},     {"https://", false},
        {"/home/me/run.desktop", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalText::isOpenableLink(QString::fromUtf8(c.link)), c.openable) << c.link;
}
