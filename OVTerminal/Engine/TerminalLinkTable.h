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
// hashed once per request (hash()), looked up in an open-addressed index of the ids
// that keeps enough of each hash to probe and to move entries without reading them,
// and an id given back keeps the room its address had, within a bound, for the next.
// The hash is keyed per table, so output cannot choose addresses that all collide.
class TerminalLinkTable {
public:
    static constexpr int Capacity = (1 << TerminalCell::LinkBits) - 1;

    TerminalLinkTable();

    uint64_t hash(std::string_view address) const;
    // The id of `address` (whose hash() is `hash`), or 0 when it has none.
    uint16_t find(std::string_view address, uint64_t hash) const;
    uint16_t find(std::string_view address) const { return find(address, hash(address)); }
    // A new id for `address` (which has none); 0 when the table is full. No row holds
    // it yet: it is given back when the open link moves on unless a row took it.
    uint16_t add(std::string_view address, uint64_t hash);
    uint16_t add(std::string_view address) { return add(address, hash(address)); }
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
        uint64_t hash = 0;
        uint32_t holders = 0;  // rows that list it
        bool live = false;     // false once given back
    };
    // The index has twice the room of the ids, so that a probe ends soon.
    static constexpr size_t IndexSize = size_t(1) << (TerminalCell::LinkBits + 1);
    static constexpr size_t IndexMask = IndexSize - 1;
    static constexpr uint64_t IdMask = 0xFFFF;

    void release(uint16_t id);
    // A slot holds the id in its low 16 bits (0: empty) and the hash's other 48 above,
    // so that a probe past other addresses and the look-up of a new one read no entry,
    // and removing one moves the others by their slots alone.
    static uint64_t slotOf(uint16_t id, uint64_t hash) { return (hash & ~IdMask) | id; }
    static size_t home(uint64_t slotOrHash) { return size_t(slotOrHash >> 16) & IndexMask; }

    std::vector<Entry> m_entries;  // by id - 1
    std::vector<uint16_t> m_free;  // ids given back, for reuse
    // Ids by hash, linear probing from home().
    std::vector<uint64_t> m_index;
    uint64_t m_key = 0;
    size_t m_addressBytes = 0;
    uint16_t m_open = 0;
};
