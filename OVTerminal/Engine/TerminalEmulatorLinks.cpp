// Hyperlink targets: ids for the cells, given back once no cell holds them.
#include "OVTerminal/Engine/TerminalEmulator.h"

#include <algorithm>
#include <array>
#include <limits>

namespace {

// A sweep leaves at least this many ids free, so sweeps (each a pass over every cell)
// come at most once per this many new targets however many cells keep theirs.
constexpr int FreeAfterSweep = TerminalLinkTable::Capacity / 4;

}  // namespace

uint16_t TerminalEmulator::linkId(std::string_view uri)
{
    if (const uint16_t id = m_links.find(uri))
        return id;
    // Ids are not counted as cells take and drop them, which would cost every cell
    // written: only when they run out is the grid looked at.
    if (m_links.full())
        sweepLinks();
    return m_links.add(uri);
}

void TerminalEmulator::sweepLinks()
{
    settleFresh();
    // For each id, the newest row that carries it: rows count from the oldest line of
    // the scrollback, the alternate screen after the main one; 0: no cell carries it.
    std::array<uint32_t, TerminalLinkTable::Capacity + 1> newest{};
    uint32_t order = 0;
    const auto note = [&](const TerminalRow& line) {
        ++order;
        for (const TerminalCell& cell : line.cells)
            if (cell.link)
                newest[cell.link] = order;
    };
    for (size_t i = 0; i < m_ring.size(); ++i)
        note(m_ring[i]);
    for (const TerminalRow& line : m_alt)
        note(line);
    // The link open now is the program's next text's.
    newest[m_pen.link] = std::numeric_limits<uint32_t>::max();

    std::vector<uint16_t> held;
    for (int id = 1; id <= TerminalLinkTable::Capacity; ++id) {
        if (!m_links.contains(uint16_t(id)))
            continue;
        if (newest[size_t(id)] == 0)
            m_links.release(uint16_t(id));
        else
            held.push_back(uint16_t(id));
    }
    const int wanted = FreeAfterSweep - (TerminalLinkTable::Capacity - m_links.count());
    if (wanted <= 0)
        return;
    // Most targets are still on the grid (a scrollback full of links): the newest
    // output keeps getting links, and the oldest lines give theirs up. Their text
    // stays; an address in it is still found as text.
    std::sort(held.begin(), held.end(), [&](uint16_t a, uint16_t b) { return newest[a] < newest[b]; });
    std::array<bool, TerminalLinkTable::Capacity + 1> dropped{};
    for (size_t k = 0; k < size_t(wanted) && k < held.size(); ++k) {
        dropped[held[k]] = true;
        m_links.release(held[k]);
    }
    const auto unlink = [&](TerminalRow& line) {
        for (TerminalCell& cell : line.cells)
            if (cell.link && dropped[cell.link])
                cell.link = 0;
    };
    for (size_t i = 0; i < m_ring.size(); ++i)
        unlink(m_ring[i]);
    for (TerminalRow& line : m_alt)
        unlink(line);
    // Lines in the scrollback changed too: the view copies all it shows again.
    m_scrolled = true;
    damageAll();
}

void TerminalEmulator::forgetLinks()
{
    settleFresh();
    if (m_links.count() == 0)
        return;
    for (size_t i = 0; i < m_ring.size(); ++i)
        for (TerminalCell& cell : m_ring[i].cells)
            cell.link = 0;
    for (TerminalRow& line : m_alt)
        for (TerminalCell& cell : line.cells)
            cell.link = 0;
    m_links.clear();
    m_pen.link = 0;
    penChanged();
    m_scrolled = true;
    damageAll();
}
