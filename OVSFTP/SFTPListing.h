#pragma once

// One folder's entries as a listing keeps them. A folder may hold hundreds of
// thousands of entries, so they are stored compactly: the folder's path once, every
// name as the bytes the server sent (back to back in one buffer) and the attributes
// in a small fixed record. An entry's SFTPFileInfo, with its decoded name and full
// path, is made when it is asked for. A folder listed again keeps of its own only
// what changed and shares the rest with the listing before, which is shown while
// the new one is made: a refresh does not hold two whole listings at once.

#include "OVPlatform/Core/IndexIterator.h"
#include "OVSFTP/PageArray.h"
#include "OVSFTP/SFTPWire.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

class SFTPListing {
public:
    SFTPListing() = default;
    explicit SFTPListing(QString folder) : m_folder(std::move(folder)) {}

    // The folder holds more than the limits allow: the entries are the first ones
    // the server sent (sorted like a whole listing); the rest were not asked for.
    bool truncated = false;

    const QString& folder() const { return m_folder; }
    size_t size() const
    {
        if (m_base)
            return m_refs.size();
        return m_diverged ? m_arrivals.size() : m_matched + m_entries.size();
    }
    bool empty() const { return size() == 0; }

    SFTPFileInfo operator[](size_t index) const;
    SFTPFileInfo front() const { return (*this)[0]; }
    SFTPFileInfo back() const { return (*this)[size() - 1]; }
    QString name(size_t index) const;
    SFTPAttributes attributes(size_t index) const { return attributes(*locate(index).entry); }
    QString path(size_t index) const;
    bool isSymlink(size_t index) const;
    // Whether the entry lists as a folder (a link counts when its target is one).
    bool isDirectory(size_t index) const;
    // Bytes of the names held (as they came, not as text), those shared with the
    // listing this one was made from included.
    size_t rawNameBytes() const { return m_names.size() + (m_base ? m_base->m_names.size() : 0); }
    // Every entry made at once, for callers that keep them all anyway.
    std::vector<SFTPFileInfo> entries() const;

    using const_iterator = IndexIterator<SFTPListing, SFTPFileInfo>;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // ---- filling (the client's side) ----
    // Adds one entry as it came from the server; the name's bytes are copied.
    // Returns false, adding nothing, once the stored names would pass what one
    // listing can index.
    bool append(QByteArrayView name, const SFTPAttributes& attributes);
    void setLinkTargetIsDirectory(size_t index, bool isDirectory);
    // Folders (and links to folders) first, then by name as people sort files:
    // case-insensitive, digit runs by value (file2 before file10), in the user's
    // locale. Entries that compare equal keep the server's order.
    void sort();
    // Gives back the room that filling reserved beyond what the entries need.
    void shrink();

    // ---- filling while comparing with the folder's listing before ----
    // An entry the server sends is looked for in `previous` (sorted, not
    // comparing): first at the place it had there, then by its name. One found
    // with the same attributes, after the last one found in the order the server
    // sent them then, is not stored again: a folder listed again unchanged costs
    // no second copy, and one where a few entries came, went or changed keeps
    // only those, sharing the rest with `previous` (which it keeps alive). Entries
    // cannot be read while comparing.
    void compareWith(std::shared_ptr<const SFTPListing> previous);
    bool isComparing() const { return m_previous != nullptr; }
    // Every entry came as it came before, in the same order, and nothing else
    // (links aside, whose targets the caller asks for again).
    bool matchesPrevious() const
    {
        return m_previous && !m_diverged && m_matched == m_previous->size() && truncated == m_previous->truncated;
    }
    // Ends the comparing and goes on as a listing of its own, whose entries can be
    // read: it shares the storage of the listing before when most of that came
    // again and few entries are new, else it copies the entries that matched.
    // Links are taken as leading to files until told otherwise, as new ones.
    void stopComparing();

private:
    // Which attributes came.
    enum Present : uint8_t {
        hasSize = 1,
        hasOwner = 2,
        hasPermissions = 4,
        hasTimes = 8,
    };
    // 36 bytes an entry: every field is kept as it came, nothing is padded.
    struct Entry {
        uint32_t nameOffset = 0;
        uint32_t nameLength : 26 = 0;  // a name comes in one packet, which is shorter
        uint32_t present : 4 = 0;
        uint32_t linkTargetIsDirectory : 1 = 0;
        uint32_t sizeLow = 0;
        uint32_t sizeHigh = 0;
        uint32_t uid = 0;
        uint32_t gid = 0;
        uint32_t permissions = 0;
        uint32_t accessTime = 0;
        uint32_t modificationTime = 0;
    };
    static_assert(sizeof(Entry) == 36);

    // A listing that shares another's storage reaches each entry through a
    // reference: an entry of its own or of the base, and whether it is a link to
    // a folder (the base's entries are read, never written).
    static constexpr uint32_t ownRef = uint32_t(1) << 31;
    static constexpr uint32_t linkRef = uint32_t(1) << 30;
    static constexpr uint32_t refIndex = linkRef - 1;

    struct Located {
        const SFTPListing* holder;  // whose names the entry's offset is in
        const Entry* entry;
    };
    Located locate(size_t index) const
    {
        if (!m_base)
            return {this, &m_entries[index]};
        const uint32_t ref = m_refs[index];
        const SFTPListing* holder = (ref & ownRef) ? this : m_base.get();
        return {holder, &holder->m_entries[ref & refIndex]};
    }
    QByteArrayView rawName(const Entry& entry) const
    {
        return QByteArrayView(m_names.data() + entry.nameOffset, entry.nameLength);
    }
    QByteArrayView rawName(size_t index) const
    {
        const Located at = locate(index);
        return at.holder->rawName(*at.entry);
    }
    bool linkTargetIsDirectory(size_t index) const
    {
        return m_base ? (m_refs[index] & linkRef) != 0 : m_entries[index].linkTargetIsDirectory != 0;
    }
    SFTPAttributes attributes(const Entry& entry) const;
    static bool isDirectory(const Entry& entry, bool linkTargetIsDirectory);
    static bool sameAttributes(const Entry& a, const Entry& b);
    // Where the entry the server sent at `place` stands after the sort.
    size_t sortedPlace(size_t place) const { return m_sortedPlaces.empty() ? place : m_sortedPlaces[place]; }
    [[noreturn]] void throwTooManyEntries() const;
    // Whether the previous listing's entry the server sent at `serverPlace` is
    // this one, and what an arrival records of it.
    bool matchesAt(size_t serverPlace, QByteArrayView name, const Entry& entry) const;
    uint32_t arrivalOf(size_t serverPlace) const;
    bool findInPrevious(QByteArrayView name, const Entry& entry);
    void indexPrevious();
    void storeOwn(QByteArrayView name, Entry entry);
    // Ends the comparing with a copy of every entry so far, in the order they came.
    void copyOwn();
    class SortKeys;
    void sortAll(SortKeys& keys);
    void mergeNew(SortKeys& keys);

    QString m_folder;
    // Filled as the replies come, to a size known only at the end.
    PageArray<char> m_names;
    PageArray<Entry> m_entries;
    // For each entry in the order the server sent them, its place after the sort;
    // empty when the order did not change.
    PageArray<uint32_t> m_sortedPlaces;
    // The listing whose entries this one shares, and this one's entries in order
    // as references; null and empty for a listing of its own.
    std::shared_ptr<const SFTPListing> m_base;
    PageArray<uint32_t> m_refs;
    // The collation the entries were sorted by.
    QByteArray m_sortedBy;

    // While comparing: the listing before and how many entries came, from the
    // first, as they came there.
    std::shared_ptr<const SFTPListing> m_previous;
    size_t m_matched = 0;
    // Once an entry came otherwise: for every entry in the order it came, its
    // place in the sorted listing before (with linkRef set when it listed as a
    // folder there) or ownRef and the index of the entry of its own; the server
    // place after the last entry found there; and the listing before's server
    // places by the hash of their names, made when first looked up.
    bool m_diverged = false;
    PageArray<uint32_t> m_arrivals;
    size_t m_nextPlace = 0;
    PageArray<uint32_t> m_lookup;
    size_t m_previousSize = 0;
    QByteArray m_previousSortedBy;
};
