#include "OVSFTP/SFTPListing.h"

#include "OVPlatform/Core/ByteNames.h"
#include "OVSFTP/SFTPClient.h"
#include "OVSFTP/SFTPText.h"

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

Collator fileNameCollator()
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    const QByteArray name = locale.bcp47Name().replace(QLatin1Char('-'), QLatin1Char('_')).toLatin1();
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

SFTPFileInfo SFTPListing::operator[](size_t index) const
{
    const Entry& entry = m_entries[index];
    QString name = ByteNames::decode(rawName(entry));
    QString path = SFTPClient::join(m_folder, name);
    return SFTPFileInfo{std::move(name), std::move(path), attributes(entry), entry.linkTargetIsDirectory != 0};
}

QString SFTPListing::name(size_t index) const
{
    return ByteNames::decode(rawName(m_entries[index]));
}

QString SFTPListing::path(size_t index) const
{
    return SFTPClient::join(m_folder, name(index));
}

bool SFTPListing::isSymlink(size_t index) const
{
    const Entry& entry = m_entries[index];
    return (entry.present & hasPermissions) && (entry.permissions & 0xF000) == 0xA000;
}

bool SFTPListing::isDirectory(size_t index) const
{
    return isDirectory(m_entries[index]);
}

bool SFTPListing::isDirectory(const Entry& entry)
{
    if (!(entry.present & hasPermissions))
        return false;
    const uint32_t type = entry.permissions & 0xF000;
    return type == 0x4000 || (type == 0xA000 && entry.linkTargetIsDirectory);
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
    if (uint64_t(name.size()) > longestName || m_entries.size() >= std::numeric_limits<uint32_t>::max()
        || uint64_t(m_names.size()) + uint64_t(name.size()) > std::numeric_limits<uint32_t>::max())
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
    if (m_previous) {
        if (m_matched < m_previous->size()) {
            const Entry& before = m_previous->m_entries[m_previous->sortedPlace(m_matched)];
            if (m_previous->rawName(before) == name && sameAttributes(before, entry)) {
                ++m_matched;
                return true;
            }
        }
        stopComparing();
    }
    entry.nameOffset = uint32_t(m_names.size());
    m_names.append(name.data(), size_t(name.size()));
    m_entries.push_back(entry);
    return true;
}

bool SFTPListing::sameAttributes(const Entry& a, const Entry& b)
{
    return a.present == b.present && a.sizeLow == b.sizeLow && a.sizeHigh == b.sizeHigh && a.uid == b.uid
           && a.gid == b.gid && a.permissions == b.permissions && a.accessTime == b.accessTime
           && a.modificationTime == b.modificationTime;
}

void SFTPListing::compareWith(const SFTPListing* previous)
{
    m_previous = previous && !previous->isComparing() ? previous : nullptr;
    m_matched = 0;
}

void SFTPListing::stopComparing()
{
    const SFTPListing* previous = std::exchange(m_previous, nullptr);
    const size_t matched = std::exchange(m_matched, 0);
    if (!previous)
        return;
    m_entries.reserve(m_entries.size() + matched);
    for (size_t place = 0; place < matched; ++place) {
        Entry entry = previous->m_entries[previous->sortedPlace(place)];
        const QByteArrayView name = previous->rawName(entry);
        // Whether a link leads to a folder is asked again, as for a new entry.
        entry.linkTargetIsDirectory = 0;
        entry.nameOffset = uint32_t(m_names.size());
        m_names.append(name.data(), size_t(name.size()));
        m_entries.push_back(entry);
    }
}

void SFTPListing::setLinkTargetIsDirectory(size_t index, bool isDirectory)
{
    m_entries[index].linkTargetIsDirectory = isDirectory ? 1 : 0;
}

void SFTPListing::shrink()
{
    m_names.shrink_to_fit();
    m_entries.shrink_to_fit();
}

void SFTPListing::sort()
{
    if (m_entries.size() < 2)
        return;
    // One sort key per name, all in one buffer: comparing keys is much cheaper than
    // collating the names afresh in every comparison. A key is the collator's, which
    // ends with the only zero byte it holds, after a byte that puts folders first;
    // keys start on four-byte boundaries so that an item holds a 32-bit position.
    // Equal keys keep the server's order by their index.
    const Collator collator = fileNameCollator();
    struct Item {
        uint32_t key;  // in units of four bytes
        uint32_t index;
    };
    PageArray<Item> items;
    items.resize(m_entries.size());
    PageArray<uint8_t> keys;
    keys.reserve(m_names.size() + 8 * m_entries.size());
    std::u16string text;
    QString decoded;
    std::vector<uint8_t> key(256);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const QByteArrayView raw = rawName(m_entries[i]);
        // Most names are ASCII, which decodes byte for byte.
        const char16_t* units = nullptr;
        int32_t length = 0;
        if (isAscii(raw)) {
            text.assign(raw.begin(), raw.end());
            units = text.data();
            length = int32_t(text.size());
        } else {
            decoded = ByteNames::decode(raw);
            units = reinterpret_cast<const char16_t*>(decoded.constData());
            length = int32_t(std::min<qsizetype>(decoded.size(), std::numeric_limits<int32_t>::max()));
        }
        // Without a collator every name weighs the same, as QCollator has it.
        int32_t size = 0;
        if (collator) {
            size = ucol_getSortKey(collator.get(), units, length, key.data(), int32_t(key.size()));
            if (size > int32_t(key.size())) {
                key.resize(size_t(size));
                size = ucol_getSortKey(collator.get(), units, length, key.data(), int32_t(key.size()));
            }
            size = std::max(0, size - 1);  // without its zero byte
        }
        // Only limits far beyond the usual ones could let the keys grow past what
        // an item can point at.
        if (keys.size() / 4 > std::numeric_limits<uint32_t>::max())
            throw SFTPError(SFTPStatus::failure, sftpText("The folder has too many entries"), m_folder);
        items[i] = Item{uint32_t(keys.size() / 4), uint32_t(i)};
        keys.push_back(isDirectory(m_entries[i]) ? 1 : 2);
        keys.append(key.data(), size_t(size));
        keys.resize((keys.size() + 1 + 3) / 4 * 4);
    }
    decoded = QString();
    text = std::u16string();
    std::sort(items.begin(), items.end(), [&keys](const Item& a, const Item& b) {
        // strcmp compares as unsigned bytes, as the keys are meant to be compared.
        const int order = std::strcmp(reinterpret_cast<const char*>(keys.data()) + size_t(a.key) * 4,
                                      reinterpret_cast<const char*>(keys.data()) + size_t(b.key) * 4);
        return order != 0 ? order < 0 : a.index < b.index;
    });
    keys.clear();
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
            std::swap(m_entries[at], m_entries[items[at].index]);
            const size_t next = items[at].index;
            items[at].index = uint32_t(at);
            at = next;
        }
        items[at].index = uint32_t(at);
    }
}
