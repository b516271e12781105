// The session list's search over a library large enough to be indexed on the
// worker pool: keys typed and edits made while the index is being built.

#include "tests/OVUI/AppModelFixture.h"
#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVUI/Sidebar/SessionListModel.h"

#include <functional>

namespace {

// Every row, with the results not handed to a view yet.
QStringList shownNames(SessionListModel& rows)
{
    while (rows.canFetchMore({}))
        rows.fetchMore({});
    QStringList names;
    for (int i = 0; i < rows.rowCount(); ++i)
        names << rows.data(rows.index(i, 0)).toString();
    return names;
}

// What a search shows: its header, then the library's own search.
QStringList searched(const SessionLibrary& library, const QString& text)
{
    const QList<Session> hits = library.search(text);
    QStringList names{QStringLiteral("Results (%1)").arg(hits.size())};
    for (const Session& s : hits)
        names << s.displayName();
    return names;
}

SessionLibrary fleet(int count)
{
    SessionLibrary library;
    library.folders.append(Folder{QUuid::createUuid(), QStringLiteral("Fleet"), std::nullopt});
    for (int i = 0; i < count; ++i) {
        Session s = makeSession(QStringLiteral("node-%1").arg(i), QStringLiteral("h%1.example").arg(i % 37));
        s.folderID = library.folders[0].id;
        library.sessions.append(s);
    }
    return library;
}

class SidebarSearchTest : public AppModelTest {};

// A live switch of the language sorts the names by the new language's rules: in
// Russian, Cyrillic names come before Latin ones, in the tree and in a search's
// results alike, and back in English after a switch back.
TEST_F(SidebarSearchTest, NamesSortByTheLanguageOfTheMomentAfterALiveSwitch)
{
    const ScopeExit backToEnglish([] { L10n::shared().overrideForThisRun(AppLanguage::english); });
    AppModel& model = makeModel();
    SessionLibrary library;
    library.folders = {Folder{QUuid::createUuid(), QStringLiteral("Lab"), std::nullopt},
                       Folder{QUuid::createUuid(), QStringLiteral("Продакшен серверы"), std::nullopt}};
    library.sessions = {makeSession(QStringLiteral("web lab")), makeSession(QStringLiteral("web прод"))};
    model.setLibrary(library);
    SessionListModel rows(model, sidebarState);

    const auto tree = [&](AppLanguage language) {
        L10n::shared().overrideForThisRun(language);
        return shownNames(rows).mid(1);  // after the header
    };
    const auto search = [&](AppLanguage language) {
        L10n::shared().overrideForThisRun(language);
        sidebarState.setSearchText(QStringLiteral("web"));
        const QStringList found = shownNames(rows).mid(1);
        sidebarState.setSearchText(QString());
        return found;
    };
    const QStringList english{QStringLiteral("Lab"), QStringLiteral("Продакшен серверы"), QStringLiteral("web lab"),
                              QStringLiteral("web прод")};
    const QStringList russian{QStringLiteral("Продакшен серверы"), QStringLiteral("Lab"), QStringLiteral("web прод"),
                              QStringLiteral("web lab")};
    EXPECT_EQ(tree(AppLanguage::english), english);
    EXPECT_EQ(search(AppLanguage::english), english.mid(2));
    EXPECT_EQ(tree(AppLanguage::russian), russian);
    EXPECT_EQ(search(AppLanguage::russian), russian.mid(2));
    EXPECT_EQ(tree(AppLanguage::english), english);
    EXPECT_EQ(search(AppLanguage::english), english.mid(2));
}

// Keys and edits come faster than the index: whenever the rows change while a
// search is typed, they show that search of the library of that moment, never an
// older one, and once the field rests they show the last one.
TEST_F(SidebarSearchTest, KeysAndEditsDuringIndexingNeverShowAnOlderSearch)
{
    AppModel& model = makeModel();
    model.setLibrary(fleet(3000));
    SessionListModel rows(model, sidebarState);
    const QStringList tree = shownNames(rows);
    QStringList wrong;
    QObject::connect(&rows, &QAbstractItemModel::modelReset, [&] {
        if (rows.isSearching() && shownNames(rows) != searched(model.library(), sidebarState.searchText()))
            wrong << sidebarState.searchText();
    });

    for (const QString& text : {QStringLiteral("n"), QStringLiteral("no"), QStringLiteral("nod")})
        sidebarState.setSearchText(text);
    if (!rows.isSearching()) {
        EXPECT_EQ(shownNames(rows), tree);  // nothing but what was there before
    }
    ASSERT_TRUE(waitUntil([&] { return rows.isSearching(); }));
    EXPECT_EQ(shownNames(rows), searched(model.library(), QStringLiteral("nod")));

    // Two edits in a row, each starting an index of its own, and keys between and
    // after them: the first edit's index must not answer for the second's library.
    SessionLibrary edited = model.library();
    edited.sessions[11].name = QStringLiteral("renamed");
    edited.sessions.removeAt(12);
    model.setLibrary(edited);
    sidebarState.setSearchText(QStringLiteral("node-1"));
    Session added = makeSession(QStringLiteral("node-1-added"));
    added.folderID = edited.folders[0].id;
    edited.sessions.append(added);
    edited.sessions[100].host = QStringLiteral("NODE-1.example");
    model.setLibrary(edited);
    sidebarState.setSearchText(QStringLiteral("node-11"));
    sidebarState.setSearchText(QStringLiteral("node-1"));
    EXPECT_TRUE(waitUntil([&] { return shownNames(rows) == searched(model.library(), QStringLiteral("node-1")); }));
    EXPECT_TRUE(shownNames(rows).contains(QStringLiteral("node-1-added")));
    EXPECT_FALSE(shownNames(rows).contains(QStringLiteral("node-11")));

    // Emptying the field shows the tree at once, and an index landing later
    // brings back no search.
    edited.sessions.removeFirst();
    model.setLibrary(edited);
    sidebarState.setSearchText(QStringLiteral("x"));
    sidebarState.setSearchText(QString());
    EXPECT_FALSE(rows.isSearching());
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(rows.isSearching());
    EXPECT_EQ(shownNames(rows), tree);
    EXPECT_EQ(wrong, QStringList());
}

// The tree left for a search is shown again when the search ends, as it is then:
// with what changed meanwhile (an edit, a favourite, a folder opened), and as it
// was when nothing did.
TEST_F(SidebarSearchTest, TheTreeAfterASearchShowsWhatChangedMeanwhile)
{
    AppModel& model = makeModel();
    SessionLibrary library = fleet(20);
    model.setLibrary(library);
    SessionListModel rows(model, sidebarState);
    const QStringList tree = shownNames(rows);
    ASSERT_EQ(tree, QStringList({QStringLiteral("Sessions"), QStringLiteral("Fleet")}));

    auto searchAndBack = [&](const std::function<void()>& meanwhile) {
        sidebarState.setSearchText(QStringLiteral("node-1"));
        EXPECT_TRUE(rows.isSearching());
        meanwhile();
        sidebarState.setSearchText(QString());
        EXPECT_FALSE(rows.isSearching());
        return shownNames(rows);
    };
    EXPECT_EQ(searchAndBack([] {}), tree);

    library.sessions[3].isFavorite = true;
    library.sessions.append(makeSession(QStringLiteral("top")));
    EXPECT_EQ(searchAndBack([&] { model.setLibrary(library); }),
              QStringList({QStringLiteral("Favorites"), QStringLiteral("node-3"), QStringLiteral("Sessions"),
                           QStringLiteral("Fleet"), QStringLiteral("top")}));

    const QStringList opened = searchAndBack([&] { sidebarState.setExpandedFolders({library.folders[0].id}); });
    EXPECT_EQ(opened.size(), 5 + 20);
    EXPECT_EQ(opened.value(4), QStringLiteral("node-0"));
    EXPECT_EQ(opened.value(5), QStringLiteral("node-1"));
}

}  // namespace
