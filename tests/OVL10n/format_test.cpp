#include "OVL10n/L10nFormat.h"

#include <gtest/gtest.h>
#include <limits>

TEST(L10nFormat, FillsSequentialAndPositionalPlaceholders)
{
    struct Case {
        QString templ;
        QStringList args;
        QString expected;
    };
    const Case cases[] = {
        {u"Invalid port: %@"_qs, {u"70000"_qs}, u"Invalid port: 70000"_qs},
        {u"%1$@ of %2$@"_qs, {u"a"_qs, u"b"_qs}, u"a of b"_qs},
        {u"%2$@ before %1$@"_qs, {u"a"_qs, u"b"_qs}, u"b before a"_qs},
        // A positional placeholder does not advance the sequential counter.
        {u"%1$@ and %@"_qs, {u"a"_qs, u"b"_qs}, u"a and a"_qs},
        // Missing arguments become empty text; surplus ones are ignored.
        {u"%@ (exit code %@)"_qs, {u"ls"_qs}, u"ls (exit code )"_qs},
        {u"%3$@|%0$@|%@"_qs, {u"a"_qs}, u"||a"_qs},
        {u"just %@"_qs, {u"x"_qs, u"y"_qs, u"z"_qs}, u"just x"_qs},
        // Anything that is not one of the two placeholder forms stays as written.
        {u"100%"_qs, {u"x"_qs}, u"100%"_qs},
        {u"50%%"_qs, {u"x"_qs}, u"50%%"_qs},
        {u"%10$@"_qs, {u"x"_qs}, u"%10$@"_qs},
        {u"%d items, %s, %1$s, %1$"_qs, {u"x"_qs}, u"%d items, %s, %1$s, %1$"_qs},
        {u"%%@"_qs, {u"x"_qs}, u"%x"_qs},
        // An argument's own "%@" is never filled again.
        {u"%@ %@"_qs, {u"%@"_qs, u"b"_qs}, u"%@ b"_qs},
        // A "%" carrying a combining mark is one character, not a placeholder start.
        {u"%\u0301@ %@"_qs, {u"x"_qs}, u"%\u0301@ x"_qs},
        {u"%@\u0301 %1$@\u0301 %@"_qs, {u"x"_qs}, u"%@\u0301 %1$@\u0301 x"_qs},
        {u"😀 %@ «%@»"_qs, {u"🚀"_qs, u"é"_qs}, u"😀 🚀 «é»"_qs},
        {QString(), {u"x"_qs}, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(L10nFormat::fill(c.templ, c.args), c.expected) << c.templ.toStdString();
}

TEST(L10nFormat, RussianPluralIndexUsesTheMagnitudeAndNeverOverflows)
{
    constexpr qint64 minimum = std::numeric_limits<qint64>::min();  // ...808: many
    constexpr qint64 maximum = std::numeric_limits<qint64>::max();  // ...807: many
    const std::pair<qint64, int> cases[] = {
        {1, 0},   {21, 0},  {101, 0}, {1001, 0},    {-1, 0},      {-21, 0},         {2, 1},           {3, 1},  {4, 1},
        {22, 1},  {104, 1}, {-2, 1},  {0, 2},       {5, 2},       {11, 2},          {12, 2},          {14, 2}, {111, 2},
        {112, 2}, {-11, 2}, {20, 2},  {minimum, 2}, {maximum, 2}, {minimum + 6, 1}, {minimum + 7, 0},
    };
    for (const auto& [n, index] : cases)
        EXPECT_EQ(L10nFormat::russianPluralIndex(n), index) << n;
}
