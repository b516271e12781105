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
// many as the id's bits in a cell can name. An id given back is handed out again, so
// the owner gives back only ids that no cell holds any more. Addresses are kept as
// the bytes the program sent (they are bounded before they get here).
class TerminalLinkTable {
public:
    static constexpr int Capacity = (1 << TerminalCell::LinkBits) - 1;

    // The id of `address`, or 0 when it has none.
    uint16_t find(std::string_view address) const;
    // A new id for `address` (which has none); 0 when the table is full.
    uint16_t add(std::string_view address);
    // The address of `id`, as text; empty when it names nothing.
    QString target(uint16_t id) const;
    bool contains(uint16_t id) const { return id > 0 && id <= m_targets.size() && !m_targets[id - 1].isNull(); }
    void release(uint16_t id);
    void clear();

    int count() const { return int(m_targets.size() - m_free.size()); }
    bool full() const { return m_free.empty() && m_targets.size() >= size_t(Capacity); }
    // Bytes held by the addresses themselves.
    size_t addressBytes() const { return m_addressBytes; }

private:
    std::vector<QByteArray> m_targets;  // by id - 1; null where given back
    std::vector<uint16_t> m_free;       // ids given back, for reuse
    QHash<QByteArray, uint16_t> m_ids;
    size_t m_addressBytes = 0;
};
