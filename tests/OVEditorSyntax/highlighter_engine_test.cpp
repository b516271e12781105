/*
 * Tests the highlighting engine itself rather than single languages. A Grammar is built from a
 * GrammarDefinition with two parts. Regions such as comments and strings compete, and the earliest
 * start wins. Rules then colour only text that no region claimed. Grammar::cached hands out one
 * shared grammar per language. SyntaxHighlighter::tokenize runs a grammar over a text and can
 * check a CancellationToken as it goes. Several tests compare a Grammar built with true against
 * one built with false from the same definition, on mixed or random texts. The rest check word
 * lists, offsets, very long tokens, slow inputs, cancellation and threads.
 */
#include "OVEditor/Syntax/Grammar.h"
#include "OVEditor/Syntax/SyntaxHighlighter.h"
#include "tests/OVEditorSyntax/TokenText.h"

#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace {

using K = TokenKind;
using L = SyntaxLanguage;

// Like tokenTexts, but for a grammar built by hand instead of a language's.
std::vector<TokenText> texts(const Grammar& grammar, const QString& text)
{
    std::vector<TokenText> result;
    for (const SyntaxToken& token : SyntaxHighlighter::tokenize(grammar, text))
        result.emplace_back(text.mid(token.range.location, token.range.length), token.kind);
    return result;
}

// A space-separated list becomes a whole-word alternation, and extra spaces are dropped. Passing
// true puts the case-insensitive flag (?i) in front.
TEST(HighlighterEngineTest, WordListsBecomeWholeWordAlternations)
{
    EXPECT_EQ(Grammar::words(QStringLiteral("if then else")), QStringLiteral(R"re(\b(?:if|then|else)\b)re"));
    EXPECT_EQ(Grammar::words(QStringLiteral("if then else"), true), QStringLiteral(R"re((?i)\b(?:if|then|else)\b)re"));
    EXPECT_EQ(Grammar::words(QStringLiteral("  a   b ")), QStringLiteral(R"re(\b(?:a|b)\b)re"));
}

// At the first quote, the first comment pattern and the string both match "a//b"; the comment wins
// because it is listed first. At "c" no semicolon follows, so only the string matches. The //
// before "d" starts earlier than that quote, so the comment swallows it.
TEST(HighlighterEngineTest, EarliestRegionWinsAndFirstListedWinsATie)
{
    // Comment listed before string; both can start at the same quote.
    const Grammar grammar(GrammarDefinition{{{K::comment, QStringLiteral(R"re("[^"\n]*"(?=;))re")},
                                             {K::string, QStringLiteral(R"re("[^"\n]*")re")},
                                             {K::comment, QStringLiteral(R"re(//[^\n]*)re")}},
                                            {}});
    const QString text = QStringLiteral("\"a//b\"; \"c\" // \"d\"\n");
    const std::vector<TokenText> expected = {
        {QStringLiteral("\"a//b\""), K::comment},
        {QStringLiteral("\"c\""), K::string},
        {QStringLiteral("// \"d\""), K::comment},
    };
    EXPECT_EQ(texts(grammar, text), expected);
}

// Beyond the plain group, (x)? is an optional group that does take part here; #x y must still come
// out as one comment token.
TEST(HighlighterEngineTest, RegionWithItsOwnGroupsStillGetsItsKind)
{
    // Capture groups inside a region must not be mistaken for the next region.
    const Grammar grammar(GrammarDefinition{
        {{K::comment, QStringLiteral(R"re((#)(x)?[^\n]*)re")}, {K::string, QStringLiteral(R"re('[^']*')re")}}, {}});
    const std::vector<TokenText> expected = {{QStringLiteral("'a'"), K::string}, {QStringLiteral("#x y"), K::comment}};
    EXPECT_EQ(texts(grammar, QStringLiteral("'a' #x y")), expected);
}

// In ab'cd' ab f(x) q, the first ab's keyword match ab' reaches into the string, so it is dropped
// and the later \w+ rule makes ab a number. The second ab matches the keyword without the quote.
// In f(x) only group 1 is coloured, so f is a function and x falls to \w+. For q, group 1 did not
// take part, so the type rule claims nothing and q becomes a number. Tokens come out sorted by
// position, whichever rule made them.
TEST(HighlighterEngineTest, RulesNeverColourClaimedText)
{
    const Grammar grammar(GrammarDefinition{
        {{K::string, QStringLiteral(R"re('[^']*')re")}},
        {{K::keyword, QStringLiteral(R"re(ab'?)re")},         // overlaps the string by one unit: dropped whole
         {K::function, QStringLiteral(R"re((\w+)\()re"), 1},  // colours group 1 only
         {K::type, QStringLiteral(R"re(q(z)?)re"), 1},        // a group that took no part gives nothing
         {K::number, QStringLiteral(R"re(\w+)re")}}});        // later rule: only unclaimed words
    const std::vector<TokenText> expected = {
        {QStringLiteral("ab"), K::number},  {QStringLiteral("'cd'"), K::string}, {QStringLiteral("ab"), K::keyword},
        {QStringLiteral("f"), K::function}, {QStringLiteral("x"), K::number},    {QStringLiteral("q"), K::number},
    };
    EXPECT_EQ(texts(grammar, QStringLiteral("ab'cd' ab f(x) q")), expected);
}

// Plain yields nothing even for code-like text, and every language, plain included, yields nothing
// for an empty string.
TEST(HighlighterEngineTest, PlainAndEmptyTextsGiveNoTokens)
{
    EXPECT_TRUE(SyntaxHighlighter(L::plain).tokens(QStringLiteral("if (x) { return \"s\"; } // c")).empty());
    for (SyntaxLanguage language : SyntaxLanguages::all())
        EXPECT_TRUE(SyntaxHighlighter(language).tokens(QString()).empty()) << int(language);
}

// The emoji is a surrogate pair, two UTF-16 units; with the space after it, if starts at 3 and has
// length 2.
TEST(HighlighterEngineTest, OffsetsAreUtf16Units)
{
    const QString text = QStringLiteral("\U0001F600 if");
    const std::vector<SyntaxToken> tokens = SyntaxHighlighter(L::cLike).tokens(text);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0], (SyntaxToken{{3, 2}, K::keyword}));
}

// Repeated calls for one language return the same pointer, and another language gets a different
// one. Plain's grammar has no rules and no regions.
TEST(HighlighterEngineTest, GrammarsAreCachedPerLanguage)
{
    const auto toml = Grammar::cached(L::toml);
    EXPECT_EQ(Grammar::cached(L::toml), toml);
    EXPECT_NE(Grammar::cached(L::ini), toml);
    EXPECT_EQ(Grammar::cached(L::plain)->rules().size(), 0u);
    EXPECT_FALSE(Grammar::cached(L::plain)->regions().has_value());
}

// A text with a sample of every language, so each grammar meets the others' syntax.
QString mixedCorpus()
{
    // Ends with non-ASCII text: a surrogate pair, precomposed and combining accents, CRLF, a line
    // separator and a tab.
    return QStringLiteral(
        "#!/bin/sh\necho $HOME # note\nfor f in *.txt; do cat \"$f\" | grep -v '^#'; done\n"
        "def f(x):\n    '''doc'''\n    return f\"{x}\" # c\n@decorator\nclass A(B): pass\n"
        "{\"key\": [1, -2.5e3, true, null, \"v\"], // c\n /* block */ \"k2\" : {}}\n"
        "---\n- name: x\n  port: 8080\n  anchor: &a *b !tag ~\n...\n"
        "[section]\n[[array]]\ntimeout = 30s\nEnabled = YES\n; comment\nkey = \"\"\"multi\nline\"\"\"\n"
        "<?xml version=\"1.0\"?><!-- c --><a b=\"1\" c='2'>&amp;<![CDATA[x]]></a>\n"
        "# Title\n> quote\n- item **bold** *it* [l](u) `code`\n```\n# not heading\n```\n"
        "const t = `tmpl ${x}`; let r = /re/g; function g() { return 0x1F; }\n"
        "#include <stdio.h>\nint main(void) { printf(\"%d\\n\", NULL); return 0; } @Override\n"
        "func main() { s := `raw\nstring`; fmt.Println(s, nil, iota) }\n"
        "#[derive(Debug)]\nfn main() { println!(\"{}\", Some(1)); }\n"
        "let s = \"\"\"\nswift\n\"\"\"; @MainActor struct S {}\n"
        "SELECT * FROM t WHERE a = 'it''s' AND \"col\" = `x`; -- c\n"
        "FROM alpine AS build\nRUN --mount=type=cache apk add ${PKG}\n"
        "server {\n  listen 80;\n  location / { root $root; gzip on; client_max_body_size 10m; }\n}\n"
        ".cls:hover, #id { color: #fff; --var: 1px; margin: -2.5em; } @media screen {}\n"
        "--[[ long\ncomment ]] local t = [[str]] obj:method(1) -- c\n"
        "<?php $x = array(1); # c\necho strlen($x); ?>\n"
        "A::B :sym @ivar @@cvar $glob defined?(x)\n"
        "CC := gcc\nall: main.o\n\t$(CC) -o $@ $^\nifeq ($(X),1)\nendif\n"
        "\U0001F600 \u00E9t\u00E9 \r\n caf\u0065\u0301 \u2028 tab\there\n");
}

// For each language, the default highlighter must equal a Grammar built with false from the same
// definition. Every non-plain grammar must find more than ten tokens, so a grammar that silently
// matches nothing fails. Tokens must be non-empty, in order, non-overlapping and inside the text.
TEST(HighlighterEngineTest, EveryGrammarGivesSortedDisjointTokensOnAMixedCorpus)
{
    const QString corpus = mixedCorpus();
    for (SyntaxLanguage language : SyntaxLanguages::all()) {
        // Also compiles every pattern as written, not only the fast forms.
        const Grammar exact(Grammar::definitionFor(language), false);
        const std::vector<SyntaxToken> tokens = SyntaxHighlighter(language).tokens(corpus);
        EXPECT_EQ(tokens, SyntaxHighlighter::tokenize(exact, corpus)) << int(language);
        if (language != L::plain) {
            EXPECT_GT(tokens.size(), 10u) << int(language);
        }
        // Tracks where the previous token ended; the next may start exactly there but not before.
        qsizetype previousEnd = 0;
        for (const SyntaxToken& token : tokens) {
            EXPECT_GE(token.range.length, 1);
            EXPECT_GE(token.range.location, previousEnd) << int(language);
            previousEnd = token.range.end();
        }
        EXPECT_LE(previousEnd, corpus.size());
    }
}

TEST(HighlighterEngineTest, FastScansColourExactlyLikeThePatternsAsWritten)
{
    // Random texts over the characters the hand-written scanners and look-aheads
    // care about, with non-ASCII word characters, a combining mark, a format
    // character, a no-break space and characters that fold to ASCII letters.
    struct Case {
        SyntaxLanguage language;
        QString alphabet;
        std::vector<QString> fragments;
    };
    const QString unicode = QStringLiteral("\u00E9\u0301\u200B\u00A0\u017F\u212A\U0001F600");
    const std::vector<Case> cases = {
        {L::css, QStringLiteral(".#ab-_:;{} \n9") + unicode, {QStringLiteral("color"), QStringLiteral("--x")}},
        {L::python,
         QStringLiteral("a_ (:\t\n") + unicode,
         {QStringLiteral("def"), QStringLiteral("class"), QStringLiteral("in"), QStringLiteral("self")}},
        {L::sql,
         QStringLiteral("a ,'\n") + unicode,
         {QStringLiteral("select"), QStringLiteral("SELECT"), QStringLiteral("sElect"), QStringLiteral("null"),
          QStringLiteral("int"), QStringLiteral("Key")}},
        {L::cLike,
         QStringLiteral("a (_\n#") + unicode,
         {QStringLiteral("if"), QStringLiteral("NULL"), QStringLiteral("int"), QStringLiteral("x1")}},
        {L::xml,
         QStringLiteral("<>/= \"'\n\ta:.-") + unicode + QStringLiteral("\u2028\u3000"),
         {QStringLiteral("</"), QStringLiteral("=\""), QStringLiteral(" x="), QStringLiteral("<a "),
          QStringLiteral("<!--"), QStringLiteral("-->")}},
        {L::ini,
         QStringLiteral("a_ .-=:\t\n\r[]#;\"") + unicode + QStringLiteral("\u2028\u0085\f"),
         {QStringLiteral("\r\n"), QStringLiteral("key"), QStringLiteral("\nk"), QStringLiteral(" = "),
          QStringLiteral("\n["), QStringLiteral("[["), QStringLiteral("]]")}},
    };
    // A fixed seed makes any failing text reproducible; the assertion stops at the first mismatch
    // and prints the text.
    std::mt19937 random(1234);
    for (const Case& c : cases) {
        const Grammar fast(Grammar::definitionFor(c.language), true);
        const Grammar exact(Grammar::definitionFor(c.language), false);
        // 1500 texts per language, each of 0 to 23 pieces.
        for (int round = 0; round < 1500; ++round) {
            QString text;
            const int length = int(random() % 24);
            for (int i = 0; i < length; ++i) {
                // One piece in three is a whole fragment, since single random characters would
                // rarely spell a keyword or marker.
                if (random() % 3 == 0)
                    text += c.fragments[random() % c.fragments.size()];
                else
                    text += c.alphabet[int(random() % c.alphabet.size())];
            }
            ASSERT_EQ(SyntaxHighlighter::tokenize(fast, text), SyntaxHighlighter::tokenize(exact, text))
                << SyntaxLanguages::rawValue(c.language).toStdString() << ": " << text.toStdString();
        }
    }
}

TEST(HighlighterEngineTest, RegionScansAgreeWithTheAlternation)
{
    // Random texts dense in region openers and closers, escapes before quotes,
    // line ends of every kind and blanks before colons: the separately scanned
    // region alternatives must pick exactly what the one alternation picks.
    const QString ends = QStringLiteral("\n\r\u2028\u0085\u00A0");
    // Openers and closers of the regions these languages use, escapes before quotes, string
    // prefixes, an escaped line end and a surrogate pair.
    const std::vector<QString> fragments = {
        QStringLiteral("/*"),   QStringLiteral("*/"),        QStringLiteral("//"),     QStringLiteral("\\\""),
        QStringLiteral("\\'"),  QStringLiteral("\\\\"),      QStringLiteral("\"\"\""), QStringLiteral("<!--"),
        QStringLiteral("-->"),  QStringLiteral("<![CDATA["), QStringLiteral("]]>"),    QStringLiteral("--[["),
        QStringLiteral("]]"),   QStringLiteral("[["),        QStringLiteral("```"),    QStringLiteral("--"),
        QStringLiteral("\\\n"), QStringLiteral(" :"),        QStringLiteral("''"),     QStringLiteral("\U0001F600"),
        QStringLiteral("rb"),   QStringLiteral("f"),         QStringLiteral("Ur")};
    const QString alphabet = QStringLiteral("\"'`\\/*#:a -<>![]") + ends;
    std::mt19937 random(4321);
    for (SyntaxLanguage language : {L::json, L::cLike, L::javascript, L::go, L::swift, L::css, L::xml, L::lua, L::php,
                                    L::ruby, L::markdown, L::shell, L::sql, L::toml, L::python}) {
        const Grammar fast(Grammar::definitionFor(language), true);
        const Grammar exact(Grammar::definitionFor(language), false);
        // 800 texts per language, each of 0 to 39 pieces.
        for (int round = 0; round < 800; ++round) {
            QString text;
            const int length = int(random() % 40);
            for (int i = 0; i < length; ++i) {
                if (random() % 3 == 0)
                    text += fragments[random() % fragments.size()];
                else
                    text += alphabet[int(random() % alphabet.size())];
            }
            ASSERT_EQ(SyntaxHighlighter::tokenize(fast, text), SyntaxHighlighter::tokenize(exact, text))
                << SyntaxLanguages::rawValue(language).toStdString() << ": " << text.toStdString();
        }
    }
}

TEST(HighlighterEngineTest, StartsWithoutAnEndAreLookedAtOnce)
{
    // Openers after the last closer, and a long line of escaped quotes that never
    // closes: a scan from each start to the end would be quadratic. Same tokens as the
    // alternation, on texts small enough for its quadratic search.
    const QString comments = QStringLiteral("/* a */ x = \"s\";\n") + QStringLiteral("/* \"q\" // ").repeated(800);
    // A JSON value whose opening quote never closes on its line, because every inner quote is
    // escaped, followed by a well-formed line.
    QString escapes = QStringLiteral("{\"k\": \"") + QStringLiteral("ab\\\" ").repeated(1500)
                      + QStringLiteral("\n\"ok\": true, \"v\" : \"\\\"\"}\n");
    for (SyntaxLanguage language : {L::cLike, L::json, L::css, L::javascript}) {
        const Grammar exact(Grammar::definitionFor(language), false);
        for (const QString& text : {comments, escapes})
            EXPECT_EQ(SyntaxHighlighter(language).tokens(text), SyntaxHighlighter::tokenize(exact, text))
                << SyntaxLanguages::rawValue(language).toStdString();
    }
    // The unclosed value starts no token and scanning goes on: "k", "ok" and "v" (with a blank
    // before its colon) are keys, true a constant, and "\"" a string.
    const std::vector<TokenText> expected = {{QStringLiteral("\"k\""), K::key},
                                             {QStringLiteral("\"ok\""), K::key},
                                             {QStringLiteral("true"), K::constant},
                                             {QStringLiteral("\"v\""), K::key},
                                             {QStringLiteral("\"\\\"\""), K::string}};
    EXPECT_EQ(tokenTexts(L::json, escapes), expected);
}

TEST(HighlighterEngineTest, LongTokensAreNeverDroppedSilently)
{
    // One string of 100,000 characters.
    const QString body(100000, QLatin1Char('x'));
    const QString js = QStringLiteral("let s = \"") + body + QStringLiteral("\";");
    std::vector<TokenText> expected = {{QStringLiteral("let"), K::keyword},
                                       {QLatin1Char('"') + body + QLatin1Char('"'), K::string}};
    EXPECT_EQ(tokenTexts(L::javascript, js), expected);

    // A block comment, a template string and a single-quoted SQL string spanning
    // a 3,000,000-unit text.
    QString lines;
    // Each line holds a quote, a semicolon, -- and double quotes, none of which may end or split
    // the surrounding region.
    while (lines.size() < 3000000)
        lines += QStringLiteral("select 'x' from t; -- \"line\"\n");
    const QString comment = QStringLiteral("/*") + lines + QStringLiteral("*/");
    EXPECT_EQ(SyntaxHighlighter(L::cLike).tokens(comment),
              (std::vector<SyntaxToken>{{{0, comment.size()}, K::comment}}));
    const QString templateString = QLatin1Char('`') + lines + QLatin1Char('`');
    EXPECT_EQ(SyntaxHighlighter(L::javascript).tokens(templateString),
              (std::vector<SyntaxToken>{{{0, templateString.size()}, K::string}}));
    QString sqlText = lines;
    // Doubling every single quote makes each pair an escape inside one string. The string ends
    // before the last two units, a space and x, hence length size - 2.
    sqlText.replace(QLatin1Char('\''), QStringLiteral("''"));
    sqlText = QStringLiteral("'") + sqlText + QStringLiteral("' x");
    EXPECT_EQ(SyntaxHighlighter(L::sql).tokens(sqlText),
              (std::vector<SyntaxToken>{{{0, sqlText.size() - 2}, K::string}}));
}

TEST(HighlighterEngineTest, PathologicalTextsStillTokenize)
{
    // Brace-free CSS with many selectors and colons: nothing is a selector tag or
    // a property (no '{' and no ';' follows), and it must not take quadratic time.
    const int repeats = 45000;
    const QString css0 = QStringLiteral(".item-a:hover #b:focus ").repeated(repeats);
    QString css = css0;
    // Without a brace in the text, no selector or property is found, for any of the 45,000
    // repeats.
    std::vector<SyntaxToken> tokens = SyntaxHighlighter(L::css).tokens(css);
    EXPECT_TRUE(tokens.empty());
    css += QStringLiteral("{ a: b; }");
    // With one block at the end, each repeat gives two tags, .item-a and #b, while :hover and
    // :focus get none. Adding a as a property gives 45,000 × 2 + 1 = 90,001 tokens.
    tokens = SyntaxHighlighter(L::css).tokens(css);
    // Now every selector is a tag, and "a" a property name.
    EXPECT_EQ(tokens.size(), size_t(repeats) * 2 + 1);

    // An unclosed quote at the start of a long text starts no token.
    QString sql = QStringLiteral("'");
    while (sql.size() < 3000000)
        sql += QStringLiteral("select 1 from t;\n");
    tokens = SyntaxHighlighter(L::sql).tokens(sql);
    ASSERT_FALSE(tokens.empty());
    // The lone quote at index 0 starts nothing, so the first token is select at offset 1 with
    // length 6.
    EXPECT_EQ(tokens.front(), (SyntaxToken{{1, 6}, K::keyword}));
}

// If the source is cancelled before the call, tokens throws CancelledError instead of returning,
// even on a tiny text.
TEST(HighlighterEngineTest, CancelledTokenizingStops)
{
    CancellationSource source;
    source.cancel();
    const CancellationToken token = source.token();
    EXPECT_THROW(SyntaxHighlighter(L::cLike).tokens(QStringLiteral("int x;"), &token), CancelledError);
}

TEST(HighlighterEngineTest, CancellationInterruptsALongScan)
{
    // The selector pattern as written is quadratic on brace-free text: without
    // cancellation inside the search this would run for a very long time.
    QString css;
    while (css.size() < 400000)
        css += QStringLiteral(".a ");
    const Grammar exact(GrammarDefinition{{}, {{K::tag, QStringLiteral(R"re([.#][A-Za-z_][\w-]*(?=[^{}]*\{))re")}}});
    CancellationSource source;
    const CancellationToken token = source.token();
    std::atomic<bool> stopped = false;
    // The worker only records that the throw came out of tokenize. The main thread cancels after
    // 100 ms, and join would not return until the search noticed.
    std::thread worker([&] {
        try {
            SyntaxHighlighter::tokenize(exact, css, &token);
        } catch (const CancelledError&) {
            stopped = true;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    source.cancel();
    worker.join();
    EXPECT_TRUE(stopped);
}

// Four threads each build a highlighter for the same language and tokenize one shared corpus at
// once; each result must equal the one computed alone first.
TEST(HighlighterEngineTest, ConcurrentTokenizingAgrees)
{
    const QString corpus = mixedCorpus().repeated(20);
    const std::vector<SyntaxToken> expected = SyntaxHighlighter(L::cLike).tokens(corpus);
    // The results vector is sized before any thread starts, so each thread writes only its own
    // element and nothing reallocates under them.
    std::vector<std::vector<SyntaxToken>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&result, &corpus] { result = SyntaxHighlighter(L::cLike).tokens(corpus); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}

}  // namespace
