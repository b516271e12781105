#include "OVStorage/LibraryMerge.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using LibraryMerge::Conflict;

// One version both copies started from: folder "Team" inside "Sites", "db" in
// "Team", "web" at the top level, and a second top-level folder "Spare".
struct Start {
    Folder sites{QUuid::createUuid(), QStringLiteral("Sites"), std::nullopt};
    Folder team{QUuid::createUuid(), QStringLiteral("Team"), sites.id};
    Folder spare{QUuid::createUuid(), QStringLiteral("Spare"), std::nullopt};
    Session db = session(QStringLiteral("db"), team.id);
    Session web = session(QStringLiteral("web"), std::nullopt);
    SessionLibrary library;

    Start()
    {
        library.upsert(sites);
        library.upsert(team);
        library.upsert(spare);
        library.upsert(db);
        library.upsert(web);
    }

    static Session session(const QString& name, std::optional<QUuid> folder)
    {
        Session s;
        s.id = QUuid::createUuid();
        s.name = name;
        s.host = name + QStringLiteral(".example.org");
        s.folderID = folder;
        s.createdAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
        return s;
    }
};

void rename(SessionLibrary& library, const QUuid& id, const QString& name)
{
    Session s = *library.session(id);
    s.name = name;
    library.upsert(s);
}

QStringList sessionNames(const SessionLibrary& library)
{
    QStringList names;
    for (const Session& s : library.sessions)
        names.append(s.name);
    names.sort();
    return names;
}

QStringList folderNames(const SessionLibrary& library)
{
    QStringList names;
    for (const Folder& f : library.folders)
        names.append(f.name);
    names.sort();
    return names;
}

std::optional<QUuid> folderOf(const SessionLibrary& library, const QString& name)
{
    for (const Session& s : library.sessions) {
        if (s.name == name)
            return s.folderID;
    }
    ADD_FAILURE() << "no session " << name.toStdString();
    return std::nullopt;
}

}  // namespace

TEST(LibraryMerge, EachSidesChangesSurviveAndConflictsKeepTheLaterOrTheChange)
{
    struct Case {
        const char* name;
        std::function<void(const Start&, SessionLibrary&)> ours;
        std::function<void(const Start&, SessionLibrary&)> theirs;
        std::function<void(const Start&, const LibraryMerge::Result&)> expect;
    };
    const auto noConflicts = [](const LibraryMerge::Result& r) { EXPECT_TRUE(r.conflicts.isEmpty()); };
    const Case cases[] = {
        {"each adds a session and a folder",
         [](const Start&, SessionLibrary& l) {
             l.upsert(Start::session(QStringLiteral("ours"), std::nullopt));
             l.upsert(Folder{QUuid::createUuid(), QStringLiteral("Our folder"), std::nullopt});
         },
         [](const Start& s, SessionLibrary& l) {
             l.upsert(Start::session(QStringLiteral("theirs"), s.spare.id));
             l.upsert(Folder{QUuid::createUuid(), QStringLiteral("Their folder"), s.sites.id});
         },
         [&](const Start&, const LibraryMerge::Result& r) {
             EXPECT_EQ(sessionNames(r.library), (QStringList{"db", "ours", "theirs", "web"}));
             EXPECT_EQ(folderNames(r.library), (QStringList{"Our folder", "Sites", "Spare", "Team", "Their folder"}));
             noConflicts(r);
         }},
        {"each edits another session",
         [](const Start& s, SessionLibrary& l) { rename(l, s.db.id, QStringLiteral("db here")); },
         [](const Start& s, SessionLibrary& l) { rename(l, s.web.id, QStringLiteral("web there")); },
         [&](const Start&, const LibraryMerge::Result& r) {
             EXPECT_EQ(sessionNames(r.library), (QStringList{"db here", "web there"}));
             noConflicts(r);
         }},
        {"both edit one session alike",
         [](const Start& s, SessionLibrary& l) { rename(l, s.db.id, QStringLiteral("same")); },
         [](const Start& s, SessionLibrary& l) { rename(l, s.db.id, QStringLiteral("same")); },
         [&](const Start&, const LibraryMerge::Result& r) {
             EXPECT_EQ(sessionNames(r.library), (QStringList{"same", "web"}));
             noConflicts(r);
         }},
        {"both edit one session differently: this copy's, the later, is kept and reported",
         [](const Start& s, SessionLibrary& l) { rename(l, s.db.id, QStringLiteral("db here")); },
         [](const Start& s, SessionLibrary& l) { rename(l, s.db.id, QStringLiteral("db there")); },
         [](const Start& s, const LibraryMerge::Result& r) {
             EXPECT_EQ(sessionNames(r.library), (QStringList{"db here", "web"}));
             EXPECT_EQ(r.conflicts, (QList<Conflict>{{Conflict::Kind::session, s.db.id, QStringLiteral("db here"),
                                                      Conflict::Resolution::keptOurs}}));
         }},
        {"one session, another field on each side: both changes, no conflict",
         [](const Start& s, SessionLibrary& l) {
             Session db = *l.session(s.db.id);
             db.isFavorite = true;
             l.upsert(db);
         },
         [](const Start& s, SessionLibrary& l) {
             Session db = *l.session(s.db.id);
             db.port = 2222;
             db.folderID.reset();
             l.upsert(db);
         },
         [&](const Start& s, const LibraryMerge::Result& r) {
             const Session db = *r.library.session(s.db.id);
             EXPECT_TRUE(db.isFavorite);
             EXPECT_EQ(db.port, 2222);
             EXPECT_EQ(db.folderID, std::nullopt);
             EXPECT_EQ(db.createdAt, s.db.createdAt);
             noConflicts(r);
         }},
        {"deleted here, untouched there", [](const Start& s, SessionLibrary& l) { l.removeSession(s.web.id); },
         [](const Start&, SessionLibrary&) {},
         [&](const Start&, const LibraryMerge::Result& r) {
             EXPECT_EQ(sessionNames(r.library), QStringList{"db"});
             noConflicts(r);
         }},
        {"deleted there while another session was added here",
         [](const Start&, SessionLibrary& l) { l.upsert(Start::session(QStringLiteral("new"), std::nullopt)); },
         [](const Start& s, SessionLibrary& l) { l.removeSession(s.web.id); },
         [&](const Start&, const LibraryMerge::Result& r) {
             EXPECT_EQ(sessionNames(r.library), (QStringList{"db", "new"}));
             noConflicts(r);
         }},
        {"deleted here, changed there: kept with the change",
         [](const Start& s, SessionLibrary& l) { l.removeSession(s.web.id); },
         [](const Start& s, SessionLibrary& l) { rename(l, s.web.id, QStringLiteral("web there")); },
         [](const Start& s, const LibraryMerge::Result& r) {
             EXPECT_EQ(sessionNames(r.library), (QStringList{"db", "web there"}));
             EXPECT_EQ(r.conflicts, (QList<Conflict>{{Conflict::Kind::session, s.web.id, QStringLiteral("web there"),
                                                      Conflict::Resolution::keptChanged}}));
         }},
        {"changed here, deleted there: kept with the change",
         [](const Start& s, SessionLibrary& l) { rename(l, s.web.id, QStringLiteral("web here")); },
         [](const Start& s, SessionLibrary& l) { l.removeSession(s.web.id); },
         [](const Start& s, const LibraryMerge::Result& r) {
             EXPECT_EQ(sessionNames(r.library), (QStringList{"db", "web here"}));
             EXPECT_EQ(r.conflicts, (QList<Conflict>{{Conflict::Kind::session, s.web.id, QStringLiteral("web here"),
                                                      Conflict::Resolution::keptChanged}}));
         }},
        {"a folder renamed in both",
         [](const Start& s, SessionLibrary& l) {
             l.upsert(Folder{s.spare.id, QStringLiteral("Here"), std::nullopt});
         },
         [](const Start& s, SessionLibrary& l) {
             l.upsert(Folder{s.spare.id, QStringLiteral("There"), std::nullopt});
         },
         [](const Start& s, const LibraryMerge::Result& r) {
             EXPECT_EQ(r.library.folder(s.spare.id)->name, QStringLiteral("Here"));
             EXPECT_EQ(r.conflicts, (QList<Conflict>{{Conflict::Kind::folder, s.spare.id, QStringLiteral("Here"),
                                                      Conflict::Resolution::keptOurs}}));
         }},
        {"a session added here to a folder deleted there moves up to the folder's parent",
         [](const Start& s, SessionLibrary& l) {
             l.upsert(Start::session(QStringLiteral("new"), s.team.id));
             l.upsert(Folder{QUuid::createUuid(), QStringLiteral("Sub"), s.team.id});
         },
         [](const Start& s, SessionLibrary& l) { l.removeFolder(s.team.id); },
         [&](const Start& s, const LibraryMerge::Result& r) {
             EXPECT_FALSE(r.library.folder(s.team.id));
             EXPECT_EQ(folderOf(r.library, QStringLiteral("new")), s.sites.id);
             EXPECT_EQ(folderOf(r.library, QStringLiteral("db")), s.sites.id);
             EXPECT_EQ(r.library.childFolders(s.sites.id).value(0).name, QStringLiteral("Sub"));
             noConflicts(r);
         }},
        {"a folder loop of one move on each side is broken at this copy's move",
         [](const Start& s, SessionLibrary& l) { ASSERT_TRUE(l.moveFolder(s.spare.id, s.team.id)); },
         [](const Start& s, SessionLibrary& l) { ASSERT_TRUE(l.moveFolder(s.sites.id, s.spare.id)); },
         [&](const Start& s, const LibraryMerge::Result& r) {
             // Sites under Spare (theirs); Spare back at the top instead of under Team.
             EXPECT_EQ(r.library.folder(s.spare.id)->parentID, std::nullopt);
             EXPECT_EQ(r.library.folder(s.sites.id)->parentID, s.spare.id);
             EXPECT_EQ(r.library.folder(s.team.id)->parentID, s.sites.id);
             noConflicts(r);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Start start;
        SessionLibrary ours = start.library;
        SessionLibrary theirs = start.library;
        c.ours(start, ours);
        c.theirs(start, theirs);
        c.expect(start, LibraryMerge::merge(start.library, ours, theirs));
    }
}

TEST(LibraryMerge, OneSideUnchangedGivesTheOtherExactly)
{
    const Start start;
    SessionLibrary changed = start.library;
    changed.removeFolder(start.team.id);
    changed.upsert(Start::session(QStringLiteral("new"), start.spare.id));
    rename(changed, start.web.id, QStringLiteral("renamed"));

    EXPECT_EQ(LibraryMerge::merge(start.library, start.library, changed).library, changed);
    EXPECT_EQ(LibraryMerge::merge(start.library, changed, start.library).library, changed);
    EXPECT_EQ(LibraryMerge::merge(start.library, changed, changed).library, changed);
    // Never read (an empty base): nothing of the file is dropped.
    const LibraryMerge::Result unread = LibraryMerge::merge(SessionLibrary(), changed, start.library);
    EXPECT_EQ(sessionNames(unread.library), (QStringList{"db", "new", "renamed"}));
}

TEST(LibraryMerge, TheConflictTextNamesEachAndCountsTheRest)
{
    QList<Conflict> conflicts;
    for (int i = 0; i < 4; ++i)
        conflicts.append({Conflict::Kind::session, QUuid::createUuid(), QStringLiteral("s%1").arg(i),
                          i == 1 ? Conflict::Resolution::keptChanged : Conflict::Resolution::keptOurs});
    const QStringList lines = LibraryMerge::describe(conflicts, 2).split(u'\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("“s0” was also changed in another copy of Orvalis; the later change, made "
                                       "here, was kept."));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("“s1” was deleted in one copy"))) << lines[1].toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("And 2 more."));
}
