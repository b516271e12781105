#include "OVModels/NameOrder.h"
#include "OVModels/SessionLibrary.h"
#include "OVModels/SessionSearchIndex.h"

#include <gtest/gtest.h>

#include <random>

namespace {

Session session(const QString& name, const QString& host, std::optional<QString> user = {}, const QString& notes = {},
                std::optional<QString> jump = {})
{
    Session s;
    s.id = QUuid::createUuid();
    s.name = name;
    s.host = host;
    s.user = std::move(user);
    s.notes = notes;
    s.jumpHost = std::move(jump);
    s.createdAt = QDateTime::currentDateTimeUtc();
    return s;
}

QList<QUuid> ids(const QList<Session>& sessions)
{
    QList<QUuid> out;
    for (const Session& s : sessions)
        out.append(s.id);
    return out;
}

QList<QUuid> ids(const SessionLibrary& library, const QList<qsizetype>& positions)
{
    QList<QUuid> out;
    for (qsizetype p : positions)
        out.append(library.sessions.at(p).id);
    return out;
}

}  // namespace

// Whatever the user types, in whatever order, the index answers exactly what the
// library's own search answers: same sessions, same order.
TEST(SessionSearchIndex, AnswersAsTheLibrarySearchDoes)
{
    SessionLibrary library;
    library.sessions = {
        session(QStringLiteral("web10"), QStringLiteral("10.0.0.10"), QStringLiteral("root")),
        session(QStringLiteral("Web2"), QStringLiteral("web2.example.net")),
        session(QStringLiteral("  web2"), QStringLiteral("other")),  // same display name once trimmed
        session(QStringLiteral("Почта"), QStringLiteral("mail.example.ru"), {}, QStringLiteral("ПОЧТОВЫЙ сервер")),
        session(QStringLiteral("Straße"), QStringLiteral("ÄRGER.example"), QStringLiteral("Ünal")),
        session(QStringLiteral("\U00010400 deseret"), QStringLiteral("d")),  // a cased letter beyond the BMP
        session(QString(), QStringLiteral("nameless.example"), {}, {}, QStringLiteral("jump.example")),
        session(QStringLiteral("db"), QStringLiteral("db"), QStringLiteral("postgres"), QStringLiteral("line\nbreak")),
    };
    SessionSearchIndex index(library);
    // Narrowing runs, widening, restarts, and needles that would span two fields.
    const QStringList typed{
        QStringLiteral("w"),          QStringLiteral("we"),       QStringLiteral("WEB"),
        QStringLiteral("web1"),       QStringLiteral("web"),      QStringLiteral(" web2 "),
        QStringLiteral("почт"),       QStringLiteral("ПОЧТОВЫЙ"), QStringLiteral("äRG"),
        QStringLiteral("ü"),          QStringLiteral("STRASSE"),  QStringLiteral("straße"),
        QStringLiteral("\U00010428"), QStringLiteral("jump"),     QStringLiteral("dbpostgres"),
        QStringLiteral("e\nb"),       QStringLiteral("example"),  QStringLiteral("x"),
        QStringLiteral(""),           QStringLiteral("\t"),       QStringLiteral("web2") + QChar(0xFFFF),
        QStringLiteral("nomatch"),    QStringLiteral("nomatchx"),
    };
    for (const QString& query : typed)
        EXPECT_EQ(ids(library, index.search(query)), ids(library.search(query))) << query.toStdString();
}

TEST(SessionSearchIndex, KeysOrderAsNamesDo)
{
    const QStringList names{QStringLiteral("host10"), QStringLiteral("host2"), QStringLiteral("Host2"),
                            QStringLiteral("host2"),  QStringLiteral("é"),     QStringLiteral("e"),
                            QStringLiteral("E"),      QStringLiteral(""),      QStringLiteral("z")};
    for (const QString& a : names) {
        for (const QString& b : names) {
            const int byText = NameOrder::compare(a, b);
            const int byKey = NameOrder::compare(NameOrder::key(a), NameOrder::key(b));
            EXPECT_EQ(byText < 0, byKey < 0) << a.toStdString() << " " << b.toStdString();
            EXPECT_EQ(byText == 0, byKey == 0) << a.toStdString() << " " << b.toStdString();
        }
    }
}

TEST(SessionSearchIndex, FolderPathsAndALaterLibraryChange)
{
    SessionLibrary library;
    const Folder outer{QUuid::createUuid(), QStringLiteral("Outer"), std::nullopt};
    const Folder inner{QUuid::createUuid(), QStringLiteral("Inner"), outer.id};
    library.folders = {outer, inner};
    library.sessions = {session(QStringLiteral("a"), QStringLiteral("h"))};
    SessionSearchIndex index(library);
    EXPECT_EQ(index.path(inner.id), QStringLiteral("Outer / Inner"));
    EXPECT_EQ(index.path(std::nullopt), QString());
    // The index keeps the library it was made from.
    library.sessions.append(session(QStringLiteral("b"), QStringLiteral("h")));
    EXPECT_EQ(index.search(QStringLiteral("h")).size(), 1);
    EXPECT_EQ(index.library().sessions.size(), 1);
}

// Short fields over a two-letter alphabet: almost every needle also appears across
// the end of one session's fields and the start of the next one's, which must never
// count as a match. Narrowing, widening and restarting queries in turn.
TEST(SessionSearchIndex, NeverMatchesAcrossSessionsOrFields)
{
    std::mt19937 random(26);
    auto word = [&](int longest) {
        QString text;
        for (int n = int(random() % unsigned(longest + 1)); n > 0; --n)
            text += QChar(random() % 2 ? u'a' : u'B');
        return text;
    };
    SessionLibrary library;
    for (int i = 0; i < 200; ++i) {
        library.sessions.append(session(word(3), word(3), random() % 2 ? std::optional(word(2)) : std::nullopt, word(2),
                                        random() % 3 ? std::nullopt : std::optional(word(2))));
    }
    SessionSearchIndex index(library);
    for (int i = 0; i < 300; ++i) {
        const QString query = word(6);
        ASSERT_EQ(ids(library, index.search(query)), ids(library.search(query))) << query.toStdString();
    }
}
