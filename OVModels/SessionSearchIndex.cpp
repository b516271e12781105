#include "OVModels/SessionSearchIndex.h"

#include "OVPlatform/Core/TextTrim.h"

#include "OVModels/NameOrder.h"

#include <algorithm>
#include <vector>

namespace {

// Between the fields of one session: a noncharacter, so a needle without it can
// never match across two fields.
constexpr char16_t kSeparator = 0xFFFF;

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

SessionSearchIndex::SessionSearchIndex(SessionLibrary library) : m_library(std::move(library))
{
    const QList<Session>& sessions = m_library.sessions;
    {
        // Collation keys made once per name: a large library is sorted without the
        // collator's work in every comparison. They are gone before the texts
        // below are made, which then reuse their memory.
        std::vector<std::pair<NameOrder::Key, qsizetype>> keys;
        keys.reserve(size_t(sessions.size()));
        for (qsizetype i = 0; i < sessions.size(); ++i)
            keys.push_back({NameOrder::key(sessions.at(i).displayName()), i});
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return NameOrder::compare(a.first, b.first) < 0; });
        m_order.reserve(qsizetype(keys.size()));
        for (const auto& key : keys)
            m_order.append(key.second);
    }
    qsizetype total = 0;
    for (const Session& s : sessions) {
        total += s.name.size() + s.host.size() + s.notes.size() + 5;
        total += s.user ? s.user->size() : 0;
        total += s.jumpHost ? s.jumpHost->size() : 0;
    }
    m_text.reserve(total);
    m_starts.reserve(size_t(m_order.size()) + 1);
    for (const qsizetype position : std::as_const(m_order)) {
        const Session& s = sessions.at(position);
        m_starts.push_back(m_text.size());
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
    }
    m_starts.push_back(m_text.size());
    char16_t* units = reinterpret_cast<char16_t*>(m_text.data());
    foldUnits(units, units, m_text.size());
}

namespace {

// Where `needle` (not empty, no separator in it) first lies in `text` at or after
// `from`, or -1: candidates found by the first unit (a vectorised scan), then
// compared whole.
qsizetype findNeedle(QStringView text, QStringView needle, qsizetype from)
{
    const QChar first = needle.front();
    const QStringView rest = needle.sliced(1);
    const qsizetype last = text.size() - needle.size();
    while (from <= last) {
        from = text.indexOf(first, from);
        if (from < 0 || from > last)
            return -1;
        if (text.sliced(from + 1, rest.size()) == rest)
            return from;
        ++from;
    }
    return -1;
}

}  // namespace

bool SessionSearchIndex::entryContains(qsizetype entry, QStringView needle) const
{
    const qsizetype start = m_starts[size_t(entry)];
    return findNeedle(QStringView(m_text).sliced(start, m_starts[size_t(entry) + 1] - start), needle, 0) >= 0;
}

// One walk over the whole text: after a hit, the rest of its entry is skipped.
void SessionSearchIndex::scanAll(QStringView needle, QList<qsizetype>& hits) const
{
    const QStringView text(m_text);
    qsizetype from = 0;
    while ((from = findNeedle(text, needle, from)) >= 0) {
        // The needle holds no separator, so it lies inside one entry.
        const auto next = std::upper_bound(m_starts.begin(), m_starts.end(), from);
        hits.append(qsizetype(next - m_starts.begin()) - 1);
        from = *next;
    }
}

QList<qsizetype> SessionSearchIndex::search(const QString& query)
{
    const QString needle = fold(TextTrim::separatorsAndTabsView(query));
    QList<qsizetype> hits;
    if (needle.contains(QChar(kSeparator))) {
        // Only a pasted noncharacter gets here: ask each session itself.
        for (qsizetype entry = 0; entry < m_order.size(); ++entry) {
            if (m_library.sessions.at(m_order[entry]).matches(query))
                hits.append(entry);
        }
        m_haveLast = false;
    } else {
        // Whatever matches a longer needle also matches any part of it.
        const bool narrower = m_haveLast && needle.contains(m_lastNeedle);
        if (needle.isEmpty()) {
            hits.reserve(m_order.size());
            for (qsizetype entry = 0; entry < m_order.size(); ++entry)
                hits.append(entry);
        } else if (narrower) {
            for (const qsizetype entry : std::as_const(m_lastHits)) {
                if (entryContains(entry, needle))
                    hits.append(entry);
            }
        } else {
            scanAll(needle, hits);
        }
        m_lastNeedle = needle;
        m_lastHits = hits;
        m_haveLast = true;
    }
    for (qsizetype& entry : hits)
        entry = m_order[entry];
    return hits;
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
