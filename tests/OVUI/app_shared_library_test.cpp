// The library at start when its file is broken, and two running copies over one
// data folder, each with a runtime folder of its own (a home folder shared by two
// machines, or a copy with a private /tmp).

#include "tests/OVUI/AppModelFixture.h"

#include "OVStorage/SessionRepository.h"

#include <QDir>
#include <QFile>

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QSet<QString> sessionNames(const SessionLibrary& library)
{
    QSet<QString> names;
    for (const Session& s : library.sessions)
        names.insert(s.name);
    return names;
}

// The session names, sorted: readable in a failure.
std::string sortedNames(const SessionLibrary& library)
{
    QStringList names = sessionNames(library).values();
    names.sort();
    return names.join(QStringLiteral(", ")).toStdString();
}

QSet<QString> folderNames(const SessionLibrary& library)
{
    QSet<QString> names;
    for (const Folder& f : library.folders)
        names.insert(f.name);
    return names;
}

TEST_F(AppModelTest, ACutShortLibraryShowsItsBackupAndTheFirstEditKeepsBoth)
{
    SessionLibrary stored;
    for (int i = 0; i < 20; ++i)
        stored.upsert(makeSession(QStringLiteral("server %1").arg(i)));
    SessionRepository(sessionsFile()).save(stored);
    const QByteArray good = readFile(sessionsFile());
    ASSERT_TRUE(QFile::copy(sessionsFile(), sessionsFile() + QStringLiteral(".bak")));  // a whole backup
    const QByteArray cut = good.left(good.size() - 100);
    {
        QFile file(sessionsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(cut);
    }

    AppModel& model = makeModel();
    model.start();
    EXPECT_EQ(model.library(), stored) << "the sidebar shows the backup's sessions";
    ASSERT_TRUE(model.errorMessage());
    EXPECT_EQ(model.errorMessage()->title(), QStringLiteral("Sessions were loaded from the backup"));
    EXPECT_TRUE(model.errorMessage()->message().contains(QStringLiteral("sessions.json.bak")))
        << model.errorMessage()->message().toStdString();
    EXPECT_FALSE(model.savesHeldBack());

    model.commitFolderName(FolderNameRequest(FolderNameRequest::Mode::create(std::nullopt), QStringLiteral("New")),
                           sidebarState);
    settle();
    EXPECT_EQ(readFile(sessionsFile() + QStringLiteral(".bak")), good) << "the backup still holds the library";
    model.shutdown();
    const QStringList copies =
        QDir(supportDirectory()).entryList({QStringLiteral("sessions.corrupt-*.json")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readFile(QDir(supportDirectory()).filePath(copies[0])), cut);
    const SessionLibrary onDisk = SessionRepository(sessionsFile()).load();
    EXPECT_EQ(onDisk.sessions, stored.sessions);
    EXPECT_TRUE(folderNames(onDisk).contains(QStringLiteral("New")));
}

// A second copy beside the fixture's model: the same data folder, its own
// runtime folder, its own repository.
class SharedLibraryTest : public AppModelTest {
protected:
    AppModel& makeOther(std::chrono::milliseconds checkInterval)
    {
        AppModel::Services services;
        services.store = std::make_shared<RepositoryLibraryStore>(SessionRepository(sessionsFile()));
        services.saveDelay = std::chrono::milliseconds(50);
        services.libraryCheckInterval = checkInterval;
        m_other = std::make_unique<AppModel>(AppPaths{supportDirectory(), m_dir.filePath(QStringLiteral("run2"))},
                                             std::nullopt, isolatedServices(std::move(services)));
        return *m_other;
    }
    AppModel::Services checking(std::chrono::milliseconds interval)
    {
        AppModel::Services services;
        services.saveDelay = std::chrono::milliseconds(50);
        services.libraryCheckInterval = interval;
        return services;
    }
    // A library of one session on disk, and both copies started over it, checking
    // the file only when they save.
    std::pair<AppModel&, AppModel&> startBothOver(const Session& session)
    {
        SessionLibrary stored;
        stored.upsert(session);
        SessionRepository(sessionsFile()).save(stored);
        AppModel& first = makeModel(checking(std::chrono::milliseconds(0)));
        AppModel& second = makeOther(std::chrono::milliseconds(0));
        first.start();
        second.start();
        return {first, second};
    }
    void settleBoth()
    {
        settle();
        EXPECT_TRUE(waitUntil([this] { return !m_other->isSaving() && !m_other->isCheckingLibrary(); }));
    }
    void TearDown() override
    {
        if (m_other) {
            EXPECT_TRUE(waitUntil([this] { return !m_other->isSaving() && !m_other->isCheckingLibrary(); }));
            m_other.reset();
        }
        AppModelTest::TearDown();
    }

    SidebarState otherSidebar;
    std::unique_ptr<AppModel> m_other;
};

TEST_F(SharedLibraryTest, TwoCopiesAddingInTurnKeepEverythingInTheFileAndInBothViews)
{
    AppModel& first = makeModel(checking(std::chrono::milliseconds(100)));
    AppModel& second = makeOther(std::chrono::milliseconds(100));
    first.start();
    second.start();
    ASSERT_NE(first.paths().runtimeDirectory, second.paths().runtimeDirectory);

    QSet<QString> sessions;
    QSet<QString> folders;
    for (int round = 0; round < 3; ++round) {
        for (AppModel* model : {&first, &second}) {
            const QString name = (model == &first ? QStringLiteral("a") : QStringLiteral("b")) + QString::number(round);
            SidebarState& sidebar = model == &first ? sidebarState : otherSidebar;
            model->saveSession(makeSession(name), std::nullopt, sidebar);
            model->commitFolderName(
                FolderNameRequest(FolderNameRequest::Mode::create(std::nullopt), name + QStringLiteral(" folder")),
                sidebar);
            sessions.insert(name);
            folders.insert(name + QStringLiteral(" folder"));
            settleBoth();
        }
    }

    const auto holdsAll = [&](const SessionLibrary& library) {
        return sessionNames(library) == sessions && folderNames(library) == folders;
    };
    EXPECT_TRUE(holdsAll(SessionRepository(sessionsFile()).load()));
    EXPECT_TRUE(waitUntil([&] { return holdsAll(first.library()) && holdsAll(second.library()); }))
        << "first: " << QStringList(sessionNames(first.library()).values()).join(u' ').toStdString()
        << "; second: " << QStringList(sessionNames(second.library()).values()).join(u' ').toStdString();
    EXPECT_FALSE(first.errorMessage());
    EXPECT_FALSE(second.errorMessage());

    // Quitting both writes nothing over the other either.
    first.shutdown();
    second.shutdown();
    EXPECT_TRUE(holdsAll(SessionRepository(sessionsFile()).load()));
}

TEST_F(SharedLibraryTest, OneSessionEditedInBothKeepsTheLaterAndSaysSo)
{
    const Session db = makeSession(QStringLiteral("db"));
    // Neither looks at the file between saves: both edit the version they loaded.
    auto [first, second] = startBothOver(db);

    Session early = db;
    early.name = QStringLiteral("db (first)");
    first.saveSession(early, std::nullopt, sidebarState);
    settleBoth();
    Session late = db;
    late.name = QStringLiteral("db (second)");
    second.saveSession(late, std::nullopt, otherSidebar);
    settleBoth();

    EXPECT_EQ(SessionRepository(sessionsFile()).load().session(db.id)->name, QStringLiteral("db (second)"));
    EXPECT_FALSE(first.errorMessage());
    ASSERT_TRUE(second.errorMessage());
    EXPECT_EQ(second.errorMessage()->title(), QStringLiteral("Sessions changed in another copy of Orvalis"));
    EXPECT_TRUE(second.errorMessage()->message().contains(QStringLiteral("“db (second)”")))
        << second.errorMessage()->message().toStdString();
    EXPECT_EQ(second.library().session(db.id)->name, QStringLiteral("db (second)"));

    // The first copy takes the later version in at its next save.
    first.toggleFavorite(db.id);
    settleBoth();
    EXPECT_EQ(first.library().session(db.id)->name, QStringLiteral("db (second)"));
    EXPECT_TRUE(SessionRepository(sessionsFile()).load().session(db.id)->isFavorite);
}

// An editor left open in one copy while the other changes the session: the first
// copy takes that change in at its check, and the editor's save must not write the
// old value back (this copy's library really holds the new one by then).
TEST_F(SharedLibraryTest, AnEditorOpenWhileTheOtherCopyChangedTheSessionSavesOnlyItsOwnEdit)
{
    const Session db = makeSession(QStringLiteral("db"));
    auto [first, second] = startBothOver(db);

    first.editSession(db.id);
    ASSERT_TRUE(first.editorRequest());
    const EditorRequest request = *first.editorRequest();

    Session otherPort = db;
    otherPort.port = 2222;
    second.saveSession(otherPort, std::nullopt, otherSidebar);
    settleBoth();
    first.checkLibraryFile();
    settleBoth();
    ASSERT_EQ(first.library().session(db.id), otherPort);

    Session renamed = request.session;
    renamed.name = QStringLiteral("db renamed");
    first.saveSession(renamed, std::nullopt, sidebarState, request.session);
    settleBoth();
    second.checkLibraryFile();
    settleBoth();

    Session expected = otherPort;
    expected.name = QStringLiteral("db renamed");
    EXPECT_EQ(SessionRepository(sessionsFile()).load().session(db.id), expected);
    EXPECT_EQ(first.library().session(db.id), expected);
    EXPECT_EQ(second.library().session(db.id), expected);
    EXPECT_FALSE(first.errorMessage());
    EXPECT_FALSE(second.errorMessage());
}

// Both copies' editors open on one session, both changing its name: the later
// save keeps its own name and says that it won over the other copy's.
TEST_F(SharedLibraryTest, TwoEditorsChangingOneFieldLeaveTheLaterSaveAndSaySo)
{
    const Session db = makeSession(QStringLiteral("db"));
    auto [first, second] = startBothOver(db);
    first.editSession(db.id);
    second.editSession(db.id);
    ASSERT_TRUE(first.editorRequest() && second.editorRequest());
    const Session openedFirst = first.editorRequest()->session;
    const Session openedSecond = second.editorRequest()->session;

    Session early = openedFirst;
    early.name = QStringLiteral("db (first)");
    first.saveSession(early, std::nullopt, sidebarState, openedFirst);
    settleBoth();
    second.checkLibraryFile();
    settleBoth();
    ASSERT_EQ(second.library().session(db.id)->name, QStringLiteral("db (first)"));

    Session late = openedSecond;
    late.name = QStringLiteral("db (second)");
    second.saveSession(late, std::nullopt, otherSidebar, openedSecond);
    settleBoth();
    EXPECT_EQ(SessionRepository(sessionsFile()).load().session(db.id)->name, QStringLiteral("db (second)"));
    EXPECT_FALSE(first.errorMessage());
    ASSERT_TRUE(second.errorMessage()) << "the other copy's name was replaced without a word";
    EXPECT_EQ(second.errorMessage()->title(), QStringLiteral("Sessions changed in another copy of Orvalis"));
    EXPECT_TRUE(second.errorMessage()->message().contains(QStringLiteral("“db (second)”")))
        << second.errorMessage()->message().toStdString();
}

// The library deleted while both run: the first copy writes a new file where it
// was, and the second copy's next save must not take that file's lack of its
// session for a deletion.
TEST_F(SharedLibraryTest, ALibraryDeletedWhileBothRunKeepsTheSessionsOfBoth)
{
    auto [first, second] = startBothOver(makeSession(QStringLiteral("old")));
    second.saveSession(makeSession(QStringLiteral("b")), std::nullopt, otherSidebar);
    settleBoth();
    ASSERT_TRUE(QFile::remove(sessionsFile()));
    first.saveSession(makeSession(QStringLiteral("a")), std::nullopt, sidebarState);
    settleBoth();
    EXPECT_EQ(sortedNames(SessionRepository(sessionsFile()).load()), "a, old");

    second.toggleFavorite(second.library().sessions[0].id);
    settleBoth();
    EXPECT_EQ(sortedNames(SessionRepository(sessionsFile()).load()), "a, b, old");
    EXPECT_EQ(sortedNames(second.library()), "a, b, old");
    EXPECT_EQ(SessionRepository::decode(readFile(sessionsFile() + QStringLiteral(".bak"))).sessions.size(), 2)
        << "the backup is the first copy's file";
    first.checkLibraryFile();
    settleBoth();
    EXPECT_EQ(sortedNames(first.library()), "a, b, old");
}

// The file cut short on disk (a sync tool, another program) while both copies run:
// the copy that saves next can only copy the broken file aside and write its own
// library. What the other copy had saved there must not read as deleted by it.
TEST_F(SharedLibraryTest, ALibraryDamagedWhileBothRunKeepsWhatEachSavedAndTellsTheOneThatWroteOverIt)
{
    SessionRepository(sessionsFile()).save(SessionLibrary());
    AppModel& first = makeModel(checking(std::chrono::milliseconds(0)));
    AppModel& second = makeOther(std::chrono::milliseconds(0));
    first.start();
    second.start();

    second.saveSession(makeSession(QStringLiteral("b")), std::nullopt, otherSidebar);
    settleBoth();
    const QByteArray good = readFile(sessionsFile());
    ASSERT_EQ(sortedNames(SessionRepository::decode(good)), "b");
    {
        QFile file(sessionsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(good.left(good.size() - 40));
    }

    const Session a = makeSession(QStringLiteral("a"));
    first.saveSession(a, std::nullopt, sidebarState);
    settleBoth();
    EXPECT_TRUE(
        first.errorMessage()
        && first.errorMessage()->message().contains(QStringLiteral("A copy was saved to ") + supportDirectory()))
        << "the broken file was replaced without a word";

    second.checkLibraryFile();
    settleBoth();
    EXPECT_EQ(sortedNames(second.library()), "a, b");

    // From then on a deletion in one copy is one in the other again.
    first.requestDeleteSession(a.id);
    ASSERT_TRUE(first.deletionRequest());
    first.performDeletion(*first.deletionRequest(), sidebarState);
    settleBoth();
    second.checkLibraryFile();
    settleBoth();
    EXPECT_EQ(sortedNames(second.library()), "b");
    second.saveSession(makeSession(QStringLiteral("c")), std::nullopt, otherSidebar);
    settleBoth();
    first.checkLibraryFile();
    settleBoth();
    EXPECT_EQ(sortedNames(SessionRepository(sessionsFile()).load()), "b, c");
    EXPECT_EQ(sortedNames(first.library()), "b, c");
}

// A copy running with its latest sessions saved, the file then broken: a copy
// started after that shows the backup, one save older, and its first edit writes
// the backup's library over the broken file. The running copy keeps its own.
TEST_F(SharedLibraryTest, ADamagedLibraryRepairedByACopyStartedLaterKeepsTheRunningCopysNewerSessions)
{
    AppModel& first = makeModel(checking(std::chrono::milliseconds(0)));
    first.start();
    first.saveSession(makeSession(QStringLiteral("old")), std::nullopt, sidebarState);
    settle();
    first.saveSession(makeSession(QStringLiteral("newer")), std::nullopt, sidebarState);
    settle();
    const QByteArray good = readFile(sessionsFile());
    {
        QFile file(sessionsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(good.left(good.size() / 2));
    }
    first.checkLibraryFile();  // sees the broken file, and leaves it to a save
    settle();

    AppModel& second = makeOther(std::chrono::milliseconds(0));
    second.start();
    ASSERT_TRUE(second.errorMessage());
    EXPECT_EQ(second.errorMessage()->title(), QStringLiteral("Sessions were loaded from the backup"));
    EXPECT_EQ(sortedNames(second.library()), "old");
    second.saveSession(makeSession(QStringLiteral("second")), std::nullopt, otherSidebar);
    settleBoth();

    first.checkLibraryFile();
    settleBoth();
    EXPECT_EQ(sortedNames(first.library()), "newer, old, second");
    first.toggleFavorite(first.library().sessions[0].id);
    settleBoth();
    EXPECT_EQ(sortedNames(SessionRepository(sessionsFile()).load()), "newer, old, second");
}

}  // namespace
