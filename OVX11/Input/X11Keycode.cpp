/*
 * Translates between the bridge's 0–127 key positions and evdev codes, and from those to X
 * keycodes, using one table built at compile time.
 */
#include "OVX11/Input/X11Keycode.h"

#include <array>

namespace {

// 0 marks a key without an evdev code.
constexpr std::array<uint8_t, X11Keycode::keyCount> evdevTable = [] {
    // Zero-initialised, so every key absent from the entries below reads as having no evdev code.
    std::array<uint8_t, X11Keycode::keyCount> t{};
    const std::pair<uint16_t, uint8_t> entries[] = {
        {0, 30},    {1, 31},    {2, 32},    {3, 33},    {4, 35},   {5, 34},    {6, 44},    {7, 45},    {8, 46},
        {9, 47},    {10, 86},   {11, 48},   {12, 16},   {13, 17},  {14, 18},   {15, 19},   {16, 21},   {17, 20},
        {18, 2},    {19, 3},    {20, 4},    {21, 5},    {22, 7},   {23, 6},    {24, 13},   {25, 10},   {26, 8},
        {27, 12},   {28, 9},    {29, 11},   {30, 27},   {31, 24},  {32, 22},   {33, 26},   {34, 23},   {35, 25},
        {36, 28},   {37, 38},   {38, 36},   {39, 40},   {40, 37},  {41, 39},   {42, 43},   {43, 51},   {44, 53},
        {45, 49},   {46, 50},   {47, 52},   {48, 15},   {49, 57},  {50, 41},   {51, 14},   {53, 1},    {54, 126},
        {55, 125},  {56, 42},   {57, 58},   {58, 56},   {59, 29},  {60, 54},   {61, 100},  {62, 97},   {64, 187},
        {65, 83},   {67, 55},   {69, 78},   {71, 69},   {75, 98},  {76, 96},   {78, 74},   {79, 188},  {80, 189},
        {81, 117},  {82, 82},   {83, 79},   {84, 80},   {85, 81},  {86, 75},   {87, 76},   {88, 77},   {89, 71},
        {90, 190},  {91, 72},   {92, 73},   {96, 63},   {97, 64},  {98, 65},   {99, 61},   {100, 66},  {101, 67},
        {103, 87},  {105, 183}, {106, 186}, {107, 184}, {109, 68}, {111, 88},  {113, 185}, {114, 110}, {115, 102},
        {116, 104}, {117, 111}, {118, 62},  {119, 107}, {120, 60}, {121, 109}, {122, 59},  {123, 105}, {124, 106},
        {125, 108}, {126, 103},
    };
    for (const auto& [key, code] : entries)
        t[key] = code;
    return t;
}();

}  // namespace

namespace X11Keycode {

std::optional<uint8_t> evdev(uint16_t key)
{
    // Out-of-range keys and the zero marker both give nothing, so callers never index past the
    // table.
    if (key >= keyCount || evdevTable[key] == 0)
        return std::nullopt;
    return evdevTable[key];
}

std::optional<uint8_t> forKey(uint16_t key)
{
    const std::optional<uint8_t> code = evdev(key);
    if (!code)
        return std::nullopt;
    // X keycodes start at 8, so evdev code 1 becomes X keycode 9.
    return uint8_t(*code + 8);
}

std::optional<uint16_t> keyForXKeycode(uint8_t keycode)
{
    // Keycodes below 8 have no evdev code; keycode 8 itself would need evdev 0, the marker for
    // none, so it never matches either.
    if (keycode < 8)
        return std::nullopt;
    // A linear scan over all 128 keys that returns the first key whose code matches.
    for (uint16_t key = 0; key < keyCount; ++key) {
        if (evdevTable[key] != 0 && evdevTable[key] + 8 == keycode)
            return key;
    }
    return std::nullopt;
}

}  // namespace X11Keycode
