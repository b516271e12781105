/*
 * Checks the texts StatFormat makes for byte sizes, network rates, percentages and uptimes, and
 * checks that readDouble accepts only a decimal point. The same English expectations run twice,
 * once in the C locale and once after a Russian locale is compiled and made the process and Qt
 * default. That shows that numbers follow the chosen app language, not the machine's locale. A
 * global environment points the defaults file into a temporary folder for the whole run.
 */
#include "OVL10n/L10n.h"
#include "OVMonitor/DiskFilter.h"
#include "OVMonitor/ServerMonitorParser.h"
#include "OVMonitor/StatFormat.h"

#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// The texts go through the localization service, which reads the user defaults:
// keep them away from the machine's own.
class IsolatedDefaults : public ::testing::Environment {
public:
    // The variable is set before any test runs and points into the temporary folder, which lives
    // as long as the environment object registered with gtest.
    void SetUp() override { qputenv("ORV_DEFAULTS_PATH", m_dir.filePath(QStringLiteral("defaults.json")).toUtf8()); }

private:
    QTemporaryDir m_dir;
};
const auto* const kIsolatedDefaults = ::testing::AddGlobalTestEnvironment(new IsolatedDefaults);

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both the C-locale test and the Russian-process-locale test share these expectations, so passing
// under Russian proves the process locale does not leak into the texts. For example, 1536 B gives
// 1.54 kB, and 999600 B would round to 1000 kB, so it shows as 1.00 MB.
void expectEnglishTexts()
{
    // Decimal units, as every size in the interface: three digits, and a figure
    // that would show as 1000 is the next unit's 1.00.
    const std::pair<uint64_t, const char*> bytes[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1.00 kB"},
        {1536, "1.54 kB"},
        {19'500, "19.5 kB"},
        {1'048'576, "1.05 MB"},
        {102'400, "102 kB"},
        {999'400, "999 kB"},
        {999'600, "1.00 MB"},
        {99'960'000, "100 MB"},
        {5'000'000'000'000, "5.00 TB"},
        {ServerCounters::kMax, "18.4 EB"},
    };
    for (auto [count, text] : bytes)
        EXPECT_EQ(StatFormat::bytes(count), QString::fromUtf8(text)) << count;

    // Rates are bytes per second shown in bits: 1000 B/s is 8000 b/s, or 8 kb/s, and 125000 B/s is
    // 1.0 Mb/s. Negative, NaN and infinite rates show 0 kb/s, and so does 62.5 B/s, which is 500
    // b/s.
    const std::pair<double, const char*> rates[] = {
        {0, "0 kb/s"},           {1000, "8 kb/s"},       {124937, "999 kb/s"},    {125000, "1.0 Mb/s"},
        {12493000, "99.9 Mb/s"}, {12500000, "100 Mb/s"}, {124930000, "999 Mb/s"}, {125000000, "1.00 Gb/s"},
        {-5, "0 kb/s"},          {kNaN, "0 kb/s"},       {kInf, "0 kb/s"},        {62.5, "0 kb/s"},
    };
    for (auto [rate, text] : rates)
        EXPECT_EQ(StatFormat::rate(rate), QString::fromUtf8(text)) << rate;

    // 0.005 rounds up to 1% and -0.005 rounds to -1%. NaN and infinity give 0%, and 1e300 stops at
    // the largest signed 64-bit integer.
    const std::pair<double, const char*> percents[] = {
        {0.5, "50%"}, {0.004, "0%"},  {0.005, "1%"},
        {1, "100%"},  {0.125, "13%"}, {-0.005, "-1%"},
        {kNaN, "0%"}, {kInf, "0%"},   {1e300, "9223372036854775807%"},
    };
    for (auto [fraction, text] : percents)
        EXPECT_EQ(StatFormat::percent(fraction), QString::fromUtf8(text)) << fraction;

    // Readings from a host are parsed with a decimal point whatever the locale.
    EXPECT_EQ(ServerMonitorParser::readDouble(u"0.98"), 0.98);
    EXPECT_FALSE(ServerMonitorParser::readDouble(u"0,98"));
}

struct UptimeCase {
    double seconds;
    const char* english;
    const char* russian;
};
// Fractions of a second are dropped and at most two units are shown, so 90000 s gives 1 d 1 h.
// Negative and non-finite values give 0 s, and 1e30 gives the same text as the largest signed
// 64-bit count of seconds would.
const UptimeCase kUptimes[] = {
    {59, "59 s", "59 с"},
    {59.9, "59 s", "59 с"},
    {60, "1 min", "1 мин"},
    {3599, "59 min", "59 мин"},
    {3600, "1 h", "1 ч"},
    {3660, "1 h 1 min", "1 ч 1 мин"},
    {86399, "23 h 59 min", "23 ч 59 мин"},
    {86400, "1 d", "1 дн"},
    {90000, "1 d 1 h", "1 дн 1 ч"},
    {-5, "0 s", "0 с"},
    {kNaN, "0 s", "0 с"},
    {kInf, "0 s", "0 с"},
    {1e30, "106751991167300 d 15 h", "106751991167300 дн 15 ч"},
};

TEST(StatFormat, TextsInTheCLocale)
{
    expectEnglishTexts();
    for (const UptimeCase& c : kUptimes)
        EXPECT_EQ(StatFormat::uptime(c.seconds), QString::fromUtf8(c.english)) << c.seconds;
}

// Builds the Russian locale into a private folder (the machine has only C and
// C.UTF-8 installed) and makes it the process locale, as a Russian desktop would.
class RussianProcessLocale : public ::testing::Test {
protected:
    // localedef compiles ru_RU into the temporary folder, and LOCPATH is set after the old locale
    // is saved so that setlocale finds the compiled locale there. The probe then confirms that C
    // formatting really writes a comma.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QProcess localedef;
        localedef.start(QStringLiteral("localedef"),
                        {QStringLiteral("-i"), QStringLiteral("ru_RU"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                         m_dir.filePath(QStringLiteral("ru_RU.UTF-8"))});
        ASSERT_TRUE(localedef.waitForFinished(60000));
        m_oldLocale = std::setlocale(LC_ALL, nullptr);
        qputenv("LOCPATH", m_dir.path().toUtf8());
        ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr) << "localedef failed";
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.2f", 0.98);
        ASSERT_STREQ(probe, "0,98");  // the locale is live: C formatting would now write a comma
        // The Qt default locale is saved before it is switched to Russian, so TearDown can restore
        // it.
        m_oldQtLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    }
    // Restoring the C locale, LOCPATH, the Qt locale and the English language keeps later tests in
    // the same process on the English texts.
    void TearDown() override
    {
        std::setlocale(LC_ALL, m_oldLocale.c_str());
        qunsetenv("LOCPATH");
        QLocale::setDefault(m_oldQtLocale);
        L10n::shared().overrideForThisRun(AppLanguage::english);
    }

    QTemporaryDir m_dir;
    std::string m_oldLocale;
    QLocale m_oldQtLocale;
};

// Without a language override, the Russian process locale must leave every text English, with
// decimal points.
TEST_F(RussianProcessLocale, NumbersKeepTheDecimalPoint)
{
    expectEnglishTexts();
    for (const UptimeCase& c : kUptimes)
        EXPECT_EQ(StatFormat::uptime(c.seconds), QString::fromUtf8(c.english)) << c.seconds;
}

TEST_F(RussianProcessLocale, UptimeSizesAndRatesInRussian)
{
    // Only once the app language is Russian do the words change and the decimal comma appear, as
    // in 1,00 кБ.
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    for (const UptimeCase& c : kUptimes)
        EXPECT_EQ(StatFormat::uptime(c.seconds), QString::fromUtf8(c.russian)) << c.seconds;
    // Worded in Russian, with its decimal comma, as the file sizes are.
    const std::pair<uint64_t, const char*> bytes[] = {
        {999, "999 Б"},
        {1000, "1,00 кБ"},
        {19'500, "19,5 кБ"},
        {8'000'000'000, "8,00 ГБ"},
        {5'000'000'000'000, "5,00 ТБ"},
        {ServerCounters::kMax, "18,4 ЭБ"},
    };
    for (auto [count, text] : bytes)
        EXPECT_EQ(StatFormat::bytes(count), QString::fromUtf8(text)) << count;
    const std::pair<double, const char*> rates[] = {
        {1000, "8 кбит/с"}, {125000, "1,0 Мбит/с"}, {12500000, "100 Мбит/с"}, {125000000, "1,00 Гбит/с"}};
    for (auto [rate, text] : rates)
        EXPECT_EQ(StatFormat::rate(rate), QString::fromUtf8(text)) << rate;
}

}  // namespace
