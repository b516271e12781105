/*
 * Turns a highlighter's tokens into pairs of covered text and kind, and teaches GoogleTest to
 * print those pairs and kinds by name, so a failed comparison shows readable tokens instead of raw
 * offsets.
 */
#pragma once

#include "OVEditor/Syntax/SyntaxHighlighter.h"

#include <QString>

#include <ostream>
#include <utility>
#include <vector>

// Tokens written as the text they cover, so expectations read like the source.
using TokenText = std::pair<QString, TokenKind>;

// Each token's range is cut out of the input with QString::mid, so offsets are in UTF-16 units.
inline std::vector<TokenText> tokenTexts(SyntaxLanguage language, const QString& text)
{
    std::vector<TokenText> result;
    for (const SyntaxToken& token : SyntaxHighlighter(language).tokens(text))
        result.emplace_back(text.mid(token.range.location, token.range.length), token.kind);
    return result;
}

// The kind's integer value is the index, so this list must follow TokenKind's declaration order
// and cover every value.
inline const char* kindName(TokenKind kind)
{
    static const char* names[] = {"comment", "string", "keyword",  "builtin", "constant", "number",   "variable",
                                  "key",     "type",   "function", "section", "tag",      "attribute"};
    return names[static_cast<int>(kind)];
}

inline void PrintTo(const TokenText& token, std::ostream* os)
{
    *os << '{' << '"' << token.first.toStdString() << "\", " << kindName(token.second) << '}';
}

inline void PrintTo(TokenKind kind, std::ostream* os)
{
    *os << kindName(kind);
}
