#include "OVTerminal/Engine/TerminalLinkTable.h"

#include <QRandomGenerator>

#include <cassert>
#include <cstring>

namespace {

// An id given back keeps up to this much room for the address of the next one: the
// addresses of one listing are alike in length, and the most all free ids keep is
// Capacity times this.
constexpr size_t KeptAddressCapacity = 256;

}  // namespace

TerminalLinkTable::TerminalLinkTable() : m_key(QRandomGenerator::global()->generate64() | 1) {}

namespace {

// The two halves of the 128-bit product folded into one word: each bit of either
// factor reaches most bits of the result in one multiplication.
__extension__ typedef unsigned __int128 Product;

inline uint64_t fold(uint64_t a, uint64_t b)
{
    const Product product = static_cast<Product>(a) * b;
    return uint64_t(product) ^ uint64_t(product >> 64);
}

inline uint64_t word(const char* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

}  // namespace

uint64_t TerminalLinkTable::hash(std::string_view address) const
{
    // Sixteen bytes a step, each folded in by one multiplication: a link comes with
    // each line of a linked listing, and its address is a few dozen bytes long.
    constexpr uint64_t Odd1 = 0xA0761D6478BD642Full;
    constexpr uint64_t Odd2 = 0xE7037ED1A0B428DBull;
    const char* p = address.data();
    size_t n = address.size();
    uint64_t h = m_key ^ n;
    for (; n >= 16; p += 16, n -= 16)
        h = fold(word(p) ^ Odd1 ^ h, word(p + 8) ^ Odd2);
    uint64_t a = 0;
    uint64_t b = 0;
    if (n >= 8) {
        a = word(p);
        b = word(p + n - 8);
    } else if (n > 0) {
        std::memcpy(&a, p, n);
    }
    h = fold(a ^ Odd1 ^ h, b ^ Odd2);
    return fold(h ^ Odd1, address.size() ^ Odd2 ^ m_key);
}

uint16_t TerminalLinkTable::find(std::string_view address, uint64_t hash) const
{
    if (m_index.empty())
        return 0;
    const uint64_t tag = slotOf(0, hash);
    for (size_t slot = home(hash);; slot = (slot + 1) & IndexMask) {
        const uint64_t taken = m_index[slot];
        if (taken == 0)
            return 0;
        if ((taken & ~IdMask) != tag)
            continue;
        const auto id = uint16_t(taken);
        if (m_entries[id - 1].address == address)
            return id;
    }
}

uint16_t TerminalLinkTable::add(std::string_view address, uint64_t hash)
{
    uint16_t id = 0;
    if (!m_free.empty()) {
        id = m_free.back();
        m_free.pop_back();
    } else if (m_entries.size() < size_t(Capacity)) {
        m_entries.emplace_back();
        id = uint16_t(m_entries.size());
    } else {
        return 0;
    }
    if (m_index.empty())
        m_index.assign(IndexSize, 0);
    Entry& entry = m_entries[id - 1];
    entry.address.assign(address);
    entry.hash = hash;
    entry.holders = 0;
    entry.live = true;
    m_addressBytes += address.size();
    // At most Capacity of IndexSize slots are taken: an empty one is always found.
    size_t slot = home(hash);
    while (m_index[slot] != 0)
        slot = (slot + 1) & IndexMask;
    m_index[slot] = slotOf(id, hash);
    return id;
}

QString TerminalLinkTable::target(uint16_t id) const
{
    if (!contains(id))
        return QString();
    const std::string& address = m_entries[id - 1].address;
    return QString::fromUtf8(address.data(), qsizetype(address.size()));
}

void TerminalLinkTable::drop(uint16_t id)
{
    assert(contains(id) && m_entries[id - 1].holders > 0);
    if (!contains(id) || m_entries[id - 1].holders == 0)
        return;
    if (--m_entries[id - 1].holders == 0 && id != m_open)
        release(id);
}

void TerminalLinkTable::setOpen(uint16_t id)
{
    const uint16_t before = m_open;
    m_open = id;
    if (before && before != id && contains(before) && m_entries[before - 1].holders == 0)
        release(before);
}

void TerminalLinkTable::release(uint16_t id)
{
    Entry& entry = m_entries[id - 1];
    // Out of the index; the ids after it in its run move up, so that every id stays
    // reachable from its home slot without a mark for the removed one.
    size_t hole = home(entry.hash);
    while (uint16_t(m_index[hole]) != id)
        hole = (hole + 1) & IndexMask;
    for (size_t next = (hole + 1) & IndexMask; m_index[next] != 0; next = (next + 1) & IndexMask) {
        const size_t itsHome = home(m_index[next]);
        // The one at `next` may fill the hole unless its home lies after the hole,
        // up to `next` itself (cyclically).
        if (((next - itsHome) & IndexMask) >= ((next - hole) & IndexMask)) {
            m_index[hole] = m_index[next];
            hole = next;
        }
    }
    m_index[hole] = 0;
    m_addressBytes -= entry.address.size();
    if (entry.address.capacity() > KeptAddressCapacity)
        std::string().swap(entry.address);
    else
        entry.address.clear();
    entry.live = false;
    entry.holders = 0;
    m_free.push_back(id);
}

void TerminalLinkTable::clear()
{
    // Assigned afresh, so that the addresses' room goes too, not only the entries.
    m_entries = {};
    m_free = {};
    m_index = {};
    m_addressBytes = 0;
    m_open = 0;
}
