// The vocabulary of the highlighter: every language's regions and rules. Order is
// priority (an earlier region wins a tie, an earlier rule claims text first), so
// the lists are kept exactly in this order.
#include "OVEditor/Syntax/Grammar.h"

namespace {

using K = TokenKind;

// Turns the UTF-16 raw literals below into QStrings. Because they are raw literals, their
// backslashes reach the regex engine unescaped.
QString re(const char16_t* pattern)
{
    return QString::fromUtf16(pattern);
}

// Shared patterns.
const char16_t* const kCComment = uR"re(//[^\n]*|/\*[\s\S]*?\*/)re";
// A one-line string in which a backslash escapes the next character, so \" does not close it.
// Neither the class nor . matches a line feed, so an unclosed quote matches nothing from that
// start.
const char16_t* const kDoubleQuoted = uR"re("(?:[^"\\\n]|\\.)*")re";
const char16_t* const kSingleQuoted = uR"re('(?:[^'\\\n]|\\.)*')re";
// The lazy [\s\S]*? lets the body cross lines and stop at the first closing triple quote.
const char16_t* const kTripleQuoted = uR"re("""[\s\S]*?""")re";
// Matches wherever # stands. Shell, YAML and others use their own form instead, which needs a line
// start or a preceding blank.
const char16_t* const kHashComment = uR"re(#[^\n]*)re";
const char16_t* const kMarkupComment = uR"re(<!--[\s\S]*?-->)re";
// 0x1F, 0b1010, 1_000, 3.14 and 6e23 all match whole. The trailing \b means 12px yields nothing,
// since there is no word boundary between 2 and p.
const char16_t* const kNumber = uR"re(\b(?:0[xX][0-9a-fA-F_]+|0[bB][01_]+|\d[\d_]*(?:\.\d+)?(?:[eE][+-]?\d+)?)\b)re";
// Group 1 leaves out the blanks, so in foo (x) only foo is coloured. Names that start with a
// capital are left to the type rule.
const char16_t* const kCall = uR"re(\b([a-z_][A-Za-z0-9_]*)\s*(?=\())re";
const char16_t* const kCapitalised = uR"re(\b[A-Z][A-Za-z0-9_]*\b)re";

// The lists are split on spaces, so each literal piece of a long list below must end with a space,
// or two words fuse into one.
QString words(const char* list, bool caseInsensitive = false)
{
    return Grammar::words(QString::fromLatin1(list), caseInsensitive);
}

GrammarDefinition javascript()
{
    // The list also holds annotation words such as interface and readonly. The backtick region may
    // span lines, because its body excludes only the backtick and the backslash.
    return Grammar::cStyle(
        QStringLiteral("break case catch class const continue debugger default delete do else export extends finally "
                       "for from function if import in instanceof let new of return static super switch this throw "
                       "try typeof var void while with yield async await interface type enum implements private "
                       "public protected readonly as"),
        QStringLiteral("true false null undefined NaN Infinity"), {{K::string, re(uR"re(`(?:[^`\\]|\\.)*`)re")}}, {});
}

GrammarDefinition cLike()
{
    // The keyword list is a union for several C-family languages. The extra rules claim
    // preprocessor lines from their first non-blank, and @ annotations, before the keyword rule
    // runs.
    return Grammar::cStyle(
        QStringLiteral("auto break case char const continue default do double else enum extern float for goto if "
                       "inline int long register return short signed sizeof static struct switch typedef union "
                       "unsigned void volatile while class namespace template typename public private protected "
                       "virtual override new delete this throw try catch using bool import package extends "
                       "implements interface final abstract synchronized throws instanceof var val fun object"),
        QStringLiteral("true false null nullptr NULL"), {},
        {{K::attribute, re(uR"re(^\s*#\s*\w+)re")}, {K::attribute, re(uR"re(@\w+)re")}});
}

GrammarDefinition go()
{
    // Backtick strings take no escapes and may cross lines, since [^`]* includes the line feed.
    return Grammar::cStyle(
        QStringLiteral("break case chan const continue default defer else fallthrough for func go goto if import "
                       "interface map package range return select struct switch type var"),
        QStringLiteral("true false nil iota"), {{K::string, re(uR"re(`[^`]*`)re")}}, {});
}

GrammarDefinition rust()
{
    // Some, None, Ok and Err are constants. The constant rule runs before the capitalised-type
    // rule, so these names are never coloured as types.
    return Grammar::cStyle(
        QStringLiteral("as async await break const continue crate dyn else enum extern fn for if impl in let loop "
                       "match mod move mut pub ref return self Self static struct super trait type unsafe use where "
                       "while"),
        QStringLiteral("true false None Some Ok Err"), {},
        {{K::attribute, re(uR"re(#!?\[[^\]\n]*\])re")}, {K::function, re(uR"re(\b\w+!)re")}});
}

GrammarDefinition swift()
{
    // The triple-quoted region is listed before the double-quoted one. At """ both start at the
    // same offset, so the triple form wins over the empty "" that the one-line form would match.
    return Grammar::cStyle(
        QStringLiteral("actor any associatedtype async await break case catch class continue default defer deinit do "
                       "else enum extension fallthrough fileprivate for func guard if import in init inout internal "
                       "is let nonisolated open operator private protocol public repeat rethrows return self Self "
                       "some static struct subscript super switch throw throws try typealias var where while"),
        QStringLiteral("true false nil"), {{K::string, re(kTripleQuoted)}}, {{K::attribute, re(uR"re(@\w+)re")}});
}

GrammarDefinition shell()
{
    // # starts a comment only at a line start or after a blank or semicolon, so $# goes to the
    // variable rule. Single-quoted strings take no escapes and may span lines. The function rule's
    // group 1 is the name in name() at a line start.
    return {
        {
            {K::comment, re(uR"re((?:^|(?<=[\s;]))#[^\n]*)re")},
            {K::string, re(kDoubleQuoted)},
            {K::string, re(uR"re('[^']*')re")},
        },
        {
            {K::variable, re(uR"re(\$(?:\{[^}\n]*\}|[A-Za-z_][A-Za-z0-9_]*|[0-9#?$!@*-]))re")},
            {K::keyword, words("if then else elif fi case esac for while until do done in function select time "
                               "return break continue")},
            {K::builtin, words("echo printf read cd pwd export unset local declare readonly source alias eval exec "
                               "exit set shift test trap wait sudo")},
            {K::attribute, re(uR"re((?<=\s)--?[A-Za-z][\w-]*)re")},
            {K::function, re(uR"re(^\s*([A-Za-z_][\w-]*)\s*\(\))re"), 1},
            {K::number, re(uR"re(\b\d+\b)re")},
        },
    };
}

GrammarDefinition python()
{
    // Up to two prefix letters such as rb or f belong to the string, and the triple forms win a
    // shared start at """. The keyword rule claims def and class first; nameAfterWord then takes
    // the next name. Its look-behind wants exactly one blank, so def followed by two spaces leaves
    // the name plain.
    return {
        {
            {K::string, re(uR"re([rRbBfFuU]{0,2}"""[\s\S]*?""")re")},
            {K::string, re(uR"re([rRbBfFuU]{0,2}'''[\s\S]*?''')re")},
            {K::comment, re(kHashComment)},
            {K::string, re(uR"re([rRbBfFuU]{0,2}"(?:[^"\\\n]|\\.)*")re")},
            {K::string, re(uR"re([rRbBfFuU]{0,2}'(?:[^'\\\n]|\\.)*')re")},
        },
        {
            {K::attribute, re(uR"re(^\s*@[\w.]+)re")},
            {K::keyword, words("and as assert async await break class continue def del elif else except finally for "
                               "from global if import in is lambda nonlocal not or pass raise return try while with "
                               "yield match case")},
            {K::constant, words("True False None self cls")},
            {K::builtin, words("print len range open str int float list dict set tuple bool type isinstance super "
                               "enumerate zip map filter sorted min max sum abs any all")},
            {K::function, re(uR"re((?<=\bdef\s)[A-Za-z_]\w*)re"), 0, std::nullopt, RuleScanner::nameAfterWord,
             QStringLiteral("def")},
            {K::type, re(uR"re((?<=\bclass\s)[A-Za-z_]\w*)re"), 0, std::nullopt, RuleScanner::nameAfterWord,
             QStringLiteral("class")},
            {K::number, re(kNumber)},
        },
    };
}

GrammarDefinition json()
{
    // A quoted string followed by optional blanks and a colon is a key. It is listed before the
    // plain string, so it wins when both start at the same quote. The -? keeps the minus with -12.
    return {
        {
            {K::key, re(uR"re("(?:[^"\\\n]|\\.)*"(?=\s*:))re")},
            {K::string, re(kDoubleQuoted)},
            {K::comment, re(kCComment)},
        },
        {
            {K::constant, words("true false null")},
            {K::number, re(uR"re(-?\b\d+(?:\.\d+)?(?:[eE][+-]?\d+)?\b)re")},
        },
    };
}

GrammarDefinition yaml()
{
    return {
        {
            {K::comment, re(uR"re((?:^|(?<=\s))#[^\n]*)re")},
            {K::string, re(kDoubleQuoted)},
            {K::string, re(uR"re('(?:[^'\n]|'')*')re")},
        },
        {
            {K::section, re(uR"re(^(?:---|\.\.\.)\s*$)re")},
            {K::key, re(uR"re(^[ \t]*(?:- +)?([^\s#:'"\-][^:\n]*?|"[^"\n]*"|'[^'\n]*')(?=:(?:[ \t]|$)))re"), 1},
            {K::variable, re(uR"re([&*][\w-]+)re")},
            {K::attribute, re(uR"re(![\w!/.-]+)re")},
            {K::constant, words("true false yes no on off null True False Yes No On Off Null TRUE FALSE NULL")},
            {K::constant, re(uR"re((?<=:\s)~$)re")},
            {K::number, re(uR"re((?<=[\s:\[,-])-?\d+(?:\.\d+)?(?=\s*(?:$|[,\]#])))re")},
        },
    };
}

// TOML and INI-style configuration files share one grammar.
GrammarDefinition tomlAndIni()
{
    // # and ; start a comment only as a line's first non-blank. Constants are case-insensitive, so
    // ON and True count. A number may carry one unit letter, as in 10s or 512M, and the [\w.]
    // guards leave digits inside words or in 1.2.3 uncoloured.
    return {
        {
            {K::comment, re(uR"re(^[ \t]*[#;][^\n]*)re")},
            {K::string, re(kTripleQuoted)},
            {K::string, re(kDoubleQuoted)},
            {K::string, re(kSingleQuoted)},
        },
        {
            {K::section, re(uR"re(^[ \t]*\[{1,2}[^\]\n]+\]{1,2})re"), 0, std::nullopt, RuleScanner::sectionAtLineStart},
            {K::key, re(uR"re(^[ \t]*([A-Za-z_][\w.\-]*)(?=[ \t]*[=:]|[ \t]+\S))re"), 1, std::nullopt,
             RuleScanner::keyAtLineStart},
            {K::variable, re(uR"re(\$\{?[A-Za-z_]\w*\}?|%[A-Za-z])re")},
            {K::constant, words("true false yes no on off none", true)},
            {K::number, re(uR"re((?<![\w.])-?\d+(?:\.\d+)?[kKmMgGsShHdD]?(?![\w.]))re")},
        },
    };
}

GrammarDefinition xml()
{
    // Quotes in text content stay plain, because attribute values come from a rule that needs a
    // preceding =. In <a href="x"> the rules take a, href and "x" in turn. <!DOCTYPE is a keyword,
    // since the tag rule needs a name character right after < or </.
    return {
        {
            {K::comment, re(kMarkupComment)},
            {K::string, re(uR"re(<!\[CDATA\[[\s\S]*?\]\]>)re")},
        },
        {
            {K::keyword, re(uR"re(<[!?][\w-]+)re")},
            {K::tag, re(uR"re(</?\s*([\w:.-]+))re"), 1, std::nullopt, RuleScanner::tagName},
            {K::attribute, re(uR"re(\s([\w:.-]+)(?=\s*=))re"), 1, std::nullopt, RuleScanner::nameBeforeEquals},
            {K::string, re(uR"re((?<==)\s*("[^"]*"|'[^']*'))re"), 1, std::nullopt, RuleScanner::quotedAfterEquals},
            {K::constant, re(uR"re(&#?\w+;)re")},
        },
    };
}

GrammarDefinition markdown()
{
    // The fence is listed before inline code, so a ``` start goes to the fenced block, which may
    // span lines. Bold runs before italic and claims **x** first. Italic needs a non-blank right
    // after its opening *, so a * bullet is never italic.
    return {
        {
            {K::string, re(uR"re(```[\s\S]*?```)re")},
            {K::string, re(uR"re(`[^`\n]+`)re")},
            {K::comment, re(kMarkupComment)},
        },
        {
            {K::section, re(uR"re(^#{1,6}\s[^\n]*)re")},
            {K::comment, re(uR"re(^>[^\n]*)re")},
            {K::attribute, re(uR"re(^\s*(?:[-*+]|\d+\.)(?=\s))re")},
            {K::variable, re(uR"re(!?\[[^\]\n]+\]\([^)\n]+\))re")},
            {K::keyword, re(uR"re(\*\*[^*\n]+\*\*|__[^_\n]+__)re")},
            {K::builtin, re(uR"re((?<![*\w])\*[^*\s][^*\n]*\*(?!\*))re")},
        },
    };
}

GrammarDefinition sql()
{
    // In single-quoted strings, a doubled quote stands for one quote, and the strings may cross
    // lines. Keywords, types and constants are case-insensitive, so Select and NULL count.
    return {
        {
            {K::comment, re(uR"re(--[^\n]*)re")},
            {K::comment, re(uR"re(/\*[\s\S]*?\*/)re")},
            {K::string, re(uR"re('(?:[^']|'')*')re")},
            {K::key, re(uR"re("[^"\n]*"|`[^`\n]*`)re")},
        },
        {
            {K::keyword, words("select from where and or not insert into values update set delete create table drop "
                               "alter add column index view join left right inner outer full on as group by order "
                               "having limit offset union all distinct case when then else end primary key foreign "
                               "references default unique if exists begin commit rollback grant revoke database "
                               "schema with returning like in is between",
                               true)},
            {K::type, words("int integer bigint smallint serial text varchar char boolean bool date time timestamp "
                            "timestamptz json jsonb uuid float double numeric decimal blob",
                            true)},
            {K::constant, words("null true false", true)},
            {K::number, re(kNumber)},
        },
    };
}

GrammarDefinition dockerfile()
{
    // Instructions count only as a line's first word, in any case. AS is a keyword anywhere, as in
    // FROM image AS stage. Flags keep their =value up to the next blank, as in --from=stage.
    return {
        {
            {K::comment, re(uR"re(^\s*#[^\n]*)re")},
            {K::string, re(kDoubleQuoted)},
            {K::string, re(kSingleQuoted)},
        },
        {
            {K::keyword,
             re(uR"re((?i)^\s*(?:FROM|RUN|CMD|LABEL|MAINTAINER|EXPOSE|ENV|ADD|COPY|ENTRYPOINT|VOLUME|USER|WORKDIR|ARG|ONBUILD|STOPSIGNAL|HEALTHCHECK|SHELL)\b)re")},
            {K::keyword, re(uR"re((?i)\bAS\b)re")},
            {K::variable, re(uR"re(\$\{?[A-Za-z_]\w*\}?)re")},
            {K::attribute, re(uR"re((?<=\s)--[\w-]+(?:=\S*)?)re")},
        },
    };
}

GrammarDefinition nginx()
{
    // The keyword rule claims block names first, so the key rule colours the first lower-case word
    // of the other directive lines. Suffixes cover sizes and times such as 4k or 30s.
    return {
        {
            {K::comment, re(uR"re((?:^|(?<=[\s;]))#[^\n]*)re")},
            {K::string, re(kDoubleQuoted)},
            {K::string, re(kSingleQuoted)},
        },
        {
            {K::keyword,
             re(uR"re(^\s*(?:server|location|http|events|upstream|stream|if|map|types|geo|limit_except)\b)re")},
            {K::key, re(uR"re(^\s*([a-z_][a-z0-9_]*)(?=\s))re"), 1},
            {K::variable, re(uR"re(\$\w+)re")},
            {K::constant, words("on off")},
            {K::number, re(uR"re((?<![\w.$])\d+[kKmMgGsShHdDwy]?(?![\w.]))re")},
        },
    };
}

GrammarDefinition css()
{
    // In a:hover { color: red; } the key fast form finds both a and color. After a, the first of {
    // or ; is {, so a is no key; after color it is ;, so color is a key. Likewise .btn { is a tag.
    return {
        {
            {K::comment, re(uR"re(/\*[\s\S]*?\*/)re")},
            {K::string, re(kDoubleQuoted)},
            {K::string, re(kSingleQuoted)},
        },
        {
            {K::keyword, re(uR"re(@[\w-]+)re")},
            // A property name can hold neither ';' nor '{', so the look-ahead's long
            // scan becomes a linear follow test.
            {K::key, re(uR"re(([\w-]+)(?=\s*:[^{;]*;))re"), 1,
             FollowScan{re(uR"re(([\w-]+)(?=\s*:))re"), QStringLiteral("{;"), QLatin1Char(';')},
             RuleScanner::nameBeforeColon},
            {K::number, re(uR"re(#[0-9a-fA-F]{3,8}\b|-?\b\d+(?:\.\d+)?(?:px|em|rem|%|vh|vw|s|ms|deg|fr)?\b)re")},
            {K::variable, re(uR"re(--[\w-]+|\$[\w-]+)re")},
            // Likewise a selector name holds no brace.
            {K::tag, re(uR"re([.#][A-Za-z_][\w-]*(?=[^{}]*\{))re"), 0,
             FollowScan{re(uR"re([.#][A-Za-z_][\w-]*)re"), QStringLiteral("{}"), QLatin1Char('{')}},
        },
    };
}

GrammarDefinition lua()
{
    // The long comment --[[ is listed before the line comment, so it wins their shared start. The
    // call rule accepts paths such as obj:send( and runs after the keyword rule, so if ( stays a
    // keyword.
    return {
        {
            {K::comment, re(uR"re(--\[\[[\s\S]*?\]\])re")},
            {K::comment, re(uR"re(--[^\n]*)re")},
            {K::string, re(uR"re(\[\[[\s\S]*?\]\])re")},
            {K::string, re(kDoubleQuoted)},
            {K::string, re(kSingleQuoted)},
        },
        {
            {K::keyword, words("and break do else elseif end for function goto if in local not or repeat return then "
                               "until while")},
            {K::constant, words("true false nil")},
            {K::number, re(kNumber)},
            {K::function, re(uR"re(\b([A-Za-z_][\w.:]*)\s*(?=\())re"), 1},
        },
    };
}

GrammarDefinition php()
{
    // Variables run before keywords, so $class stays one variable: the keyword rule would match
    // class inside it, but that text is already claimed.
    return {
        {
            {K::comment, re(kCComment)},
            {K::comment, re(kHashComment)},
            {K::string, re(kDoubleQuoted)},
            {K::string, re(kSingleQuoted)},
        },
        {
            {K::attribute, re(uR"re(<\?php|\?>)re")},
            {K::variable, re(uR"re(\$\w+)re")},
            {K::keyword, words("abstract and array as break case catch class clone const continue declare default do "
                               "echo else elseif empty enddeclare endfor endforeach endif endswitch endwhile extends "
                               "final finally fn for foreach function global if implements include include_once "
                               "instanceof interface isset list match namespace new or print private protected public "
                               "readonly require require_once return static switch throw trait try unset use var "
                               "while yield")},
            {K::constant, words("true false null TRUE FALSE NULL")},
            {K::number, re(kNumber)},
            {K::function, re(uR"re(\b([a-z_]\w*)\s*(?=\())re"), 1},
        },
    };
}

GrammarDefinition ruby()
{
    // A symbol must not follow a colon or a word character, so in Foo::Bar the second colon starts
    // no symbol. Capitalised words become types only if keywords and constants left them
    // unclaimed.
    return {
        {
            {K::comment, re(kHashComment)},
            {K::string, re(kDoubleQuoted)},
            {K::string, re(kSingleQuoted)},
        },
        {
            {K::keyword, words("alias and begin break case class def defined do else elsif end ensure for if in module "
                               "next not or redo rescue retry return self super then undef unless until when while "
                               "yield require require_relative attr_accessor attr_reader")},
            {K::constant, words("true false nil")},
            {K::constant, re(uR"re((?<![:\w]):\w+)re")},
            {K::variable, re(uR"re(@{1,2}\w+|\$\w+)re")},
            {K::type, re(kCapitalised)},
            {K::number, re(kNumber)},
        },
    };
}

GrammarDefinition makefile()
{
    // A target is a line-start name before a colon not followed by =, so all: build is a section
    // while X := 1 is not. The key rule then takes X before =, :=, += or ?=.
    return {
        {
            {K::comment, re(uR"re((?:^|(?<=\s))#[^\n]*)re")},
        },
        {
            {K::keyword,
             re(uR"re(^\s*(?:ifeq|ifneq|ifdef|ifndef|else|endif|include|-include|define|endef|export|override)\b)re")},
            {K::section, re(uR"re(^[A-Za-z0-9_./%$() -]+(?=:(?!=)))re")},
            {K::variable, re(uR"re(\$[({][^)}\n]+[)}]|\$[@<^?*%])re")},
            {K::key, re(uR"re(^[A-Za-z_][\w.]*(?=\s*[:+?]?=))re")},
        },
    };
}

}  // namespace

GrammarDefinition Grammar::cStyle(const QString& keywords, const QString& constants,
                                  std::vector<RegionDefinition> extraRegions, std::vector<RuleDefinition> extraRules)
{
    GrammarDefinition definition;
    // Regions: the C comment, then the language's extras, then double and single quotes, so an
    // extra region wins over a quote that starts at the same offset.
    definition.regions.push_back({K::comment, re(kCComment)});
    for (RegionDefinition& region : extraRegions)
        definition.regions.push_back(std::move(region));
    definition.regions.push_back({K::string, re(kDoubleQuoted)});
    definition.regions.push_back({K::string, re(kSingleQuoted)});

    // The language's own rules come before the shared keywords, constants, numbers, calls and
    // capitalised types, so they claim text first.
    definition.rules = std::move(extraRules);
    // Keywords and constants are case-sensitive for every language that uses cStyle.
    definition.rules.push_back({K::keyword, words(keywords, false)});
    definition.rules.push_back({K::constant, words(constants, false)});
    definition.rules.push_back({K::number, re(kNumber)});
    definition.rules.push_back({K::function, re(kCall), 1, std::nullopt, RuleScanner::callName});
    definition.rules.push_back({K::type, re(kCapitalised)});
    return definition;
}

GrammarDefinition Grammar::definitionFor(SyntaxLanguage language)
{
    // TOML and INI share one grammar. plain yields an empty definition, so its Grammar has no
    // regions and no rules.
    switch (language) {
    case SyntaxLanguage::plain:
        return {};
    case SyntaxLanguage::shell:
        return shell();
    case SyntaxLanguage::python:
        return python();
    case SyntaxLanguage::json:
        return json();
    case SyntaxLanguage::yaml:
        return yaml();
    case SyntaxLanguage::toml:
    case SyntaxLanguage::ini:
        return tomlAndIni();
    case SyntaxLanguage::xml:
        return xml();
    case SyntaxLanguage::markdown:
        return markdown();
    case SyntaxLanguage::javascript:
        return javascript();
    case SyntaxLanguage::cLike:
        return cLike();
    case SyntaxLanguage::go:
        return go();
    case SyntaxLanguage::rust:
        return rust();
    case SyntaxLanguage::swift:
        return swift();
    case SyntaxLanguage::sql:
        return sql();
    case SyntaxLanguage::dockerfile:
        return dockerfile();
    case SyntaxLanguage::nginx:
        return nginx();
    case SyntaxLanguage::css:
        return css();
    case SyntaxLanguage::lua:
        return lua();
    case SyntaxLanguage::php:
        return php();
    case SyntaxLanguage::ruby:
        return ruby();
    case SyntaxLanguage::makefile:
        return makefile();
    }
    // Reached only for a value outside the listed enumerators, and gives the same empty grammar as
    // plain.
    return {};
}
