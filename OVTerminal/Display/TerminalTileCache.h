#pragma once

#include <QImage>
#include <QRgb>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>

// Pictures of single glyphs on their cell's background, kept for every terminal of
// the process together: tabs with the same font, scale and colours draw the same
// tiles, so a new tab adds none of its own. Bounded; past the bound the tiles used
// least recently go. GUI thread only.
class TerminalTileCache {
public:
    // Colourful output makes many looks; about 2.5 MiB of tiles at the usual cell sizes.
    static constexpr size_t MaxTiles = 4096;

    struct Key {
        uint64_t face = 0;  // TerminalFace::id()
        quint32 glyph = 0;
        int style = 0;
        QRgb fg = 0;
        QRgb bg = 0;
        qreal ratio = 1;  // device pixels per cell pixel
        bool operator==(const Key&) const = default;
    };

    static TerminalTileCache& shared();

    // The tile for `key`, marked as recently used; null when there is none.
    const QImage* find(const Key& key);
    // Keeps `tile` for `key`; the reference holds until the next call that adds tiles.
    const QImage& insert(const Key& key, QImage tile);
    // Drops every tile of a face that is going away.
    void dropFace(uint64_t face);

    size_t size() const { return m_index.size(); }
    size_t countForFace(uint64_t face) const;

private:
    struct KeyHash {
        size_t operator()(const Key& k) const
        {
            const uint64_t a = ((uint64_t(k.glyph) << 32) | (uint64_t(k.style) << 24)) ^ k.face;
            const uint64_t b = (uint64_t(k.fg) << 32) | k.bg;
            return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b) ^ std::hash<qreal>()(k.ratio);
        }
    };
    struct Entry {
        Key key;
        QImage tile;
    };

    std::list<Entry> m_entries;  // most recently used first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> m_index;
};
