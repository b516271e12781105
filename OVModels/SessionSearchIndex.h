#pragma once

#include "OVModels/SessionLibrary.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <vector>

// Answers SessionLibrary::search for one state of a library without scanning and
// sorting the whole library on every keystroke. Built once per library: the
// sessions in display-name order (the index's entries) and, per session, its
// searchable fields folded to lower case into one text, with a mask of the
// characters it holds. Results keep the order of the entries, which is the
// search's own order. The index keeps the results of the queries typed so far
// while each one extends the one before, so typing another character only filters
// the last results and deleting one hands back the results already made. It holds
// a shared copy of the library, so it stays valid while the caller's library
// changes. Not thread-safe: one thread searches at a time.
class SessionSearchIndex {
public:
    using Entry = quint32;

    explicit SessionSearchIndex(SessionLibrary library);
    // The index of `library` made from the index of an earlier state of it: the
    // sessions whose names and searched fields are unchanged keep their order and
    // folded text, so a small edit of a large library costs one pass instead of a
    // new sort. Reads only what never changes in `previous` once it is made, so
    // `previous` may be searched on another thread meanwhile.
    SessionSearchIndex(SessionLibrary library, const SessionSearchIndex& previous);

    const SessionLibrary& library() const { return m_library; }
    qsizetype size() const { return qsizetype(m_order.size()); }
    // The session of an entry.
    const Session& session(Entry entry) const { return m_library.sessions.at(m_order[entry]); }

    // The matching entries, in the order SessionLibrary::search returns their
    // sessions. Valid until the next search.
    const std::vector<Entry>& entries(const QString& query);
    // Positions in library().sessions of the matching sessions, in the order
    // SessionLibrary::search returns them.
    QList<qsizetype> search(const QString& query);
    // SessionLibrary::path of a folder, computed once per folder.
    QString path(const std::optional<QUuid>& folder);

    // Case folding as the case-insensitive comparison of the search does it: each
    // code point folded on its own, so lengths and positions are kept.
    static QString fold(QStringView text);

private:
    struct Step {
        QString needle;  // folded
        std::vector<Entry> entries;
    };

    void sortAll();
    bool sortFrom(const SessionSearchIndex& previous, std::vector<qint64>& previousEntries);
    // The text and masks in the order made; `previousEntries` (with `previous`) names
    // the earlier entry to copy for each entry, -1 where the session changed.
    void fillText(const SessionSearchIndex* previous, const std::vector<qint64>& previousEntries);
    // The place in the needle of its unit that is rarest in the text: the one a
    // search looks for first, so it stops at fewer places that do not match.
    qsizetype anchorOf(QStringView needle) const;
    bool entryContains(Entry entry, QStringView needle, qsizetype anchor) const;
    void scan(QStringView needle, quint64 mask, std::vector<Entry>& hits) const;

    SessionLibrary m_library;
    QString m_locale;            // the default locale the names were ordered in
    std::vector<Entry> m_order;  // positions in m_library.sessions, by display name
    // The folded fields of every entry, one after the other, each field and each
    // entry ended by a separator; entry i is [m_starts[i], m_starts[i + 1]). One
    // block rather than a string per session: a search walks it front to back.
    QString m_text;
    std::vector<qsizetype> m_starts;
    // Per entry, one bit for each character class present in its text: an entry
    // whose mask lacks a bit of the needle's cannot hold it.
    std::vector<quint64> m_masks;
    // How often each ASCII unit occurs in the text; the others count as rare.
    std::array<qsizetype, 128> m_asciiCounts{};
    // The queries typed in a row, each holding the one before it, with their results.
    std::vector<Step> m_steps;
    std::vector<Entry> m_answer;  // the last answer that is not a step
    QHash<QUuid, QString> m_paths;
};
