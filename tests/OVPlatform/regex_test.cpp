/*
 * Checks OVRegex and its reusable Matcher. Offsets and lengths are counted in UTF-16 units.
 * Look-behind and ^ see text outside a searched range, while matches stay inside it. Very long
 * tokens still match, bad patterns and cancelled tokens throw, and a limited findNext stops before
 * costly later starts and reports where to resume. The last test checks that the AsciiClass bit
 * table agrees with the expression classes on every ASCII unit.
 */
#include "OVPlatform/Core/AsciiClass.h"
#include "OVPlatform/Core/Regex.h"

#include <gtest/gtest.h>

TEST(Regex, OffsetsAreUTF16UnitsAndLookBehindSeesOutsideTheRange)
{
    // The case-insensitive option lets one lowercase pattern match both "ERROR" and "error".
    const OVRegex re(QStringLiteral("(?<=\\s)\\b(error)\\b"), {.caseInsensitive = true});
    const QString text = QStringLiteral("😀 ERROR and error");
    const auto matches = re.allMatches(text);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].start(), 3);  // the emoji is two code units
    EXPECT_EQ(matches[0].captured(text, 1).toString().toStdString(), "ERROR");
    // The emoji takes 2 units, then a space, "ERROR" (5), a space, "and" (3) and a space:
    // 2+1+5+1+3+1 gives the 13 where the second "error" starts.
    EXPECT_EQ(matches[1].start(), 13);

    // A range that starts right at the word: the look-behind still sees the space.
    const auto inRange = re.allMatches(text, 13, text.size());
    // Only the second word lies in the range 13 to the end.
    ASSERT_EQ(inRange.size(), 1u);
    EXPECT_EQ(inRange[0].start(), 13);
}

TEST(Regex, LongTokensMatchInsteadOfFailingSilently)
{
    // Each character is one repetition of the group. With 100,000 a's plus the two quotes, the
    // whole token is one match of 100002 units.
    const OVRegex re(QStringLiteral("\"(?:\\\\.|[^\"\\\\])*\""));
    const QString text = QStringLiteral("x = \"") + QString(100000, QLatin1Char('a')) + QStringLiteral("\";");
    const auto matches = re.allMatches(text);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].length(), 100002);
}

TEST(Regex, InvalidPatternAndCancellationRaise)
{
    // The unbalanced parenthesis makes the constructor throw instead of giving an unusable object.
    EXPECT_THROW(OVRegex(QStringLiteral("(unclosed")), RegexError);

    // (a|aa)+b on 40 a's with no b backtracks exponentially. The token is cancelled before the
    // call, so allMatches must throw rather than run.
    const OVRegex slow(QStringLiteral("(a|aa)+b"));
    const QString text(40, QLatin1Char('a'));
    CancellationSource source;
    source.cancel();
    const CancellationToken token = source.token();
    EXPECT_THROW(slow.allMatches(text, 0, -1, &token), CancelledError);
}

TEST(Regex, OptionalGroupsAndWholeMatches)
{
    const OVRegex re(QStringLiteral("(\\d+)(?:\\.(\\d+))?"));
    const QString text = QStringLiteral("v12 v3.4");
    const auto m = re.allMatches(text);
    ASSERT_EQ(m.size(), 2u);
    // In "v12" the optional ".digits" part takes no part in the match, so group 2 is reported as
    // absent rather than as empty.
    EXPECT_FALSE(m[0].hasGroup(2));
    EXPECT_EQ(m[1].captured(text, 2).toString().toStdString(), "4");
    EXPECT_TRUE(re.matchesEntirely(u"3.4"));
    // matchesEntirely needs the whole text, so the leading 'v' fails it.
    EXPECT_FALSE(re.matchesEntirely(u"v3.4"));
    EXPECT_FALSE(re.firstMatch(u"none").has_value());
    EXPECT_TRUE(re.allMatches(QString()).empty());
}

TEST(RegexMatcher, ReusedAcrossTextsAndRangesLikeAllMatches)
{
    // Named groups are numbered left to right from 1. An unknown or empty name gives -1.
    const OVRegex re(QStringLiteral("(?<name>\\b[a-z]+)(?<digits>\\d*)"), {.multiline = true});
    EXPECT_EQ(re.groupNumber(u"name"), 1);
    EXPECT_EQ(re.groupNumber(u"digits"), 2);
    EXPECT_EQ(re.groupNumber(u"missing"), -1);
    EXPECT_EQ(re.groupNumber(u""), -1);

    // One Matcher serves every text and start. After each reset, repeated findNext calls must give
    // the same groups as allMatches. The starts include ones past the end of the empty text and of
    // "--".
    OVRegex::Matcher matcher(re);
    const std::vector<QString> texts = {QStringLiteral("ab1 cd 😀ef2"), QString(), QStringLiteral("x9\ny"),
                                        QStringLiteral("--")};
    for (const QString& text : texts) {
        for (qsizetype start : {qsizetype(0), qsizetype(1), qsizetype(3)}) {
            const auto expected = re.allMatches(text, start, -1);
            matcher.reset(text, start);
            std::vector<RegexMatch> got;
            RegexMatch match;
            while (matcher.findNext(match))
                got.push_back(match);
            ASSERT_EQ(got.size(), expected.size()) << text.toStdString() << " from " << start;
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i].groups, expected[i].groups);
        }
    }
}

TEST(RegexMatcher, MatchAtIsAnchoredAndSeesTheTextBefore)
{
    // Either a word right after '$' (via look-behind) or '#' at a line start (multiline). In "$abc
    // x#y\n#zz", '$' is at 0, "abc" at 1, '#' at 6 and 9, and the newline at 8.
    const OVRegex re(QStringLiteral("(?<=\\$)\\w+|^#\\w*"), {.multiline = true});
    const QString text = QStringLiteral("$abc x#y\n#zz");
    OVRegex::Matcher matcher(re);
    matcher.reset(text, 0, 7);
    RegexMatch match;
    ASSERT_TRUE(matcher.matchAt(1, match));  // the look-behind sees the '$' before
    EXPECT_EQ(match.captured(text).toString(), QStringLiteral("abc"));
    EXPECT_FALSE(matcher.matchAt(2, match));  // no '$' right before: not a match here
    EXPECT_FALSE(matcher.matchAt(6, match));  // '#' is not at a line start
    EXPECT_FALSE(matcher.matchAt(9, match));  // outside the range
    // Afterwards a search covers the whole range again.
    ASSERT_TRUE(matcher.findNext(match));
    EXPECT_EQ(match.start(), 1);
    EXPECT_FALSE(matcher.findNext(match));

    // The '#' at 9 follows the newline, so ^ holds there in multiline mode.
    matcher.reset(text, 9);
    ASSERT_TRUE(matcher.matchAt(9, match));
    EXPECT_EQ(match.captured(text).toString(), QStringLiteral("#zz"));
    // The match may not run past the range's end.
    matcher.reset(text, 9, 10);
    ASSERT_TRUE(matcher.matchAt(9, match));
    // The range holds only the '#', so \w* matches nothing and the match is one unit long.
    EXPECT_EQ(match.length(), 1);
}

TEST(RegexMatcher, LimitedSearchStopsBeforeLaterStartsAndResumes)
{
    // Trying a start inside the run of a's costs exponential time: a limited search
    // must give up before it rather than try it.
    const OVRegex re(QStringLiteral("x|(?:a|aa)+b"));
    const QString text = QStringLiteral("..x..") + QString(60, QLatin1Char('a')) + QStringLiteral(" x");
    OVRegex::Matcher matcher(re);
    matcher.reset(text);
    RegexMatch match;
    // The second argument bounds the starts tried: the x at 2 lies within it.
    ASSERT_TRUE(matcher.findNext(match, 4));
    EXPECT_EQ(match.start(), 2);
    EXPECT_FALSE(matcher.findNext(match, 4));
    // Nothing more before 4, and the search stopped before trying the a's, so it resumes at 5.
    EXPECT_GT(matcher.resumePosition(), 4);
    EXPECT_LE(matcher.resumePosition(), 5);

    // A search from the resume position past the a's finds what follows them.
    matcher.reset(text, 5 + 60);
    ASSERT_TRUE(matcher.findNext(match, text.size()));
    EXPECT_EQ(match.start(), text.size() - 1);
    EXPECT_FALSE(matcher.findNext(match, text.size()));
    // With no match left, the resume position is the end of the text, 67.
    EXPECT_EQ(matcher.resumePosition(), text.size());
}

TEST(RegexMatcher, CancellationAndLongTokens)
{
    const OVRegex slow(QStringLiteral("(a|aa)+b"));
    CancellationSource source;
    const CancellationToken token = source.token();
    OVRegex::Matcher matcher(slow, &token);
    const QString text(40, QLatin1Char('a'));
    matcher.reset(text);
    // Cancelled after reset but before any search, so both the unbounded and the bounded findNext
    // must throw.
    source.cancel();
    RegexMatch match;
    EXPECT_THROW(matcher.findNext(match), CancelledError);
    EXPECT_THROW(matcher.findNext(match, 3), CancelledError);

    const OVRegex quoted(QStringLiteral("\"(?:\\\\.|[^\"\\\\])*\""));
    const QString longText = QStringLiteral("\"") + QString(100000, QLatin1Char('a')) + QStringLiteral("\"");
    OVRegex::Matcher quotedMatcher(quoted);
    quotedMatcher.reset(longText);
    // matchAt is anchored at 0, and the match covers the whole 100002-unit token.
    ASSERT_TRUE(quotedMatcher.matchAt(0, match));
    EXPECT_EQ(match.length(), longText.size());
}

// The scanners' ASCII table says what the expressions' classes say, unit by unit.
TEST(AsciiClass, AgreesWithTheExpressionClassesOnEveryASCIIUnit)
{
    // Each pattern is paired with the table bit that must say the same for every unit below 0x80.
    // Each unit is tested by matching it alone and entirely.
    const std::pair<const char*, AsciiClass::Bit> classes[] = {
        {"\\w", AsciiClass::word},        {"\\d", AsciiClass::digit}, {"[0-9A-Fa-f]", AsciiClass::hexDigit},
        {"[A-Za-z]", AsciiClass::letter}, {"\\s", AsciiClass::space}, {".", AsciiClass::dot},
    };
    for (const auto& [pattern, bit] : classes) {
        const OVRegex re(QString::fromLatin1(pattern));
        for (char16_t c = 0; c < 0x80; ++c)
            EXPECT_EQ(AsciiClass::has(c, bit), re.matchesEntirely(QString(QChar(c)))) << pattern << " on " << int(c);
        // é is beyond ASCII, and the table sets no bit for it in any class.
        EXPECT_FALSE(AsciiClass::has(u'é', bit));
    }
    // A scanner tells beyond ASCII itself: . stops at these line terminators too.
    const OVRegex dot(QStringLiteral("."));
    for (char16_t c : {char16_t(0x85), char16_t(0x2028), char16_t(0x2029)})
        EXPECT_FALSE(dot.matchesEntirely(QString(QChar(c)))) << int(c);
}
