#include "OVModels/SessionSearchIndex.h"

#include "OVPlatform/Core/TextTrim.h"

#include "OVModels/NameOrder.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// Between the fields of one session: a noncharacter, so a needle without it can
// never match across two fields.
constexpr char16_t kSeparator = 0xFFFF;

// Character classes of the masks. ASCII letters and digits and the punctuation of
// host names and addresses each have a bit of their own, so a one-character needle
// of them is answered by the masks alone; every other unit shares one of the
// remaining bits.
constexpr int kOwnBits = 43;

constexpr int ownBit(char16_t c)
{
    if (c >= u'a' && c <= u'z')
        return c - u'a';
    if (c >= u'0' && c <= u'9')
        return 26 + (c - u'0');
    switch (c) {
    case u'-':
        return 36;
    case u'.':
        return 37;
    case u'_':
        return 38;
    case u'@':
        return 39;
    case u' ':
        return 40;
    case u':':
        return 41;
    case u'/':
        return 42;
    default:
        return -1;
    }
}

bool hasOwnBit(char16_t c)
{
    return ownBit(c) >= 0;
}

constexpr quint64 classBit(char16_t c)
{
    const int own = ownBit(c);
    return quint64(1) << (own >= 0 ? own : kOwnBits + c % (64 - kOwnBits));
}

constexpr std::array<quint64, 128> kAsciiBits = [] {
    std::array<quint64, 128> bits{};
    for (char16_t c = 0; c < 128; ++c)
        bits[c] = classBit(c);
    return bits;
}();

quint64 unitBit(char16_t c)
{
    return c < 128 ? kAsciiBits[c] : classBit(c);
}

// The classes of the units of a folded text; separators count for nothing.
quint64 maskOf(QStringView text)
{
    quint64 mask = 0;
    for (const QChar c : text) {
        if (c.unicode() != kSeparator)
            mask |= unitBit(c.unicode());
    }
    return mask;
}

}  // namespace

namespace {

// Folds `n` units at `from` into `to` (which may be `from` itself).
void foldUnits(const char16_t* from, char16_t* to, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = from[i];
        if (c < 0x80) {
            to[i] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(from[i + 1])) {
            const char32_t folded = QChar::toCaseFolded(QChar::surrogateToUcs4(c, from[i + 1]));
            to[i] = QChar::highSurrogate(folded);
            to[i + 1] = QChar::lowSurrogate(folded);
            ++i;
        } else {
            to[i] = char16_t(QChar::toCaseFolded(char32_t(c)));
        }
    }
}

}  // namespace

QString SessionSearchIndex::fold(QStringView text)
{
    QString out(text.size(), Qt::Uninitialized);
    foldUnits(text.utf16(), reinterpret_cast<char16_t*>(out.data()), text.size());
    return out;
}

namespace {

// Texts of sessions copied from one another share their data: no need to compare
// them unit by unit.
bool sameText(const QString& a, const QString& b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}

// What the index keeps of a session: its place (the display name) and its text.
bool sameForSearch(const Session& a, const Session& b)
{
    return sameText(a.name, b.name) && sameText(a.host, b.host) && sameText(a.user, b.user) && a.port == b.port
           && sameText(a.notes, b.notes) && sameText(a.jumpHost, b.jumpHost);
}

// The order of the search: display names, then places in the library.
bool before(const QString& aName, qsizetype a, const QString& bName, qsizetype b)
{
    const int order = NameOrder::compare(aName, bName);
    return order < 0 || (order == 0 && a < b);
}

qsizetype textSize(const Session& s)
{
    return s.name.size() + s.host.size() + s.notes.size() + (s.user ? s.user->size() : 0)
           + (s.jumpHost ? s.jumpHost->size() : 0) + 5;
}

}  // namespace

SessionSearchIndex::SessionSearchIndex(SessionLibrary library)
    : m_library(std::move(library)), m_locale(QLocale().bcp47Name())
{
    sortAll();
    fillText(nullptr, {});
}

SessionSearchIndex::SessionSearchIndex(SessionLibrary library, const SessionSearchIndex& previous)
    : m_library(std::move(library)), m_locale(QLocale().bcp47Name())
{
    std::vector<qint64> previousEntries;
    // Names are ordered in the locale of the moment: another one sorts anew.
    if (previous.m_locale == m_locale && sortFrom(previous, previousEntries)) {
        fillText(&previous, previousEntries);
    } else {
        sortAll();
        fillText(nullptr, {});
    }
}

void SessionSearchIndex::sortAll()
{
    const QList<Session>& sessions = m_library.sessions;
    // Collation keys made once per name: a large library is sorted without the
    // collator's work in every comparison. They are gone before the text is made,
    // which then reuses their memory.
    std::vector<std::pair<NameOrder::Key, Entry>> keys;
    keys.reserve(size_t(sessions.size()));
    for (qsizetype i = 0; i < sessions.size(); ++i)
        keys.push_back({NameOrder::key(sessions.at(i).displayName()), Entry(i)});
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return NameOrder::compare(a.first, b.first) < 0; });
    m_order.reserve(keys.size());
    for (const auto& key : keys)
        m_order.push_back(key.second);
}

// Pairs the sessions with those of the previous library: place for place when the
// count is the same, else the unchanged run at the front and the one at the back
// (an edit, an append or a removal keeps the rest in place). The paired sessions
// whose names and fields are unchanged keep their order among themselves; the
// others are sorted on their own and merged in. False when too much changed for
// that to be quicker than sorting everything.
bool SessionSearchIndex::sortFrom(const SessionSearchIndex& previous, std::vector<qint64>& previousEntries)
{
    const QList<Session>& sessions = m_library.sessions;
    const QList<Session>& earlier = previous.m_library.sessions;
    const qsizetype count = sessions.size();
    const qsizetype shared = std::min(count, earlier.size());
    qsizetype front = shared;
    qsizetype back = 0;
    if (count != earlier.size()) {
        front = 0;
        while (front < shared && sessions.at(front).id == earlier.at(front).id)
            ++front;
        while (back < shared - front && sessions.at(count - 1 - back).id == earlier.at(earlier.size() - 1 - back).id)
            ++back;
    }
    // Where each earlier session is now, if it is unchanged.
    std::vector<qint64> now(size_t(earlier.size()), -1);
    std::vector<bool> kept(size_t(count), false);
    auto pair = [&](qsizetype position, qsizetype earlierPosition) {
        if (sameForSearch(sessions.at(position), earlier.at(earlierPosition))) {
            now[size_t(earlierPosition)] = position;
            kept[size_t(position)] = true;
        }
    };
    for (qsizetype i = 0; i < front; ++i)
        pair(i, i);
    for (qsizetype i = 0; i < back; ++i)
        pair(count - 1 - i, earlier.size() - 1 - i);

    std::vector<std::pair<NameOrder::Key, Entry>> changed;
    for (qsizetype i = 0; i < count; ++i) {
        if (!kept[size_t(i)])
            changed.push_back({NameOrder::key(sessions.at(i).displayName()), Entry(i)});
        if (changed.size() > size_t(std::max<qsizetype>(64, count / 8)))
            return false;
    }
    std::stable_sort(changed.begin(), changed.end(),
                     [](const auto& a, const auto& b) { return NameOrder::compare(a.first, b.first) < 0; });

    // The unchanged sessions in their earlier order, then each changed one put in
    // its place by a binary search among them.
    std::vector<Entry> unchanged;
    std::vector<qint64> unchangedFrom;
    unchanged.reserve(size_t(count));
    unchangedFrom.reserve(size_t(count));
    for (size_t entry = 0; entry < previous.m_order.size(); ++entry) {
        const qint64 position = now[previous.m_order[entry]];
        if (position >= 0) {
            unchanged.push_back(Entry(position));
            unchangedFrom.push_back(qint64(entry));
        }
    }
    m_order.reserve(size_t(count));
    previousEntries.reserve(size_t(count));
    auto next = unchanged.begin();
    for (const auto& [key, position] : changed) {
        const auto place = std::partition_point(next, unchanged.end(), [&](Entry other) {
            return before(sessions.at(other).displayName(), other, key.text, position);
        });
        for (; next != place; ++next) {
            m_order.push_back(*next);
            previousEntries.push_back(unchangedFrom[size_t(next - unchanged.begin())]);
        }
        m_order.push_back(position);
        previousEntries.push_back(-1);
    }
    for (; next != unchanged.end(); ++next) {
        m_order.push_back(*next);
        previousEntries.push_back(unchangedFrom[size_t(next - unchanged.begin())]);
    }
    return true;
}

void SessionSearchIndex::fillText(const SessionSearchIndex* previous, const std::vector<qint64>& previousEntries)
{
    const QList<Session>& sessions = m_library.sessions;
    qsizetype total = 0;
    for (const Session& s : sessions)
        total += textSize(s);
    m_text.reserve(total);
    m_starts.reserve(m_order.size() + 1);
    m_masks.reserve(m_order.size());
    for (size_t entry = 0; entry < m_order.size(); ++entry) {
        const qsizetype start = m_text.size();
        m_starts.push_back(start);
        if (previous && previousEntries[entry] >= 0) {
            // Unchanged: its text and mask as they were.
            const size_t from = size_t(previousEntries[entry]);
            m_text += QStringView(previous->m_text)
                          .sliced(previous->m_starts[from], previous->m_starts[from + 1] - previous->m_starts[from]);
            m_masks.push_back(previous->m_masks[from]);
            continue;
        }
        const Session& s = sessions.at(m_order[entry]);
        m_text += s.name;
        m_text += QChar(kSeparator);
        m_text += s.host;
        m_text += QChar(kSeparator);
        if (s.user)
            m_text += *s.user;
        m_text += QChar(kSeparator);
        m_text += s.notes;
        m_text += QChar(kSeparator);
        if (s.jumpHost)
            m_text += *s.jumpHost;
        m_text += QChar(kSeparator);
        char16_t* units = reinterpret_cast<char16_t*>(m_text.data()) + start;
        foldUnits(units, units, m_text.size() - start);
        m_masks.push_back(maskOf(QStringView(m_text).sliced(start)));
    }
    m_starts.push_back(m_text.size());
    // Made here, on the thread that builds the index, for the searches to pick
    // what to look for first.
    for (const QChar c : std::as_const(m_text)) {
        if (c.unicode() < 128)
            ++m_asciiCounts[c.unicode()];
    }
}

qsizetype SessionSearchIndex::anchorOf(QStringView needle) const
{
    qsizetype anchor = 0;
    qsizetype fewest = -1;
    for (qsizetype i = 0; i < needle.size(); ++i) {
        const char16_t c = needle[i].unicode();
        const qsizetype count = c < 128 ? m_asciiCounts[c] : 0;
        if (fewest < 0 || count < fewest) {
            anchor = i;
            fewest = count;
        }
    }
    return anchor;
}

namespace {

// Where `needle` (not empty, no separator in it) first lies in `text` at or after
// `from`, or -1: candidates found by the needle's unit at `anchor` (a vectorised
// scan), then compared whole.
qsizetype findNeedle(QStringView text, QStringView needle, qsizetype from, qsizetype anchor)
{
    const QChar key = needle[anchor];
    const qsizetype last = text.size() - needle.size();
    for (qsizetype at = from + anchor; at - anchor <= last; ++at) {
        at = text.indexOf(key, at);
        if (at < 0 || at - anchor > last)
            return -1;
        if (text.sliced(at - anchor, needle.size()) == needle)
            return at - anchor;
    }
    return -1;
}

}  // namespace

// The rarest unit of the needle is looked for with the vectorised scan: in most
// sessions a narrowing search looks at, it is not there at all.
bool SessionSearchIndex::entryContains(Entry entry, QStringView needle, qsizetype anchor) const
{
    const char16_t* text = reinterpret_cast<const char16_t*>(m_text.constData());
    const char16_t* from = text + m_starts[entry];
    const char16_t* const last = text + m_starts[entry + 1] - needle.size();
    if (last < from)
        return false;
    const char16_t* const wanted = reinterpret_cast<const char16_t*>(needle.utf16());
    const char16_t key = wanted[anchor];
    const size_t bytes = size_t(needle.size()) * sizeof(char16_t);
    const QStringView keys(from + anchor, last + anchor + 1);
    for (qsizetype at = 0; (at = keys.indexOf(QChar(key), at)) >= 0; ++at) {
        if (std::memcmp(from + at, wanted, bytes) == 0)
            return true;
    }
    return false;
}

// One walk over the text of the entries whose masks allow the needle: after a
// hit, the rest of its entry is skipped.
void SessionSearchIndex::scan(QStringView needle, quint64 mask, std::vector<Entry>& hits) const
{
    const bool maskAnswers = needle.size() == 1 && hasOwnBit(needle.front().unicode());
    const qsizetype anchor = anchorOf(needle);
    const Entry count = Entry(m_order.size());
    for (Entry entry = 0; entry < count;) {
        if ((m_masks[entry] & mask) != mask) {
            ++entry;
            continue;
        }
        if (maskAnswers) {
            hits.push_back(entry++);
            continue;
        }
        // The run of neighbouring candidates is searched in one go.
        Entry end = entry + 1;
        while (end < count && (m_masks[end] & mask) == mask)
            ++end;
        const QStringView run = QStringView(m_text).first(m_starts[end]);
        qsizetype from = m_starts[entry];
        while ((from = findNeedle(run, needle, from, anchor)) >= 0) {
            // The needle holds no separator, so it lies inside one entry.
            const auto next = std::upper_bound(m_starts.begin() + entry, m_starts.begin() + end + 1, from);
            hits.push_back(Entry(next - m_starts.begin()) - 1);
            from = *next;
        }
        entry = end;
    }
}

const std::vector<SessionSearchIndex::Entry>& SessionSearchIndex::entries(const QString& query)
{
    const QString needle = fold(TextTrim::separatorsAndTabsView(query));
    const Entry count = Entry(m_order.size());
    if (needle.isEmpty() || needle.contains(QChar(kSeparator))) {
        // Everything, or (only a pasted noncharacter gets here) ask each session itself.
        m_answer.clear();
        for (Entry entry = 0; entry < count; ++entry) {
            if (needle.isEmpty() || session(entry).matches(query))
                m_answer.push_back(entry);
        }
        return m_answer;
    }
    // Whatever matches a longer needle also matches any part of it: the steps that
    // this needle does not extend are of no more use.
    while (!m_steps.empty() && !needle.contains(m_steps.back().needle))
        m_steps.pop_back();
    if (!m_steps.empty() && m_steps.back().needle == needle)
        return m_steps.back().entries;
    const quint64 mask = maskOf(needle);
    Step step{needle, {}};
    if (m_steps.empty()) {
        scan(needle, mask, step.entries);
    } else {
        const qsizetype anchor = anchorOf(needle);
        for (const Entry entry : m_steps.back().entries) {
            if ((m_masks[entry] & mask) == mask && entryContains(entry, needle, anchor))
                step.entries.push_back(entry);
        }
    }
    // A bound on what a long paste of ever longer needles can keep.
    constexpr size_t kMostSteps = 16;
    if (m_steps.size() == kMostSteps)
        m_steps.erase(m_steps.begin());
    m_steps.push_back(std::move(step));
    return m_steps.back().entries;
}

QList<qsizetype> SessionSearchIndex::search(const QString& query)
{
    const std::vector<Entry>& hits = entries(query);
    QList<qsizetype> positions;
    positions.reserve(qsizetype(hits.size()));
    for (const Entry entry : hits)
        positions.append(m_order[entry]);
    return positions;
}

QString SessionSearchIndex::path(const std::optional<QUuid>& folder)
{
    if (!folder)
        return m_library.path(folder);
    auto it = m_paths.constFind(*folder);
    if (it == m_paths.constEnd())
        it = m_paths.insert(*folder, m_library.path(folder));
    return *it;
}
