// Two copies of the application over one library file (a home folder shared by
// two machines, or copies with a /tmp each): neither writes over what the other
// saved.

#include "OVStorage/LibraryLock.h"
#include "OVStorage/SessionRepository.h"
#include "OVStorage/StorageError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>

namespace {

Session session(const QString& name)
{
    Session s;
    s.id = QUuid::createUuid();
    s.name = name;
    s.host = name + QStringLiteral(".example.org");
    s.createdAt = QDateTime::currentDateTimeUtc();
    return s;
}

QStringList names(const SessionLibrary& library)
{
    QStringList list;
    for (const Session& s : library.sessions)
        list.append(s.name);
    for (const Folder& f : library.folders)
        list.append(f.name);
    list.sort();
    return list;
}

}  // namespace

TEST(SharedLibrary, TwoCopiesSavingInTurnKeepEachOthersSessionsAndFolders)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("sessions.json"));
    const SessionRepository first(file);
    const SessionRepository second(file);
    SessionLibrary mine = first.load();
    SessionLibrary yours = second.load();
    QStringList expected;

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const QString a = QStringLiteral("a%1").arg(round);
        const QString b = QStringLiteral("b%1").arg(round);
        mine.upsert(session(a));
        mine.upsert(Folder{QUuid::createUuid(), a + QStringLiteral(" folder"), std::nullopt});
        mine = first.save(mine).library;
        yours.upsert(session(b));
        yours.upsert(Folder{QUuid::createUuid(), b + QStringLiteral(" folder"), std::nullopt});
        const SessionRepository::Saved saved = second.save(yours);
        EXPECT_TRUE(saved.conflicts.isEmpty());
        yours = saved.library;
        expected << a << a + QStringLiteral(" folder") << b << b + QStringLiteral(" folder");
        expected.sort();
        EXPECT_EQ(names(yours), expected);
        EXPECT_EQ(names(SessionRepository(file).load()), expected);
        // The backup is the other copy's last file, never a version without it.
        EXPECT_EQ(SessionRepository::decode([&] {
                      QFile f(first.backupPath());
                      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                  }()),
                  mine);
    }

    // Saving without having read the file at all drops nothing of it either.
    SessionLibrary unread;
    unread.upsert(session(QStringLiteral("fresh")));
    SessionRepository(file).save(unread);
    expected << QStringLiteral("fresh");
    expected.sort();
    EXPECT_EQ(names(SessionRepository(file).load()), expected);
}

TEST(SharedLibrary, OneSessionChangedInBothKeepsTheLaterSaveAndReportsIt)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("sessions.json"));
    const Session db = session(QStringLiteral("db"));
    SessionLibrary start;
    start.upsert(db);
    SessionRepository(file).save(start);

    const SessionRepository first(file);
    const SessionRepository second(file);
    SessionLibrary mine = first.load();
    SessionLibrary yours = second.load();
    Session early = db;
    early.host = QStringLiteral("early.example.org");
    mine.upsert(early);
    EXPECT_TRUE(first.save(mine).conflicts.isEmpty());
    Session late = db;
    late.host = QStringLiteral("late.example.org");
    yours.upsert(late);
    const SessionRepository::Saved saved = second.save(yours);
    ASSERT_EQ(saved.conflicts.size(), 1);
    EXPECT_EQ(saved.conflicts[0].id, db.id);
    EXPECT_EQ(saved.conflicts[0].resolution, LibraryMerge::Conflict::Resolution::keptOurs);
    EXPECT_EQ(SessionRepository(file).load().session(db.id)->host, QStringLiteral("late.example.org"));
}

TEST(SharedLibrary, WhatTheOtherCopySavedIsSeenAndTakenAsReadOnce)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("sessions.json"));
    const SessionRepository first(file);
    const SessionRepository second(file);
    first.load();
    second.load();
    EXPECT_FALSE(second.outsideChange());

    SessionLibrary mine;
    mine.upsert(session(QStringLiteral("a")));
    first.save(mine);
    EXPECT_FALSE(first.outsideChange()) << "its own save is no outside change";
    const std::optional<SessionRepository::OutsideChange> change = second.outsideChange();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->base, SessionLibrary());
    EXPECT_EQ(change->library, mine);
    EXPECT_TRUE(second.adopt(*change));
    EXPECT_FALSE(second.outsideChange());
    EXPECT_FALSE(second.adopt(*change)) << "taken already";

    // Read, then saved over by this copy before it was taken in: too late.
    mine.upsert(session(QStringLiteral("b")));
    first.save(mine);
    const std::optional<SessionRepository::OutsideChange> stale = second.outsideChange();
    ASSERT_TRUE(stale);
    second.save(mine);
    EXPECT_FALSE(second.adopt(*stale));
}

TEST(SharedLibrary, ASaveWaitsForTheOtherCopysLockAndGivesUpWithoutWriting)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("sessions.json"));
    const SessionRepository repository(file);
    SessionLibrary before;
    before.upsert(session(QStringLiteral("kept")));
    repository.save(before);

    const LibraryLock other(file);
    ASSERT_TRUE(other.isHeld());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(repository.save(SessionLibrary()), StorageError);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_EQ(repository.load(), before);
}

// The file deleted while both copies run, then written anew by one of them, or
// put back from elsewhere: the other copy knew a version the new file does not
// come from, and its sessions missing there were never deleted. A record of the
// versions that cannot be read says nothing descends, with the same outcome.
TEST(SharedLibrary, AFileWrittenAnewOrPutBackFromElsewhereKeepsWhatEachCopyHas)
{
    const struct {
        const char* name;
        bool putBack;        // an older file copied back by hand, else deleted and written by the other copy
        QByteArray lineage;  // written over the record of versions afterwards, unless empty
    } cases[] = {{"deleted, then written by the other copy", false, {}},
                 {"an older copy put back", true, {}},
                 {"deleted, with the record of versions garbled", false,
                  QByteArray("zz\n") + QByteArray(40, 'a') + QByteArray("\n\xff\x00") + QByteArray(9000, '0')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const QString file = tmp.filePath(QStringLiteral("sessions.json"));
        const SessionRepository first(file);
        const SessionRepository second(file);
        SessionLibrary mine = first.load();
        SessionLibrary yours = second.load();

        mine.upsert(session(QStringLiteral("a")));
        mine = first.save(mine).library;
        QFile::copy(file, tmp.filePath(QStringLiteral("old.json")));
        const std::optional<SessionRepository::OutsideChange> seen = second.outsideChange();
        ASSERT_TRUE(seen && second.adopt(*seen));
        yours = mine;
        yours.upsert(session(QStringLiteral("b")));
        yours = second.save(yours).library;  // b, which the first copy has not seen
        ASSERT_EQ(names(SessionRepository(file).load()), QStringList({"a", "b"}));

        ASSERT_TRUE(QFile::remove(file));
        if (c.putBack) {
            ASSERT_TRUE(QFile::copy(tmp.filePath(QStringLiteral("old.json")), file));
        } else {
            mine.upsert(session(QStringLiteral("c")));
            mine = first.save(mine).library;
            EXPECT_EQ(names(mine), QStringList({"a", "c"}));
        }
        if (!c.lineage.isEmpty()) {
            QFile record(file + QStringLiteral(".lineage"));
            ASSERT_TRUE(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
            record.write(c.lineage);
        }
        const QStringList expected = c.putBack ? QStringList({"a", "b"}) : QStringList({"a", "b", "c"});

        // Seen by the second copy's check: nothing of its own reads as deleted.
        const std::optional<SessionRepository::OutsideChange> change = second.outsideChange();
        ASSERT_TRUE(change);
        EXPECT_EQ(names(LibraryMerge::merge(change->base, yours, change->library).library), expected);
        // Or by its next save.
        yours.upsert(session(QStringLiteral("d")));
        const SessionRepository::Saved saved = second.save(yours);
        EXPECT_EQ(names(saved.library), expected + QStringList{"d"});
        EXPECT_EQ(names(SessionRepository(file).load()), expected + QStringList{"d"});

        // From there on the two follow one another again: a deletion is one.
        mine = first.save(mine).library;
        EXPECT_EQ(names(mine), expected + QStringList{"d"});
        mine.sessions.removeIf([](const Session& s) { return s.name == QStringLiteral("d"); });
        first.save(mine);
        EXPECT_EQ(names(second.save(saved.library).library), expected);
    }
}

// A save killed between its steps leaves its temporary files; a killed one that
// had made the backup leaves the file and the backup as two links of one file,
// over which the next backup's rename does nothing.
TEST(SharedLibrary, WhatAKilledSaveLeftBesideTheFileGoesWithTheNextSave)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("sessions.json"));
    const SessionRepository repository(file);
    SessionLibrary library;
    library.upsert(session(QStringLiteral("a")));
    repository.save(library);
    const QByteArray saved = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    for (const char* name : {".sessions.json.k3j4h5.tmp", ".sessions.json.bak.9zx81.tmp"}) {
        QFile leftover(tmp.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
        leftover.write("{\"half\":");
    }
    QFile::remove(repository.backupPath());
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(repository.backupPath()).constData()), 0);
    QFile unrelated(tmp.filePath(QStringLiteral(".other.json.1.tmp")));
    ASSERT_TRUE(unrelated.open(QIODevice::WriteOnly));

    library.upsert(session(QStringLiteral("b")));
    repository.save(library);
    QStringList hidden = QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden);
    hidden.removeIf([](const QString& name) { return !name.endsWith(QLatin1String(".tmp")); });
    EXPECT_EQ(hidden.join(u' ').toStdString(), ".other.json.1.tmp");
    QFile backup(repository.backupPath());
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), saved) << "the backup is the file before this save";
    EXPECT_EQ(repository.load(), library);
}
