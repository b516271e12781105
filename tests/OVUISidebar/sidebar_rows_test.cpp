/*
 * Tests SidebarNode::rows, which flattens a SessionLibrary into the visible sidebar rows, given
 * the set of expanded folder ids. It also tests TreeGuides::segments, which turns one row's flags
 * and a row height into the guide lines drawn beside it. Each row carries isLast and a continues
 * list with one flag per enclosing level. Only those flags and the height reach segments. The
 * shared Tree layout lets the flags checked in one test feed the geometry checked in another.
 */
#include "tests/OVUI/AppModelFixture.h"
#include "OVUI/Sidebar/SidebarNode.h"

namespace {

// Each call makes a new id, so folders with the same name stay distinct.
Folder folder(const QString& name, std::optional<QUuid> parent = std::nullopt)
{
    return Folder{QUuid::createUuid(), name, parent};
}

Session session(const QString& name, std::optional<QUuid> folder = std::nullopt)
{
    Session s = makeSession(name);
    s.folderID = folder;
    return s;
}

// A node is a folder or a session; this reads whichever name applies.
QString nameOf(const SidebarNode& node)
{
    return node.folder() ? node.folder()->name : node.session()->name;
}

// A holds folder A1 and session a1, A1 holds a2, B is empty and s1 is at the top. The library
// lists them out of order.
struct Tree {
    Folder a = folder(QStringLiteral("A"));
    Folder b = folder(QStringLiteral("B"));
    Folder a1 = folder(QStringLiteral("A1"), a.id);
    Session s1 = session(QStringLiteral("s1"));
    Session a1s = session(QStringLiteral("a1"), a.id);
    Session a2 = session(QStringLiteral("a2"), a1.id);
    SessionLibrary library{{b, a1, a}, {a2, s1, a1s}};
};

// Folders come before sessions at each level. continues[i] is true when the folder at level i
// still has entries after it. For example, a2 gets {true, true} because A has B and s1 after it,
// and A1 has a1 after it.
TEST(SidebarRows, FlattenTheExpandedTreeWithItsGuideFlags)
{
    const Tree t;
    // Both A and A1 are expanded, so every row is reached.
    const QList<SidebarNode> rows = SidebarNode::rows(t.library, {t.a.id, t.a1.id});
    struct Expected {
        QString name;
        QList<bool> continues;
        bool isLast;
    };
    const std::vector<Expected> expected{
        {"A", {}, false},     {"A1", {true}, false}, {"a2", {true, true}, true},
        {"a1", {true}, true}, {"B", {}, false},      {"s1", {}, true},
    };
    // ASSERT stops the test before the loop could index past the end of rows.
    ASSERT_EQ(rows.size(), qsizetype(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name.toStdString());
        EXPECT_EQ(nameOf(rows[qsizetype(i)]), expected[i].name);
        EXPECT_EQ(rows[qsizetype(i)].continues, expected[i].continues);
        EXPECT_EQ(rows[qsizetype(i)].isLast, expected[i].isLast);
    }
    EXPECT_EQ(rows[0].id(), SidebarItem::folder(t.a.id));
    EXPECT_EQ(rows[2].id(), SidebarItem::session(t.a2.id));

    // Inside a collapsed folder an expanded one shows nothing.
    const QList<SidebarNode> collapsed = SidebarNode::rows(t.library, {t.a1.id});
    QStringList names;
    for (const SidebarNode& node : collapsed)
        names << nameOf(node);
    EXPECT_EQ(names, QStringList({"A", "B", "s1"}));
    EXPECT_TRUE(SidebarNode::rows(SessionLibrary(), {}).isEmpty());
}

// Only folders reachable from the top through their parent links are shown. x and y point at each
// other and the orphan's parent does not exist, so they and the sessions inside them stay out, and
// rows still returns.
TEST(SidebarRows, UnreachableFoldersAndTheirSessionsStayHiddenAndLoopsEnd)
{
    Folder x = folder(QStringLiteral("x"));
    Folder y = folder(QStringLiteral("y"), x.id);
    x.parentID = y.id;  // a loop
    Folder orphan = folder(QStringLiteral("orphan"), QUuid::createUuid());
    const Session inOrphan = session(QStringLiteral("lost"), orphan.id);
    const Session top = session(QStringLiteral("top"));
    const SessionLibrary library{{x, y, orphan}, {inOrphan, top}};
    const QList<SidebarNode> rows = SidebarNode::rows(library, {x.id, y.id, orphan.id});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(nameOf(rows[0]), QStringLiteral("top"));
}

TEST(SidebarRows, NamesSortNaturallyInEveryLocaleTheProcessMayRunIn)
{
    // The default locale is restored after the loop, since setDefault changes it for the whole
    // process.
    const QLocale saved;
    // LANG=C gives the C locale, under which a collator forgets numeric order.
    for (const QLocale& locale :
         {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany)}) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        const SessionLibrary library{
            {folder(QStringLiteral("Folder 10")), folder(QStringLiteral("folder 2"))},
            {session(QStringLiteral("host10")), session(QStringLiteral("Host2")), session(QStringLiteral("host1"))}};
        QStringList names;
        for (const SidebarNode& node : SidebarNode::rows(library, {}))
            names << nameOf(node);
        // Sorting ignores case and reads digit runs as numbers, with folders first, in every
        // locale tried.
        EXPECT_EQ(names, QStringList({"folder 2", "Folder 10", "host1", "Host2", "host10"}));
    }
    QLocale::setDefault(saved);
}

// A row at depth d gets an elbow at x = 8 + 16 × (d − 1) with a 6-point arm at mid-height. The
// elbow runs the full height unless the row is last. Each outer level with entries still below it
// adds a full-height line. For example, a2 at depth 2 gets its elbow at 24, and a full line at 8
// because a1 follows A1.
TEST(SidebarGuides, SegmentsFollowTheDepthAndTheLastFlag)
{
    const Tree t;
    const QList<SidebarNode> rows = SidebarNode::rows(t.library, {t.a.id, t.a1.id});
    const qreal h = 38;                                     // a 26-point row plus the overhang
    EXPECT_TRUE(TreeGuides::segments(rows[0], h).empty());  // top level: nothing
    // A1: an elbow at 8 over the full height, its arm from 8 to 14.
    EXPECT_EQ(TreeGuides::segments(rows[1], h), (std::vector<QLineF>{QLineF(8, 0, 8, 38), QLineF(8, 19, 14, 19)}));
    // a2: the line of A's level at 8, then its own elbow at 24 stopping midway.
    EXPECT_EQ(TreeGuides::segments(rows[2], h),
              (std::vector<QLineF>{QLineF(8, 0, 8, 38), QLineF(24, 0, 24, 19), QLineF(24, 19, 30, 19)}));
    // a1: the last entry of A, so its elbow stops midway; odd heights round up.
    EXPECT_EQ(TreeGuides::segments(rows[3], 37), (std::vector<QLineF>{QLineF(8, 0, 8, 19), QLineF(8, 19, 14, 19)}));
}

}  // namespace
