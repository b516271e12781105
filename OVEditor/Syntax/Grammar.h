#pragma once

#include "OVEditor/Syntax/SyntaxLanguage.h"
#include "OVEditor/Syntax/SyntaxToken.h"

#include "OVPlatform/Core/Regex.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

// Some rules end in a look-ahead that scans forward over an unbounded stretch of
// text for a delimiter ("a '{' comes before any '}'"). Run as written, each
// candidate re-scans to the delimiter, which is quadratic on long texts without
// one. Such a rule also carries this equivalent form: the pattern without that
// scan, plus the test "the first of `stops` at or after the match's end is
// `wanted`", answered in linear time over all matches. Only valid when no match
// of `pattern` can contain one of `stops`, so every candidate between two stops
// sees the same answer.
struct FollowScan {
    QString pattern;
    QString stops;
    QChar wanted;
};

// How a rule's matches are found. All scanners give exactly the matches of the
// rule's expression; the hand-written ones take the common ASCII text in one
// pass and leave every stretch that touches non-ASCII text (where Unicode word
// and space rules apply) to the expression itself.
enum class RuleScanner {
    regex,
    // "\b(?:w1|w2|...)\b" (what Grammar::words makes): chosen automatically.
    wordList,
    // "(?<=\bWORD\s)[A-Za-z_]\w*": the name after a word and one blank.
    nameAfterWord,
    // "([\w-]+)(?=\s*:)": a name followed by optional blanks and a colon.
    nameBeforeColon,
    // "\b([a-z_][A-Za-z0-9_]*)\s*(?=\()": a called name (C-like languages).
    callName,
    // "</?\s*([\w:.-]+)": a markup tag's name.
    tagName,
    // "\s([\w:.-]+)(?=\s*=)": a markup attribute's name.
    nameBeforeEquals,
    // "(?<==)\s*(\"[^\"]*\"|'[^']*')": a quoted value after '='.
    quotedAfterEquals,
    // "^[ \t]*([A-Za-z_][\w.\-]*)(?=[ \t]*[=:]|[ \t]+\S)": a key at a line's start.
    keyAtLineStart,
    // "^[ \t]*\[{1,2}[^\]\n]+\]{1,2}": a bracketed section header.
    sectionAtLineStart,
};

struct RegionDefinition {
    TokenKind kind;
    QString pattern;
};

struct RuleDefinition {
    TokenKind kind;
    QString pattern;
    int group = 0;
    std::optional<FollowScan> fastForm = std::nullopt;
    // Applies to the fast form's pattern when there is one.
    RuleScanner scanner = RuleScanner::regex;
    QString scannerWord = {};  // the word of nameAfterWord
};

// A language's grammar as data: regions (comments and strings, one alternation,
// earliest start wins, first listed wins a tie) and rules (applied in order, each
// only where nothing is claimed yet).
struct GrammarDefinition {
    std::vector<RegionDefinition> regions;
    std::vector<RuleDefinition> rules;
};

// A compiled grammar. Immutable once built; the compiled expressions are shared by
// every highlighter of the language and used from several threads at once.
class Grammar {
public:
    // One top-level alternative of a region pattern. The region scanner follows
    // the simple forms by hand, so a start whose end is missing (a "/*" after the
    // last "*/", a quote whose escapes run to the end of a long line) is looked at
    // once instead of once per candidate start.
    struct RegionAlternative {
        enum class Form {
            regex,         // anything else: searched with its own expression
            block,         // OPEN[\s\S]*?CLOSE, or Q[^Q]*Q: up to the first close
            lineComment,   // OPEN[^\n]*
            escapedQuote,  // Q(?:[^Q\\\n]|\\.)*Q, optionally without the \n, optionally (?=\s*:) after
        };
        // Any of the simple forms may follow "[letters]{0,2}" (a string prefix such
        // as r or b): up to two of these letters right before the opener belong to
        // the match.
        QString prefixLetters;
        std::size_t region = 0;
        Form form = Form::regex;
        std::shared_ptr<OVRegex> regex;  // the alternative alone; also answers what a hand scan cannot
        QString open;
        QString close;
        QChar quote;
        bool newlineEnds = true;
        bool colonAfter = false;
    };
    struct Regions {
        std::unique_ptr<OVRegex> regex;
        std::vector<TokenKind> kinds;
        std::vector<int> groups;  // capture group number of each region's alternative
        // The alternatives in priority order when at least one has a simple form;
        // empty when the regions are searched with the alternation.
        std::vector<RegionAlternative> alternatives;
    };
    // A rule that is a whole-word alternation of ASCII words (what words() makes).
    // Its matches are exactly the maximal ASCII word runs that are in the list, so
    // they are found with a set lookup per word instead of trying every
    // alternative at every position; runs touching non-ASCII text, where Unicode
    // word rules apply, still go to the regular expression.
    struct WordList {
        QStringList storage;
        QSet<QStringView> words;  // views into storage; lower case when caseInsensitive
        bool caseInsensitive = false;
        qsizetype maxLength = 0;
    };
    struct Rule {
        std::unique_ptr<OVRegex> regex;
        TokenKind kind = TokenKind::comment;
        int group = 0;
        QString followStops;  // empty: no follow test
        QChar followWanted;
        RuleScanner scanner = RuleScanner::regex;
        std::shared_ptr<const WordList> wordList;  // for wordList
        QString scannerWord;                       // for nameAfterWord
    };

    // Compiles every pattern with anchors-match-lines only. The patterns are the
    // program's own constants, so one that does not compile is a programming error
    // and stops the process. useFastForms false runs every rule as written.
    explicit Grammar(const GrammarDefinition& definition, bool useFastForms = true);

    const std::optional<Regions>& regions() const { return m_regions; }
    const std::vector<Rule>& rules() const { return m_rules; }

    // A space-separated word list as one whole-word alternation:
    // "if then" -> \b(?:if|then)\b, with a leading (?i) when caseInsensitive.
    static QString words(const QString& list, bool caseInsensitive = false);
    // The word list of a pattern that words() made of ASCII words, else null.
    static std::shared_ptr<const WordList> wordListOf(const QString& pattern);

    // The grammar shared by languages with C-like lexical rules.
    static GrammarDefinition cStyle(const QString& keywords, const QString& constants,
                                    std::vector<RegionDefinition> extraRegions, std::vector<RuleDefinition> extraRules);

    // The grammar of one language, as data.
    static GrammarDefinition definitionFor(SyntaxLanguage language);

    // The shared compiled grammar of a language, built on first use under one lock
    // and kept for the life of the process.
    static std::shared_ptr<const Grammar> cached(SyntaxLanguage language);

private:
    std::optional<Regions> m_regions;
    std::vector<Rule> m_rules;
};
