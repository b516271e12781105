#include "OVTerminal/Text/PasteSanitizer.h"

#include <gtest/gtest.h>

namespace {

using Ranges = QList<PasteRange>;

struct Case {
    const char* input;
    const char* text;
    Ranges fixed;
    Ranges unresolved;
    int removed;
};

TEST(PasteSanitizer, Cases)
{
    const Case cases[] = {
        {"", "", {}, {}, 0},
        {"echo \u201chello\u201d \u2018x\u2019", "echo \"hello\" 'x'", {{5, 1}, {11, 1}, {13, 1}, {15, 1}}, {}, 0},
        {"\u00aba\u00bb \u201ea\u201f \u2033 \u201aa\u201b \u2032",
         "\"a\" \"a\" \" 'a' '",
         {{0, 1}, {2, 1}, {4, 1}, {6, 1}, {8, 1}, {10, 1}, {12, 1}, {14, 1}},
         {},
         0},
        {"wait\u2026", "wait...", {{4, 3}}, {}, 0},
        // a dash starting an ASCII word is an option's double hyphen
        {"ls \u2014all\t\u2013v\u00a0\u20155", "ls --all\t--v --5", {{3, 2}, {9, 2}, {12, 1}, {13, 2}}, {}, 0},
        {"\u2014help", "--help", {{0, 2}}, {}, 0},
        // otherwise the meaning is unclear and the dash stays
        {"a\u2014b a \u2014 b end\u2014 \u2014\u00e9",
         "a\u2014b a \u2014 b end\u2014 \u2014\u00e9",
         {},
         {{1, 1}, {6, 1}, {13, 1}, {15, 1}},
         0},
        {"x\u200b\u2014v", "x\u2014v", {}, {{1, 1}}, 1},  // an invisible character is no blank
        // invisible characters are removed; later ranges refer to the shorter text
        {"z\ufeffa\u200bb\u2060 \u201c", "zab \"", {{4, 1}}, {}, 3},
        // positions are UTF-16: a character beyond the BMP counts two
        {"\U0001F600\u201c", "\U0001F600\"", {{2, 1}}, {}, 0},
        // rules of dashes
        {"\u2014", "---", {{0, 3}}, {}, 0},
        {"\u2014\u2014", "----", {{0, 4}}, {}, 0},
        {" \t-\u2013- \t", " \t---- \t", {{2, 4}}, {}, 0},
        {"-\u2014", "---", {{0, 3}}, {}, 0},
        {"----", "----", {}, {}, 0},
        {"\u2014 \u2014", "\u2014 \u2014", {}, {{0, 1}, {2, 1}}, 0},
        // line ends come out exactly as pasted
        {"a\r\n\u2014\r\r\n\n\u201c\r", "a\r\n---\r\r\n\n\"\r", {{3, 3}, {10, 1}}, {}, 0},
        {"\u2014v\n\u2014v", "--v\n--v", {{0, 2}, {4, 2}}, {}, 0},
    };
    for (const Case& c : cases) {
        const SanitizedPaste result = PasteSanitizer::sanitize(QString::fromUtf8(c.input));
        const SanitizedPaste expected{QString::fromUtf8(c.text), c.fixed, c.unresolved, c.removed};
        EXPECT_EQ(result.text, expected.text) << c.input;
        EXPECT_EQ(result.fixedRanges, expected.fixedRanges) << c.input;
        EXPECT_EQ(result.unresolvedRanges, expected.unresolvedRanges) << c.input;
        EXPECT_EQ(result.removedCount, expected.removedCount) << c.input;
    }
}

TEST(PasteSanitizer, UnresolvedDashesAloneAreNoChange)
{
    const SanitizedPaste dashes = PasteSanitizer::sanitize(QStringLiteral("a \u2014 b"));
    EXPECT_FALSE(dashes.isChanged());
    EXPECT_EQ(dashes.unresolvedRanges.size(), 1);
    EXPECT_TRUE(PasteSanitizer::sanitize(QStringLiteral("a\u200b")).isChanged());
    EXPECT_TRUE(PasteSanitizer::sanitize(QStringLiteral("\u2019")).isChanged());
    EXPECT_FALSE(PasteSanitizer::sanitize(QStringLiteral("plain ascii -- text\n")).isChanged());
}

}  // namespace
