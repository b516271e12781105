#pragma once

#include <QtGlobal>

#include <array>
#include <cstddef>

// The kinds of coloured span; the theme gives each one a colour.
enum class TokenKind {
    comment,
    string,
    keyword,
    builtin,
    constant,
    number,
    variable,
    key,
    type,
    function,
    section,
    tag,
    attribute,
};

inline constexpr std::array<TokenKind, 13> allTokenKinds = {
    TokenKind::comment, TokenKind::string,   TokenKind::keyword,   TokenKind::builtin, TokenKind::constant,
    TokenKind::number,  TokenKind::variable, TokenKind::key,       TokenKind::type,    TokenKind::function,
    TokenKind::section, TokenKind::tag,      TokenKind::attribute,
};

// A range of text in UTF-16 code units, the units of QString and of the editor's
// caret offsets.
struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;

    qsizetype end() const { return location + length; }
    bool operator==(const TextRange&) const = default;
};

// One coloured span; its length is always at least 1.
struct SyntaxToken {
    TextRange range;
    TokenKind kind = TokenKind::comment;

    bool operator==(const SyntaxToken&) const = default;
};
