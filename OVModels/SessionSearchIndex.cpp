#include "OVModels/SessionSearchIndex.h"

#include "OVModels/NameOrder.h"

#include <algorithm>
#include <vector>

namespace {

// Between the fields of one session: a noncharacter, so a needle without it can
// never match across two fields.
constexpr char16_t kSeparator = 0xFFFF;

}  // namespace

QString SessionSearchIndex::fold(QStringView text)
{
    QString out(text.size(), Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    const char16_t* from = text.utf16();
    const qsizetype n = text.size();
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
    return out;
}

SessionSearchIndex::SessionSearchIndex(SessionLibrary library) : m_library(std::move(library))
{
    const QList<Session>& sessions = m_library.sessions;
    // Collation keys made once per name: a large library is sorted without the
    // collator's work in every comparison.
    std::vector<std::pair<NameOrder::Key, qsizetype>> keys;
    keys.reserve(size_t(sessions.size()));
    for (qsizetype i = 0; i < sessions.size(); ++i)
        keys.push_back({NameOrder::key(sessions.at(i).displayName()), i});
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return NameOrder::compare(a.first, b.first) < 0; });
    m_order.reserve(keys.size());
    m_haystacks.reserve(keys.size());
    for (const auto& key : keys) {
        const Session& s = sessions.at(key.second);
        m_order.append(key.second);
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
        m_haystacks.append(fold(joined));
    }
}

QList<qsizetype> SessionSearchIndex::search(const QString& query)
{
    const QString needle = fold(trimSpacesAndTabs(query));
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
