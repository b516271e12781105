/*
 * Checks the coverage scanner and the supplementary Russian table together. Small fixture sources
 * passed to CallSiteKeys::scan fix which literal forms give keys, plurals, unreadable places and
 * untranslated shown texts. The whole-project scan then requires every key it finds to have a
 * Russian text in the main or extra table. It also requires every plural it finds to match an
 * entry of RussianTexts::plurals. The extra table's own tests check that its keys are new, that
 * they keep the placeholders and symbols of the English, and that L uses them only while Russian
 * is active.
 */
#include "tests/OVL10n/coverage/CallSiteKeys.h"
#include "OVL10n/L10n.h"
#include "OVL10n/L10nDisplay.h"
#include "tests/OVL10n/L10nTestSupport.h"
#include "OVL10n/RussianExtraTable.h"
#include "OVL10n/RussianTable.h"
#include "OVL10n/RussianTexts.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// A key counts as translated when either table has a text for it, so keys missing from the main
// table can still pass the coverage test through the extra table.
bool hasRussian(const QString& english)
{
    return RussianTable::string(english) || RussianExtraTable::string(english);
}

// The function-local static scans the tree once per test process, so both whole-project tests
// share one result instead of each walking the repository.
const CallSiteKeys& projectKeys()
{
    static const CallSiteKeys keys = CallSiteKeys::scanTree(QStringLiteral(ORV_SOURCE_DIR));
    return keys;
}

}  // namespace

// The fixture mixes forms that must be read with forms that must not be. Those to read are
// wrapped, prefixed, split over lines, adjacent literals, escapes and raw strings. Those to skip
// are comments, a non-literal argument, a literal joined to a variable, and member or qualified
// calls named L. The char '"' and the digit separator in 1'000 come just before later calls, so
// misreading either as a quote would lose the calls after it.
TEST(CallSiteKeys, ReadsLiteralKeysInEveryWrittenForm)
{
    CallSiteKeys found;
    found.scan(QString::fromUtf8(R"cpp(
        // L("In a comment") and /* L("In a block comment") */ are not calls.
        auto a = L("Plain");
        auto b = L(QStringLiteral("Wrapped"), 3);
        auto c = L(u"Prefixed"_qs);
        auto d = L(
            QStringLiteral("On the next line “%@”"),
            name);
        auto e = L("Joined "
                   "over lines");
        auto f = L("Escaped \"quotes\" and \\ and \u00e9");
        auto g = L(u8"Ünïcode — …");
        auto h = sftpText("Through the SFTP helper"), h2 = LLater("Kept for later", 2);
        auto i = LN(list.count(f(1, 2)), QStringLiteral("%@ item"),
                    QStringLiteral("%@ items"));
        char q = '"';
        auto j = L(R"(Raw "text")");
        auto k = L(computed), l = L("Start" + tail), m = obj.L("member"), n = x::L("qualified");
        auto o = L(";) not the end");
        int p = 1'000; auto r = L("After separator");
    )cpp"),
               u"fixture.cpp"_qs);

    // Both lists are sorted before comparing because QHash iteration order is unspecified.
    QStringList keys = found.keys.keys();
    keys.sort();
    QStringList expected{u"Plain"_qs,
                         u"Wrapped"_qs,
                         u"Prefixed"_qs,
                         u"On the next line “%@”"_qs,
                         u"Joined over lines"_qs,
                         u"Escaped \"quotes\" and \\ and é"_qs,
                         u"Ünïcode — …"_qs,
                         u"Through the SFTP helper"_qs,
                         u"Kept for later"_qs,
                         u"Raw \"text\""_qs,
                         u";) not the end"_qs,
                         u"After separator"_qs};
    expected.sort();
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(found.keys.value(u"On the next line “%@”"_qs), u"fixture.cpp:7");

    // The fixture has one LN call. Its count argument holds nested parentheses and a comma, which
    // must not be taken as the end of the first argument.
    ASSERT_EQ(found.plurals.size(), 1);
    EXPECT_EQ(found.plurals[0].one, u"%@ item");
    EXPECT_EQ(found.plurals[0].other, u"%@ items");
    EXPECT_TRUE(found.unreadable.isEmpty()) << found.unreadable.join(u", ").toStdString();

    // A literal the scanner cannot decode is reported, not dropped.
    CallSiteKeys odd;
    // Octal and hexadecimal escapes are outside what the scanner decodes. Each call with one adds
    // its file:line to unreadable and contributes no key.
    odd.scan(u"auto x = L(\"Octal \\101\");\nauto y = LN(n, \"\\x41 one\", \"%@ many\");"_qs, u"odd.cpp"_qs);
    EXPECT_TRUE(odd.keys.isEmpty());
    EXPECT_EQ(odd.unreadable, (QStringList{u"odd.cpp:1"_qs, u"odd.cpp:2"_qs}));
}

// The guards before the loops make an empty or misdirected scan fail outright: more than 50 files,
// a known menu key and at least one plural must have been seen.
TEST(CallSiteKeys, EveryTextTheSourcesShowHasARussianText)
{
    const CallSiteKeys& found = projectKeys();
    // The scan must have seen the project itself, or the checks below prove nothing.
    ASSERT_GT(found.filesScanned, 50);
    ASSERT_TRUE(found.keys.contains(u"Quit Orvalis"_qs));
    ASSERT_FALSE(found.plurals.isEmpty());
    EXPECT_TRUE(found.unreadable.isEmpty()) << found.unreadable.join(u", ").toStdString();

    for (auto it = found.keys.cbegin(); it != found.keys.cend(); ++it)
        EXPECT_TRUE(hasRussian(it.key()))
            << "no Russian text for \"" << it.key().toStdString() << "\" (" << it.value().toStdString() << ")";

    // A plural is matched by its plural English text. With no break, the last matching entry wins,
    // and the singular written beside the call must then equal that entry's singular.
    for (const CallSiteKeys::Plural& plural : found.plurals) {
        const RussianTexts::PluralEntry* entry = nullptr;
        for (const auto& candidate : RussianTexts::plurals) {
            if (QString::fromUtf8(candidate.english) == plural.other)
                entry = &candidate;
        }
        ASSERT_NE(entry, nullptr) << "no Russian forms for \"" << plural.other.toStdString() << "\" ("
                                  << plural.where.toStdString() << ")";
        // The singular written next to it must be the one the entry belongs to.
        EXPECT_EQ(QString::fromUtf8(entry->englishOne), plural.one) << plural.where.toStdString();
    }
}

// For each extra pair the test checks several rules: no duplicate key, no overlap with the main
// table's strings or plural keys, and the same placeholders. Each of ⌘ ⇧ ↩ … must appear equally
// often in both texts. Russian must contain Cyrillic, except for the names listed as the same in
// both languages.
TEST(RussianExtraTable, AddsOnlyNewKeysWithTheSamePlaceholdersAndSymbols)
{
    const QSet<QString> sameInBoth{u"SSH"_qs, u"SFTP"_qs};
    QSet<QString> seen;
    for (const auto& [english, russian] : RussianExtraTable::stringPairs()) {
        const std::string name = english.toStdString();
        EXPECT_FALSE(seen.contains(english)) << "twice: " << name;
        seen.insert(english);
        EXPECT_EQ(RussianTable::string(english), nullptr) << "already in the main table: " << name;
        EXPECT_EQ(RussianTable::plural(english), nullptr) << "a counted text of the main table: " << name;

        EXPECT_EQ(placeholders(russian), placeholders(english)) << name;
        for (QChar symbol : {QChar(u'⌘'), QChar(u'⇧'), QChar(u'↩'), QChar(u'…')})
            EXPECT_EQ(russian.count(symbol), english.count(symbol)) << name;
        // Each English “ or « must become one «, and no curly quotes may remain. For example,
        // English “%@” has one “, so the Russian needs exactly one «, as in «%@».
        EXPECT_EQ(russian.count(u'«'), english.count(u'“') + english.count(u'«')) << name;
        EXPECT_FALSE(russian.contains(u'“') || russian.contains(u'”')) << name;
        EXPECT_TRUE(hasCyrillic(russian) || sameInBoth.contains(english)) << name;
    }
    EXPECT_FALSE(seen.isEmpty());
}

// With no override, these extra-table keys come back as the English with arguments filled in.
// Inside InLanguage, the extra table answers keys the main table lacks.
TEST(RussianExtraTable, FillsTheGapsOfTheMainTableInRussianOnly)
{
    EXPECT_EQ(L(u"Quit Orvalis"_qs), u"Quit Orvalis");
    EXPECT_EQ(L(u"Could not create the folder %@"_qs, u"/tmp/x"_qs), u"Could not create the folder /tmp/x");

    InLanguage russian(AppLanguage::russian);
    EXPECT_EQ(L(u"Quit Orvalis"_qs), u"Завершить Orvalis");
    EXPECT_EQ(L(u"Settings…"_qs), u"Настройки…");
    EXPECT_EQ(L(u"Could not create the folder %@"_qs, u"/tmp/x"_qs), u"Не удалось создать папку /tmp/x");
    // The positional placeholders %1$@ and %2$@ take the arguments in order, and the integer 17 is
    // shown as its decimal digits.
    EXPECT_EQ(L(u"The data is not valid JSON: %1$@ at offset %2$@"_qs, u"garbage"_qs, 17),
              u"Данные не являются корректным JSON: garbage в позиции 17");
    // The main table still answers for its own keys.
    EXPECT_EQ(L(u"Quit"_qs), u"Завершить");
    // Every extra entry must come out of L exactly as L10nDisplay::forThisPlatform renders its
    // Russian text in Russian, so glyph rendering applies to extra-table texts too.
    for (const auto& [english, russian] : RussianExtraTable::stringPairs())
        EXPECT_EQ(L(english), L10nDisplay::forThisPlatform(russian, AppLanguage::russian)) << english.toStdString();
}

// Each report quotes only the first literal argument. Nothing is reported for texts wrapped in L,
// the non-literal tooltip, the letterless "—", the literal inside the lambda passed to addAction,
// or painter.translate with numbers. QCoreApplication::translate and tr are reported without their
// text.
TEST(CallSiteKeys, FindsShownTextsThatBypassL)
{
    CallSiteKeys found;
    found.scan(QString::fromUtf8(R"cpp(
        label->setText(QStringLiteral("Ready"));
        auto* a = new QAction(u"Open"_qs, this);
        QMessageBox::warning(this, "Oops", message);
        view->feed(tr("Process launch failed: %1").arg(x));
        label->setText(L("Translated")), b->setToolTip(name), c->setText(QStringLiteral("—"));
        menu->addAction(icon, L("Fine"), this, [] { f("not shown"); });
        box.setWindowTitle(QStringLiteral("%1 — Orvalis").arg(host));
        painter.translate(1.0, 2.0); QCoreApplication::translate("Context", "Text");
    )cpp"),
               u"fixture.cpp"_qs);
    EXPECT_EQ(found.untranslated,
              (QStringList{u"fixture.cpp:2: setText(\"Ready\")"_qs, u"fixture.cpp:3: QAction(\"Open\")"_qs,
                           u"fixture.cpp:4: warning(\"Oops\")"_qs, u"fixture.cpp:5: tr()"_qs,
                           u"fixture.cpp:8: setWindowTitle(\"%1 — Orvalis\")"_qs, u"fixture.cpp:9: translate()"_qs}));
}

// Each bypassing place is a separate failure, so the output lists all of them instead of stopping
// at the first.
TEST(CallSiteKeys, EveryShownTextGoesThroughL)
{
    const CallSiteKeys& found = projectKeys();
    ASSERT_GT(found.filesScanned, 50);
    for (const QString& place : found.untranslated)
        ADD_FAILURE() << place.toStdString();
}
