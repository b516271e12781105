#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// What the regular-expression dialect's classes mean for each ASCII code unit, for
// hand-written scanners that must agree with an expression exactly and must not
// ask ICU character by character. Outside ASCII every test answers false: a
// scanner decides there itself, or hands the position to the expression.
// tests/OVPlatform checks the table against ICU.
namespace AsciiClass {

enum Bit : uint8_t {
    word = 1,      // \w
    digit = 2,     // \d, 0-9
    hexDigit = 4,  // 0-9 A-F a-f
    letter = 8,    // A-Z a-z
    space = 16,    // \s
    dot = 32,      // what . matches without the dot-all flag: all but the line terminators
};

inline constexpr std::array<uint8_t, 128> table = [] {
    std::array<uint8_t, 128> classes{};
    for (int c = 0; c < 128; ++c) {
        const bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool isDigit = c >= '0' && c <= '9';
        uint8_t k = 0;
        if (isLetter)
            k |= letter;
        if (isDigit)
            k |= digit;
        if (isLetter || isDigit || c == '_')
            k |= word;
        if (isDigit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
            k |= hexDigit;
        if (c == ' ' || (c >= 0x09 && c <= 0x0d))
            k |= space;
        if (c < 0x0a || c > 0x0d)
            k |= dot;
        classes[std::size_t(c)] = k;
    }
    return classes;
}();

// Whether the ASCII unit c has any of `bits`.
constexpr bool has(char16_t c, uint8_t bits)
{
    return c < 0x80 && (table[c] & bits) != 0;
}
constexpr bool isWord(char16_t c)
{
    return has(c, word);
}
constexpr bool isDigit(char16_t c)
{
    return has(c, digit);
}
constexpr bool isHexDigit(char16_t c)
{
    return has(c, hexDigit);
}
constexpr bool isLetter(char16_t c)
{
    return has(c, letter);
}
constexpr bool isSpace(char16_t c)
{
    return has(c, space);
}
constexpr bool matchesDot(char16_t c)
{
    return has(c, dot);
}

}  // namespace AsciiClass
