// Two copies of the application over one library file (a home folder shared by
// two machines, or copies with a /tmp each): neither writes over what the other
// saved.

#include "OVStorage/LibraryLock.h"
#include "OVStorage/SessionRepository.h"
#include "OVStorage/StorageError.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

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
