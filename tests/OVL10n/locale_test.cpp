// Sizes and numbers in the interface language of the moment, whatever language
// the toolkit's default locale was set to at start.

#include "OVL10n/L10nLocale.h"
#include "tests/OVL10n/L10nTestSupport.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <limits>

namespace {

// The toolkit's default locale for the length of a test, put back afterwards.
class DefaultLocale {
public:
    explicit DefaultLocale(const char* name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    ~DefaultLocale() { QLocale::setDefault(m_before); }
    DefaultLocale(const DefaultLocale&) = delete;
    DefaultLocale& operator=(const DefaultLocale&) = delete;

private:
    QLocale m_before;
};

const QChar kGroup(0x00A0);  // the Russian digit group separator, a no-break space

}  // namespace

TEST(L10nLocale, SizesAreWordedInTheLanguageOfTheMomentNotTheOneAtStart)
{
    {
        // Started in Russian, switched to English.
        const DefaultLocale startedIn("ru_RU");
        const std::pair<uint64_t, const char16_t*> english[] = {
            {0, u"0 bytes"},   {1, u"1 byte"},    {2, u"2 bytes"},          {220, u"220 bytes"},  {999, u"999 bytes"},
            {1000, u"1.0 kB"}, {1234, u"1.2 kB"}, {16'800'000, u"16.8 MB"}, {999'960, u"1.0 MB"},
        };
        for (const auto& [bytes, expected] : english)
            EXPECT_EQ(L10nLocale::byteSize(bytes), QStringView(expected)) << bytes;
        EXPECT_EQ(L10nLocale::current().toString(1234), u"1,234");
    }
    {
        // Started in English, switched to Russian.
        const DefaultLocale startedIn("en_US");
        InLanguage russian(AppLanguage::russian);
        EXPECT_EQ(L10nLocale::byteSize(16'800'000), u"16,8 МБ");
        EXPECT_EQ(L10nLocale::byteSize(1000), u"1,0 кБ");
        EXPECT_EQ(L10nLocale::current().toString(1234), QStringLiteral("1") + kGroup + QStringLiteral("234"));
        // Past the formatter's signed range: its largest figure, never a negative one.
        EXPECT_FALSE(L10nLocale::byteSize(std::numeric_limits<uint64_t>::max()).contains(u'-'));
    }
}

TEST(L10nLocale, RussianByteCountsTakeTheFormTheCountAsks)
{
    InLanguage russian(AppLanguage::russian);
    const std::pair<uint64_t, const char16_t*> counts[] = {
        {0, u"0 байт"},     {1, u"1 байт"},      {2, u"2 байта"},    {4, u"4 байта"},
        {5, u"5 байт"},     {11, u"11 байт"},    {12, u"12 байт"},   {14, u"14 байт"},
        {21, u"21 байт"},   {22, u"22 байта"},   {101, u"101 байт"}, {111, u"111 байт"},
        {112, u"112 байт"}, {122, u"122 байта"}, {220, u"220 байт"}, {999, u"999 байт"},
    };
    for (const auto& [bytes, expected] : counts)
        EXPECT_EQ(L10nLocale::byteSize(bytes), QStringView(expected)) << bytes;
    // The same forms for counts past a kilobyte, where a count is written out.
    EXPECT_EQ(LN(1234, u"%@ byte"_qs, u"%@ bytes"_qs), u"1234 байта");
    EXPECT_EQ(LN(1211, u"%@ byte"_qs, u"%@ bytes"_qs), u"1211 байт");
    EXPECT_EQ(LN(1001, u"%@ byte"_qs, u"%@ bytes"_qs), u"1001 байт");
}
