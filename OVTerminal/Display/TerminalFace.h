#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRawFont>

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

// A terminal font in its four styles (bit 1 bold, bit 2 italic), the cell it makes
// and the glyph each character draws with. Terminals with an equal font share one
// face, and through it their glyph tiles in TerminalTileCache; the face and its tiles
// go when the last terminal using it lets go. GUI thread only.
class TerminalFace {
public:
    // Characters whose glyph lookups are kept per style; output can name any of a
    // million, so past this the lookups start over.
    static constexpr size_t MaxGlyphLookups = 16384;

    // The face for `font` (kerning off, fixed-pitch hint on), shared with every
    // terminal that asks for an equal font.
    static std::shared_ptr<TerminalFace> forFont(const QFont& font);
    // Faces alive in the process.
    static size_t liveFaces();

    ~TerminalFace();
    TerminalFace(const TerminalFace&) = delete;
    TerminalFace& operator=(const TerminalFace&) = delete;

    uint64_t id() const { return m_id; }
    const QFont& font() const { return m_font; }
    const QFont& styleFont(int style) const { return m_fonts[size_t(style & 3)]; }
    const QRawFont& rawFont(int style) const { return m_rawFonts[size_t(style & 3)]; }
    int cellWidth() const { return m_cellWidth; }
    int cellHeight() const { return m_cellHeight; }
    int ascent() const { return m_ascent; }

    // The glyph of `ch` in the style; 0 when the font has no single glyph for it.
    quint32 glyphFor(int style, char32_t ch);
    // An upright narrow glyph drawn on its cell at `ratio` device pixels per pixel,
    // exactly as drawing the glyph run there would. Valid until the next tile().
    const QImage& tile(int style, quint32 glyph, const QColor& fg, const QColor& bg, qreal ratio);

private:
    explicit TerminalFace(const QFont& font);

    uint64_t m_id;
    QFont m_font;
    std::array<QFont, 4> m_fonts;
    std::array<QRawFont, 4> m_rawFonts;
    std::array<std::unordered_map<char32_t, quint32>, 4> m_glyphs;
    int m_cellWidth = 8;
    int m_cellHeight = 16;
    int m_ascent = 12;
    // Tiles are drawn here and copied out: an image keeps the paint engine it was
    // drawn with for as long as it lives, which costs several times the tile itself.
    QImage m_canvas;
};
