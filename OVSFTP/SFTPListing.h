#pragma once

// One folder's entries as a listing keeps them. A folder may hold hundreds of
// thousands of entries, so they are stored compactly: the folder's path once, every
// name as the bytes the server sent (back to back in one buffer) and the attributes
// in a small fixed record. An entry's SFTPFileInfo, with its decoded name and full
// path, is made when it is asked for.

#include "OVPlatform/Core/IndexIterator.h"
#include "OVSFTP/PageArray.h"
#include "OVSFTP/SFTPWire.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

class SFTPListing {
public:
    SFTPListing() = default;
    explicit SFTPListing(QString folder) : m_folder(std::move(folder)) {}

    // The folder holds more than the limits allow: the entries are the first ones
    // the server sent (sorted like a whole listing); the rest were not asked for.
    bool truncated = false;

    const QString& folder() const { return m_folder; }
    size_t size() const { return m_matched + m_entries.size(); }
    bool empty() const { return size() == 0; }

    SFTPFileInfo operator[](size_t index) const;
    SFTPFileInfo front() const { return (*this)[0]; }
    SFTPFileInfo back() const { return (*this)[size() - 1]; }
    QString name(size_t index) const;
    SFTPAttributes attributes(size_t index) const { return attributes(m_entries[index]); }
    QString path(size_t index) const;
    bool isSymlink(size_t index) const;
    // Whether the entry lists as a folder (a link counts when its target is one).
    bool isDirectory(size_t index) const;
    // Bytes of the names as they came (not as text).
    size_t rawNameBytes() const { return m_names.size(); }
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
    // Until the first difference, an entry the server sends is compared with the
    // one it sent at that place in `previous` (sorted, not comparing) and not
    // stored: a folder listed again unchanged costs no second copy. `previous`
    // must live until the filling ends. Entries cannot be read while comparing.
    void compareWith(const SFTPListing* previous);
    bool isComparing() const { return m_previous != nullptr; }
    // Every entry came as it came before, and nothing else (links aside, whose
    // targets the caller asks for again).
    bool matchesPrevious() const
    {
        return m_previous && m_matched == m_previous->size() && truncated == m_previous->truncated;
    }
    // Stores the entries that matched, taken from the listing before, and goes on
    // as a listing of its own.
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

    QByteArrayView rawName(const Entry& entry) const
    {
        return QByteArrayView(m_names.data() + entry.nameOffset, entry.nameLength);
    }
    SFTPAttributes attributes(const Entry& entry) const;
    static bool isDirectory(const Entry& entry);
    static bool sameAttributes(const Entry& a, const Entry& b);
    // Where the entry the server sent at `place` stands after the sort.
    size_t sortedPlace(size_t place) const { return m_sortedPlaces.empty() ? place : m_sortedPlaces[place]; }

    QString m_folder;
    // Filled as the replies come, to a size known only at the end.
    PageArray<char> m_names;
    PageArray<Entry> m_entries;
    // For each entry in the order the server sent them, its place after the sort;
    // empty when the order did not change.
    PageArray<uint32_t> m_sortedPlaces;
    const SFTPListing* m_previous = nullptr;
    size_t m_matched = 0;
};
