#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// One colour as a cell stores it. Indexed colours stay indexed, so a palette change
// recolours what is already on the screen, as in other terminals.
namespace TerminalColor {
constexpr uint32_t Default = 0;  // the terminal's default foreground or background
constexpr uint32_t IndexedTag = 0x01000000u;
constexpr uint32_t RGBTag = 0x02000000u;
constexpr uint32_t TagMask = 0xFF000000u;

constexpr uint32_t indexed(uint8_t index)
{
    return IndexedTag | index;
}
constexpr uint32_t rgb(uint8_t r, uint8_t g, uint8_t b)
{
    return RGBTag | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}
constexpr bool isDefault(uint32_t c)
{
    return (c & TagMask) == 0;
}
constexpr bool isIndexed(uint32_t c)
{
    return (c & TagMask) == IndexedTag;
}
constexpr bool isRGB(uint32_t c)
{
    return (c & TagMask) == RGBTag;
}
}  // namespace TerminalColor

namespace TerminalAttr {
constexpr uint16_t Bold = 1 << 0;
constexpr uint16_t Italic = 1 << 1;
constexpr uint16_t Underline = 1 << 2;
constexpr uint16_t DoubleUnderline = 1 << 3;
constexpr uint16_t Blink = 1 << 4;
constexpr uint16_t Inverse = 1 << 5;
constexpr uint16_t Strike = 1 << 6;
constexpr uint16_t Faint = 1 << 7;      // drawn halfway to the background
constexpr uint16_t Invisible = 1 << 8;  // drawn and copied as a blank
constexpr int Bits = 12;                // room in a cell
}  // namespace TerminalAttr

// The pen the program draws with: attributes, colours and the open hyperlink.
struct TerminalPen {
    uint32_t fg = TerminalColor::Default;
    uint32_t bg = TerminalColor::Default;
    uint16_t link = 0;  // 0: no hyperlink; below 1 << TerminalCell::LinkBits
    uint16_t attrs = 0;

    bool operator==(const TerminalPen&) const = default;
};

// 16 bytes per cell: 10,000 lines of scrollback at 200 columns stay near 32 MB. The
// last four bytes hold the hyperlink, the attributes and the width as one word, link
// in the low bits and width in the high byte (see storeDrawnWith()).
struct TerminalCell {
    static constexpr int LinkBits = 12;

    char32_t ch = 0;  // 0: blank
    uint32_t fg = TerminalColor::Default;
    uint32_t bg = TerminalColor::Default;
    uint32_t link : LinkBits = 0;
    uint32_t attrs : TerminalAttr::Bits = 0;
    uint32_t width : 8 = 1;  // 2 for the left half of a wide character, 0 for its right half

    bool operator==(const TerminalCell&) const = default;
    bool sameStyle(const TerminalCell& o) const
    {
        return fg == o.fg && bg == o.bg && attrs == o.attrs && link == o.link;
    }
    // A narrow character drawn with `pen`, without a character yet.
    static void storeDrawnWith(TerminalCell* out, const TerminalPen& pen);
    static TerminalCell blank(const TerminalPen& pen)
    {
        TerminalCell c;
        c.bg = pen.bg;
        return c;
    }
    // Writes `value` into `count` cells from `first`. Every new row and every erase
    // goes through here, so each cell is one 16-byte store of a value kept in a register.
    static void fill(TerminalCell* first, size_t count, const TerminalCell& value);
    // `length` narrow characters drawn with `pen` (whose character is 0) from `out`:
    // the pen stays in a register and each character goes into its first four bytes.
    static void writeAscii(TerminalCell* out, const char* text, size_t length, const TerminalCell& pen);
    // Takes the hyperlink off `count` cells from `first`, leaving all else as it was.
    static void clearLinks(TerminalCell* first, size_t count);
};

static_assert(sizeof(TerminalCell) == 16 && std::is_trivially_copyable_v<TerminalCell>,
              "cells are copied and stored 16 bytes at a time");
static_assert(TerminalCell::LinkBits + TerminalAttr::Bits + 8 == 32);
// The word storeDrawnWith() builds is the word the fields make. Clang 14 (the
// fuzzers' compiler) cannot bit_cast bit-fields in a constant expression; the GCC
// build checks it for both, as the layout is the same.
#if !defined(__clang__)
static_assert(
    [] {
        TerminalCell c;
        c.link = 1;
        c.attrs = 2;
        c.width = 3;
        return std::bit_cast<std::array<uint32_t, 4>>(c)[3] == (1u | 2u << TerminalCell::LinkBits | 3u << 24);
    }(),
    "the cell's last word: link, attributes, width from the low bits up");
#endif

inline void TerminalCell::fill(TerminalCell* first, size_t count, const TerminalCell& value)
{
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&value));
    auto* out = reinterpret_cast<__m128i*>(first);
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        _mm_storeu_si128(out + i, v);
        _mm_storeu_si128(out + i + 1, v);
        _mm_storeu_si128(out + i + 2, v);
        _mm_storeu_si128(out + i + 3, v);
    }
    for (; i < count; ++i)
        _mm_storeu_si128(out + i, v);
#else
    const TerminalCell v = value;
    for (size_t i = 0; i < count; ++i)
        first[i] = v;
#endif
}

inline void TerminalCell::storeDrawnWith(TerminalCell* out, const TerminalPen& pen)
{
#if defined(__SSE2__)
    // One 16-byte store of fields read one by one: the pen was just written a field at
    // a time, and the text that follows reads the cell back 16 bytes at once. Pieces
    // stored apart cannot be forwarded to one wide load, which would wait for them.
    // (Read through volatile, so that the compiler does not join fg and bg into one
    // wide load either.)
    const auto field = [](const auto& f) { return static_cast<const volatile std::remove_cvref_t<decltype(f)>&>(f); };
    const auto last = uint32_t(field(pen.link)) | uint32_t(field(pen.attrs)) << LinkBits | uint32_t(1) << 24;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_set_epi32(int(last), int(field(pen.bg)), int(field(pen.fg)), 0));
#else
    TerminalCell c;
    c.fg = pen.fg;
    c.bg = pen.bg;
    c.link = pen.link;
    c.attrs = pen.attrs;
    *out = c;
#endif
}

inline void TerminalCell::clearLinks(TerminalCell* first, size_t count)
{
#if defined(__SSE2__)
    // The link is the low bits of the last word: one mask over each cell, no branch.
    const __m128i keep = _mm_set_epi32(int(~((1u << LinkBits) - 1)), -1, -1, -1);
    auto* cells = reinterpret_cast<__m128i*>(first);
    for (size_t i = 0; i < count; ++i)
        _mm_storeu_si128(cells + i, _mm_and_si128(_mm_loadu_si128(cells + i), keep));
#else
    for (size_t i = 0; i < count; ++i)
        first[i].link = 0;
#endif
}

inline void TerminalCell::writeAscii(TerminalCell* out, const char* text, size_t length, const TerminalCell& pen)
{
#if defined(__SSE2__)
    const __m128i penBits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&pen));
    const __m128i firstLane = _mm_cvtsi32_si128(-1);
    const __m128i zero = _mm_setzero_si128();
    auto* cells = reinterpret_cast<__m128i*>(out);
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + i));
        const __m128i words = _mm_unpacklo_epi8(bytes, zero);
        const __m128i low = _mm_unpacklo_epi16(words, zero);   // characters 0-3, 32 bits each
        const __m128i high = _mm_unpackhi_epi16(words, zero);  // characters 4-7
        __m128i* c = cells + i;
        _mm_storeu_si128(c, _mm_or_si128(penBits, _mm_and_si128(low, firstLane)));
        _mm_storeu_si128(c + 1, _mm_or_si128(penBits, _mm_and_si128(_mm_srli_si128(low, 4), firstLane)));
        _mm_storeu_si128(c + 2, _mm_or_si128(penBits, _mm_and_si128(_mm_srli_si128(low, 8), firstLane)));
        _mm_storeu_si128(c + 3, _mm_or_si128(penBits, _mm_srli_si128(low, 12)));
        _mm_storeu_si128(c + 4, _mm_or_si128(penBits, _mm_and_si128(high, firstLane)));
        _mm_storeu_si128(c + 5, _mm_or_si128(penBits, _mm_and_si128(_mm_srli_si128(high, 4), firstLane)));
        _mm_storeu_si128(c + 6, _mm_or_si128(penBits, _mm_and_si128(_mm_srli_si128(high, 8), firstLane)));
        _mm_storeu_si128(c + 7, _mm_or_si128(penBits, _mm_srli_si128(high, 12)));
    }
    for (; i < length; ++i)
        _mm_storeu_si128(cells + i, _mm_or_si128(penBits, _mm_cvtsi32_si128(int(uint8_t(text[i])))));
#else
    TerminalCell cell = pen;
    for (size_t i = 0; i < length; ++i) {
        cell.ch = char32_t(uint8_t(text[i]));
        out[i] = cell;
    }
#endif
}

struct TerminalRow {
    TerminalRow() = default;
    // A row whose cells come from `cells` (the ring's pool); a copy of any row takes
    // its cells from the heap, so copies never point into a ring.
    explicit TerminalRow(std::pmr::memory_resource* cellMemory) : cells(cellMemory) {}

    std::pmr::vector<TerminalCell> cells;
    // Combining marks that follow the base character of a column; rare, so kept aside.
    std::vector<std::pair<int, std::u32string>> marks;
    // The hyperlink ids its cells may carry, each once: every id a cell holds is here,
    // and one written over may stay until the row is looked at whole again. The
    // terminal counts for each id the rows that list it (TerminalLinkTable), and gives
    // back what a row lists when the row is blanked or leaves the scrollback.
    std::vector<uint16_t> links;
    // The line continues on the next row (the program's text wrapped at the margin).
    bool wrapped = false;
    // How many ids the row listed when last looked at whole: the list may grow to
    // about twice that before it is looked at again.
    uint16_t linksLooked = 0;
    // While it lists any id, the columns its linked cells lie in: [linkFrom, linkTo),
    // linkTo WholeRow meaning to the end. A row that gives up its links clears them
    // there only, so a line with one link costs its link's width, not the row's.
    static constexpr uint16_t WholeRow = UINT16_MAX;
    uint16_t linkFrom = 0;
    uint16_t linkTo = 0;

    // What the row shows; which ids it lists is the terminal's bookkeeping.
    bool operator==(const TerminalRow& o) const { return cells == o.cells && marks == o.marks && wrapped == o.wrapped; }

    void reset(int columns, const TerminalCell& fill)
    {
        resizeUnfilled(columns);
        TerminalCell::fill(cells.data(), cells.size(), fill);
    }
    // Blank in shape only: `columns` cells whose contents are left as they were (a row
    // reused from the scrollback keeps its old text until written). The caller fills
    // them before anyone reads the row.
    void resizeUnfilled(int columns)
    {
        // Exactly `columns` cells of storage when more are needed: a row never keeps
        // the spare room a growing vector would give it.
        if (cells.capacity() < size_t(columns)) {
            cells.clear();
            cells.shrink_to_fit();
            cells.reserve(size_t(columns));
        }
        if (cells.size() != size_t(columns))
            cells.resize(size_t(columns));
        marks.clear();
        wrapped = false;
    }
    const std::u32string* marksAt(int column) const
    {
        for (const auto& m : marks)
            if (m.first == column)
                return &m.second;
        return nullptr;
    }
    void clearMarks(int from, int to)
    {
        if (marks.empty())
            return;
        std::erase_if(marks, [&](const auto& m) { return m.first >= from && m.first < to; });
    }
};
