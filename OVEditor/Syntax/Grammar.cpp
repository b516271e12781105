/*
 * Compiles a grammar definition into expressions shared by every highlighter of the language. The
 * regions become one alternation with a named wrapper group per region. Each rule gets its own
 * expression, which the fast forms may replace with a follow test, a hand scanner or a word-list
 * lookup. cached builds each language once per process and returns the same immutable object.
 * words and wordListOf are paired: a list written by words is recognised again by its exact prefix
 * and suffix.
 */
#include "OVEditor/Syntax/Grammar.h"

#include "OVEditor/Syntax/RegionScanner.h"

#include <QStringList>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace {

std::unique_ptr<OVRegex> compile(const QString& pattern)
{
    RegexOptions options;
    options.multiline = true;
    try {
        return std::make_unique<OVRegex>(pattern, options);
    } catch (const RegexError& error) {
        // Multiline mode lets ^ and $ match at every line, which the line-start rules rely on.
        // qFatal does not return, so callers never get a null expression.
        qFatal("Syntax pattern does not compile: %s: %s", qUtf8Printable(pattern), qUtf8Printable(error.description()));
    }
}

// The regions as separately scanned alternatives, when that lets at least one be
// followed by hand; otherwise none, and the alternation is searched as a whole.
std::vector<Grammar::RegionAlternative> alternativesOf(const std::vector<RegionDefinition>& regions)
{
    static const OVRegex backReference(QStringLiteral(R"re(\\(?:[1-9]|k<))re"));
    std::vector<Grammar::RegionAlternative> alternatives;
    bool anySimple = false;
    try {
        for (std::size_t i = 0; i < regions.size(); ++i) {
            // Taken apart, an alternative would number its groups differently.
            if (backReference.containsMatch(regions[i].pattern))
                return {};
            for (Grammar::RegionAlternative& alt : regionAlternativesOf(i, regions[i].pattern)) {
                anySimple = anySimple || alt.form != Grammar::RegionAlternative::Form::regex;
                alternatives.push_back(std::move(alt));
            }
        }
    } catch (const RegexError&) {
        // A pattern that cannot be taken apart falls back to the whole alternation.
        return {};
    }
    // If every alternative is still a plain expression, splitting gains nothing, so the empty
    // vector keeps the single alternation.
    return anySimple ? std::move(alternatives) : std::vector<Grammar::RegionAlternative>{};
}

}  // namespace

Grammar::Grammar(const GrammarDefinition& definition, bool useFastForms)
{
    if (!definition.regions.empty()) {
        Regions regions;
        QStringList alternatives;
        // Example: if region 0 has two capture groups of its own, its wrapper is group 1 and
        // region 1's wrapper is group 4.
        int group = 1;
        for (std::size_t i = 0; i < definition.regions.size(); ++i) {
            const RegionDefinition& region = definition.regions[i];
            alternatives << QStringLiteral("(?<r") + QString::number(i) + QLatin1Char('>') + region.pattern
                                + QLatin1Char(')');
            regions.kinds.push_back(region.kind);
            regions.groups.push_back(group);
            // The wrapper is one group; the region's own capture groups follow it.
            group += 1 + compile(region.pattern)->groupCount();
        }
        // The alternatives keep definition order, so the earlier-listed region wins at a shared
        // start.
        regions.regex = compile(alternatives.join(QLatin1Char('|')));
        if (useFastForms)
            regions.alternatives = alternativesOf(definition.regions);
        m_regions = std::move(regions);
    }
    for (const RuleDefinition& ruleDefinition : definition.rules) {
        Rule rule;
        rule.regex = compile(ruleDefinition.pattern);
        rule.kind = ruleDefinition.kind;
        rule.group = ruleDefinition.group;
        if (useFastForms) {
            if (ruleDefinition.fastForm) {
                // The fast form's pattern replaces the original outright. The stops and wanted
                // character then stand in for the look-ahead it dropped.
                rule.regex = compile(ruleDefinition.fastForm->pattern);
                rule.followStops = ruleDefinition.fastForm->stops;
                rule.followWanted = ruleDefinition.fastForm->wanted;
            }
            rule.scanner = ruleDefinition.scanner;
            rule.scannerWord = ruleDefinition.scannerWord;
            // Only a whole-match rule with no fast form is tried as a word list. A list lookup
            // yields whole words and has no capture group to honour.
            if (ruleDefinition.scanner == RuleScanner::regex && ruleDefinition.group == 0 && !ruleDefinition.fastForm) {
                if ((rule.wordList = wordListOf(ruleDefinition.pattern)))
                    rule.scanner = RuleScanner::wordList;
            }
        }
        m_rules.push_back(std::move(rule));
    }
}

QString Grammar::words(const QString& list, bool caseInsensitive)
{
    const QString alternation = list.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char('|'));
    const QString pattern = QStringLiteral("\\b(?:") + alternation + QStringLiteral(")\\b");
    return caseInsensitive ? QStringLiteral("(?i)") + pattern : pattern;
}

std::shared_ptr<const Grammar::WordList> Grammar::wordListOf(const QString& pattern)
{
    static const QString prefix = QStringLiteral("\\b(?:");
    static const QString suffix = QStringLiteral(")\\b");
    static const QString insensitive = QStringLiteral("(?i)");
    QStringView body(pattern);
    auto list = std::make_shared<WordList>();
    if (body.startsWith(insensitive)) {
        list->caseInsensitive = true;
        body = body.mid(insensitive.size());
    }
    if (!body.startsWith(prefix) || !body.endsWith(suffix))
        return nullptr;
    // Example: \b(?:if|then)\b leaves the body if|then, which is split into if and then.
    body = body.mid(prefix.size(), body.size() - prefix.size() - suffix.size());
    for (QStringView word : body.split(u'|')) {
        if (word.isEmpty())
            return nullptr;
        for (QChar c : word) {
            const char16_t u = c.unicode();
            // Any character other than an ASCII letter, digit or underscore means the pattern is
            // not a plain list, so the rule keeps its expression.
            if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'))
                return nullptr;
        }
        list->storage << (list->caseInsensitive ? word.toString().toLower() : word.toString());
        list->maxLength = std::max(list->maxLength, word.size());
    }
    // The set's views are taken in a second pass, once every word has been appended to storage.
    for (const QString& word : std::as_const(list->storage))
        list->words.insert(QStringView(word));
    return list;
}

std::shared_ptr<const Grammar> Grammar::cached(SyntaxLanguage language)
{
    static std::mutex lock;
    static std::unordered_map<SyntaxLanguage, std::shared_ptr<const Grammar>> cache;
    // Built under the lock, so two threads asking for the same new language build
    // it once.
    std::lock_guard guard(lock);
    auto it = cache.find(language);
    if (it == cache.end())
        it = cache.emplace(language, std::make_shared<const Grammar>(definitionFor(language))).first;
    return it->second;
}
