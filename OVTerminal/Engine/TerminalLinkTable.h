#pragma once

#include "OVTerminal/Engine/TerminalCell.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The targets of one terminal's hyperlinks (OSC 8), by the id their cells carry: as
// many as the id's bits in a cell can name. Each id counts the rows that list it among
// theirs (see TerminalRow::links); once none does, and it is not the link open now, it
// is given back and handed out again to a new address. Addresses are kept as the bytes
// the program sent (they are bounded before they get here).
//
// A program that links every line sends a new address with each one, so finding,
// adding and giving back an address is on the path of every such line: the address is
// hashed once per request (hash()), looked up in an open-addressed index of the ids,
// and an id given back keeps the room its address had, within a bound, for the next.
class TerminalLinkTable {
public:
    static constexpr int Capacity = (1 << TerminalCell::LinkBits) - 1;

    static size_t hash(std::string_view address);
    // The id of `address` (whose hash() is `hash`), or 0 when it has none.
    uint16_t find(std::string_view address, size_t hash) const;
    uint16_t find(std::string_view address) const { return find(address, TerminalLinkTable::hash(address)); }
    // A new id for `address` (which has none); 0 when the table is full. No row holds
    // it yet: it is given back when the open link moves on unless a row took it.
    uint16_t add(std::string_view address, size_t hash);
    uint16_t add(std::string_view address) { return add(address, TerminalLinkTable::hash(address)); }
    // The address of `id`, as text; empty when it names nothing.
    QString target(uint16_t id) const;
    bool contains(uint16_t id) const { return id > 0 && id <= m_entries.size() && m_entries[id - 1].live; }

    // One more row lists `id`, which the table holds.
    void hold(uint16_t id) { ++m_entries[id - 1].holders; }
    // One row fewer lists `id`; the last one gives it back.
    void drop(uint16_t id);
    // The link the program has open (0: none), kept while open whether or not a row
    // lists it; the one open before goes back if no row lists it.
    void setOpen(uint16_t id);
    uint16_t open() const { return m_open; }
    // Rows that list `id`.
    uint32_t holders(uint16_t id) const { return contains(id) ? m_entries[id - 1].holders : 0; }
    // Gives back every id; no row may list one any more.
    void clear();

    int count() const { return int(m_entries.size() - m_free.size()); }
    int freeCount() const { return Capacity - count(); }
    bool full() const { return m_free.empty() && m_entries.size() >= size_t(Capacity); }
    // Bytes held by the addresses themselves.
    size_t addressBytes() const { return m_addressBytes; }

private:
    struct Entry {
        std::string address;
        size_t hash = 0;
        uint32_t holders = 0;  // rows that list it
        bool live = false;     // false once given back
    };
    // The index has twice the room of the ids, so that a probe ends soon.
    static constexpr size_t IndexSize = size_t(1) << (TerminalCell::LinkBits + 1);
    static constexpr size_t IndexMask = IndexSize - 1;

    void release(uint16_t id);
    static uint32_t slotOf(uint16_t id, size_t hash) { return uint32_t(id) | uint32_t(uint64_t(hash) >> 48) << 16; }

    std::vector<Entry> m_entries;  // by id - 1
    std::vector<uint16_t> m_free;  // ids given back, for reuse
    // Ids by hash, linear probing: each slot the id in its low 16 bits (0: empty) and
    // 16 more bits of the hash above, so that a probe past other addresses, and the
    // look-up of a new one, rarely reads an entry.
    std::vector<uint32_t> m_index;
    size_t m_addressBytes = 0;
    uint16_t m_open = 0;
};
