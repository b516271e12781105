/*
 * Keeps tiles in a list ordered by last use, with a hash index from key to list node, so finding a
 * tile, marking it as used and evicting the least used each take constant time.
 */
#include "OVTerminal/Display/TerminalTileCache.h"

TerminalTileCache& TerminalTileCache::shared()
{
    // Never destroyed: a terminal that outlives the statics at exit still lets go of its tiles.
    static TerminalTileCache* const cache = new TerminalTileCache;
    return *cache;
}

const QImage* TerminalTileCache::find(const Key& key)
{
    const auto it = m_index.find(key);
    if (it == m_index.end())
        return nullptr;
    // splice moves the node to the front without copying the image or invalidating the iterator
    // the index holds.
    m_entries.splice(m_entries.begin(), m_entries, it->second);
    return &it->second->tile;
}

const QImage& TerminalTileCache::insert(const Key& key, QImage tile)
{
    if (const auto it = m_index.find(key); it != m_index.end()) {
        it->second->tile = std::move(tile);
        m_entries.splice(m_entries.begin(), m_entries, it->second);
        return it->second->tile;
    }
    m_entries.push_front({key, std::move(tile)});
    m_index.emplace(key, m_entries.begin());
    while (m_index.size() > MaxTiles) {
        // The index entry is erased before pop_back because its key is read from the entry being
        // removed; the new tile sits at the front, so it is never the one evicted.
        m_index.erase(m_entries.back().key);
        m_entries.pop_back();
    }
    return m_entries.front().tile;
}

void TerminalTileCache::dropFace(uint64_t face)
{
    // Walks every entry, up to MaxTiles, removing each of the face's tiles from both the index and
    // the list.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->key.face == face) {
            m_index.erase(it->key);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

size_t TerminalTileCache::countForFace(uint64_t face) const
{
    size_t count = 0;
    for (const Entry& entry : m_entries)
        count += entry.key.face == face;
    return count;
}
