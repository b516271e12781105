/*
 * Holds one folder's entries and fills them from server replies, either as storage of its own or,
 * while comparing, against the listing before. In comparing mode, `append` counts entries that
 * came in the same order as before, then records each later entry as an arrival: a place in the
 * sorted listing before, or a reference to an entry of its own. `stopComparing` then either copies
 * everything into fresh storage through `copyOwn` or keeps references into a shared base listing.
 * Readers reach every entry through `locate`, which picks the holder whose names buffer the
 * entry's offset points into.
 */
#include "OVSFTP/SFTPListing.h"
#include "OVL10n/L10n.h"

#include "OVPlatform/Core/ByteNames.h"
#include "OVSFTP/SFTPClient.h"
#include "OVSFTP/SFTPText.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace {

// How far a name is looked for from where its hash puts it: names that hash
// alike (a server may send the same name many times) cost no more than this.
constexpr int kLookupProbes = 32;

// A listing made while comparing keeps at most this many entries of its own
// (beyond which sharing saves little and placing them costs more than a sort).
size_t ownEntriesWorthSharing(size_t previousSize)
{
    // Example: a previous listing of 10000 entries allows max(256, 10000 / 16) = 625 own entries
    // before the comparing gives up and copies.
    return std::max<size_t>(256, previousSize / 16);
}

}  // namespace

void SFTPListing::throwTooManyEntries() const
{
    throw SFTPError(SFTPStatus::failure, LLater(QStringLiteral("The folder has too many entries")), m_folder);
}

SFTPFileInfo SFTPListing::operator[](size_t index) const
{
    const Located at = locate(index);
    // The name is read from the holder's buffer, since a shared entry's offset points into the
    // base's names, not this listing's.
    QString name = ByteNames::decode(at.holder->rawName(*at.entry));
    QString path = SFTPClient::join(m_folder, name);
    return SFTPFileInfo{std::move(name), std::move(path), attributes(*at.entry), linkTargetIsDirectory(index)};
}

QString SFTPListing::name(size_t index) const
{
    return ByteNames::decode(rawName(index));
}

QString SFTPListing::path(size_t index) const
{
    return SFTPClient::join(m_folder, name(index));
}

bool SFTPListing::isSymlink(size_t index) const
{
    const Entry& entry = *locate(index).entry;
    // Only the file-type bits of the POSIX mode are compared: 0xA000 is a symbolic link and 0x4000
    // a directory; without permissions the type is unknown.
    return (entry.present & hasPermissions) && (entry.permissions & 0xF000) == 0xA000;
}

bool SFTPListing::isDirectory(size_t index) const
{
    return isDirectory(*locate(index).entry, linkTargetIsDirectory(index));
}

// An entry whose type is not known never counts as a folder, and a link counts only when its
// target was reported as one.
bool SFTPListing::isDirectory(const Entry& entry, bool linkTargetIsDirectory)
{
    if (!(entry.present & hasPermissions))
        return false;
    const uint32_t type = entry.permissions & 0xF000;
    return type == 0x4000 || (type == 0xA000 && linkTargetIsDirectory);
}

std::vector<SFTPFileInfo> SFTPListing::entries() const
{
    std::vector<SFTPFileInfo> out;
    out.reserve(size());
    for (size_t i = 0; i < size(); ++i)
        out.push_back((*this)[i]);
    return out;
}

SFTPAttributes SFTPListing::attributes(const Entry& entry) const
{
    SFTPAttributes a;
    if (entry.present & hasSize)
        a.size = (uint64_t(entry.sizeHigh) << 32) | entry.sizeLow;
    if (entry.present & hasOwner) {
        a.uid = entry.uid;
        a.gid = entry.gid;
    }
    if (entry.present & hasPermissions)
        a.permissions = entry.permissions;
    if (entry.present & hasTimes) {
        a.accessTime = entry.accessTime;
        a.modificationTime = entry.modificationTime;
    }
    return a;
}

bool SFTPListing::append(QByteArrayView name, const SFTPAttributes& attributes)
{
    // Offsets and indexes are 32 bits wide and lengths 26; a listing stays far below
    // that under any sensible limits, and this holds under any.
    constexpr uint64_t longestName = (uint64_t(1) << 26) - 1;
    // Refuses a name longer than the 26-bit length field, a count at the 32-bit limit, a names
    // buffer that would pass 32 bits, or, when sharing, an own index that would reach into the
    // flag bits of a reference.
    if (uint64_t(name.size()) > longestName || size() >= std::numeric_limits<uint32_t>::max()
        || uint64_t(m_names.size()) + uint64_t(name.size()) > std::numeric_limits<uint32_t>::max()
        || (m_base && m_entries.size() >= refIndex))
        return false;
    Entry entry;
    entry.nameLength = uint32_t(name.size());
    uint32_t present = 0;
    if (attributes.size) {
        present |= hasSize;
        entry.sizeLow = uint32_t(*attributes.size);
        entry.sizeHigh = uint32_t(*attributes.size >> 32);
    }
    if (attributes.uid && attributes.gid) {
        present |= hasOwner;
        entry.uid = *attributes.uid;
        entry.gid = *attributes.gid;
    }
    if (attributes.permissions) {
        present |= hasPermissions;
        entry.permissions = *attributes.permissions;
    }
    if (attributes.accessTime && attributes.modificationTime) {
        present |= hasTimes;
        entry.accessTime = *attributes.accessTime;
        entry.modificationTime = *attributes.modificationTime;
    }
    entry.present = present;
    // Already sharing a base: new entries go to own storage and to `m_refs`, and to the arrivals
    // only while those still await the sort.
    if (m_base) {
        // After the comparing: an entry of its own, placed by the sort.
        const uint32_t ref = ownRef | uint32_t(m_entries.size());
        storeOwn(name, entry);
        m_refs.push_back(ref);
        if (!m_arrivals.empty())
            m_arrivals.push_back(ref);
        return true;
    }
    if (m_previous) {
        if (!m_diverged) {
            if (m_matched < m_previous->size() && matchesAt(m_matched, name, entry)) {
                ++m_matched;
                return true;
            }
            // Only places that fit under `refIndex` can be recorded as arrivals; a larger previous
            // listing leaves `m_diverged` false and falls through to `copyOwn`.
            if (m_previous->size() <= refIndex) {
                m_diverged = true;
                m_previousSize = m_previous->size();
                m_arrivals.reserve(m_matched + 1);
                // The entries matched so far are turned into arrivals, so that from here on every
                // entry has one, in the order it came.
                for (size_t place = 0; place < m_matched; ++place)
                    m_arrivals.push_back(arrivalOf(place));
                m_nextPlace = m_matched;
            }
        }
        if (m_diverged) {
            if (findInPrevious(name, entry))
                return true;
            // Past this many own entries the comparing stops, and this entry and later ones are
            // stored directly after `copyOwn`.
            if (m_entries.size() < ownEntriesWorthSharing(m_previousSize)) {
                m_arrivals.push_back(ownRef | uint32_t(m_entries.size()));
                storeOwn(name, entry);
                return true;
            }
        }
        copyOwn();
    }
    storeOwn(name, entry);
    return true;
}

// Stores a name and its record in this listing's own buffers; throws rather than returning false,
// because `copyOwn` and `stopComparing` call it after `append` has already accepted.
void SFTPListing::storeOwn(QByteArrayView name, Entry entry)
{
    if (uint64_t(m_names.size()) + uint64_t(name.size()) > std::numeric_limits<uint32_t>::max())
        throwTooManyEntries();
    entry.nameOffset = uint32_t(m_names.size());
    m_names.append(name.data(), size_t(name.size()));
    m_entries.push_back(entry);
}

bool SFTPListing::sameAttributes(const Entry& a, const Entry& b)
{
    return a.present == b.present && a.sizeLow == b.sizeLow && a.sizeHigh == b.sizeHigh && a.uid == b.uid
           && a.gid == b.gid && a.permissions == b.permissions && a.accessTime == b.accessTime
           && a.modificationTime == b.modificationTime;
}

uint32_t SFTPListing::arrivalOf(size_t serverPlace) const
{
    const size_t place = m_previous->sortedPlace(serverPlace);
    // The arrival carries `linkRef` when the entry listed as a folder before, so that `mergeNew`
    // can tell whether it still sorts as it did.
    return uint32_t(place) | (m_previous->isDirectory(place) ? linkRef : 0);
}

bool SFTPListing::matchesAt(size_t serverPlace, QByteArrayView name, const Entry& entry) const
{
    // Previous places are in server order; `sortedPlace` maps them to where the entry now stands
    // in the sorted previous listing.
    const Located at = m_previous->locate(m_previous->sortedPlace(serverPlace));
    return at.holder->rawName(*at.entry) == name && sameAttributes(*at.entry, entry);
}

void SFTPListing::indexPrevious()
{
    const SFTPListing& previous = *m_previous;
    size_t tableSize = 16;
    // Table size is a power of two at least twice the count, so `& mask` wraps: 100 entries give
    // 256 slots.
    while (tableSize < 2 * previous.size())
        tableSize *= 2;
    m_lookup.resize(tableSize);
    const size_t mask = tableSize - 1;
    const size_t seed = QHashSeed::globalSeed();
    for (size_t place = 0; place < previous.size(); ++place) {
        size_t slot = qHash(previous.rawName(previous.sortedPlace(place)), seed) & mask;
        // One that finds no room near its hash is found only at its place.
        for (int probe = 0; probe < kLookupProbes; ++probe, slot = (slot + 1) & mask) {
            if (m_lookup[slot] == 0) {
                // Places are stored plus one, so that a zero slot means empty.
                m_lookup[slot] = uint32_t(place + 1);
                break;
            }
        }
    }
}

bool SFTPListing::findInPrevious(QByteArrayView name, const Entry& entry)
{
    // Found only after the last one found: the entries that came again keep the
    // order they had, and with it their order among equals after the sort.
    size_t found = std::numeric_limits<size_t>::max();
    // The usual case is checked first, the next place after the last one found, so that the hash
    // table is built only when the order breaks.
    if (m_nextPlace < m_previous->size() && matchesAt(m_nextPlace, name, entry)) {
        found = m_nextPlace;
    } else {
        if (m_lookup.empty())
            indexPrevious();
        const size_t mask = m_lookup.size() - 1;
        size_t slot = qHash(name, QHashSeed::globalSeed()) & mask;
        // The search stops at an empty slot or after `kProbes` slots, the same bound used when
        // filling, so a name not found in its run is treated as new.
        for (int probe = 0; probe < kLookupProbes && m_lookup[slot] != 0; ++probe, slot = (slot + 1) & mask) {
            const size_t place = m_lookup[slot] - 1;
            // Places before `m_nextPlace` are skipped, so that a name repeated by the server
            // matches the next unused copy in order.
            if (place >= m_nextPlace && matchesAt(place, name, entry)) {
                found = place;
                break;
            }
        }
    }
    if (found == std::numeric_limits<size_t>::max())
        return false;
    m_arrivals.push_back(arrivalOf(found));
    m_nextPlace = found + 1;
    return true;
}

void SFTPListing::compareWith(std::shared_ptr<const SFTPListing> previous)
{
    // A listing that is itself still comparing is not accepted, and without a previous listing
    // `append` stores every entry as its own.
    m_previous = previous && !previous->isComparing() ? std::move(previous) : nullptr;
    m_matched = 0;
    m_diverged = false;
    m_arrivals.clear();
    m_lookup.clear();
    m_nextPlace = 0;
}

void SFTPListing::copyOwn()
{
    // `m_previous` is cleared first, so that `isComparing` is false on every return path.
    const std::shared_ptr<const SFTPListing> previous = std::exchange(m_previous, nullptr);
    m_lookup.clear();
    if (!previous)
        return;
    const SFTPListing& before = *previous;
    PageArray<char> names;
    PageArray<Entry> entries;
    const auto copy = [&](const SFTPListing& holder, Entry entry) {
        const QByteArrayView name = holder.rawName(entry);
        if (uint64_t(names.size()) + uint64_t(name.size()) > std::numeric_limits<uint32_t>::max())
            throwTooManyEntries();
        // Whether a link leads to a folder is asked again, as for a new entry.
        entry.linkTargetIsDirectory = 0;
        entry.nameOffset = uint32_t(names.size());
        names.append(name.data(), size_t(name.size()));
        entries.push_back(entry);
    };
    // Without divergence, the order is the matched prefix of the previous listing followed by the
    // own entries; otherwise it is the arrivals, in the order they came.
    if (!m_diverged) {
        entries.reserve(m_matched + m_entries.size());
        for (size_t place = 0; place < m_matched; ++place) {
            const Located at = before.locate(before.sortedPlace(place));
            copy(*at.holder, *at.entry);
        }
        for (const Entry& entry : m_entries)
            copy(*this, entry);
    } else {
        entries.reserve(m_arrivals.size());
        for (const uint32_t arrival : m_arrivals) {
            if (arrival & ownRef) {
                copy(*this, m_entries[arrival & refIndex]);
            } else {
                const Located at = before.locate(arrival & refIndex);
                copy(*at.holder, *at.entry);
            }
        }
    }
    // With `m_matched` zero and `m_diverged` false, `size()` now counts only `m_entries`.
    m_names = std::move(names);
    m_entries = std::move(entries);
    m_matched = 0;
    m_diverged = false;
    m_arrivals.clear();
    m_nextPlace = 0;
}

void SFTPListing::stopComparing()
{
    if (!m_previous)
        return;
    const SFTPListing& before = *m_previous;
    if (!m_diverged) {
        // Every entry so far came as before: the listing ended early, or nothing came.
        if (m_matched == 0 || before.size() > refIndex) {
            copyOwn();
            return;
        }
        m_arrivals.reserve(m_matched);
        for (size_t place = 0; place < m_matched; ++place)
            m_arrivals.push_back(arrivalOf(place));
        m_diverged = true;
    }
    // Shared only while most of what the storage holds is still listed: what went
    // stays held as long as the listing.
    const SFTPListing& base = before.m_base ? *before.m_base : before;
    size_t fromBase = 0;
    for (const uint32_t arrival : m_arrivals) {
        if (!(arrival & ownRef))
            fromBase += before.m_base && (before.m_refs[arrival & refIndex] & ownRef) ? 0 : 1;
    }
    // Example: a base of 1000 entries with 740 still referenced gives 2960 < 3000, so the listing
    // copies rather than keeping 260 unlisted entries alive.
    if (fromBase * 4 < base.m_entries.size() * 3) {
        copyOwn();
        return;
    }
    PageArray<uint32_t> refs;
    refs.resize(m_arrivals.size());
    for (size_t i = 0; i < m_arrivals.size(); ++i) {
        const uint32_t arrival = m_arrivals[i];
        uint32_t ref = arrival;
        if (!(arrival & ownRef)) {
            const uint32_t place = arrival & refIndex;
            // The previous listing's reference is followed to the base, and its link flag is
            // dropped so that the target is asked for again.
            ref = before.m_base ? (before.m_refs[place] & ~linkRef) : place;
            if (ref & ownRef) {
                // An entry the listing before held of its own becomes one of this one.
                const Entry& entry = before.m_entries[ref & refIndex];
                ref = ownRef | uint32_t(m_entries.size());
                storeOwn(before.rawName(entry), entry);
            }
        }
        refs[i] = ref;
    }
    m_refs = std::move(refs);
    // The base is always a listing of its own, so references never lead through more than one
    // listing.
    m_base = before.m_base ? before.m_base : m_previous;
    m_previousSize = before.size();
    m_previousSortedBy = before.m_sortedBy;
    m_previous.reset();
    m_lookup.clear();
    m_matched = 0;
    m_diverged = false;
    m_nextPlace = 0;
    // The arrivals stay until the sort: they tell it where the entries stood.
}

void SFTPListing::setLinkTargetIsDirectory(size_t index, bool isDirectory)
{
    // The base's entries are never written, so in a shared listing the flag is kept in the
    // reference instead.
    if (m_base)
        m_refs[index] = isDirectory ? m_refs[index] | linkRef : m_refs[index] & ~linkRef;
    else
        m_entries[index].linkTargetIsDirectory = isDirectory ? 1 : 0;
}

void SFTPListing::shrink()
{
    // Called once filling ends, since later appends would need the room again.
    m_names.shrink_to_fit();
    m_entries.shrink_to_fit();
    m_refs.shrink_to_fit();
}
