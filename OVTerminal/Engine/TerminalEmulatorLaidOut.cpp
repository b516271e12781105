// Text of our own laid out for the terminal's width, laid out again for a new width.
#include "OVTerminal/Engine/TerminalEmulator.h"

void TerminalEmulator::writeLaidOut(const Layout& layout)
{
    m_laidOut.reset();
    const QByteArray text = layout(m_columns);
    const size_t screenTop = m_ring.size() - size_t(m_rows);
    const size_t startIndex = screenTop + size_t(m_cursorRow);
    // Kept only where it starts a line of its own on the main screen and ends one.
    const bool startsLine = !m_altScreen && m_cursorColumn == 0 && (startIndex == 0 || !m_ring[startIndex - 1].wrapped);
    const uint64_t firstLine = m_ring.dropped() + startIndex;
    write(text);
    if (!startsLine || m_altScreen || m_cursorColumn != 0 || firstLine < m_ring.dropped())
        return;
    const uint64_t endLine = m_ring.dropped() + m_ring.size() - size_t(m_rows) + size_t(m_cursorRow);
    if (endLine <= firstLine)
        return;
    LaidOut laidOut{layout, firstLine, {}};
    for (uint64_t line = firstLine; line < endLine; ++line) {
        // Kept to compare with, never put back: the grid's rows keep the links' count.
        laidOut.rows.push_back(m_ring[size_t(line - m_ring.dropped())]);
        laidOut.rows.back().links.clear();
    }
    m_laidOut = std::move(laidOut);
}

std::optional<size_t> TerminalEmulator::laidOutStart(size_t cursorIndex) const
{
    if (!m_laidOut || m_laidOut->firstLine < m_ring.dropped())
        return std::nullopt;
    const auto first = size_t(m_laidOut->firstLine - m_ring.dropped());
    const size_t end = first + m_laidOut->rows.size();
    // A program that wrote over it (a cleared screen, a full-screen program on the main
    // screen) or onto the line before it, or put the cursor inside or above it, has
    // made those rows its own.
    if (end > cursorIndex || (first > 0 && m_ring[first - 1].wrapped))
        return std::nullopt;
    for (size_t i = 0; i < m_laidOut->rows.size(); ++i)
        if (!(m_ring[first + i] == m_laidOut->rows[i]))
            return std::nullopt;
    return first;
}

std::optional<std::vector<TerminalRow>> TerminalEmulator::layOut(const Layout& layout, int columns)
{
    struct Quiet final : TerminalEmulatorClient {
        void emulatorOutput(const char*, size_t) override {}
    } quiet;
    // One screen row: every line of the text but the last passes into the scrollback.
    TerminalEmulator scratch(1, columns, &quiet);
    scratch.write(layout(columns));
    if (scratch.m_cursorColumn != 0)
        return std::nullopt;
    std::vector<TerminalRow> rows;
    rows.reserve(size_t(scratch.scrollbackCount()));
    for (int i = 0; i < scratch.scrollbackCount(); ++i) {
        TerminalRow& row = rows.emplace_back(scratch.line(i));
        // Its links are the scratch terminal's: none of them is ours.
        for (TerminalCell& cell : row.cells)
            cell.link = 0;
        row.links.clear();
        row.linksLooked = 0;
    }
    return rows;
}
