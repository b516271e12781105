/*
 * Converts between a command line and a list of words, the way a POSIX shell reads plain words
 * without expansion. quote and join produce text that split reads back to the same words. split
 * raises ShellWordsError, which records which kind of problem stopped it and, for an open quote,
 * which quote character.
 */
#include "OVSSH/ShellWords.h"

#include "OVL10n/L10n.h"

ShellWordsError::ShellWordsError(Kind kind, QChar quote, SharedWording description)
    : OVError(std::move(description)), m_kind(kind), m_quote(quote)
{
}

ShellWordsError ShellWordsError::unterminatedQuote(QChar quote)
{
    return ShellWordsError(Kind::unterminatedQuote, quote,
                           shareWording(LLater(QStringLiteral("Unterminated %@ quote"), QString(quote))));
}

ShellWordsError ShellWordsError::trailingBackslash()
{
    return ShellWordsError(Kind::trailingBackslash, QChar(),
                           shareWording(LLater(QStringLiteral("Trailing backslash"))));
}

namespace ShellWords {
namespace {

// ASCII letters, digits and @%_+=:,./- are the characters that let a word pass unquoted.
bool isSafe(char16_t c)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    switch (c) {
    case u'@':
    case u'%':
    case u'_':
    case u'+':
    case u'=':
    case u':':
    case u',':
    case u'.':
    case u'/':
    case u'-':
        return true;
    default:
        return false;
    }
}

}  // namespace

QString quote(const QString& word)
{
    // An empty word becomes '' so it still counts as a word when the line is split again.
    if (word.isEmpty())
        return QStringLiteral("''");
    bool safe = true;
    for (QChar c : word) {
        // Surrogates and everything outside ASCII fail here, as they must.
        if (!isSafe(c.unicode())) {
            safe = false;
            break;
        }
    }
    // A word made only of safe characters, such as a/b.c, is returned as it is.
    if (safe)
        return word;
    QString out;
    out.reserve(word.size() + 2);
    out += QLatin1Char('\'');
    // The whole word goes inside single quotes, and each ' becomes '\'' (close, escaped quote,
    // reopen). So it's becomes 'it'\''s'.
    for (QChar c : word) {
        if (c == QLatin1Char('\''))
            out += QStringLiteral("'\\''");
        else
            out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

QStringList split(const QString& line)
{
    // Read by code point, not by user-perceived character: a quote followed by a
    // combining mark is still a quote, or the join/split round trip would break.
    QList<uint> cps = line.toUcs4();
    QStringList words;
    QString current;
    // open marks that a word has begun. This lets '' yield an empty word while runs of spaces
    // yield none.
    bool open = false;
    auto append = [&](uint cp) { current += QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1); };
    const qsizetype n = cps.size();
    for (qsizetype i = 0; i < n; ++i) {
        const uint c = cps[i];
        // Inside single quotes every code point is literal up to the next single quote.
        if (c == '\'') {
            open = true;
            ++i;
            while (i < n && cps[i] != '\'')
                append(cps[i++]);
            if (i >= n)
                throw ShellWordsError::unterminatedQuote(QLatin1Char('\''));
        } else if (c == '"') {
            open = true;
            ++i;
            for (;;) {
                if (i >= n)
                    throw ShellWordsError::unterminatedQuote(QLatin1Char('"'));
                const uint d = cps[i];
                if (d == '"')
                    break;
                if (d == '\\') {
                    // A backslash ending the line inside double quotes is reported as an
                    // unterminated double quote.
                    if (i + 1 >= n)
                        throw ShellWordsError::unterminatedQuote(QLatin1Char('"'));
                    const uint e = cps[i + 1];
                    if (e == '"' || e == '\\' || e == '$' || e == '`') {
                        append(e);
                    } else {
                        append(d);
                        append(e);
                    }
                    i += 2;
                    continue;
                }
                append(d);
                ++i;
            }
        } else if (c == '\\') {
            // Outside quotes a backslash takes the next code point literally, space included.
            if (i + 1 >= n)
                throw ShellWordsError::trailingBackslash();
            append(cps[++i]);
            open = true;
        } else if (QChar::isSpace(c)) {
            if (open) {
                words << current;
                current.clear();
                open = false;
            }
        } else {
            append(c);
            open = true;
        }
    }
    // The last word needs no trailing space to be kept.
    if (open)
        words << current;
    return words;
}

QString join(const QStringList& words)
{
    QStringList quoted;
    quoted.reserve(words.size());
    for (const QString& w : words)
        quoted << quote(w);
    // The words are quoted one by one and separated by single spaces.
    return quoted.join(QLatin1Char(' '));
}

}  // namespace ShellWords
