// Hyperlink targets: each row lists the ids its cells carry, the table counts the rows
// that list each id, and an id goes back as soon as none does. A row that is blanked or
// leaves the scrollback gives back what it listed, so keeping the table small costs a
// little per row and never a look at the whole grid.
#include "OVTerminal/Engine/TerminalEmulator.h"

#include <algorithm>

namespace {

// When every id is held, the oldest rows give up their links until this many are free,
// so that happens at most once per this many new targets.
constexpr int FreeAfterEviction = TerminalLinkTable::Capacity / 4;

// How far ahead evictLinks() asks for the rows it will strip: rows that old have left
// the caches long ago, and waiting for each in turn would cost more than the stripping.
constexpr size_t PrefetchRows = 8;

}  // namespace

uint16_t TerminalEmulator::linkId(std::string_view uri)
{
    const uint64_t hash = m_links.hash(uri);
    if (const uint16_t id = m_links.find(uri, hash))
        return id;
    if (m_links.full())
        evictLinks();
    return m_links.add(uri, hash);
}

void TerminalEmulator::listLink(TerminalRow& line, uint16_t id, int from, int to)
{
    from = std::min<int>(from, TerminalRow::WholeRow);
    to = std::min<int>(to, TerminalRow::WholeRow);
    if (line.links.empty()) {
        line.linkFrom = uint16_t(from);
        line.linkTo = uint16_t(to);
    } else {
        line.linkFrom = uint16_t(std::min<int>(line.linkFrom, from));
        line.linkTo = uint16_t(std::max<int>(line.linkTo, to));
    }
    if (std::find(line.links.begin(), line.links.end(), id) != line.links.end())
        return;
    line.links.push_back(id);
    m_links.hold(id);
    // Ids written over stay listed; a row written over and over with new links is
    // looked at whole once its list has doubled, so the list stays near what it shows.
    if (line.links.size() > 2 * size_t(line.linksLooked) + 8)
        relist(line);
}

void TerminalEmulator::unlist(TerminalRow& line)
{
    for (const uint16_t id : line.links)
        m_links.drop(id);
    line.links.clear();
    line.linksLooked = 0;
}

void TerminalEmulator::relist(TerminalRow& line)
{
    for (const TerminalCell& cell : line.cells)
        m_linkSeen[cell.link] = true;
    // Every id a cell carries is listed already: only ids no cell carries go.
    const auto gone = std::stable_partition(line.links.begin(), line.links.end(),
                                            [&](uint16_t id) { return bool(m_linkSeen[id]); });
    for (auto it = gone; it != line.links.end(); ++it)
        m_links.drop(*it);
    line.links.erase(gone, line.links.end());
    for (const TerminalCell& cell : line.cells)
        m_linkSeen[cell.link] = false;
    line.linksLooked = uint16_t(std::min<size_t>(line.links.size(), UINT16_MAX / 4));
}

void TerminalEmulator::listCells(TerminalRow& line)
{
    for (const TerminalCell& cell : line.cells)
        if (cell.link && (line.links.empty() || line.links.back() != cell.link))
            listLink(line, uint16_t(cell.link));
}

bool TerminalEmulator::stripLinks(TerminalRow& line)
{
    if (line.links.empty())
        return false;
    // The link open now stays: the program's next text is in it.
    const uint16_t open = m_links.open();
    const bool keepsOpen = std::find(line.links.begin(), line.links.end(), open) != line.links.end();
    if (keepsOpen && line.links.size() == 1)
        return false;
    // Only the columns the row's links were written in can carry one.
    const size_t size = line.cells.size();
    const size_t to = line.linkTo == TerminalRow::WholeRow ? size : std::min<size_t>(line.linkTo, size);
    const size_t from = std::min<size_t>(line.linkFrom, to);
    TerminalCell* cells = line.cells.data();
    if (keepsOpen) {
        for (size_t c = from; c < to; ++c)
            if (cells[c].link && cells[c].link != open)
                cells[c].link = 0;
    } else {
        TerminalCell::clearLinks(cells + from, to - from);
    }
    for (const uint16_t id : line.links)
        if (id != open)
            m_links.drop(id);
    line.links.clear();
    if (keepsOpen)
        line.links.push_back(open);
    line.linksLooked = uint16_t(line.links.size());
    return true;
}

void TerminalEmulator::prefetchLinks(size_t index) const
{
    // The row itself a step further on, so that its list and columns are known here.
    if (index + PrefetchRows < m_ring.size()) {
        const TerminalRow* further = &m_ring[index + PrefetchRows];
        __builtin_prefetch(further);
        __builtin_prefetch(reinterpret_cast<const char*>(further) + 64);
    }
    if (index >= m_ring.size())
        return;
    const TerminalRow& line = m_ring[index];
    if (line.links.empty())
        return;
    __builtin_prefetch(line.links.data());
    const size_t size = line.cells.size();
    const size_t to = line.linkTo == TerminalRow::WholeRow ? size : std::min<size_t>(line.linkTo, size);
    const size_t from = std::min<size_t>(line.linkFrom, to);
    if (from == to)
        return;
    const char* begin = reinterpret_cast<const char*>(line.cells.data() + from);
    const char* end = reinterpret_cast<const char*>(line.cells.data() + to);
    for (const char* at = begin; at < end; at += 64)
        __builtin_prefetch(at, 1);
    __builtin_prefetch(end - 1, 1);
}

void TerminalEmulator::evictLinks()
{
    settleFresh();
    // Every id is on the grid (a scrollback full of links): the newest output keeps
    // getting links, and the oldest lines give theirs up. Their text stays; an address
    // in it is still found as text. Rows of the scrollback never take links again, so
    // the next time starts where this one stopped, and no row is looked at twice.
    const uint64_t first = m_ring.dropped();
    const size_t screenTop = m_ring.size() - size_t(m_rows);
    size_t i = std::min<size_t>(m_linkFloor > first ? size_t(m_linkFloor - first) : 0, screenTop);
    bool stripped = false;
    for (; i < m_ring.size() && m_links.freeCount() < FreeAfterEviction; ++i) {
        prefetchLinks(i + PrefetchRows);
        stripped = stripLinks(m_ring[i]) || stripped;
    }
    m_linkFloor = first + std::min(i, screenTop);
    for (size_t r = 0; r < m_alt.size() && m_links.freeCount() < FreeAfterEviction; ++r)
        stripped = stripLinks(m_alt[r]) || stripped;
    if (stripped) {
        // Lines in the scrollback changed too: the view copies all it shows again.
        m_scrolled = true;
        damageAll();
    }
}

void TerminalEmulator::forgetLinks()
{
    settleFresh();
    if (m_links.count() == 0)
        return;
    const auto forget = [](TerminalRow& line) {
        if (line.links.empty())
            return;
        for (TerminalCell& cell : line.cells)
            cell.link = 0;
        line.links.clear();
        line.linksLooked = 0;
    };
    for (size_t i = 0; i < m_ring.size(); ++i)
        forget(m_ring[i]);
    for (TerminalRow& line : m_alt)
        forget(line);
    m_links.clear();
    m_pen.link = 0;
    penChanged();
    m_scrolled = true;
    damageAll();
}

bool TerminalEmulator::linksAccounted() const
{
    if (m_fresh)
        return false;
    std::vector<uint32_t> listing(size_t(TerminalLinkTable::Capacity) + 1, 0);
    const auto check = [&](const TerminalRow& line) {
        std::vector<uint16_t> listed = line.links;
        std::sort(listed.begin(), listed.end());
        if (std::adjacent_find(listed.begin(), listed.end()) != listed.end())
            return false;
        for (const uint16_t id : listed) {
            if (!m_links.contains(id))
                return false;
            ++listing[id];
        }
        // A linked cell is listed, and lies where the row's links were written.
        const size_t to = line.linkTo == TerminalRow::WholeRow ? line.cells.size() : line.linkTo;
        for (size_t c = 0; c < line.cells.size(); ++c) {
            const TerminalCell& cell = line.cells[c];
            if (cell.link != 0
                && (!std::binary_search(listed.begin(), listed.end(), uint16_t(cell.link)) || c < line.linkFrom
                    || c >= to))
                return false;
        }
        return true;
    };
    for (size_t i = 0; i < m_ring.size(); ++i)
        if (!check(m_ring[i]))
            return false;
    for (const TerminalRow& line : m_alt)
        if (!check(line))
            return false;
    int kept = 0;
    for (int id = 1; id <= TerminalLinkTable::Capacity; ++id) {
        if (!m_links.contains(uint16_t(id)))
            continue;
        ++kept;
        // Held by the rows that list it, and by nothing else but the open link.
        if (m_links.holders(uint16_t(id)) != listing[size_t(id)] || (listing[size_t(id)] == 0 && id != m_links.open()))
            return false;
    }
    return kept == m_links.count() && m_links.open() == m_pen.link;
}

TerminalRow& TerminalEmulator::appendRow(int columns, const TerminalCell* fill)
{
    // The oldest row makes room: what it listed goes back.
    if (m_ring.full())
        dropLinks(m_ring[0]);
    return fill ? m_ring.pushBack(columns, *fill) : m_ring.pushBackUnfilled(columns);
}

void TerminalEmulator::limitRing(size_t limit)
{
    for (size_t i = 0; i + std::max<size_t>(limit, 1) < m_ring.size(); ++i)
        dropLinks(m_ring[i]);
    m_ring.setLimit(limit);
}
