/*
 * Tests the helpers that quote words for a POSIX shell and split a line back into words. Quoting
 * leaves plain words bare and single-quotes anything else. Splitting follows shell quoting and
 * escapes, treats no # as a comment, counts Unicode spaces as separators, and throws typed errors
 * for an open quote or a trailing backslash. Round trips of hostile and random words must return
 * the words unchanged.
 */
#include "OVSSH/ShellWords.h"

#include <gtest/gtest.h>

#include <random>

TEST(ShellWords, QuoteTable)
{
    // An empty word becomes '' so it still counts as a word. Letters, digits and @ : / _ - . %
    // stay bare, while spaces, non-ASCII text, $, ~ and newlines force single quotes. An embedded
    // ' becomes '\''.
    const std::pair<QString, QString> cases[] = {
        {QString(), QStringLiteral("''")},
        {QStringLiteral("user@host:/srv/a_b-1.txt"), QStringLiteral("user@host:/srv/a_b-1.txt")},
        {QStringLiteral("it's"), QStringLiteral("'it'\\''s'")},
        {QStringLiteral("a b"), QStringLiteral("'a b'")},
        {QStringLiteral("café"), QStringLiteral("'café'")},
        {QStringLiteral("%C"), QStringLiteral("%C")},
        {QStringLiteral("$(id)"), QStringLiteral("'$(id)'")},
        {QStringLiteral("~"), QStringLiteral("'~'")},
        {QStringLiteral("a\nb"), QStringLiteral("'a\nb'")},
    };
    for (const auto& [word, quoted] : cases)
        EXPECT_EQ(ShellWords::quote(word), quoted) << word.toStdString();
}

TEST(ShellWords, JoinQuotesOnlyWhatNeedsIt)
{
    // Only "my host" needs quotes; the ControlPath value with % is safe bare.
    EXPECT_EQ(ShellWords::join({QStringLiteral("ssh"), QStringLiteral("-o"),
                                QStringLiteral("ControlPath=/tmp/x/cm-1a2b3c4d-%C"), QStringLiteral("--"),
                                QStringLiteral("my host")}),
              QStringLiteral("ssh -o ControlPath=/tmp/x/cm-1a2b3c4d-%C -- 'my host'"));
    // An empty list joins to an empty string, not to ''.
    EXPECT_EQ(ShellWords::join({}), QString());
}

TEST(ShellWords, SplitTable)
{
    // Runs of spaces and tabs separate words; single quotes keep text literal; a backslash escapes
    // a space. Inside double quotes \$ gives $ but \n stays as typed; '' yields an empty word; #
    // starts no comment; adjacent quoted parts join into one word; no-break and em spaces also
    // split.
    const std::pair<QString, QStringList> cases[] = {
        {QStringLiteral("  -o  Compression=yes\t-v "),
         {QStringLiteral("-o"), QStringLiteral("Compression=yes"), QStringLiteral("-v")}},
        {QString(), {}},
        {QStringLiteral("   "), {}},
        {QStringLiteral("-o 'ProxyCommand=nc %h %p'"), {QStringLiteral("-o"), QStringLiteral("ProxyCommand=nc %h %p")}},
        {QStringLiteral("a\\ b"), {QStringLiteral("a b")}},
        {QStringLiteral("\"a\\$b\\nc\""), {QStringLiteral("a$b\\nc")}},
        {QStringLiteral("'' x"), {QString(), QStringLiteral("x")}},
        {QStringLiteral("x #y"), {QStringLiteral("x"), QStringLiteral("#y")}},
        {QStringLiteral("a'b c'\"d\""), {QStringLiteral("ab cd")}},
        {QStringLiteral("a\u00A0b\u2003c"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
    };
    for (const auto& [line, words] : cases)
        EXPECT_EQ(ShellWords::split(line), words) << line.toStdString();
}

TEST(ShellWords, SplitErrorsCarryTheirCaseAndText)
{
    // Returns the ShellWordsError that split throws, or std::nullopt when the line splits cleanly.
    auto errorOf = [](const QString& line) -> std::optional<ShellWordsError> {
        try {
            ShellWords::split(line);
        } catch (const ShellWordsError& e) {
            return e;
        }
        return std::nullopt;
    };
    auto e = errorOf(QStringLiteral("'abc"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ShellWordsError::Kind::unterminatedQuote);
    EXPECT_EQ(e->description(), QStringLiteral("Unterminated ' quote"));
    // A backslash at the end of an open double-quoted string leaves that quote open; the error
    // records which quote character it was.
    e = errorOf(QStringLiteral("\"ab\\"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->quote(), QLatin1Char('"'));
    e = errorOf(QStringLiteral("abc\\"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ShellWordsError::Kind::trailingBackslash);
    EXPECT_EQ(e->description(), QStringLiteral("Trailing backslash"));
}

TEST(ShellWords, SplitOfJoinGivesTheWordsBack)
{
    // Hostile words, including a quote followed by a combining mark, which a
    // reader going by user-perceived characters would not see as a quote.
    const QStringList fixed{QString(),
                            QStringLiteral("'"),
                            QStringLiteral("'\u0301"),
                            QStringLiteral("\"\\$`"),
                            QStringLiteral(" \t\n"),
                            QStringLiteral("x'; touch /tmp/p; '"),
                            QStringLiteral("$(id)"),
                            QStringLiteral("😀 é"),
                            QStringLiteral("\\")};
    // join followed by split must return every fixed word, including the empty one and the quote
    // followed by a combining mark.
    EXPECT_EQ(ShellWords::split(ShellWords::join(fixed)), fixed);

    const QString alphabet = QStringLiteral("ab '\"\\$`\t\n#~*?;|&()é😀\u0301\u00A0");
    // A fixed seed makes the 500 random rounds the same on every run, so a failure can be
    // repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 500; ++round) {
        QStringList words;
        const int count = int(random() % 5);
        for (int w = 0; w < count; ++w) {
            QString word;
            const int length = int(random() % 6);
            for (int i = 0; i < length; ++i) {
                const int at = int(random() % alphabet.size());
                // The emoji takes two UTF-16 units: choosing its high half adds the whole pair,
                // and choosing the low half adds nothing, so no word has a lone surrogate.
                if (alphabet[at].isHighSurrogate())
                    word += alphabet.mid(at, 2);
                else if (!alphabet[at].isLowSurrogate())
                    word += alphabet[at];
            }
            words << word;
        }
        // On failure the joined line is printed to show how the words were quoted.
        ASSERT_EQ(ShellWords::split(ShellWords::join(words)), words) << ShellWords::join(words).toStdString();
    }
}
