/*
 * String helpers for text going into or read out of the terminal: stripping what could start an
 * escape sequence, showing controls as pictures, finding the address under a position and deciding
 * whether a link's scheme may be opened.
 */
#include "OVTerminal/Engine/TerminalText.h"

#include <QRegularExpression>
#include <QUrl>

namespace TerminalText {

QString withoutEscapes(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        char16_t u = c.unicode();
        // Only ESC and the C1 range go; other C0 controls such as CR pass through.
        if (u == 0x1B || (u >= 0x80 && u <= 0x9F))
            continue;
        out += c;
    }
    return out;
}

QString visibleControls(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        char16_t u = c.unicode();
        // Example: ESC (0x1B) becomes U+241B and NUL U+2400; DEL's picture U+2421 is not at 0x2400
        // + 0x7F, hence its own branch.
        if (u < 0x20)
            out += QChar(char16_t(0x2400 + u));
        else if (u == 0x7F)
            out += QChar(char16_t(0x2421));
        else if (u >= 0x80 && u <= 0x9F)
            out += QChar(char16_t(0xFFFD));
        else
            out += c;
    }
    return out;
}

QString urlAt(const QString& text, qsizetype index)
{
    static const QRegularExpression pattern(QStringLiteral(R"((?:https?://|ftp://|mailto:)[^\s<>"'`{}|\\^]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    // Matches are tried left to right; the first whose trimmed span covers `index` wins, so a
    // position on stripped punctuation lies outside every match.
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        QRegularExpressionMatch m = it.next();
        QString url = m.captured(0);
        // Sentence punctuation after an address is not part of it; a closing bracket
        // is, when the address opened one.
        while (!url.isEmpty()) {
            QChar last = url.back();
            if (QStringLiteral(".,;:!?").contains(last)) {
                url.chop(1);
            } else if (last == QLatin1Char(')') && url.count(QLatin1Char('(')) < url.count(QLatin1Char(')'))) {
                url.chop(1);
            } else if (last == QLatin1Char(']') && url.count(QLatin1Char('[')) < url.count(QLatin1Char(']'))) {
                url.chop(1);
            } else {
                break;
            }
        }
        qsizetype start = m.capturedStart(0);
        if (index >= start && index < start + url.size())
            return url;
    }
    return {};
}

bool isOpenableLink(const QString& link)
{
    // Strict parsing rejects malformed input; the scheme is compared without case, a mailto: needs
    // a non-empty path and a web address a host.
    QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp"))
           && !url.host().isEmpty();
}

}  // namespace TerminalText
