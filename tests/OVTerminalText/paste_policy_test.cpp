/*
 * Checks how PastePolicy picks one of four outcomes for a paste (pass it through, review the
 * original, review original and corrected text, or send the corrected text) from the typography
 * setting, the multi-line confirmation and whether the alternate screen is shown. check rebuilds
 * the wanted decision from PasteSanitizer's own result, so only the choice is compared, not the
 * sanitizing. Line counting, review line counts and the TypographyFix raw-value round trip are
 * tested separately.
 */
#include "OVTerminal/Text/PastePolicy.h"

#include <gtest/gtest.h>

namespace {

const QString kClean = QStringLiteral("ls -la");
const QString kCleanLines = QStringLiteral("ls\npwd");
// Curly quotes make the text typographic; the line variant breaks with a lone carriage return.
const QString kTypo = QStringLiteral("echo \u201chi\u201d");
const QString kTypoLines = QStringLiteral("echo \u201chi\u201d\rpwd");

enum class Expect { passThrough, reviewOriginal, reviewBoth, sendSanitized };

void check(const QString& text, PasteSettings settings, bool alternate, Expect expect)
{
    const PasteDecision decision = PastePolicy::decide(text, settings, alternate);
    // Sanitized separately so that reviewBoth and sendSanitized expect exactly what PasteSanitizer
    // produces for this text.
    const SanitizedPaste sanitized = PasteSanitizer::sanitize(text);
    PasteDecision wanted = PasteDecision::passThrough();
    switch (expect) {
    case Expect::passThrough:
        break;
    case Expect::reviewOriginal:
        wanted = PasteDecision::review({text, std::nullopt});
        break;
    case Expect::reviewBoth:
        wanted = PasteDecision::review({text, sanitized});
        break;
    case Expect::sendSanitized:
        wanted = PasteDecision::send(sanitized.text);
        break;
    }
    // All inputs go into the message so a failing table row can be found.
    EXPECT_EQ(decision, wanted) << text.toStdString() << " typography "
                                << TypographyFixes::rawValue(settings.typography).toStdString() << " confirm "
                                << settings.confirmMultiline << " alternate " << alternate;
}

TEST(PastePolicy, DecisionTable)
{
    using T = TypographyFix;
    // The multi-line check is active when confirmation is on and no full-screen
    // program shows the alternate screen; both ways of switching it off count.
    struct Row {
        // typo picks a curly-quote text, lines a two-line text, checkActive whether multi-line
        // confirmation applies.
        T typography;
        bool typo;
        bool checkActive;
        bool lines;
        Expect expect;
    };
    // With automatic fixing, typographic text is sent corrected unless it also has several lines
    // under an active check; then both versions are reviewed.
    const Row rows[] = {
        {T::off, true, true, true, Expect::reviewOriginal},  // not run: typographic text is just text
        {T::off, false, true, false, Expect::passThrough},
        {T::off, true, false, true, Expect::passThrough},
        {T::off, false, false, false, Expect::passThrough},
        {T::ask, true, true, true, Expect::reviewBoth},
        {T::ask, true, true, false, Expect::reviewBoth},
        {T::ask, true, false, true, Expect::reviewBoth},
        {T::ask, true, false, false, Expect::reviewBoth},
        {T::ask, false, true, true, Expect::reviewOriginal},
        {T::ask, false, true, false, Expect::passThrough},
        {T::ask, false, false, true, Expect::passThrough},
        {T::ask, false, false, false, Expect::passThrough},
        {T::automatic, true, true, true, Expect::reviewBoth},
        {T::automatic, true, true, false, Expect::sendSanitized},
        {T::automatic, true, false, true, Expect::sendSanitized},
        {T::automatic, true, false, false, Expect::sendSanitized},
        {T::automatic, false, true, true, Expect::reviewOriginal},
        {T::automatic, false, true, false, Expect::passThrough},
        {T::automatic, false, false, true, Expect::passThrough},
    };
    for (const Row& row : rows) {
        const QString& text = row.typo ? (row.lines ? kTypoLines : kTypo) : (row.lines ? kCleanLines : kClean);
        // An inactive check is tried both ways, confirmation off and alternate screen shown, and
        // each must give the same result.
        if (row.checkActive) {
            check(text, {true, row.typography}, false, row.expect);
        } else {
            check(text, {false, row.typography}, false, row.expect);
            check(text, {true, row.typography}, true, row.expect);
        }
    }
}

TEST(PastePolicy, EdgeCases)
{
    for (TypographyFix fix : TypographyFixes::allCases) {
        // Empty text passes through under every typography setting.
        EXPECT_EQ(PastePolicy::decide(QString(), {true, fix}, false), PasteDecision::passThrough());
        // An ambiguous dash alone is a clean text.
        EXPECT_EQ(PastePolicy::decide(QStringLiteral("a \u2014 b"), {true, fix}, false), PasteDecision::passThrough());
    }
    // A lone carriage return is a line break.
    EXPECT_EQ(PastePolicy::decide(QStringLiteral("\r"), {}, false), PasteDecision::review({QStringLiteral("\r"), {}}));
    // A lone carriage return makes a paste multi-line, but a Unicode line separator does not,
    // although lineCount counts it.
    EXPECT_TRUE(PastePolicy::isMultiline(QStringLiteral("a\rb")));
    EXPECT_FALSE(PastePolicy::isMultiline(QStringLiteral("a\u2028b")));
}

TEST(PastePolicy, LineCounts)
{
    // A trailing break adds no line, so "a\n" is 1 and "" is 1; "\r\n" counts once while "\r\r"
    // counts twice.
    const std::pair<const char*, int> cases[] = {
        {"", 1},
        {"a", 1},
        {"a\n", 1},
        {"a\nb", 2},
        {"\n", 1},
        {"\n\n", 2},
        {"a\r\nb", 2},
        {"a\r\rb", 3},
        {"a\u2028b\u2029c", 3},
        {"a\u0085b", 2},
        {"a\nb\n\nc\r\n", 4},
    };
    for (auto [text, lines] : cases)
        EXPECT_EQ(PastePolicy::lineCount(QString::fromUtf8(text)), lines) << text;

    // The review counts the lines of the corrected text when there is one.
    const PasteReview plain{QStringLiteral("a\nb"), std::nullopt};
    EXPECT_TRUE(plain.isMultiline());
    EXPECT_EQ(plain.lineCount(), 2);
    // The corrected text "x" has one line, so lineCount reports 1 although the original "a\nb" has
    // 2.
    const PasteReview corrected{QStringLiteral("a\nb"), SanitizedPaste{QStringLiteral("x"), {{0, 1}}, {}, 0}};
    EXPECT_EQ(corrected.lineCount(), 1);
}

TEST(PastePolicy, TypographyRawValues)
{
    for (TypographyFix fix : TypographyFixes::allCases)
        EXPECT_EQ(TypographyFixes::fromRawValue(TypographyFixes::rawValue(fix)), fix);
    EXPECT_EQ(TypographyFixes::rawValue(TypographyFix::automatic), QStringLiteral("automatic"));
    // Parsing is exact: other casing, a leading blank, empty or unknown text yields no value.
    for (const char* raw : {"Ask", "AUTOMATIC", "", " off", "no"})
        EXPECT_FALSE(TypographyFixes::fromRawValue(QString::fromUtf8(raw))) << raw;
    // Defaults are confirmation on with typography set to ask.
    EXPECT_EQ(PasteSettings{}, (PasteSettings{true, TypographyFix::ask}));
}

}  // namespace
