#include "OVTerminal/Engine/TerminalLinkTable.h"

#include <cassert>

uint16_t TerminalLinkTable::find(std::string_view address) const
{
    // A view of the bytes, not a copy, for the look-up.
    const QByteArray key = QByteArray::fromRawData(address.data(), qsizetype(address.size()));
    return m_ids.value(key, 0);
}

uint16_t TerminalLinkTable::add(std::string_view address)
{
    uint16_t id = 0;
    if (!m_free.empty()) {
        id = m_free.back();
        m_free.pop_back();
    } else if (m_targets.size() < size_t(Capacity)) {
        m_targets.emplace_back();
        m_holders.push_back(0);
        id = uint16_t(m_targets.size());
    } else {
        return 0;
    }
    QByteArray stored(address.data(), qsizetype(address.size()));
    m_addressBytes += address.size();
    m_ids.insert(stored, id);
    m_targets[id - 1] = std::move(stored);
    return id;
}

QString TerminalLinkTable::target(uint16_t id) const
{
    return contains(id) ? QString::fromUtf8(m_targets[id - 1]) : QString();
}

void TerminalLinkTable::drop(uint16_t id)
{
    assert(contains(id) && m_holders[id - 1] > 0);
    if (!contains(id) || m_holders[id - 1] == 0)
        return;
    if (--m_holders[id - 1] == 0 && id != m_open)
        release(id);
}

void TerminalLinkTable::setOpen(uint16_t id)
{
    const uint16_t before = m_open;
    m_open = id;
    if (before && before != id && contains(before) && m_holders[before - 1] == 0)
        release(before);
}

void TerminalLinkTable::release(uint16_t id)
{
    QByteArray& stored = m_targets[id - 1];
    m_addressBytes -= size_t(stored.size());
    m_ids.remove(stored);
    stored = QByteArray();
    m_free.push_back(id);
}

void TerminalLinkTable::clear()
{
    // Assigned afresh, so that the hash's buckets go too, not only its entries.
    m_targets = {};
    m_holders = {};
    m_free = {};
    m_ids = {};
    m_addressBytes = 0;
    m_open = 0;
}
