/*
 * Collects translation facts from C++ sources in two passes: a small lexer turns text into tokens,
 * then a call parser walks those tokens. The parser records literal keys from L, LLater and
 * sftpText calls, singular/plural pairs from LN, and the locations of tr/translate calls and
 * letter-bearing literals passed to calls that show text. scan runs both passes over one source
 * and appends to this object, so repeated scans accumulate. scanTree feeds it every .cpp and .h
 * file under a root, read as UTF-8.
 */
#include "tests/OVL10n/coverage/CallSiteKeys.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// Punctuation tokens are single characters, so "->" arrives as '-' then '>' and "::" as two ':';
// the parser's member and scope checks rely on this. For a string, line is the line where the
// literal opens, and readable is false when it is unterminated or holds an escape the lexer does
// not decode.
struct Token {
    enum Kind { identifier, string, punct } kind;
    QString text;  // identifier name, decoded string value, or punctuation
    bool readable = true;
    int line = 0;
};

// QChar::isLetter accepts any Unicode letter, not only ASCII.
bool isIdentStart(QChar c)
{
    return c.isLetter() || c == u'_';
}
bool isIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Only these identifiers, placed directly before a quote, join it as one literal; every prefix
// ending in R marks a raw string.
bool isStringPrefix(const QString& ident)
{
    static const QStringList prefixes{u"u8"_qs,  u"u"_qs,  u"U"_qs,  u"L"_qs, u"R"_qs,
                                      u"u8R"_qs, u"uR"_qs, u"UR"_qs, u"LR"_qs};
    return prefixes.contains(ident);
}

// A light C++ tokenizer: enough to follow call arguments across lines, skip
// comments and character literals, and decode string literals.
class Lexer {
public:
    // Keeps a reference to the source, which must outlive the lexer.
    explicit Lexer(const QString& source) : s(source) {}

    // Single pass driven by the members i and line, so a second call on the same lexer returns
    // nothing. Newlines are checked before other whitespace so they get counted, and comments are
    // checked before punctuation.
    std::vector<Token> tokens()
    {
        std::vector<Token> out;
        while (i < s.size()) {
            const QChar c = s[i];
            if (c == u'\n') {
                ++line;
                ++i;
            } else if (c.isSpace()) {
                ++i;
            } else if (s.mid(i, 2) == u"//") {
                // Stops at the newline rather than past it, so the newline branch still counts it.
                while (i < s.size() && s[i] != u'\n')
                    ++i;
            } else if (s.mid(i, 2) == u"/*") {
                // An unterminated block comment consumes the rest of the source; newlines inside
                // it still advance line.
                const qsizetype end = s.indexOf(u"*/", i + 2);
                const qsizetype stop = end < 0 ? s.size() : end + 2;
                line += int(QStringView(s).mid(i, stop - i).count(u'\n'));
                i = stop;
            } else if (isIdentStart(c)) {
                const qsizetype start = i;
                while (i < s.size() && isIdentChar(s[i]))
                    ++i;
                const QString ident = s.mid(start, i - start);
                // The quote must follow with no space: u8"x" is one string token, while u8 "x" is
                // an identifier followed by a plain string.
                if (i < s.size() && s[i] == u'"' && isStringPrefix(ident))
                    out.push_back(stringLiteral(ident.endsWith(u'R')));
                else
                    out.push_back({Token::identifier, ident, true, line});
            } else if (c.isDigit()) {
                // Numbers, with digit separators (1'000) and suffixes.
                while (i < s.size()
                       && (isIdentChar(s[i]) || s[i] == u'.'
                           || (s[i] == u'\'' && i + 1 < s.size() && s[i + 1].isLetterOrNumber())))
                    ++i;
            } else if (c == u'"') {
                out.push_back(stringLiteral(false));
            } else if (c == u'\'') {
                // Character literals produce no token, so a '(' or ',' inside one never disturbs
                // argument counting. A backslash skips the next character, the scan stops at a
                // newline, and the final step passes the closing quote.
                ++i;
                while (i < s.size() && s[i] != u'\'' && s[i] != u'\n')
                    i += s[i] == u'\\' ? 2 : 1;
                ++i;
            } else {
                // Every other character, including quotes of unknown prefixes, becomes a
                // one-character punctuation token.
                out.push_back({Token::punct, QString(c), true, line});
                ++i;
            }
        }
        return out;
    }

private:
    // At the opening quote. Decodes the literal and an optional suffix (_qs).
    Token stringLiteral(bool raw)
    {
        Token token{Token::string, {}, true, line};
        ++i;
        if (raw) {
            // The raw delimiter sits between the quote and '('. For R"x(a)x" the delimiter is x,
            // the closing sequence is )x", and the text is a.
            const qsizetype open = s.indexOf(u'(', i);
            const QString delimiter = s.mid(i, open - i);
            const QString close = u')' + delimiter + u'"';
            const qsizetype end = s.indexOf(close, open);
            // Without '(' or a closing sequence, the literal is unreadable and the rest of the
            // source is consumed.
            if (open < 0 || end < 0) {
                token.readable = false;
                i = s.size();
                return token;
            }
            token.text = s.mid(open + 1, end - open - 1);
            line += int(token.text.count(u'\n'));
            i = end + close.size();
        } else {
            while (i < s.size() && s[i] != u'"') {
                if (s[i] == u'\n') {  // unterminated
                    token.readable = false;
                    break;
                }
                if (s[i] != u'\\') {
                    token.text += s[i++];
                    continue;
                }
                // A backslash at the very end yields a null character, which falls to the
                // unreadable default.
                const QChar e = i + 1 < s.size() ? s[i + 1] : QChar();
                i += 2;
                switch (e.unicode()) {
                case 'n':
                    token.text += u'\n';
                    break;
                case 't':
                    token.text += u'\t';
                    break;
                case 'r':
                    token.text += u'\r';
                    break;
                case '"':
                    token.text += u'"';
                    break;
                case '\'':
                    token.text += u'\'';
                    break;
                case '\\':
                    token.text += u'\\';
                    break;
                case 'u':
                case 'U': {
                    const int digits = e == u'u' ? 4 : 8;
                    bool ok = false;
                    const char32_t code = s.mid(i, digits).toUInt(&ok, 16);
                    if (!ok) {
                        token.readable = false;
                    } else {
                        token.text += QString::fromUcs4(&code, 1);
                        i += digits;
                    }
                    break;
                }
                default:
                    // Octal, hex and the rest do not belong in a shown text.
                    token.readable = false;
                }
            }
            ++i;
        }
        // Skips a user-defined suffix such as _qs; it is not kept in the token.
        while (i < s.size() && isIdentChar(s[i]))
            ++i;
        return token;
    }

    const QString& s;
    qsizetype i = 0;
    int line = 1;
};

// Holds references to the tokens, file name and result, so all three must outlive the parser.
class CallParser {
public:
    CallParser(const std::vector<Token>& tokens, const QString& name, CallSiteKeys& out)
        : t(tokens), name(name), out(out)
    {
    }

    // Order matters. tr/translate and the shown-text sinks are checked before the member/scope
    // test, because setText and similar are mostly reached through obj. or ->. L-style calls
    // reached that way belong to other functions and are skipped. keyCall and pluralCall receive k
    // + 2, the first token after '('.
    void run()
    {
        for (size_t k = 0; k + 1 < t.size(); ++k) {
            if (t[k].kind != Token::identifier || !isPunct(k + 1, u'('))
                continue;
            // obj.L(...), p->L(...) or X::L(...) are other functions (checked below,
            // after the calls that count however they are reached).
            const QString& ident = t[k].text;
            // tr() in any form; translate() only with a literal context (a painter
            // translates too).
            if (ident == u"tr" || (ident == u"translate" && k + 2 < t.size() && t[k + 2].kind == Token::string)) {
                out.untranslated.append(where(k) + u": "_qs + ident + u"()"_qs);
                continue;
            }
            if (shownTextSinks().contains(ident)) {
                shownTextCall(k);
                continue;
            }
            // '>' covers "->" and ':' covers "::", because the lexer splits both.
            if (k > 0 && (isPunct(k - 1, u'.') || isPunct(k - 1, u'>') || isPunct(k - 1, u':')))
                continue;
            if (ident == u"L" || ident == u"LLater" || ident == u"sftpText")
                keyCall(k + 2);
            else if (ident == u"LN")
                pluralCall(k + 2);
        }
    }

private:
    bool isPunct(size_t k, QChar c) const { return k < t.size() && t[k].kind == Token::punct && t[k].text == c; }

    // Builds "name:line" from the token's line, clamped to the last token; run only calls it when
    // at least two tokens exist.
    QString where(size_t k) const { return name + u':' + QString::number(t[std::min(k, t.size() - 1)].line); }

    // A literal argument: "a" "b", QStringLiteral("a"), u"a"_qs and the like,
    // followed by the end of the argument. Nothing when the argument is an
    // expression; `unreadable` is set when it is a literal that cannot be decoded.
    std::optional<QString> literalArgument(size_t& k, bool& unreadable) const
    {
        // Advances k past the literal. Adjacent literals are joined as the compiler joins them, so
        // "a" "b" gives ab. unreadable is only ever set, never cleared, so a flag from an earlier
        // argument survives a second call.
        bool wrapped = false;
        if (k < t.size() && t[k].kind == Token::identifier
            && (t[k].text == u"QStringLiteral" || t[k].text == u"QLatin1String" || t[k].text == u"QLatin1StringView"
                || t[k].text == u"QString")
            && isPunct(k + 1, u'(')) {
            wrapped = true;
            k += 2;
        }
        QString text;
        bool any = false;
        while (k < t.size() && t[k].kind == Token::string) {
            unreadable = unreadable || !t[k].readable;
            text += t[k++].text;
            any = true;
        }
        if (!any)
            return std::nullopt;
        if (wrapped) {
            if (!isPunct(k, u')'))
                return std::nullopt;
            ++k;
        }
        // For example "a" + x leaves '+' here, so the argument counts as an expression and yields
        // nothing.
        if (!isPunct(k, u',') && !isPunct(k, u')'))
            return std::nullopt;  // "a" + x, "a"_s.arg(...) and other expressions
        return text;
    }

    // The calls and constructors that put their text arguments on screen.
    static const QSet<QString>& shownTextSinks()
    {
        static const QSet<QString> sinks{
            u"setText"_qs,
            u"setWindowTitle"_qs,
            u"setToolTip"_qs,
            u"setPlaceholderText"_qs,
            u"setStatusTip"_qs,
            u"setWhatsThis"_qs,
            u"setTitle"_qs,
            u"setLabelText"_qs,
            u"setInformativeText"_qs,
            u"setDetailedText"_qs,
            u"setTabText"_qs,
            u"setTabToolTip"_qs,
            u"addAction"_qs,
            u"addMenu"_qs,
            u"addTab"_qs,
            u"addItem"_qs,
            u"insertItem"_qs,
            u"showMessage"_qs,
            u"setHeaderLabels"_qs,
            u"addButton"_qs,
            u"information"_qs,
            u"warning"_qs,
            u"critical"_qs,
            u"question"_qs,
            u"QLabel"_qs,
            u"QAction"_qs,
            u"QPushButton"_qs,
            u"QToolButton"_qs,
            u"QCheckBox"_qs,
            u"QRadioButton"_qs,
            u"QGroupBox"_qs,
            u"QMenu"_qs,
            u"QMessageBox"_qs,
        };
        return sinks;
    }

    // Flags each argument of the call at k that starts with a string literal
    // holding a letter, bare or wrapped (QStringLiteral("…"), u"…"_qs and the like).
    void shownTextCall(size_t k)
    {
        // Only the first token of each top-level argument is examined, after an optional wrapper.
        // In setText(f("Hi")) the literal sits at depth 1 and is not flagged, while an inner tr()
        // is still found because run visits every token. The closing bracket at depth 0 ends the
        // scan.
        int depth = 0;
        bool argumentStart = true;
        for (size_t i = k + 2; i < t.size(); ++i) {
            if (t[i].kind == Token::punct) {
                const QChar c = t[i].text[0];
                if (c == u'(' || c == u'[' || c == u'{') {
                    ++depth;
                } else if (c == u')' || c == u']' || c == u'}') {
                    if (depth-- == 0)
                        return;
                } else if (c == u',' && depth == 0) {
                    argumentStart = true;
                    continue;
                }
                // Any other punctuation, such as '!' or '&', means the argument does not start
                // with a literal.
                argumentStart = false;
                continue;
            }
            if (!argumentStart)
                continue;
            argumentStart = false;
            size_t at = i;
            if (t[at].kind == Token::identifier
                && (t[at].text == u"QStringLiteral" || t[at].text == u"QString" || t[at].text == u"QLatin1String"
                    || t[at].text == u"QLatin1StringView")
                && isPunct(at + 1, u'('))
                at += 2;
            // A literal with no letter, such as "%1" or ":", is not reported.
            if (at < t.size() && t[at].kind == Token::string
                && std::any_of(t[at].text.cbegin(), t[at].text.cend(), [](QChar c) { return c.isLetter(); }))
                out.untranslated.append(where(at) + u": "_qs + t[k].text + u"(\""_qs + t[at].text + u"\")"_qs);
        }
    }

    // Only the first location of each key is kept. A non-literal key is ignored, and an unreadable
    // one is recorded at the call's location instead.
    void keyCall(size_t k)
    {
        const size_t start = k;
        bool unreadable = false;
        const auto key = literalArgument(k, unreadable);
        if (unreadable)
            out.unreadable.append(where(start));
        else if (key && !out.keys.contains(*key))
            out.keys.insert(*key, where(start));
    }

    void pluralCall(size_t k)
    {
        const size_t start = k;
        // Skip the count expression up to its comma.
        int depth = 0;
        for (; k < t.size(); ++k) {
            if (t[k].kind != Token::punct)
                continue;
            const QChar c = t[k].text[0];
            if (c == u'(' || c == u'[' || c == u'{')
                ++depth;
            else if (c == u')' || c == u']' || c == u'}') {
                if (depth-- == 0)
                    return;  // a declaration or a call without texts
            } else if (c == u',' && depth == 0)
                break;
        }
        // Steps over the comma. Then LN(n, "file", "files") records the pair file/files. If only
        // the first text is a literal, nothing is recorded; an unreadable text in either argument
        // records the location instead.
        ++k;
        bool unreadable = false;
        const auto one = literalArgument(k, unreadable);
        if (one && isPunct(k, u',')) {
            ++k;
            const auto other = literalArgument(k, unreadable);
            if (other && !unreadable)
                out.plurals.append({*one, *other, where(start)});
        }
        if (unreadable)
            out.unreadable.append(where(start));
    }

    const std::vector<Token>& t;
    const QString& name;
    CallSiteKeys& out;
};

}  // namespace

// Appends to this object's lists and counters; name prefixes every location this scan records.
void CallSiteKeys::scan(const QString& source, const QString& name)
{
    const std::vector<Token> tokens = Lexer(source).tokens();
    CallParser(tokens, name, *this).run();
}

// Scans the root's own files by name first, then walks each remaining top-level folder
// recursively. Locations use paths relative to root.
CallSiteKeys CallSiteKeys::scanTree(const QString& root)
{
    CallSiteKeys result;
    const QDir rootDir(root);
    const QStringList patterns{u"*.cpp"_qs, u"*.h"_qs};
    const auto scanFile = [&](const QString& path) {
        const QString relative = rootDir.relativeFilePath(path);
        QFile file(path);
        // A file that cannot be opened is listed as unreadable and is not counted in filesScanned.
        if (!file.open(QIODevice::ReadOnly)) {
            result.unreadable.append(relative + u": cannot be opened"_qs);
            return;
        }
        result.scan(QString::fromUtf8(file.readAll()), relative);
        ++result.filesScanned;
    };

    for (const QString& name : rootDir.entryList(patterns, QDir::Files, QDir::Name))
        scanFile(rootDir.filePath(name));
    // The build output can be large; it and the other excluded folders are not
    // walked at all.
    static const QStringList skipped{u"build"_qs, u"tests"_qs, u"bench"_qs};
    // Exclusion applies only to top-level folders; a folder named tests deeper inside a walked
    // folder is still scanned.
    for (const QString& dir : rootDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (skipped.contains(dir) || dir.startsWith(u'.'))
            continue;
        QDirIterator it(rootDir.filePath(dir), patterns, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            scanFile(it.next());
    }
    return result;
}
