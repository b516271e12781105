/*
 * Shares one face for each distinct terminal font and renders single-glyph tiles through it.
 * forFont() looks the font up in a process-wide registry of weak pointers, so a face lives only
 * while some terminal holds it. Each face gets a fresh id that keys its tiles in the shared
 * TerminalTileCache, and its destructor drops those tiles. glyphFor() maps characters to glyph
 * indexes per style, and tile() draws a glyph on a reused canvas, copies it and hands the copy to
 * the cache.
 */
#include "OVTerminal/Display/TerminalFace.h"

#include "OVTerminal/Display/TerminalTileCache.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

std::vector<std::weak_ptr<TerminalFace>>& faces()
{
    // Holds weak pointers, so the registry itself never keeps a face alive.
    static std::vector<std::weak_ptr<TerminalFace>> registry;
    return registry;
}

QFont terminalFont(const QFont& font)
{
    QFont f = font;
    f.setStyleHint(QFont::TypeWriter);
    f.setKerning(false);
    return f;
}

}  // namespace

std::shared_ptr<TerminalFace> TerminalFace::forFont(const QFont& font)
{
    const QFont wanted = terminalFont(font);
    auto& registry = faces();
    // Expired entries are pruned on each lookup, so the registry holds only faces still in use.
    std::erase_if(registry, [](const std::weak_ptr<TerminalFace>& f) { return f.expired(); });
    for (const std::weak_ptr<TerminalFace>& weak : registry) {
        std::shared_ptr<TerminalFace> face = weak.lock();
        // QFont's equality covers every property that picks the face, the families included.
        if (face && face->font() == wanted)
            return face;
    }
    // The constructor is private, so the face is built with new here.
    std::shared_ptr<TerminalFace> face(new TerminalFace(wanted));
    registry.push_back(face);
    return face;
}

size_t TerminalFace::liveFaces()
{
    return size_t(std::count_if(faces().begin(), faces().end(),
                                [](const std::weak_ptr<TerminalFace>& f) { return !f.expired(); }));
}

TerminalFace::TerminalFace(const QFont& font) : m_font(font)
{
    // Ids start at 1 and are never reused, so tile keys left over from a face that has gone can
    // never match a new face.
    static uint64_t nextId = 0;
    m_id = ++nextId;
    for (int style = 0; style < 4; ++style) {
        QFont f = font;
        f.setBold(style & 1);
        f.setItalic(style & 2);
        m_fonts[size_t(style)] = f;
        m_rawFonts[size_t(style)] = QRawFont::fromFont(f);
    }
    QFontMetricsF fm(font);
    // The cell is the advance of 'M' by ascent plus descent, each rounded up and at least one
    // pixel: an advance of 7.2 gives a width of 8.
    m_cellWidth = std::max(1, int(std::ceil(fm.horizontalAdvance(QLatin1Char('M')))));
    m_cellHeight = std::max(1, int(std::ceil(fm.ascent() + fm.descent())));
    m_ascent = int(std::ceil(fm.ascent()));
}

TerminalFace::~TerminalFace()
{
    TerminalTileCache::shared().dropFace(m_id);
}

quint32 TerminalFace::glyphFor(int style, char32_t ch)
{
    auto& lookups = m_glyphs[size_t(style & 3)];
    if (const auto it = lookups.find(ch); it != lookups.end())
        return it->second;
    // Past the limit the whole map for the style is cleared rather than trimmed; characters seen
    // again are simply looked up again.
    if (lookups.size() >= MaxGlyphLookups)
        lookups.clear();
    // Stays 0 when the raw font is invalid, lacks the character or maps it to anything but one
    // glyph; that 0 is cached too, so a miss is not looked up twice.
    quint32 glyph = 0;
    const QRawFont& raw = m_rawFonts[size_t(style & 3)];
    if (raw.isValid() && raw.supportsCharacter(uint(ch))) {
        const char32_t c = ch;
        const QList<quint32> glyphs = raw.glyphIndexesForString(QString::fromUcs4(&c, 1));
        if (glyphs.size() == 1)
            glyph = glyphs[0];
    }
    lookups.emplace(ch, glyph);
    return glyph;
}

const QImage& TerminalFace::tile(int style, quint32 glyph, const QColor& fg, const QColor& bg, qreal ratio)
{
    TerminalTileCache& cache = TerminalTileCache::shared();
    const TerminalTileCache::Key key{m_id, glyph, style & 3, fg.rgba(), bg.rgba(), ratio};
    if (const QImage* found = cache.find(key))
        return *found;
    // The canvas is measured in device pixels: a 9 by 17 cell at ratio 1.5 needs ceil(13.5) by
    // ceil(25.5), 14 by 26.
    const QSize pixels(int(std::ceil(m_cellWidth * ratio)), int(std::ceil(m_cellHeight * ratio)));
    // Recreated only when the size or ratio changes, so a run of tiles reuses one image.
    if (m_canvas.size() != pixels || m_canvas.devicePixelRatio() != ratio) {
        m_canvas = QImage(pixels, QImage::Format_RGB32);
        m_canvas.setDevicePixelRatio(ratio);
    }
    // The same glyph run at the same place in the cell as drawing it directly, so the
    // pixels are the same.
    m_canvas.fill(bg);
    QPainter painter(&m_canvas);
    QGlyphRun run;
    run.setRawFont(m_rawFonts[size_t(style & 3)]);
    run.setGlyphIndexes({glyph});
    run.setPositions({QPointF(0, m_ascent)});
    painter.setPen(fg);
    painter.drawGlyphRun(QPointF(0, 0), run);
    painter.end();
    // Copying leaves the canvas and its paint engine behind; the copy gets the ratio so it draws
    // at cell size.
    QImage tile = m_canvas.copy();
    tile.setDevicePixelRatio(ratio);
    // The reference returned lives in the cache and holds only until the cache next adds tiles.
    return cache.insert(key, std::move(tile));
}
