#pragma once

#include "OVTerminal/Engine/TerminalCell.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The targets of one terminal's hyperlinks (OSC 8), by the id their cells carry: as
// many as the id's bits in a cell can name. Each id counts the rows that list it among
// theirs (see TerminalRow::links); once none does, and it is not the link open now, it
// is given back and handed out again to a new address. Addresses are kept as the bytes
// the program sent (they are bounded before they get here).
class TerminalLinkTable {
public:
    static constexpr int Capacity = (1 << TerminalCell::LinkBits) - 1;

    // The id of `address`, or 0 when it has none.
    uint16_t find(std::string_view address) const;
    // A new id for `address` (which has none); 0 when the table is full. No row holds
    // it yet: it is given back when the open link moves on unless a row took it.
    uint16_t add(std::string_view address);
    // The address of `id`, as text; empty when it names nothing.
    QString target(uint16_t id) const;
    bool contains(uint16_t id) const { return id > 0 && id <= m_targets.size() && !m_targets[id - 1].isNull(); }

    // One more row lists `id`, which the table holds.
    void hold(uint16_t id) { ++m_holders[id - 1]; }
    // One row fewer lists `id`; the last one gives it back.
    void drop(uint16_t id);
    // The link the program has open (0: none), kept while open whether or not a row
    // lists it; the one open before goes back if no row lists it.
    void setOpen(uint16_t id);
    uint16_t open() const { return m_open; }
    // Rows that list `id`.
    uint32_t holders(uint16_t id) const { return contains(id) ? m_holders[id - 1] : 0; }
    // Gives back every id; no row may list one any more.
    void clear();

    int count() const { return int(m_targets.size() - m_free.size()); }
    int freeCount() const { return Capacity - count(); }
    bool full() const { return m_free.empty() && m_targets.size() >= size_t(Capacity); }
    // Bytes held by the addresses themselves.
    size_t addressBytes() const { return m_addressBytes; }

private:
    void release(uint16_t id);

    std::vector<QByteArray> m_targets;  // by id - 1; null where given back
    std::vector<uint32_t> m_holders;    // by id - 1: rows that list it
    std::vector<uint16_t> m_free;       // ids given back, for reuse
    QHash<QByteArray, uint16_t> m_ids;
    size_t m_addressBytes = 0;
    uint16_t m_open = 0;
};
