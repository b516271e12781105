#pragma once

#include "OVModels/SessionLibrary.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

// Answers SessionLibrary::search for one state of a library without scanning and
// sorting the whole library on every keystroke. Built once per library: the
// sessions in display-name order and, per session, its searchable fields folded
// to lower case into one text. A query that extends the previous one (the user
// typed another character) only filters the previous results; results keep the
// order of the index, which is the search's own order. The index holds a shared
// copy of the library, so it stays valid while the caller's library changes.
class SessionSearchIndex {
public:
    explicit SessionSearchIndex(SessionLibrary library);

    const SessionLibrary& library() const { return m_library; }
    // Positions in library().sessions of the matching sessions, in the order
    // SessionLibrary::search returns them.
    QList<qsizetype> search(const QString& query);
    // SessionLibrary::path of a folder, computed once per folder.
    QString path(const std::optional<QUuid>& folder);

    // Case folding as the case-insensitive comparison of the search does it: each
    // code point folded on its own, so lengths and positions are kept.
    static QString fold(QStringView text);

private:
    SessionLibrary m_library;
    bool entryContains(qsizetype entry, QStringView needle) const;
    void scanAll(QStringView needle, QList<qsizetype>& hits) const;

    QList<qsizetype> m_order;  // positions in m_library.sessions, by display name
    // The folded fields of every entry of m_order, one after the other, each field
    // and each entry ended by a separator; entry i is [m_starts[i], m_starts[i + 1]).
    // One block rather than a string per session: a search walks it front to back.
    QString m_text;
    std::vector<qsizetype> m_starts;
    QString m_lastNeedle;         // folded; valid while m_haveLast
    QList<qsizetype> m_lastHits;  // entries of m_order that matched m_lastNeedle
    bool m_haveLast = false;
    QHash<QUuid, QString> m_paths;
};
