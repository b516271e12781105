/*
 * Tests for three small helpers. DecimalText::parse must read an integer only from plain ASCII
 * digits, with an optional sign, and within the type's range. The TextTrim variants each strip
 * their own set of blanks from both ends. ScopeExit runs its callable on leaving its scope unless
 * it was released.
 */
#include "OVPlatform/Core/DecimalText.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVPlatform/Core/TextTrim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

TEST(DecimalText, ReadsOnlyPlainASCIIDigitsWithinTheType)
{
    struct Case {
        const char16_t* text;
        std::optional<std::int64_t> asSigned;
        std::optional<std::uint64_t> asUnsigned;
    };
    // The bounds trace the ranges: 2^63-1 fits both types, 2^63 fits only uint64, and 2^64 fits
    // neither. A leading '+' is accepted only for the signed type, and leading zeros are allowed.
    const Case cases[] = {
        {u"22", 22, 22},
        {u"+22", 22, std::nullopt},
        {u"-22", -22, std::nullopt},
        {u"007", 7, 7},
        {u"9223372036854775807", INT64_MAX, 9223372036854775807u},
        {u"-9223372036854775808", INT64_MIN, std::nullopt},
        {u"9223372036854775808", std::nullopt, 9223372036854775808u},
        {u"18446744073709551615", std::nullopt, UINT64_MAX},
        {u"18446744073709551616", std::nullopt, std::nullopt},
        {u"", std::nullopt, std::nullopt},
        {u"+", std::nullopt, std::nullopt},
        {u"-", std::nullopt, std::nullopt},
        {u"+-5", std::nullopt, std::nullopt},
        {u" 5", std::nullopt, std::nullopt},
        {u"5 ", std::nullopt, std::nullopt},
        {u"0x10", std::nullopt, std::nullopt},
        {u"1e3", std::nullopt, std::nullopt},
        {u"１２", std::nullopt, std::nullopt},  // full-width digits
        {u"٣", std::nullopt, std::nullopt},     // Arabic-Indic three
    };
    for (const Case& c : cases) {
        // Each case is parsed twice, once as each type, and each result is compared with the
        // expected optional.
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(DecimalText::parse<std::int64_t>(text), c.asSigned) << text.toStdString();
        EXPECT_EQ(DecimalText::parse<std::uint64_t>(text), c.asUnsigned) << text.toStdString();
    }
    // The same rule holds for a narrow type: int16's minimum is accepted and one past its maximum
    // is refused.
    EXPECT_EQ(DecimalText::parse<std::int16_t>(u"-32768"), std::int16_t(-32768));
    EXPECT_EQ(DecimalText::parse<std::int16_t>(u"32768"), std::nullopt);
}

TEST(TextTrim, TrimsOnlyTheBlanksEachVariantNames)
{
    // The characters are: no-break space, tab, space, a, no-break space, b, space, tab, no-break
    // space, line feed.
    const QString text = QStringLiteral("\u00a0\t a\u00a0b \t\u00a0\n");
    // Line breaks stay in both; the no-break space only counts as a separator.
    EXPECT_EQ(TextTrim::spacesAndTabs(QStringLiteral(" \t a b\t ")), u"a b");
    // Nothing changes: the text starts with a no-break space, which is neither space nor tab, and
    // it ends with a line feed.
    EXPECT_EQ(TextTrim::spacesAndTabs(text), text);
    EXPECT_EQ(TextTrim::separatorsAndTabs(text), u"a\u00a0b \t\u00a0\n");
    // Without the final line feed, the trailing space, tab and no-break space are trimmed too.
    EXPECT_EQ(TextTrim::separatorsAndTabs(text.chopped(1)), u"a\u00a0b");
    // Em space and ideographic space are separators as well.
    EXPECT_EQ(TextTrim::separatorsAndTabsView(u"\u2003 x \u3000"), u"x");
    EXPECT_EQ(TextTrim::separatorsAndTabs(QStringLiteral(" \t ")), u"");
    // Only the white-space variant drops line breaks (a CRLF's carriage return too).
    EXPECT_EQ(TextTrim::whiteSpaceAndLineBreaks(text), u"a\u00a0b");
    const QString prompt = QStringLiteral("\n\u3000Password:\u00a0\r\n");
    EXPECT_EQ(TextTrim::whiteSpaceAndLineBreaks(prompt), u"Password:");
    // The leading line feed and the trailing CR LF stop this variant at both ends, so the prompt
    // is unchanged.
    EXPECT_EQ(TextTrim::separatorsAndTabs(prompt), prompt);
    // Line separator, form feed, vertical tab and next-line all count as white space or line
    // breaks, leaving nothing.
    EXPECT_EQ(TextTrim::whiteSpaceAndLineBreaks(QStringLiteral("\u2028\f\v\u0085")), u"");
}

TEST(ScopeExit, RunsOnEveryWayOutUnlessReleased)
{
    int runs = 0;
    {
        ScopeExit guard([&] { ++runs; });
    }
    EXPECT_EQ(runs, 1);
    try {
        ScopeExit guard([&] { ++runs; });
        // Unwinding from the exception runs the guard, raising runs to 2.
        throw std::runtime_error("out");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(runs, 2);
    {
        ScopeExit guard([&] { ++runs; });
        // After release, leaving the scope runs nothing, so runs stays at 2.
        guard.release();
    }
    EXPECT_EQ(runs, 2);
}
