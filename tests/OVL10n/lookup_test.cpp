/*
 * Pins down the translation calls L and LN and the Russian table they read. L looks its key up
 * exactly, falls back to the key itself when nothing is found, and then fills %@ and %1$@
 * placeholders with the arguments as plain text. LN chooses a form by count: English singular or
 * plural, or one of three Russian table forms. Several tests switch the language with InLanguage
 * before the calls they check. The table tests compare RussianTable against the key lists in
 * ExpectedTexts, and the last test flips the shared L10n instance between languages while worker
 * threads keep calling L and LN.
 */
#include "tests/OVL10n/ExpectedTexts.h"
#include "OVL10n/L10n.h"
#include "OVL10n/L10nDisplay.h"
#include "tests/OVL10n/L10nTestSupport.h"
#include "OVL10n/RussianTable.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <string_view>
#include <thread>

namespace {

}  // namespace

TEST(L, EnglishPassesTheKeyThroughAndFillsArguments)
{
    // Call sites write plain literals.
    EXPECT_EQ(L("Invalid port: %@", 70000), u"Invalid port: 70000");
    EXPECT_EQ(L("Cancel"), u"Cancel");
    // Without arguments nothing is filled, so the %@ stays in the returned text.
    EXPECT_EQ(L(u"%@ copy"_qs), u"%@ copy");
    // A placeholder with no argument left is filled with nothing, so one argument for two
    // placeholders gives "ls (exit code )".
    EXPECT_EQ(L(u"%@ (exit code %@)"_qs, "ls"), u"ls (exit code )");
    EXPECT_EQ(L(u"A text built at run time"_qs), u"A text built at run time");
    // A bare %@ after %1$@ is filled with the first argument here, giving "a and a"; "b" does not
    // appear in the result.
    EXPECT_EQ(L(u"Not a key: %1$@ and %@"_qs, "a", "b"), u"Not a key: a and a");
}

TEST(L, RussianTranslatesKeysAndKeepsPlaceholdersInPlace)
{
    // From here the calls run in Russian.
    InLanguage russian(AppLanguage::russian);
    EXPECT_EQ(L(u"Invalid port: %@"_qs, 70000), u"Неверный порт: 70000");
    // Numbered placeholders follow their numbers rather than their place in the sentence: %1$@
    // lands inside the parentheses and %2$@ after "Копия сохранена в".
    EXPECT_EQ(L(u"sessions.json could not be read (%1$@). A copy was saved to %2$@."_qs, u"bad JSON"_qs,
                u"/home/u/.config/x.json"_qs),
              u"Не удалось прочитать sessions.json (bad JSON). Копия сохранена в /home/u/.config/x.json.");
    // Without arguments no placeholder is processed.
    EXPECT_EQ(L(u"%@ copy"_qs), u"%@ копия");
    // The curly quotes of the key become guillemets in the Russian text.
    EXPECT_EQ(L(u"Can’t open “%@”"_qs, "notes.txt"), u"Не удалось открыть «notes.txt»");
    // Lookup is exact: one space less, straight quotes or other case find nothing.
    EXPECT_EQ(L(u"Reconnect  ⌘R"_qs), u"Переподключить  Ctrl+Shift+R");
    // A key with one space fewer is not found, yet the ⌘ rewrite still applies to the English
    // fallback.
    EXPECT_EQ(L(u"Reconnect ⌘R"_qs), u"Reconnect Ctrl+Shift+R");
    EXPECT_EQ(L(u"Can't open \"%@\""_qs, "x"), u"Can't open \"x\"");
    EXPECT_EQ(L(u"cancel"_qs), u"cancel");
    EXPECT_EQ(L(u"A text built at run time"_qs), u"A text built at run time");
}

TEST(L, ArgumentsOfEveryKindBecomeTheirPlainText)
{
    // Nine placeholders, one per argument type, check each conversion in one string; the qint64
    // minimum and quint64 maximum show that the full integer range prints without wrap-around.
    const QString text = u"%@|%@|%@|%@|%@|%@|%@|%@|%@"_qs;
    const char16_t* utf16 = u"ключ";
    EXPECT_EQ(L(text, -42, std::numeric_limits<qint64>::min(), std::numeric_limits<quint64>::max(), short(7), "hôte",
                u"«ключ»", QStringView(u"view"), utf16, QLatin1StringView("latin")),
              u"-42|-9223372036854775808|18446744073709551615|7|hôte|«ключ»|view|ключ|latin");
    // bool prints as "true", and char and QChar print as the character itself rather than its
    // code.
    EXPECT_EQ(L(u"%@ %@ %@ %@"_qs, true, 'x', QChar(u'я'), 0), u"true x я 0");
    // A double prints in its short form, 1.5, and std::string and std::string_view are read as
    // text.
    EXPECT_EQ(L(u"%@ %@ %@"_qs, 1.5, std::string("std"), std::string_view("view")), u"1.5 std view");
}

TEST(LN, PicksEnglishSingularOrPluralAndThreeRussianForms)
{
    // In English only a count of exactly 1 takes the singular; 0, -1 and 21 all take the plural.
    EXPECT_EQ(LN(1, u"%@ session"_qs, u"%@ sessions"_qs), u"1 session");
    EXPECT_EQ(LN(0, u"%@ session"_qs, u"%@ sessions"_qs), u"0 sessions");
    EXPECT_EQ(LN(-1, u"%@ session"_qs, u"%@ sessions"_qs), u"-1 sessions");
    EXPECT_EQ(LN(21, u"%@ session"_qs, u"%@ sessions"_qs), u"21 sessions");

    InLanguage russian(AppLanguage::russian);
    // Russian picks by the last digits. A count ending in 1 but not 11 takes the first form (1,
    // 21, 101), one ending in 2 to 4 but not 12 to 14 takes the second (2, 3, 4, 22), and all else
    // takes the third (0, 5, 11, 12, 14, 111). The qint64 minimum lands in the third form.
    const std::pair<qint64, const char16_t*> sessions[] = {
        {1, u"1 сессия"},     {21, u"21 сессия"},
        {101, u"101 сессия"}, {2, u"2 сессии"},
        {3, u"3 сессии"},     {4, u"4 сессии"},
        {22, u"22 сессии"},   {0, u"0 сессий"},
        {5, u"5 сессий"},     {11, u"11 сессий"},
        {12, u"12 сессий"},   {14, u"14 сессий"},
        {111, u"111 сессий"}, {std::numeric_limits<qint64>::min(), u"-9223372036854775808 сессий"},
    };
    for (const auto& [count, expected] : sessions)
        EXPECT_EQ(LN(count, u"%@ session"_qs, u"%@ sessions"_qs), QStringView(expected)) << count;

    EXPECT_EQ(LN(3, u"%@ core"_qs, u"%@ cores"_qs), u"3 ядра");
    EXPECT_EQ(LN(5, u"%@ core"_qs, u"%@ cores"_qs), u"5 ядер");
    EXPECT_EQ(LN(21, u"%@ core"_qs, u"%@ cores"_qs), u"21 ядро");
    EXPECT_EQ(LN(2, u"%@ connection is open and will be closed."_qs, u"%@ connections are open and will be closed."_qs),
              u"2 соединения открыты и будут закрыты.");

    // No plural entry: the English forms, which are not looked up as strings.
    EXPECT_EQ(LN(1, u"%@ tab"_qs, u"%@ tabs"_qs), u"1 tab");
    EXPECT_EQ(LN(7, u"%@ tab"_qs, u"%@ tabs"_qs), u"7 tabs");
    // Plural entries are keyed by the English plural text, so "%@ files" finds its Russian forms.
    EXPECT_EQ(LN(7, u"%@ file"_qs, u"%@ files"_qs), u"7 файлов");
    // "%@ h" has no plural entry, so the English pair is used as given, even though "%@ copy" on
    // its own is a plain table key.
    EXPECT_EQ(LN(1, u"%@ copy"_qs, u"%@ h"_qs), u"1 copy");
    EXPECT_EQ(LN(2, u"%@ copy"_qs, u"%@ h"_qs), u"2 h");
}

TEST(RussianTable, HoldsEveryKeyOnceWithTheSamePlaceholdersAndSymbols)
{
    // The table must hold exactly as many pairs as ExpectedTexts lists keys.
    const auto& pairs = RussianTable::stringPairs();
    ASSERT_EQ(pairs.size(), std::size(ExpectedTexts::keys));
    QSet<QString> tableKeys;
    for (const auto& [english, russian] : pairs) {
        EXPECT_FALSE(tableKeys.contains(english)) << "twice: " << english.toStdString();
        tableKeys.insert(english);
        // Placeholders must match one for one, so that arguments land in the Russian text as they
        // do in the English.
        EXPECT_EQ(placeholders(russian), placeholders(english)) << english.toStdString();
        // The symbols ⌘, ⇧, ↩ and … must appear as many times in the Russian text as in the
        // English key.
        for (QChar symbol : {QChar(u'⌘'), QChar(u'⇧'), QChar(u'↩'), QChar(u'…')})
            EXPECT_EQ(russian.count(symbol), english.count(symbol)) << english.toStdString();
        // Quoted names take guillemets in Russian.
        EXPECT_EQ(russian.count(u'«'), english.count(u'“') + english.count(u'«')) << english.toStdString();
        // Curly quotes must never remain in the Russian text.
        EXPECT_FALSE(russian.contains(u'“') || russian.contains(u'”')) << english.toStdString();
    }
    // Checking from the other side catches a key that ExpectedTexts lists but the table lacks.
    for (const char16_t* key : ExpectedTexts::keys)
        EXPECT_TRUE(tableKeys.contains(QString::fromUtf16(key)))
            << "missing: " << QString::fromUtf16(key).toStdString();

    // Translations pinned word for word in ExpectedTexts must match the table exactly.
    for (const auto& [english, russian] : ExpectedTexts::fixedTranslations)
        EXPECT_EQ(*RussianTable::string(QString::fromUtf16(english)), QString::fromUtf16(russian));
}

TEST(RussianTable, EveryKeyComesOutInRussian)
{
    // Names and terms that read the same in both languages.
    const QSet<QString> sameInBoth{u"OK"_qs, u"%@ (login), TERM %@"_qs};
    InLanguage russian(AppLanguage::russian);
    for (const char16_t* key : ExpectedTexts::keys) {
        const QString english = QString::fromUtf16(key);
        const QString* value = RussianTable::string(english);
        ASSERT_NE(value, nullptr) << english.toStdString();
        // L returns the table text after the platform display step, not the raw table value.
        EXPECT_EQ(L(english), L10nDisplay::forThisPlatform(*value, AppLanguage::russian)) << english.toStdString();
        // Every value must contain Cyrillic, except for the listed texts that read the same in
        // both languages.
        EXPECT_TRUE(hasCyrillic(*value) || sameInBoth.contains(english)) << english.toStdString();
        const QStringList args{u"A"_qs, u"B"_qs};
        if (!placeholders(english).isEmpty()) {
            // Lookup happens before filling: filling the looked-up text with A and B gives the
            // same result as passing them to L.
            EXPECT_EQ(L(english, "A", "B"), L10nFormat::fill(L(english), args)) << english.toStdString();
        }
    }
}

TEST(RussianTable, PluralEntriesHaveThreeFormsWithOneCountEach)
{
    const auto& entries = RussianTable::pluralEntries();
    // There are ten plural entries. Their keys are gathered in a set, so a repeated English key
    // would show as fewer than ten.
    ASSERT_EQ(entries.size(), 10u);
    QSet<QString> keys;
    for (const auto& [english, forms] : entries) {
        keys.insert(english);
        ASSERT_EQ(forms.size(), 3);
        // Each form carries exactly one %@, for the count.
        for (const QString& form : forms)
            EXPECT_EQ(placeholders(form), QStringList{u"%@"_qs}) << form.toStdString();
        // A plural English text must not also be a plain key.
        EXPECT_FALSE(RussianTable::string(english)) << "plural texts are not plain keys";
    }
    EXPECT_EQ(keys.size(), 10);
    InLanguage russian(AppLanguage::russian);
    EXPECT_EQ(LN(1, u"%@ line"_qs, u"%@ lines"_qs), u"1 строка");
    EXPECT_EQ(LN(2, u"%@ window"_qs, u"%@ windows"_qs), u"2 окна");
    EXPECT_EQ(LN(5, u"%@ minute"_qs, u"%@ minutes"_qs), u"5 минут");
    EXPECT_EQ(LN(11, u"%@ second"_qs, u"%@ seconds"_qs), u"11 секунд");
    EXPECT_EQ(LN(23, u"%@ key in agent"_qs, u"%@ keys in agent"_qs), u"23 ключа в агенте");
    EXPECT_EQ(LN(1, u"%@ connection is open and will be closed."_qs, u"%@ connections are open and will be closed."_qs),
              u"1 соединение открыто и будет закрыто.");
}

// Every counted text as a reader meets it: the noun and every word that agrees
// with the count (a verb, an adjective) take the count's form. A new plural entry
// needs its row here.
TEST(RussianTable, EveryCountedTextAgreesWithItsCount)
{
    // Expected texts at the counts 1, 2, 5 and 21: one per Russian form, plus 21 to check that it
    // takes the same form as 1.
    const struct {
        const char16_t* english;
        const char16_t* one;
        const char16_t* two;
        const char16_t* five;
        const char16_t* twentyOne;
    } expected[] = {
        {u"%@ connections are open and will be closed.", u"1 соединение открыто и будет закрыто.",
         u"2 соединения открыты и будут закрыты.", u"5 соединений открыты и будут закрыты.",
         u"21 соединение открыто и будет закрыто."},
        {u"%@ lines", u"1 строка", u"2 строки", u"5 строк", u"21 строка"},
        {u"%@ windows", u"1 окно", u"2 окна", u"5 окон", u"21 окно"},
        {u"%@ sessions", u"1 сессия", u"2 сессии", u"5 сессий", u"21 сессия"},
        {u"%@ minutes", u"1 минута", u"2 минуты", u"5 минут", u"21 минута"},
        {u"%@ seconds", u"1 секунда", u"2 секунды", u"5 секунд", u"21 секунда"},
        {u"%@ keys in agent", u"1 ключ в агенте", u"2 ключа в агенте", u"5 ключей в агенте", u"21 ключ в агенте"},
        {u"%@ cores", u"1 ядро", u"2 ядра", u"5 ядер", u"21 ядро"},
        {u"%@ files", u"1 файл", u"2 файла", u"5 файлов", u"21 файл"},
        {u"%@ bytes", u"1 байт", u"2 байта", u"5 байт", u"21 байт"},
    };
    InLanguage russian(AppLanguage::russian);
    // Every table entry must have a row here, so a new plural entry fails this test until its
    // forms are listed.
    for (const auto& [english, forms] : RussianTable::pluralEntries()) {
        const auto* row = std::find_if(std::begin(expected), std::end(expected),
                                       [&](const auto& e) { return QStringView(e.english) == english; });
        ASSERT_NE(row, std::end(expected)) << "no expected forms for " << english.toStdString();
        const std::pair<qint64, const char16_t*> counts[] = {
            {1, row->one}, {2, row->two}, {5, row->five}, {21, row->twentyOne}};
        // The singular argument is a dummy, because entries are found by the English plural alone.
        for (const auto& [count, text] : counts)
            EXPECT_EQ(LN(count, u"(singular)"_qs, english), QStringView(text)) << count;
    }
}

// Four workers call L and LN in a loop while the main thread flips the language 2000 times. Each
// result must be wholly English or wholly Russian, never a mix such as an English pattern with a
// Russian form.
TEST(L, IsSafeToCallFromWorkerThreadsWhileTheLanguageChanges)
{
    std::atomic<bool> stop = false;
    // The counter is written from several threads, so it is atomic.
    std::atomic<int> wrong = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            while (!stop) {
                const QString text = L(u"Invalid port: %@"_qs, 22);
                const QString counted = LN(5, u"%@ core"_qs, u"%@ cores"_qs);
                if (text != u"Invalid port: 22" && text != u"Неверный порт: 22")
                    ++wrong;
                if (counted != u"5 cores" && counted != u"5 ядер")
                    ++wrong;
            }
        });
    }
    for (int i = 0; i < 2000; ++i)
        L10n::shared().overrideForThisRun(i % 2 ? AppLanguage::english : AppLanguage::russian);
    // Workers stop only after all flips are done, and are then joined.
    stop = true;
    for (auto& worker : workers)
        worker.join();
    // Leaves the language English for the tests that run after this one in the process.
    L10n::shared().overrideForThisRun(AppLanguage::english);
    EXPECT_EQ(wrong, 0);
}
