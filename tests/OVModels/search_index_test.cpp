#include "OVModels/NameOrder.h"
#include "OVModels/SessionLibrary.h"
#include "OVModels/SessionSearchIndex.h"

#include <gtest/gtest.h>

#include <functional>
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
    // Typed one character at a time and deleted again, as in the search field.
    for (int i = 0; i < 30; ++i) {
        const QString query = word(6);
        for (qsizetype n = 1; n <= query.size(); ++n)
            ASSERT_EQ(ids(library, index.search(query.left(n))), ids(library.search(query.left(n))));
        for (qsizetype n = query.size() - 1; n >= 0; --n)
            ASSERT_EQ(ids(library, index.search(query.left(n))), ids(library.search(query.left(n))));
    }
}

// An index made from the index of an earlier library answers exactly as the
// library's own search, whatever the edit in between: the whole order (the empty
// query) and texts, for sessions that moved, changed, came or went.
TEST(SessionSearchIndex, AnIndexMadeFromAnEarlierOneAnswersAsTheLibraryDoes)
{
    SessionLibrary base;
    for (int i = 0; i < 300; ++i) {
        // Repeated names (ties kept in library order) and nameless sessions shown
        // by their target.
        Session s = session(i % 7 == 0 ? QString() : QStringLiteral("host%1").arg(i % 50),
                            QStringLiteral("h%1.example").arg(i),
                            i % 3 ? std::optional(QStringLiteral("u%1").arg(i % 4)) : std::nullopt);
        if (i % 11 == 0)
            s.port = 2200 + i;
        base.sessions.append(s);
    }
    // Nameless twins told apart by their ports alone.
    for (const int port : {2, 1}) {
        base.sessions.append(session(QString(), QStringLiteral("twin")));
        base.sessions.last().port = port;
    }
    struct Edit {
        const char* what;
        std::function<void(QList<Session>&)> apply;
    };
    const std::vector<Edit> edits{
        {"nothing", [](QList<Session>&) {}},
        {"renamed to sort first", [](QList<Session>& s) { s[120].name = QStringLiteral("aaa"); }},
        {"renamed to sort last", [](QList<Session>& s) { s[3].name = QStringLiteral("zzz"); }},
        {"renamed to a name it shares", [](QList<Session>& s) { s[299].name = QStringLiteral("host1"); }},
        {"a nameless one's user", [](QList<Session>& s) { s[14].user = QStringLiteral("zz"); }},
        {"a nameless one's port", [](QList<Session>& s) { s[300].port = 0; }},
        {"notes only", [](QList<Session>& s) { s[5].notes = QStringLiteral("renamed in the notes"); }},
        {"fields that are not searched", [](QList<Session>& s) { s[6].isFavorite = true; }},
        {"appended", [](QList<Session>& s) { s.append(session(QStringLiteral("host1"), QStringLiteral("new"))); }},
        {"inserted first",
         [](QList<Session>& s) { s.prepend(session(QStringLiteral("host1"), QStringLiteral("new"))); }},
        {"removed", [](QList<Session>& s) { s.removeAt(150); }},
        {"removed first and last", [](QList<Session>& s) { s.removeFirst(), s.removeLast(); }},
        {"two swapped", [](QList<Session>& s) { s.swapItemsAt(10, 200); }},
        {"one replaced", [](QList<Session>& s) { s[40] = session(QStringLiteral("host40"), QStringLiteral("other")); }},
        {"most renamed",
         [](QList<Session>& s) {
             for (qsizetype i = 0; i < s.size(); i += 2)
                 s[i].name = QStringLiteral("r%1").arg(s.size() - i);
         }},
        {"all gone", [](QList<Session>& s) { s.clear(); }},
    };
    const QStringList queries{QString(),
                              QStringLiteral("host1"),
                              QStringLiteral("renamed"),
                              QStringLiteral("new"),
                              QStringLiteral("u1@"),
                              QStringLiteral("z")};
    SessionSearchIndex earlier(base);
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        SessionLibrary edited = base;
        edit.apply(edited.sessions);
        SessionSearchIndex index(edited, earlier);
        // And once more from that one, as edits follow one another.
        SessionLibrary again = edited;
        if (!again.sessions.isEmpty())
            again.sessions[again.sessions.size() / 2].name = QStringLiteral("host0");
        SessionSearchIndex next(again, index);
        for (const QString& query : queries) {
            EXPECT_EQ(ids(edited, index.search(query)), ids(edited.search(query))) << query.toStdString();
            EXPECT_EQ(ids(again, next.search(query)), ids(again.search(query))) << query.toStdString();
        }
    }
}
