// How a listing is sorted: by one collation key per name, or, for a listing made
// while comparing with the one before, by placing only its new entries among
// those that came again.

#include "OVSFTP/SFTPListing.h"

#include "OVPlatform/Core/ByteNames.h"

#include <QLocale>

#include <unicode/ucol.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace {

// The collator of file names: case-insensitive (differences of case and width do
// not count, accents do), digit runs compared by value, punctuation and spaces
// significant, in the user's locale. These are the settings QCollator gives with
// numeric mode and case insensitivity; the ICU collator is used directly so that
// every sort key can go into one buffer instead of an object of its own. The C
// locale would have no numeric ordering, so a real locale stands in for it.
struct CollatorDeleter {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};
using Collator = std::unique_ptr<UCollator, CollatorDeleter>;

Collator fileNameCollator(QByteArray& name)
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    name = locale.bcp47Name().replace(QLatin1Char('-'), QLatin1Char('_')).toLatin1();
    UErrorCode status = U_ZERO_ERROR;
    Collator collator(ucol_open(name.constData(), &status));
    if (U_FAILURE(status))
        return nullptr;
    ucol_setAttribute(collator.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    ucol_setAttribute(collator.get(), UCOL_STRENGTH, UCOL_SECONDARY, &status);
    ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    if (U_FAILURE(status))
        return nullptr;
    return collator;
}

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

}  // namespace

// The key a name sorts by: a byte that puts folders first, then the collator's
// key, then a zero byte, the only one it holds, so that keys compare with strcmp
// (which compares unsigned bytes, as the keys are meant to be compared).
class SFTPListing::SortKeys {
public:
    SortKeys() : m_collator(fileNameCollator(m_collation)) {}
    const QByteArray& collation() const { return m_collation; }

    // The key, valid until the next call; `size` counts its zero byte.
    const uint8_t* key(QByteArrayView raw, bool isDirectory, size_t& size)
    {
        // Most names are ASCII, which decodes byte for byte.
        const char16_t* units = nullptr;
        int32_t length = 0;
        if (isAscii(raw)) {
            m_text.assign(raw.begin(), raw.end());
            units = m_text.data();
            length = int32_t(m_text.size());
        } else {
            m_decoded = ByteNames::decode(raw);
            units = reinterpret_cast<const char16_t*>(m_decoded.constData());
            length = int32_t(std::min<qsizetype>(m_decoded.size(), std::numeric_limits<int32_t>::max()));
        }
        m_key[0] = isDirectory ? 1 : 2;
        // Without a collator every name weighs the same, as QCollator has it.
        int32_t collated = 0;
        if (m_collator) {
            const int32_t room = int32_t(m_key.size() - 1);
            collated = ucol_getSortKey(m_collator.get(), units, length, m_key.data() + 1, room);
            if (collated > room) {
                m_key.resize(size_t(collated) + 1);
                collated = ucol_getSortKey(m_collator.get(), units, length, m_key.data() + 1, collated);
            }
            collated = std::max(0, collated - 1);  // without its zero byte
        }
        m_key[size_t(collated) + 1] = 0;
        size = size_t(collated) + 2;
        return m_key.data();
    }

private:
    QByteArray m_collation;
    Collator m_collator;
    std::u16string m_text;
    QString m_decoded;
    std::vector<uint8_t> m_key = std::vector<uint8_t>(256);
};

void SFTPListing::sort()
{
    if (size() < 2) {
        m_arrivals.clear();
        return;
    }
    SortKeys keys;
    if (m_base && !m_arrivals.empty() && keys.collation() == m_previousSortedBy)
        mergeNew(keys);
    else
        sortAll(keys);
    m_arrivals.clear();
    m_sortedBy = keys.collation();
}

void SFTPListing::sortAll(SortKeys& keys)
{
    // One sort key per name, all in one buffer: comparing keys is much cheaper than
    // collating the names afresh in every comparison. Keys start on four-byte
    // boundaries so that an item holds a 32-bit position. Equal keys keep the
    // server's order by their index.
    const size_t count = size();
    struct Item {
        uint32_t key;  // in units of four bytes
        uint32_t index;
    };
    PageArray<Item> items;
    items.resize(count);
    PageArray<uint8_t> keyBytes;
    keyBytes.reserve(rawNameBytes() + 8 * count);
    for (size_t i = 0; i < count; ++i) {
        size_t size = 0;
        const uint8_t* key = keys.key(rawName(i), isDirectory(i), size);
        // Only limits far beyond the usual ones could let the keys grow past what
        // an item can point at.
        if (keyBytes.size() / 4 > std::numeric_limits<uint32_t>::max())
            throwTooManyEntries();
        items[i] = Item{uint32_t(keyBytes.size() / 4), uint32_t(i)};
        keyBytes.append(key, size);
        keyBytes.resize((keyBytes.size() + 3) / 4 * 4);
    }
    std::sort(items.begin(), items.end(), [&keyBytes](const Item& a, const Item& b) {
        const int order = std::strcmp(reinterpret_cast<const char*>(keyBytes.data()) + size_t(a.key) * 4,
                                      reinterpret_cast<const char*>(keyBytes.data()) + size_t(b.key) * 4);
        return order != 0 ? order < 0 : a.index < b.index;
    });
    keyBytes.clear();
    // Kept so that a listing made again can be compared with this one in the
    // order the server sends (through an earlier sort, if there was one).
    PageArray<uint32_t> places;
    places.resize(items.size());
    for (size_t at = 0; at < items.size(); ++at)
        places[items[at].index] = uint32_t(at);
    if (!m_sortedPlaces.empty()) {
        for (uint32_t& place : m_sortedPlaces)
            place = places[place];
        places.clear();
    } else {
        m_sortedPlaces = std::move(places);
    }
    // The order is applied in place, one cycle of the permutation at a time: a
    // second copy of every entry would be the peak of a large listing's memory.
    for (size_t start = 0; start < items.size(); ++start) {
        if (items[start].index == start)
            continue;
        size_t at = start;
        while (items[at].index != start) {
            if (m_base)
                std::swap(m_refs[at], m_refs[items[at].index]);
            else
                std::swap(m_entries[at], m_entries[items[at].index]);
            const size_t next = items[at].index;
            items[at].index = uint32_t(at);
            at = next;
        }
        items[at].index = uint32_t(at);
    }
}

void SFTPListing::mergeNew(SortKeys& keys)
{
    // The entries found in the listing before came in the order they had there
    // and sorted the same way then, so they keep that order: only the others
    // need keys, and each is placed among them by a binary search. An entry found
    // there that lists as a folder now and did not then (a link), or the other
    // way, is placed as a new one.
    const size_t count = size();
    PageArray<uint32_t> byPlace;  // the index + 1 of the entry at each place before
    byPlace.resize(m_previousSize);
    PageArray<uint32_t> added;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t arrival = m_arrivals[i];
        if (!(arrival & ownRef) && ((arrival & linkRef) != 0) == isDirectory(i))
            byPlace[arrival & refIndex] = uint32_t(i + 1);
        else
            added.push_back(uint32_t(i));
    }
    m_arrivals.clear();
    // Each placing costs a few keys: beyond a few new entries (many links whose
    // targets changed kind) a whole sort costs less.
    if (added.size() > std::max<size_t>(512, count / 8)) {
        added.clear();
        byPlace.clear();
        sortAll(keys);
        return;
    }
    PageArray<uint32_t> kept;
    kept.reserve(count - added.size());
    for (const uint32_t index : byPlace) {
        if (index != 0)
            kept.push_back(index - 1);
    }
    byPlace.clear();

    struct Item {
        size_t key;
        uint32_t index;
    };
    std::vector<Item> items;
    items.reserve(added.size());
    std::vector<uint8_t> keyBytes;
    for (const uint32_t index : added) {
        size_t size = 0;
        const uint8_t* key = keys.key(rawName(index), isDirectory(index), size);
        items.push_back(Item{keyBytes.size(), index});
        keyBytes.insert(keyBytes.end(), key, key + size);
    }
    added.clear();
    const auto keyOf = [&keyBytes](const Item& item) {
        return reinterpret_cast<const char*>(keyBytes.data() + item.key);
    };
    std::sort(items.begin(), items.end(), [&keyOf](const Item& a, const Item& b) {
        const int order = std::strcmp(keyOf(a), keyOf(b));
        return order != 0 ? order < 0 : a.index < b.index;
    });

    PageArray<uint32_t> refs;
    refs.resize(count);
    m_sortedPlaces.resize(count);
    size_t at = 0;
    const auto place = [&](uint32_t index) {
        refs[at] = m_refs[index];
        m_sortedPlaces[index] = uint32_t(at);
        ++at;
    };
    size_t next = 0;  // the first kept entry not placed yet
    for (const Item& item : items) {
        // The first kept entry that comes after the new one.
        size_t low = next;
        size_t high = kept.size();
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            size_t size = 0;
            const uint32_t index = kept[middle];
            const uint8_t* key = keys.key(rawName(index), isDirectory(index), size);
            const int order = std::strcmp(reinterpret_cast<const char*>(key), keyOf(item));
            if (order < 0 || (order == 0 && index < item.index))
                low = middle + 1;
            else
                high = middle;
        }
        for (; next < low; ++next)
            place(kept[next]);
        place(item.index);
    }
    for (; next < kept.size(); ++next)
        place(kept[next]);
    m_refs = std::move(refs);
}
