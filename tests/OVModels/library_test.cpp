/*
 * Exercises the queries and edits of SessionLibrary on small hand-built libraries. Sessions and
 * folders are listed sorted by trimmed display name, in natural order that ignores case, and names
 * differing only in case come out the same way whatever their input order. The folder tree is
 * walked by parentID and copes with missing parents and loops. Edits find items by id: upsert
 * replaces or appends, removals lift contents one level up, and moveFolder refuses any move into
 * the folder's own subtree. The helpers give each session and folder a fresh UUID, so identical
 * names still stand for distinct items.
 */
#include "OVModels/SessionLibrary.h"

#include <gtest/gtest.h>

namespace {

Session session(const QString& name, std::optional<QUuid> folder = {}, const QString& host = QStringLiteral("h"))
{
    Session s;
    s.id = QUuid::createUuid();
    s.name = name;
    s.host = host;
    s.folderID = folder;
    s.createdAt = QDateTime::currentDateTimeUtc();
    return s;
}

Folder folder(const QString& name, std::optional<QUuid> parent = {})
{
    return Folder{QUuid::createUuid(), name, parent};
}

QStringList names(const QList<Session>& sessions)
{
    QStringList result;
    // displayName is what the assertions compare, so a nameless session appears by its host.
    for (const Session& s : sessions)
        result.append(s.displayName());
    return result;
}

QStringList names(const QList<Folder>& folders)
{
    QStringList result;
    for (const Folder& f : folders)
        result.append(f.name);
    return result;
}

}  // namespace

TEST(SessionLibrarySort, SessionsSortByTrimmedDisplayNameNaturallyAndStably)
{
    SessionLibrary library;
    // The trimmed "  a  " sorts first, the nameless session sorts by its host, Web2 precedes web10
    // by number, and case is ignored, so b comes before C.
    library.sessions = {session(QStringLiteral("b")),     session(QStringLiteral("web10")),
                        session(QStringLiteral("  a  ")), session(QString(), {}, QStringLiteral("mail.example.org")),
                        session(QStringLiteral("Web2")),  session(QStringLiteral("C"))};
    EXPECT_EQ(names(library.sessionsIn(std::nullopt)),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("C"),
                           QStringLiteral("mail.example.org"), QStringLiteral("Web2"), QStringLiteral("web10")}));
}

TEST(SessionLibrarySort, FoldersSortNumericallyAndIdenticalNamesKeepTheirOrder)
{
    SessionLibrary library;
    const Folder first = folder(QStringLiteral("Same"));
    const Folder second = folder(QStringLiteral("Same"));
    library.folders = {folder(QStringLiteral("rack 10")), first, folder(QStringLiteral("rack 2")), second};
    const QList<Folder> sorted = library.childFolders(std::nullopt);
    // Names compare by number, so rack 2 precedes rack 10. The two "Same" folders keep their input
    // order, which is checked by id.
    EXPECT_EQ(names(sorted), (QStringList{QStringLiteral("rack 2"), QStringLiteral("rack 10"), QStringLiteral("Same"),
                                          QStringLiteral("Same")}));
    EXPECT_EQ(sorted[2].id, first.id);
    EXPECT_EQ(sorted[3].id, second.id);

    SessionLibrary russian;
    russian.folders = {folder(QStringLiteral("Ящик 10")), folder(QStringLiteral("архив")),
                       folder(QStringLiteral("ящик 9"))};
    // Cyrillic follows the same rules: case is ignored, and 9 comes before 10.
    EXPECT_EQ(names(russian.childFolders(std::nullopt)),
              (QStringList{QStringLiteral("архив"), QStringLiteral("ящик 9"), QStringLiteral("Ящик 10")}));
}

TEST(SessionLibrarySort, NamesDifferingOnlyInCaseStillGetAFixedOrder)
{
    SessionLibrary a;
    a.sessions = {session(QStringLiteral("db")), session(QStringLiteral("DB"))};
    SessionLibrary b;
    b.sessions = {a.sessions[1], a.sessions[0]};
    // db and DB come out in one order whichever is stored first, so the result does not depend on
    // list order.
    EXPECT_EQ(names(a.sessionsIn(std::nullopt)), names(b.sessionsIn(std::nullopt)));
}

TEST(SessionLibraryQueries, ListsFilterByFolderFavouriteAndSearch)
{
    const Folder top = folder(QStringLiteral("Top"));
    const Folder orphan = folder(QStringLiteral("Orphan"), QUuid::createUuid());
    Session inTop = session(QStringLiteral("in top"), top.id);
    Session fav = session(QStringLiteral("zeta"));
    fav.isFavorite = true;
    Session fav2 = session(QStringLiteral("alpha"), top.id);
    fav2.isFavorite = true;
    SessionLibrary library({top, orphan}, {inTop, fav, fav2});

    // A folder whose parent is missing is not listed at the root, yet folder() still finds it by
    // id.
    EXPECT_EQ(names(library.childFolders(std::nullopt)), QStringList{QStringLiteral("Top")});
    EXPECT_TRUE(library.childFolders(top.id).isEmpty());
    EXPECT_EQ(names(library.sessionsIn(top.id)), (QStringList{QStringLiteral("alpha"), QStringLiteral("in top")}));
    EXPECT_EQ(names(library.favorites()), (QStringList{QStringLiteral("alpha"), QStringLiteral("zeta")}));
    // A blank query matches every session.
    EXPECT_EQ(names(library.search(QStringLiteral("   "))),
              (QStringList{QStringLiteral("alpha"), QStringLiteral("in top"), QStringLiteral("zeta")}));
    // Search ignores case and matches the session name. alpha, which sits in folder Top, is not
    // returned, so the folder name is not searched.
    EXPECT_EQ(names(library.search(QStringLiteral("TOP"))), QStringList{QStringLiteral("in top")});
    EXPECT_EQ(library.session(fav.id), fav);
    // An unknown id gives an empty optional.
    EXPECT_FALSE(library.session(QUuid::createUuid()));
    EXPECT_EQ(library.folder(orphan.id), orphan);
}

TEST(SessionLibraryQueries, PathAndSubtreeWalkTheTreeAndSurviveCycles)
{
    Folder a = folder(QStringLiteral("A"));
    const Folder b = folder(QStringLiteral("B"), a.id);
    const Folder c = folder(QStringLiteral("C"), b.id);
    const Folder other = folder(QStringLiteral("Other"));
    SessionLibrary library({a, b, c, other}, {});

    // path joins the names from the root down with " / "; no id or an unknown id gives an empty
    // string.
    EXPECT_EQ(library.path(c.id), QStringLiteral("A / B / C"));
    EXPECT_EQ(library.path(std::nullopt), QString());
    EXPECT_EQ(library.path(QUuid::createUuid()), QString());
    EXPECT_EQ(library.subtree(a.id), (QSet<QUuid>{a.id, b.id, c.id}));
    const QUuid unknown = QUuid::createUuid();
    // subtree always contains the starting id, whether it is known or not.
    EXPECT_EQ(library.subtree(unknown), QSet<QUuid>{unknown});

    // A hand-edited file may loop: A -> C -> B -> A.
    library.folders[0].parentID = c.id;
    // With the loop in place the walks stop at the first repeated folder instead of looping, so
    // each path lists every folder once and ends at the one asked for.
    EXPECT_EQ(library.path(c.id), QStringLiteral("A / B / C"));
    EXPECT_EQ(library.path(a.id), QStringLiteral("B / C / A"));
    EXPECT_EQ(library.subtree(b.id), (QSet<QUuid>{a.id, b.id, c.id}));
}

TEST(SessionLibraryEdits, UpsertReplacesInPlaceOrAppends)
{
    Session first = session(QStringLiteral("first"));
    const Session second = session(QStringLiteral("second"));
    SessionLibrary library({}, {first, second});
    first.name = QStringLiteral("renamed");
    // upsert matches by id: the renamed session replaces its old copy at index 0, and a session
    // with a new id is appended.
    library.upsert(first);
    ASSERT_EQ(library.sessions.size(), 2);
    EXPECT_EQ(library.sessions[0], first);
    const Session third = session(QStringLiteral("third"));
    library.upsert(third);
    EXPECT_EQ(library.sessions.last(), third);

    Folder f = folder(QStringLiteral("f"));
    library.upsert(f);
    f.name = QStringLiteral("g");
    library.upsert(f);
    // Folders behave the same way: upserting one twice leaves a single folder.
    EXPECT_EQ(library.folders, QList<Folder>{f});
}

TEST(SessionLibraryEdits, RemoveSessionRemovesEveryDuplicate)
{
    const Session s = session(QStringLiteral("dup"));
    const Session keep = session(QStringLiteral("keep"));
    SessionLibrary library({}, {s, keep, s});
    // Every copy with the id is removed, not just the first.
    library.removeSession(s.id);
    EXPECT_EQ(library.sessions, QList<Session>{keep});
}

TEST(SessionLibraryEdits, RemoveFolderMovesItsContentsUpOneLevel)
{
    const Folder parent = folder(QStringLiteral("F"));
    const Folder doomed = folder(QStringLiteral("D"), parent.id);
    const Folder child = folder(QStringLiteral("child"), doomed.id);
    const Session inside = session(QStringLiteral("inside"), doomed.id);
    SessionLibrary library({parent, doomed, child}, {inside});

    // The removed folder's child folder and its session both move to its parent, F.
    library.removeFolder(doomed.id);
    EXPECT_EQ(names(library.folders), (QStringList{QStringLiteral("F"), QStringLiteral("child")}));
    EXPECT_EQ(library.folders[1].parentID, parent.id);
    EXPECT_EQ(library.sessions[0].folderID, parent.id);

    // Removing a top-level folder moves its contents to the root.
    library.removeFolder(parent.id);
    EXPECT_FALSE(library.folders[0].parentID);
    EXPECT_FALSE(library.sessions[0].folderID);

    const SessionLibrary before = library;
    // An unknown id leaves the library unchanged.
    library.removeFolder(QUuid::createUuid());
    EXPECT_EQ(library, before);
}

TEST(SessionLibraryEdits, RemovingASelfParentedFolderKeepsItsSessionsVisible)
{
    Folder loop = folder(QStringLiteral("loop"));
    loop.parentID = loop.id;
    const Session inside = session(QStringLiteral("inside"), loop.id);
    SessionLibrary library({loop}, {inside});
    // The session's folder becomes none rather than the removed folder's parent, which would be
    // the folder itself, so the session shows at the root.
    library.removeFolder(loop.id);
    EXPECT_TRUE(library.folders.isEmpty());
    EXPECT_EQ(names(library.sessionsIn(std::nullopt)), QStringList{QStringLiteral("inside")});
}

TEST(SessionLibraryEdits, MoveFolderRefusesItsOwnSubtree)
{
    const Folder a = folder(QStringLiteral("A"));
    const Folder b = folder(QStringLiteral("B"), a.id);
    const Folder sibling = folder(QStringLiteral("S"));
    SessionLibrary library({a, b, sibling}, {});
    const SessionLibrary before = library;

    // Moving a folder into itself or into its descendant B, or moving an unknown folder, returns
    // false and changes nothing.
    EXPECT_FALSE(library.moveFolder(a.id, a.id));
    EXPECT_FALSE(library.moveFolder(a.id, b.id));
    EXPECT_FALSE(library.moveFolder(QUuid::createUuid(), std::nullopt));
    EXPECT_EQ(library, before);

    EXPECT_TRUE(library.moveFolder(a.id, sibling.id));
    EXPECT_EQ(library.folder(a.id)->parentID, sibling.id);
    // std::nullopt moves the folder to the root.
    EXPECT_TRUE(library.moveFolder(a.id, std::nullopt));
    EXPECT_FALSE(library.folder(a.id)->parentID);
}

TEST(SessionLibraryEdits, MoveSessionSetsTheFolderUnchecked)
{
    const Session s = session(QStringLiteral("s"));
    SessionLibrary library({}, {s});
    const QUuid nowhere = QUuid::createUuid();
    // The target folder need not exist: moveSession stores it as given.
    library.moveSession(s.id, nowhere);
    EXPECT_EQ(library.sessions[0].folderID, nowhere);
    library.moveSession(s.id, std::nullopt);
    EXPECT_FALSE(library.sessions[0].folderID);
}
