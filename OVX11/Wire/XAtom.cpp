/*
 * Builds the list of every atom case and interns all of their names over one connection, filling a
 * two-way table that later lookups read without round trips.
 */
#include "OVX11/Wire/XAtom.h"

#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"

#include <vector>

const std::array<XAtom, kXAtomCount>& allXAtoms()
{
    // Built once, on the first call; the language runs this initialisation only once even with
    // concurrent callers, and case i is XAtom(i) because the enum counts from 0.
    static const std::array<XAtom, kXAtomCount> atoms = [] {
        std::array<XAtom, kXAtomCount> all{};
        for (int i = 0; i < kXAtomCount; ++i)
            all[i] = XAtom(i);
        return all;
    }();
    return atoms;
}

std::optional<XAtom> XAtomTable::atom(uint32_t number) const
{
    const auto it = names.constFind(number);
    if (it == names.constEnd())
        return std::nullopt;
    return *it;
}

QCoro::Task<XAtomTable> XAtomTable::intern(XConnection& connection)
{
    // Queue every request first so they share round trips, then collect.
    std::vector<XReply> pending;
    pending.reserve(kXAtomCount);
    for (XAtom atom : allXAtoms())
        pending.push_back(connection.reply(XCore::internAtom(xAtomName(atom).toLatin1())));

    XAtomTable table;
    for (int i = 0; i < kXAtomCount; ++i) {
        XReply& reply = pending[size_t(i)];
        // Replies are awaited in request order, so index i matches the case whose request was
        // queued i-th.
        const QByteArray answer = co_await reply;
        const uint32_t number = XCore::parseInternAtom(answer);
        table.ids.insert(XAtom(i), number);
        table.names.insert(number, XAtom(i));
    }
    co_return table;
}
