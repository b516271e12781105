// A library file that cannot be read while its backup can: the backup is loaded,
// and no save ever turns the broken file into the backup or removes its copy.

#include "OVStorage/SessionRepository.h"
#include "OVStorage/StorageError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Returns an empty array when the file cannot be opened, so a missing backup never equals real
// library bytes.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Sorted by name, so two listings of the same copies compare equal as lists.
QStringList corruptCopies(const QString& directory)
{
    return QDir(directory).entryList({QStringLiteral("sessions.corrupt-*.json")}, QDir::Files, QDir::Name);
}

// All sessions go into one folder and share a fixed createdAt. The ids are random, so each call
// gives a different library.
SessionLibrary library(int sessions)
{
    SessionLibrary l;
    const Folder folder{QUuid::createUuid(), QStringLiteral("Prod"), std::nullopt};
    l.upsert(folder);
    for (int i = 0; i < sessions; ++i) {
        Session s;
        s.id = QUuid::createUuid();
        s.name = QStringLiteral("server %1").arg(i);
        s.host = QStringLiteral("srv%1.example.org").arg(i);
        s.folderID = folder.id;
        s.createdAt = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53, 589), Qt::UTC);
        l.upsert(s);
    }
    return l;
}

class RecoveryTest : public ::testing::Test {
protected:
    QString file() const { return m_dir.filePath(QStringLiteral("sessions.json")); }
    // The backup sits beside the library under the same name plus ".bak", as the repository's own
    // backupPath does.
    QString backup() const { return file() + QStringLiteral(".bak"); }

    // The user's library saved, with a backup that holds the same.
    QByteArray saveWithBackup(const SessionLibrary& l)
    {
        // A first save leaves no backup because there is no earlier file, and QFile::copy does not
        // overwrite an existing file. So the copy is made by hand here, and both files hold the
        // same bytes.
        SessionRepository(file()).save(l);
        EXPECT_TRUE(QFile::copy(file(), backup()));
        return readFile(file());
    }

    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(RecoveryTest, ACutShortFileLoadsTheBackupAndSavesNeverTurnItIntoTheBackup)
{
    const SessionLibrary stored = library(30);
    const QByteArray good = saveWithBackup(stored);
    // Half of the encoded bytes, which can no longer be decoded.
    const QByteArray cut = good.left(good.size() / 2);
    writeFile(file(), cut);

    const SessionRepository repository(file());
    const SessionRepository::Loaded loaded = repository.open();
    EXPECT_EQ(loaded.library, stored);
    EXPECT_TRUE(loaded.fromBackup);
    // The cut bytes could be kept in a copy, so saving is still allowed.
    EXPECT_FALSE(loaded.mustNotSave);
    ASSERT_EQ(corruptCopies(m_dir.path()).size(), 1);
    // Exactly one copy exists, as checked just above.
    const QString copy = m_dir.filePath(corruptCopies(m_dir.path())[0]);
    EXPECT_EQ(readFile(copy), cut);
    ASSERT_TRUE(loaded.notice);
    const QString notice = wordedNow(loaded.notice);
    EXPECT_TRUE(notice.contains(copy)) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("The sessions were loaded from its backup ") + backup()))
        << notice.toStdString();

    // The user creates one folder: the new file is written, the backup still
    // holds the whole library, the broken bytes stay in their copy.
    SessionLibrary edited = loaded.library;
    edited.upsert(Folder{QUuid::createUuid(), QStringLiteral("New"), std::nullopt});
    // The save replaces the cut file without first rotating it into the backup.
    repository.save(edited);
    EXPECT_EQ(repository.load(), edited);
    // The backup still holds the whole library from before the file was cut.
    EXPECT_EQ(readFile(backup()), good);
    EXPECT_EQ(readFile(copy), cut);
    EXPECT_EQ(corruptCopies(m_dir.path()).size(), 1);

    // From now on the backup turns over as usual: to a library, never the cut file.
    SessionLibrary next = edited;
    next.upsert(Folder{QUuid::createUuid(), QStringLiteral("Next"), std::nullopt});
    repository.save(next);
    // Once the file holds a decodable library, the next save rotates it into the backup as usual.
    EXPECT_EQ(SessionRepository::decode(readFile(backup())), edited);
}

TEST_F(RecoveryTest, AMissingFileLoadsTheBackupWhichTheFirstSaveKeeps)
{
    const SessionLibrary stored = library(3);
    const QByteArray good = saveWithBackup(stored);
    // Only the library file goes; its backup stays.
    ASSERT_TRUE(QFile::remove(file()));

    const SessionRepository repository(file());
    const SessionRepository::Loaded loaded = repository.open();
    EXPECT_EQ(loaded.library, stored);
    EXPECT_TRUE(loaded.fromBackup);
    ASSERT_TRUE(loaded.notice);
    EXPECT_TRUE(wordedNow(loaded.notice).startsWith(QStringLiteral("sessions.json was not found.")))
        << wordedNow(loaded.notice).toStdString();
    SessionLibrary edited = loaded.library;
    edited.removeSession(stored.sessions[0].id);
    repository.save(edited);
    EXPECT_EQ(repository.load(), edited);
    // The first save after loading from the backup does not rotate anything into it.
    EXPECT_EQ(readFile(backup()), good);
}

TEST_F(RecoveryTest, WithBothUnreadableBothAreCopiedAsideAndTheBackupOutlivesTheSaves)
{
    // A string where a port number belongs.
    const QByteArray brokenFile = R"({"sessions": [{"host": "a", "port": "22"}]})";
    // A date that does not parse, so the backup cannot be decoded either.
    const QByteArray brokenBackup = R"({"sessions": [{"host": "b", "createdAt": "yesterday"}]})";
    writeFile(file(), brokenFile);
    writeFile(backup(), brokenBackup);

    const SessionRepository repository(file());
    try {
        repository.open();
        // FAIL returns from the test, so reaching it means open() did not throw.
        FAIL() << "loaded";
    } catch (const SessionRepository::LoadError& error) {
        EXPECT_TRUE(error.description().contains(QStringLiteral("Its backup ") + backup()
                                                 + QStringLiteral(" could not be read either")))
            << error.description().toStdString();
    }
    const QStringList copies = corruptCopies(m_dir.path());
    // One copy for the file and one for the backup.
    ASSERT_EQ(copies.size(), 2);
    QList<QByteArray> kept;
    for (const QString& name : copies)
        kept.append(readFile(m_dir.filePath(name)));
    EXPECT_TRUE(kept.contains(brokenFile));
    EXPECT_TRUE(kept.contains(brokenBackup));

    // Saves replace the broken file without making it the backup; every broken
    // version stays in its copy.
    repository.save(library(1));
    // The broken file is replaced without becoming the backup, which keeps the broken backup's
    // bytes.
    EXPECT_EQ(readFile(backup()), brokenBackup);
    repository.save(library(2));
    // The second save rotates the one-session library from the first save into the backup.
    EXPECT_EQ(SessionRepository::decode(readFile(backup())).sessions.size(), 1);
    // The saves made no further copies and removed none.
    EXPECT_EQ(corruptCopies(m_dir.path()), copies);
}

TEST_F(RecoveryTest, AFileThatCannotBeReadShowsTheBackupAndIsNeverReplaced)
{
    const SessionLibrary stored = library(2);
    const QByteArray good = saveWithBackup(stored);
    ASSERT_TRUE(QFile::remove(file()));
    // A FIFO where the library file was. It cannot be copied aside and must not block the open.
    ASSERT_EQ(::mkfifo(QFile::encodeName(file()).constData(), 0600), 0);

    const SessionRepository repository(file());
    const SessionRepository::Loaded loaded = repository.open();
    EXPECT_EQ(loaded.library, stored);
    // Nothing of the FIFO could be kept aside, so the repository refuses to replace it.
    EXPECT_TRUE(loaded.mustNotSave) << "nothing of the file could be kept aside";
    // The refused save throws and leaves the backup untouched.
    EXPECT_THROW(repository.save(stored), StorageError);
    EXPECT_EQ(readFile(backup()), good);
    // No copy is made of a FIFO.
    EXPECT_TRUE(corruptCopies(m_dir.path()).isEmpty());
}
