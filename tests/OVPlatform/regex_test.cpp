#include "Regex.h"

#include <gtest/gtest.h>

TEST(Regex, OffsetsAreUTF16UnitsAndLookBehindSeesOutsideTheRange)
{
    const OVRegex re(QStringLiteral("(?<=\\s)\\b(error)\\b"), {.caseInsensitive = true});
    const QString text = QStringLiteral("😀 ERROR and error");
    const auto matches = re.allMatches(text);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].start(), 3);  // the emoji is two code units
    EXPECT_EQ(matches[0].captured(text, 1).toString().toStdString(), "ERROR");
    EXPECT_EQ(matches[1].start(), 13);

    // A range that starts right at the word: the look-behind still sees the space.
    const auto inRange = re.allMatches(text, 13, text.size());
    ASSERT_EQ(inRange.size(), 1u);
    EXPECT_EQ(inRange[0].start(), 13);
}

TEST(Regex, LongTokensMatchInsteadOfFailingSilently)
{
    const OVRegex re(QStringLiteral("\"(?:\\\\.|[^\"\\\\])*\""));
    const QString text = QStringLiteral("x = \"") + QString(100000, QLatin1Char('a')) + QStringLiteral("\";");
    const auto matches = re.allMatches(text);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].length(), 100002);
}

TEST(Regex, InvalidPatternAndCancellationRaise)
{
    EXPECT_THROW(OVRegex(QStringLiteral("(unclosed")), RegexError);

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
    EXPECT_FALSE(m[0].hasGroup(2));
    EXPECT_EQ(m[1].captured(text, 2).toString().toStdString(), "4");
    EXPECT_TRUE(re.matchesEntirely(u"3.4"));
    EXPECT_FALSE(re.matchesEntirely(u"v3.4"));
    EXPECT_FALSE(re.firstMatch(u"none").has_value());
    EXPECT_TRUE(re.allMatches(QString()).empty());
}
