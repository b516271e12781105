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
    m_haystacks.reserve(m_order.size());
    for (const qsizetype position : std::as_const(m_order)) {
        const Session& s = sessions.at(position);
        QString joined;
        joined.reserve(s.name.size() + s.host.size() + s.notes.size() + 16);
        joined += s.name;
        joined += QChar(kSeparator);
        joined += s.host;
        joined += QChar(kSeparator);
        if (s.user)
            joined += *s.user;
        joined += QChar(kSeparator);
        joined += s.notes;
        joined += QChar(kSeparator);
        if (s.jumpHost)
            joined += *s.jumpHost;
        char16_t* units = reinterpret_cast<char16_t*>(joined.data());
        foldUnits(units, units, joined.size());
        m_haystacks.append(std::move(joined));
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
        auto consider = [&](qsizetype entry) {
            if (QStringView(m_haystacks[entry]).contains(needle))
                hits.append(entry);
        };
        if (narrower) {
            for (const qsizetype entry : std::as_const(m_lastHits))
                consider(entry);
        } else {
            hits.reserve(m_order.size());
            for (qsizetype entry = 0; entry < m_order.size(); ++entry)
                consider(entry);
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
