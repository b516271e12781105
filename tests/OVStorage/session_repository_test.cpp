/*
 * Tests how SessionRepository loads and saves the JSON session library. The saved format is
 * checked for sorted keys, one member per line, unescaped slashes, millisecond UTC dates and exact
 * 64-bit ports. The tests also cover the backup taken on each save, and how undecodable files are
 * copied aside once, reported in the user's language and never overwritten without a copy.
 * Non-regular files and links to non-libraries are refused, readers never see a partial file, and
 * a full disk or a file that can only be written in place leaves both the library and its backup
 * intact. Each test works in its own temporary directory. Process-wide settings changed by a test
 * (language, file size limit, SIGXFSZ handler) are restored before its assertions run.
 */
#include "OVL10n/L10n.h"
#include "OVStorage/SessionRepository.h"
#include "OVStorage/StorageError.h"
#include "tests/support/SmallTmpfs.h"
#include "tests/support/UnreplaceableFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <future>
#include <sys/stat.h>
#include <sys/resource.h>
#include <thread>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file never equals real
// content.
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

// Unsorted; callers compare only sizes or one-element lists.
QStringList corruptCopies(const QString& directory)
{
    return QDir(directory).entryList({QStringLiteral("sessions.corrupt-*.json")}, QDir::Files);
}

// The createdAt has 589 milliseconds, so a save and load that dropped them would not compare
// equal.
Session sampleSession(const QString& name)
{
    Session s;
    s.id = QUuid::createUuid();
    s.name = name;
    s.host = QStringLiteral("db.example.org");
    s.auth = AuthMethod::publicKey(QStringLiteral("~/.ssh/id_rsa"));
    s.createdAt = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53, 589), Qt::UTC);
    return s;
}

// Each session gets a lastConnectedAt i seconds after creation. All sessions sit in one folder
// whose name has a slash, so the format test can check it is not escaped. The folder is appended
// directly, not through upsert.
SessionLibrary sampleLibrary(int sessions)
{
    SessionLibrary library;
    const Folder folder{QUuid::createUuid(), QStringLiteral("Prod / EU"), std::nullopt};
    library.folders.append(folder);
    for (int i = 0; i < sessions; ++i) {
        Session s = sampleSession(QStringLiteral("server %1").arg(i));
        s.folderID = folder.id;
        s.lastConnectedAt = s.createdAt.addSecs(i);
        library.sessions.append(s);
    }
    return library;
}

}  // namespace

TEST(SessionRepository, AMissingFileLoadsAsAnEmptyLibraryAndCreatesNothing)
{
    QTemporaryDir tmp;
    const SessionRepository repository(tmp.filePath(QStringLiteral("sessions.json")));
    const SessionLibrary library = repository.load();
    EXPECT_EQ(library, SessionLibrary());
    // An empty library still reports schema version 1.
    EXPECT_EQ(library.schemaVersion, 1);
    // Loading a missing file writes no library, backup or any other file.
    EXPECT_TRUE(QDir(tmp.path()).isEmpty());
}

TEST(SessionRepository, SavedFileIsSortedPrettyWithPlainSlashesAndMilliseconds)
{
    QTemporaryDir tmp;
    // The nested directories do not exist yet.
    const SessionRepository repository(tmp.filePath(QStringLiteral("support/nested/sessions.json")));
    SessionLibrary library = sampleLibrary(1);
    // The equality check at the end of this test confirms the value comes back exact, so it is
    // stored as an integer.
    library.sessions[0].port = 9007199254740993LL;  // not representable as a double
    // Cyrillic, quotes, a tab, a newline and U+2028 must all survive encoding and decoding
    // unchanged.
    library.sessions[0].notes = QStringLiteral("кириллица, \"quotes\", tab\t, line\nbreak, U+2028 \u2028");
    repository.save(library);  // creates the missing directories
    const QByteArray text = readFile(repository.filePath());

    EXPECT_TRUE(text.contains("\"keyPath\": \"~/.ssh/id_rsa\"")) << text.constData();
    EXPECT_TRUE(text.contains("\"name\": \"Prod / EU\""));
    // Slashes, as in "Prod / EU" and "~/.ssh", are written without a backslash.
    EXPECT_FALSE(text.contains("\\/"));
    // Dates are written in UTC with milliseconds and a Z suffix.
    EXPECT_TRUE(text.contains("\"createdAt\": \"2025-03-14T09:26:53.589Z\""));
    EXPECT_TRUE(text.contains("\n    \"folders\": ["));  // one member per line, indented
    // Keys of every object in ascending order.
    const char* ordered[] = {"\"folders\"", "\"schemaVersion\"", "\"sessions\""};
    EXPECT_LT(text.indexOf(ordered[0]), text.indexOf(ordered[1]));
    EXPECT_LT(text.indexOf(ordered[1]), text.indexOf(ordered[2]));
    // Searching from the sessions key keeps the folder's own keys, such as "name" and "id", from
    // matching.
    const qsizetype session = text.indexOf("\"sessions\"");
    const char* sessionKeys[] = {"\"auth\"", "\"createdAt\"", "\"extraOptions\"", "\"folderID\"",
                                 "\"host\"", "\"id\"",        "\"isFavorite\"",   "\"lastConnectedAt\"",
                                 "\"name\"", "\"notes\"",     "\"x11Forwarding\""};
    qsizetype previous = session;
    // Each key must appear after the one before it; a missing key returns -1 and fails the check.
    for (const char* key : sessionKeys) {
        const qsizetype at = text.indexOf(key, session);
        EXPECT_GT(at, previous) << key;
        previous = at;
    }
    // The nested auth object is sorted too.
    EXPECT_LT(text.indexOf("\"keyPath\""), text.indexOf("\"type\""));

    EXPECT_EQ(repository.load(), library);
}

TEST(SessionRepository, EachSaveKeepsThePreviousFileAsBackup)
{
    QTemporaryDir tmp;
    const SessionRepository repository(tmp.filePath(QStringLiteral("sessions.json")));
    repository.save(sampleLibrary(1));
    // The first save has no earlier file, so no backup exists yet.
    EXPECT_FALSE(QFile::exists(repository.backupPath()));
    const QByteArray first = readFile(repository.filePath());
    const SessionLibrary second = sampleLibrary(2);
    repository.save(second);
    EXPECT_EQ(readFile(repository.backupPath()), first);
    EXPECT_EQ(repository.backupPath(), tmp.filePath(QStringLiteral("sessions.json.bak")));

    // Saving what the file already holds (as the quit does) keeps the version
    // before the change as the backup, instead of a second copy of the file.
    struct stat before;
    // The inode shows whether the next save replaces the file.
    ASSERT_EQ(::stat(QFile::encodeName(repository.filePath()).constData(), &before), 0);
    repository.save(second);
    EXPECT_EQ(readFile(repository.backupPath()), first);
    struct stat after;
    ASSERT_EQ(::stat(QFile::encodeName(repository.filePath()).constData(), &after), 0);
    // The same inode means the unchanged library was not written again, so the backup still holds
    // the first version.
    EXPECT_EQ(after.st_ino, before.st_ino) << "not written again";
    const QByteArray secondBytes = readFile(repository.filePath());
    repository.save(sampleLibrary(3));
    // A real change rotates the second version into the backup.
    EXPECT_EQ(readFile(repository.backupPath()), secondBytes);
}

TEST(SessionRepository, DatesWithoutMillisecondsLoad)
{
    QTemporaryDir tmp;
    const SessionRepository repository(tmp.filePath(QStringLiteral("sessions.json")));
    // A date without fractional seconds.
    writeFile(repository.filePath(), R"({"sessions": [{"host": "a", "createdAt": "2025-03-14T09:26:53Z"}]})");
    const SessionLibrary library = repository.load();
    ASSERT_EQ(library.sessions.size(), 1);
    EXPECT_EQ(library.sessions[0].createdAt, QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::UTC));
}

TEST(SessionRepository, AnUndecodableFileIsCopiedAsideReportedAndKept)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* underlying;  // part of the decoding error's text
    };
    // Each case pairs broken bytes with part of the decoding error's text: invalid JSON, a bad
    // date, an unknown sign-in type, a wrong value type, and an array at the top level.
    const Case cases[] = {
        {"not JSON", "this is no JSON {", "not valid JSON"},
        {"truncated", R"({"sessions": [{"host": "a"}, {"host": )", "not valid JSON"},
        {"bad date", R"({"sessions": [{"host": "a", "createdAt": "14.03.2025"}]})", "Invalid date: 14.03.2025"},
        {"unknown sign-in", R"({"sessions": [{"auth": {"type": "kerberos"}}]})", "kerberos"},
        {"wrong type", R"({"sessions": [{"port": "22"}]})", "sessions[0].port"},
        {"array", "[]", "object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const SessionRepository repository(tmp.filePath(QStringLiteral("sessions.json")));
        writeFile(repository.filePath(), c.bytes);
        try {
            repository.load();
            ADD_FAILURE() << "loaded";
        } catch (const SessionRepository::LoadError& e) {
            // copyPath is set only when the copy was written.
            ASSERT_TRUE(e.copyPath().has_value());
            const QString copy = *e.copyPath();
            EXPECT_EQ(corruptCopies(tmp.path()), QStringList{QFileInfo(copy).fileName()});
            // The copy's name carries a UTC timestamp with dashes instead of colons.
            EXPECT_TRUE(QFileInfo(copy).fileName().contains(QRegularExpression(
                QStringLiteral("^sessions\\.corrupt-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\dZ\\.json$"))))
                << copy.toStdString();
            EXPECT_EQ(readFile(copy), c.bytes);
            EXPECT_TRUE(e.underlying().description().contains(QString::fromUtf8(c.underlying)))
                << e.underlying().description().toStdString();
            // The full message names the underlying error and the copy's path.
            EXPECT_EQ(e.description(), QStringLiteral("sessions.json could not be read (%1). A copy was saved to %2.")
                                           .arg(e.underlying().description(), copy));
        }
        // Loading leaves the broken file itself as it was.
        EXPECT_EQ(readFile(repository.filePath()), c.bytes);
    }
}

TEST(SessionRepository, TheDateErrorCarriesTheText)
{
    QTemporaryDir tmp;
    const SessionRepository repository(tmp.filePath(QStringLiteral("sessions.json")));
    writeFile(repository.filePath(), R"({"sessions": [{"createdAt": "14.03.2025"}]})");
    try {
        repository.load();
        FAIL() << "loaded";
    } catch (const SessionRepository::LoadError& e) {
        // The date error keeps the text that failed to parse.
        EXPECT_EQ(e.underlying().debugDescription(), QStringLiteral("Invalid date: 14.03.2025"));
        // The coding path locates the field: the first session's createdAt.
        EXPECT_EQ(e.underlying().codingPath(), QStringLiteral("sessions[0].createdAt"));
    }
}

TEST(SessionRepository, TheLoadErrorSpeaksTheUsersLanguage)
{
    QTemporaryDir tmp;
    const SessionRepository repository(tmp.filePath(QStringLiteral("sessions.json")));
    writeFile(repository.filePath(), "{");
    // Switches the language only for this run. It is set back below before any assertion, so a
    // failure cannot leave later tests in Russian.
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    QString text;
    try {
        repository.load();
    } catch (const SessionRepository::LoadError& e) {
        text = e.description();
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Не удалось прочитать sessions.json ("))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Копия сохранена в ") + tmp.path())) << text.toStdString();
}

TEST(SessionRepository, ASaveAfterAFailedLoadKeepsTheBrokenFileInItsCopy)
{
    QTemporaryDir tmp;
    const SessionRepository repository(tmp.filePath(QStringLiteral("sessions.json")));
    const QByteArray broken = R"({"sessions": [{"host": "precious", "port": "22"}]})";
    writeFile(repository.filePath(), broken);
    EXPECT_THROW(repository.load(), SessionRepository::LoadError);
    // A second failing load over the same bytes adds no second copy.
    EXPECT_THROW(repository.load(), SessionRepository::LoadError);
    ASSERT_EQ(corruptCopies(tmp.path()).size(), 1);  // the same bytes are copied once

    // A save after a failed load writes a fresh file, because the broken bytes are already in
    // their copy.
    repository.save(SessionLibrary());
    EXPECT_EQ(corruptCopies(tmp.path()).size(), 1);
    EXPECT_EQ(readFile(tmp.filePath(corruptCopies(tmp.path())[0])), broken);
    EXPECT_EQ(repository.load(), SessionLibrary());
}

TEST(SessionRepository, AFileBrokenBehindOurBackIsCopiedBeforeASaveReplacesIt)
{
    QTemporaryDir tmp;
    const SessionRepository repository(tmp.filePath(QStringLiteral("sessions.json")));
    repository.save(sampleLibrary(1));
    // Broken after this repository's own save, so only the save can notice it.
    writeFile(repository.filePath(), "{ hand edited");
    // The save finds the current file undecodable and copies it aside before replacing it.
    repository.save(sampleLibrary(2));
    ASSERT_EQ(corruptCopies(tmp.path()).size(), 1);
    EXPECT_EQ(readFile(tmp.filePath(corruptCopies(tmp.path())[0])), QByteArray("{ hand edited"));
}

TEST(SessionRepository, WithoutACopyTheBrokenFileIsNeverOverwrittenAndNoCopyIsClaimed)
{
    QTemporaryDir tmp;
    const SessionRepository repository(tmp.filePath(QStringLiteral("sessions.json")));
    QByteArray broken = R"({"sessions": [{"host": "precious", "port": "22", "notes": ")";
    // The content is over 4 KiB, so writing its copy exceeds the 1 KiB limit set below.
    broken += QByteArray(4096, 'x') + "\"}]}";
    writeFile(repository.filePath(), broken);

    // Files may not grow beyond 1 KiB: the copy cannot be written.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Keeps the current limit so it can be restored after the calls.
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // process.
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    // A sentinel value. If load did not throw, it stays set and the has_value check fails.
    std::optional<QString> loadCopy = QStringLiteral("not reached");
    QString loadText;
    try {
        repository.load();
    } catch (const SessionRepository::LoadError& e) {
        loadCopy = e.copyPath();
        loadText = e.description();
    }
    bool saveRefused = false;
    try {
        // With no copy of the broken file, the save refuses by throwing LoadError.
        repository.save(SessionLibrary());
    } catch (const SessionRepository::LoadError&) {
        saveRefused = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    // Both the limit and the handler are restored before the checks, so a failure cannot leave
    // them changed.
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(loadCopy.has_value());
    EXPECT_FALSE(loadText.contains(QStringLiteral("A copy was saved"))) << loadText.toStdString();
    // The message says the file will not be overwritten, instead of claiming a copy.
    EXPECT_TRUE(loadText.contains(QStringLiteral("not be overwritten"))) << loadText.toStdString();
    EXPECT_TRUE(saveRefused);
    EXPECT_EQ(readFile(repository.filePath()), broken);
    EXPECT_TRUE(corruptCopies(tmp.path()).isEmpty());
}

TEST(SessionRepository, AFailedEncodingWritesNothing)
{
    QTemporaryDir tmp;
    const SessionRepository repository(tmp.filePath(QStringLiteral("sessions.json")));
    repository.save(sampleLibrary(1));
    const QByteArray before = readFile(repository.filePath());
    SessionLibrary bad = sampleLibrary(1);
    // A null date cannot be encoded.
    bad.sessions[0].createdAt = QDateTime();
    EXPECT_THROW(repository.save(bad), ModelEncodingError);
    EXPECT_EQ(readFile(repository.filePath()), before);
    // Encoding fails before any file is touched, so no backup appears either.
    EXPECT_FALSE(QFile::exists(repository.backupPath()));
}

TEST(SessionRepository, AnUnreadableFileIsReportedWithoutACopy)
{
    QTemporaryDir tmp;
    const SessionRepository repository(tmp.filePath(QStringLiteral("sessions.json")));
    // A directory stands where the file should be.
    ASSERT_TRUE(QDir().mkpath(repository.filePath()));  // a directory where the file should be
    EXPECT_THROW(repository.load(), StorageError);
    EXPECT_TRUE(corruptCopies(tmp.path()).isEmpty());
    // A save fails too, rather than replacing the directory.
    EXPECT_THROW(repository.save(SessionLibrary()), StorageError);
}

TEST(SessionRepository, ANonRegularFileIsRefusedWithoutBlocking)
{
    // Opening a FIFO for reading waits for a writer: at start-up that would freeze
    // the window for good. Device files are just as wrong; a link to a real file is
    // still read.
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("sessions.json"));
    const QByteArray native = QFile::encodeName(path);
    const SessionRepository repository(path);
    const auto makeFifo = [&] { ASSERT_EQ(::mkfifo(native.constData(), 0600), 0); };
    // /dev/null is a character device, reached through a symbolic link at the library path.
    const auto linkNull = [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), path)); };
    const std::pair<const char*, std::function<void()>> cases[] = {{"fifo", makeFifo}, {"device", linkNull}};
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        // Clears what the previous case made before making the next one.
        QFile::remove(path);
        make();
        // Both load and save must refuse without opening the file for reading in a way that
        // blocks.
        for (const bool saving : {false, true}) {
            // saving is taken by reference, which holds because get() below waits before the loop
            // moves on.
            auto attempt = std::async(std::launch::async, [&] {
                try {
                    if (saving)
                        repository.save(sampleLibrary(1));
                    else
                        repository.load();
                } catch (const OVError& error) {
                    // Any OVError turns into its description. No error gives an empty string,
                    // which fails the comparison.
                    return error.description();
                }
                return QString();
            });
            // Ten seconds is far longer than a refusal needs, so a timeout means the call is
            // blocked.
            if (attempt.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
                ADD_FAILURE() << (saving ? "save" : "load") << " blocked";
                ::close(::open(native.constData(), O_WRONLY | O_NONBLOCK));  // let the reader go
            }
            // Load and save give the same message, naming the path.
            EXPECT_EQ(attempt.get(), L("%@ is not a regular file", path)) << (saving ? "save" : "load");
        }
        EXPECT_TRUE(corruptCopies(tmp.path()).isEmpty());
    }

    QFile::remove(path);
    // A symbolic link to a regular file holding a library is still read.
    const QString real = tmp.filePath(QStringLiteral("elsewhere.json"));
    writeFile(real, SessionRepository::encode(sampleLibrary(2)));
    ASSERT_TRUE(QFile::link(real, path));
    EXPECT_EQ(repository.load().sessions.size(), 2);
}

TEST(SessionRepository, ReadersNeverSeeAPartialFile)
{
    QTemporaryDir tmp;
    const SessionRepository repository(tmp.filePath(QStringLiteral("sessions.json")));
    const SessionLibrary small = sampleLibrary(1);
    const SessionLibrary large = sampleLibrary(400);
    repository.save(small);

    // Shared with the reader thread, so each counter is atomic.
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done.load()) {
            QFile f(repository.filePath());
            // A failed open counts as bad. The file must exist at every moment, so each save
            // replaces it rather than removing it and writing it again.
            if (!f.open(QIODevice::ReadOnly)) {
                ++bad;  // the file must exist throughout
                continue;
            }
            try {
                // A partly written file would fail to decode here.
                SessionRepository::decode(f.readAll());
            } catch (const ModelDecodingError&) {
                ++bad;
            }
            ++reads;
        }
    });
    // Alternates between 1 and 400 sessions, so a reader that caught a half-written large file
    // would see a decoding error.
    for (int i = 0; i < 40; ++i)
        repository.save(i % 2 ? small : large);
    // Waits for at least 20 reads, so the zero-failure check is based on real reads.
    while (reads.load() < 20)
        std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

// Also for a library written where it stands (its folder takes no new files): room
// is taken before the library or its backup changes. The library grows past the
// disk blocks it holds, which a file written in place could otherwise still use.
TEST(SessionRepository, AFullDiskKeepsTheLibraryAndItsBackupAndReportsTheFailure)
{
    // One pass with normal replacement, and one where the folder takes no new files and the
    // library must be written in place.
    for (const bool replaceable : {true, false}) {
        SCOPED_TRACE(replaceable ? "replaced" : "written where it stands");
        SmallTmpfs disk;
        ORV_REQUIRE_TMPFS(disk);
        const SessionRepository repository(disk.filePath(QStringLiteral("Orvalis/sessions.json")));
        repository.save(sampleLibrary(1));
        const QByteArray older = readFile(repository.filePath());
        repository.save(sampleLibrary(2));
        const QByteArray last = readFile(repository.filePath());
        // Lists hidden files too, so any temporary file a failed save left behind would show up.
        const QStringList before = QDir(disk.filePath(QStringLiteral("Orvalis"))).entryList(QDir::Files | QDir::Hidden);
        std::optional<UnreplaceableFile> unreplaceable;
        if (!replaceable) {
            unreplaceable.emplace(repository.filePath(), UnreplaceableFile::Way::folderTakesNoNewFiles);
            ORV_REQUIRE_UNREPLACEABLE(*unreplaceable);
        }

        // Fills the small disk before a save that needs more space than the current file.
        ASSERT_TRUE(disk.fill());
        // Forty sessions are larger than the two the file holds, so the save needs new blocks.
        EXPECT_THROW(repository.save(sampleLibrary(40)), StorageError);
        // The failed save left the library unchanged.
        EXPECT_EQ(readFile(repository.filePath()), last);
        // The failed save left the backup unchanged.
        EXPECT_EQ(readFile(repository.backupPath()), older);
        EXPECT_EQ(QDir(disk.filePath(QStringLiteral("Orvalis"))).entryList(QDir::Files | QDir::Hidden), before)
            << "nothing is left behind";

        // With room again, the next save goes through and keeps what was there as the backup.
        disk.release();
        // With room again, the save succeeds and rotates the last library into the backup.
        repository.save(sampleLibrary(40));
        EXPECT_EQ(repository.load().sessions.size(), 40);
        EXPECT_EQ(readFile(repository.backupPath()), last);
    }
}

// A library the user may write but not replace (its folder takes no new files, or
// it is mounted on its own) is saved where it stands, the previous version still
// going to the backup; before, every save failed and each change was lost at quit.
TEST(SessionRepository, ALibraryThatCannotBeReplacedIsSavedWhereItStands)
{
    // Two ways of making the file impossible to replace; each pass gets its own directory.
    for (const auto way : {UnreplaceableFile::Way::folderTakesNoNewFiles, UnreplaceableFile::Way::mountedOnItself}) {
        SCOPED_TRACE(UnreplaceableFile::name(way));
        QTemporaryDir tmp;
        const SessionRepository repository(tmp.filePath(QStringLiteral("sessions.json")));
        repository.save(sampleLibrary(1));
        repository.save(sampleLibrary(2));
        const QByteArray last = readFile(repository.filePath());
        const QStringList before = QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden);
        struct stat original;
        // The inode and mode are kept to compare after the in-place saves.
        ASSERT_EQ(::stat(QFile::encodeName(repository.filePath()).constData(), &original), 0);

        const UnreplaceableFile unreplaceable(repository.filePath(), way);
        ORV_REQUIRE_UNREPLACEABLE(unreplaceable);
        for (const int sessions : {3, 1}) {  // longer, then shorter than what it writes over
            const QByteArray previous = readFile(repository.filePath());
            // In place, the three-session save grows the file and the one-session save shrinks it;
            // both must load back exactly.
            ASSERT_NO_THROW(repository.save(sampleLibrary(sessions)));
            EXPECT_EQ(repository.load().sessions.size(), sessions);
            // Each in-place save still rotates the previous file into the backup.
            EXPECT_EQ(readFile(repository.backupPath()), previous);
        }
        // No temporary or extra file is left in the directory.
        EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), before) << "nothing is left behind";
        struct stat now;
        ASSERT_EQ(::stat(QFile::encodeName(repository.filePath()).constData(), &now), 0);
        // The same inode shows the file was written where it stands, not replaced.
        EXPECT_EQ(now.st_ino, original.st_ino) << "the same file, written where it stands";
        // Writing in place keeps the file's mode.
        EXPECT_EQ(now.st_mode, original.st_mode);
        // The backup no longer holds the version from before the in-place saves.
        EXPECT_NE(readFile(repository.backupPath()), last) << "rotated by every save";
    }

    // A link there is never written through, in place or not: the save fails and
    // the library it leads to stays as it was.
    QTemporaryDir tmp;
    const QString target = tmp.filePath(QStringLiteral("elsewhere.json"));
    // A valid library file that the link will point to.
    writeFile(target, SessionRepository::encode(sampleLibrary(1)));
    const QByteArray linked = readFile(target);
    const SessionRepository repository(tmp.filePath(QStringLiteral("sessions.json")));
    ASSERT_TRUE(QFile::link(target, repository.filePath()));
    const UnreplaceableFile unreplaceable(repository.filePath(), UnreplaceableFile::Way::folderTakesNoNewFiles);
    ORV_REQUIRE_UNREPLACEABLE(unreplaceable);
    // Writing in place through the link is refused.
    EXPECT_THROW(repository.save(sampleLibrary(2)), StorageError);
    // The link itself stays at the path.
    EXPECT_TRUE(QFileInfo(repository.filePath()).isSymLink());
    EXPECT_EQ(readFile(target), linked);
}

TEST(SessionRepository, ALinkAtTheLibraryPathIsReplacedNeverWrittenThrough)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("sessions.json"));
    const SessionRepository repository(path);
    const QString target = tmp.filePath(QStringLiteral("target"));
    // Content that is plainly not a session library.
    const QByteArray passwd = "root:x:0:0:root:/root:/bin/bash\nuser:x:1000:1000::/home/user:/bin/sh\n";
    const SessionLibrary linked = sampleLibrary(1);
    const SessionLibrary saved = sampleLibrary(2);
    const QByteArray library = SessionRepository::encode(linked);
    const auto isLink = [&] { return QFileInfo(path).isSymLink(); };

    // A link to a file that is no library, or to nothing: refused both ways, and
    // nothing it points at is touched or copied.
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling" : "passwd");
        // Each pass starts without the link and the target.
        QFile::remove(path);
        QFile::remove(target);
        if (!dangling)
            writeFile(target, passwd);
        ASSERT_TRUE(QFile::link(target, path));
        // Load refuses a link to a non-library or to nothing.
        EXPECT_THROW(repository.load(), StorageError);
        try {
            repository.save(sampleLibrary(2));
            ADD_FAILURE() << "saved";
        } catch (const StorageError& error) {
            // The save's message names the path as a link to something that is not a session
            // library.
            EXPECT_EQ(error.description(), L("%@ is a link to a file that is not a session library", path));
        }
        EXPECT_TRUE(isLink());
        // The target exists only in the non-dangling case, and the save did not create it.
        EXPECT_EQ(QFileInfo::exists(target), !dangling);
        if (!dangling) {
            EXPECT_EQ(readFile(target), passwd);
        }
        // No backup is made and no copy of the target is taken.
        EXPECT_FALSE(QFileInfo::exists(repository.backupPath()));
        EXPECT_TRUE(corruptCopies(tmp.path()).isEmpty());
    }

    // A link to a library is read through, and a save replaces the link by a file
    // of its own: the file the link pointed at stays as it was.
    QFile::remove(path);
    writeFile(target, library);
    ASSERT_TRUE(QFile::link(target, path));
    // A link to a real library is read through.
    EXPECT_EQ(repository.load(), linked);
    repository.save(saved);
    // The save replaced the link with a regular file of its own.
    EXPECT_FALSE(isLink());
    EXPECT_EQ(repository.load(), saved);
    // The file the link pointed at is not written.
    EXPECT_EQ(readFile(target), library);
    // The backup holds the library read through the link.
    EXPECT_EQ(readFile(repository.backupPath()), library);
}
