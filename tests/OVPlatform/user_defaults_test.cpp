/*
 * Exercises UserDefaults, a store of typed values kept in a JSON file at a given path. Values must
 * come back with the JSON type they were set with, and valueChanged may fire only on a real
 * change. Other tests put the file where reading or writing is hard: a FIFO, a full tmpfs from
 * SmallTmpfs, a folder that takes no new files, two stores on one file, and two writing threads.
 * Each checks that flush() leaves the file holding the latest values or, if it cannot be written,
 * its old bytes.
 */
#include "OVPlatform/Core/UserDefaults.h"
#include "tests/support/SmallTmpfs.h"
#include "tests/support/UnreplaceableFile.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

TEST(UserDefaults, ValuesKeepTheirJSONTypeAcrossReopen)
{
    QTemporaryDir dir;
    // The sub folder does not exist yet, so storing the values must also create it.
    const QString path = dir.filePath(QStringLiteral("sub/defaults.json"));
    {
        // No flush is called; the values are found after reopening once this store is destroyed at
        // the end of the scope.
        UserDefaults d(path);
        d.setValue(QStringLiteral("flag"), false);
        d.setValue(QStringLiteral("word"), QStringLiteral("no"));
        d.setValue(QStringLiteral("size"), 13.5);
        d.setValue(QStringLiteral("minutes"), 10);
    }
    UserDefaults d(path);
    EXPECT_EQ(d.boolValue(QStringLiteral("flag")), false);
    // A string is not read back as a bool, and 13.5 below is not read as an integer: a getter
    // gives nullopt on any other stored type.
    EXPECT_FALSE(d.boolValue(QStringLiteral("word")).has_value());
    EXPECT_EQ(d.stringValue(QStringLiteral("word")), QStringLiteral("no"));
    EXPECT_EQ(d.doubleValue(QStringLiteral("size")), 13.5);
    EXPECT_FALSE(d.integerValue(QStringLiteral("size")).has_value());
    EXPECT_EQ(d.integerValue(QStringLiteral("minutes")), 10);
    EXPECT_FALSE(d.contains(QStringLiteral("missing")));
}

TEST(UserDefaults, NotifiesOnlyOnChangeAndSurvivesAGarbledFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Text that is not JSON leaves the store empty, rather than failing.
    f.write("{ not json");
    f.close();
    UserDefaults d(path);
    EXPECT_FALSE(d.contains(QStringLiteral("a")));
    QSignalSpy spy(&d, &UserDefaults::valueChanged);
    d.setValue(QStringLiteral("a"), 1);
    d.setValue(QStringLiteral("a"), 1);
    d.remove(QStringLiteral("a"));
    d.remove(QStringLiteral("a"));
    // Of the four calls only the first set and the first remove change anything, so two signals.
    EXPECT_EQ(spy.count(), 2);
}

TEST(UserDefaults, AFifoAtThePathIsIgnoredWithoutBlocking)
{
    // Opening a FIFO for reading waits for a writer: at start-up that would freeze
    // the application before its window appears.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    const QByteArray native = QFile::encodeName(path);
    ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
    // Opening the store runs on its own thread so a blocking open can be timed out below.
    auto reading = std::async(std::launch::async, [&] { return UserDefaults(path).contains(QStringLiteral("x")); });
    if (reading.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "reading the settings blocked";
        ::close(::open(native.constData(), O_WRONLY | O_NONBLOCK));  // let the reader go
    }
    // The FIFO yields an empty store.
    EXPECT_FALSE(reading.get());
}

TEST(UserDefaults, AFullDiskKeepsTheStoredSettings)
{
    SmallTmpfs disk;
    ORV_REQUIRE_TMPFS(disk);
    const QString path = disk.filePath(QStringLiteral("Orvalis/defaults.json"));
    UserDefaults defaults(path);
    defaults.setValue(QStringLiteral("terminalFontSize"), 15);
    // flush() is waited on so the file can be read right after it.
    defaults.flush();
    const QByteArray stored = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(stored.isEmpty());

    // fill() takes the rest of the tmpfs, so the next write cannot get space.
    ASSERT_TRUE(disk.fill());
    defaults.setValue(QStringLiteral("appearance"), QStringLiteral("dark"));
    defaults.flush();
    // The store still returns the new value in memory even though writing it failed.
    EXPECT_EQ(defaults.stringValue(QStringLiteral("appearance")), QStringLiteral("dark")) << "kept for this run";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The failed write leaves the earlier file byte for byte.
    EXPECT_EQ(file.readAll(), stored);
    EXPECT_EQ(UserDefaults(path).integerValue(QStringLiteral("terminalFontSize")), 15);
    // Hidden entries are listed too, so a temporary file left behind by the failed write would
    // show up here.
    EXPECT_EQ(QDir(disk.filePath(QStringLiteral("Orvalis"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("defaults.json")});
}

TEST(UserDefaults, ASettingsFileThatCannotBeReplacedIsWrittenWhereItStands)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    UserDefaults defaults(path);
    defaults.setValue(QStringLiteral("terminalFontSize"), 15);
    defaults.flush();
    // The folder refuses new files, so the settings cannot be written to a new file and moved over
    // the old one.
    const UnreplaceableFile unreplaceable(path, UnreplaceableFile::Way::folderTakesNoNewFiles);
    ORV_REQUIRE_UNREPLACEABLE(unreplaceable);

    defaults.setValue(QStringLiteral("appearance"), QStringLiteral("dark"));
    defaults.flush();
    const UserDefaults reread(path);
    EXPECT_EQ(reread.stringValue(QStringLiteral("appearance")), QStringLiteral("dark"));
    EXPECT_EQ(reread.integerValue(QStringLiteral("terminalFontSize")), 15);
}

TEST(UserDefaults, TwoCopiesSharingTheFileKeepEachOthersChanges)
{
    // Two copies of the application with one home folder: each read the file at
    // its start, and each writes the whole store whenever one setting changes.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    {
        UserDefaults first(path);
        first.setValue(QStringLiteral("terminalFontSize"), 13);
        first.setValue(QStringLiteral("appearance"), QStringLiteral("light"));
        first.setValue(QStringLiteral("monitorEnabled"), true);
    }
    UserDefaults here(path);
    UserDefaults there(path);
    // Each store has read all three values. The file must end with every change from both, so a
    // later flush must not bring back a value the other one set or removed; for example, there
    // still held monitorEnabled, yet the file must stay without it.
    here.setValue(QStringLiteral("appearance"), QStringLiteral("dark"));
    here.remove(QStringLiteral("monitorEnabled"));
    here.flush();
    there.setValue(QStringLiteral("terminalFontSize"), 15);
    there.setValue(QStringLiteral("showHiddenFiles"), true);
    there.flush();
    here.setValue(QStringLiteral("language"), QStringLiteral("de"));
    here.flush();

    const UserDefaults stored(path);
    EXPECT_EQ(stored.stringValue(QStringLiteral("appearance")), QStringLiteral("dark"));
    EXPECT_FALSE(stored.contains(QStringLiteral("monitorEnabled")));
    EXPECT_EQ(stored.integerValue(QStringLiteral("terminalFontSize")), 15);
    EXPECT_EQ(stored.boolValue(QStringLiteral("showHiddenFiles")), true);
    EXPECT_EQ(stored.stringValue(QStringLiteral("language")), QStringLiteral("de"));
    // Each copy goes on with what it read and set; the other's changes count from
    // its next start.
    EXPECT_EQ(here.integerValue(QStringLiteral("terminalFontSize")), 13);
}

TEST(UserDefaults, ASettingThatFailedToWriteIsWrittenWithTheNextChange)
{
    SmallTmpfs disk;
    ORV_REQUIRE_TMPFS(disk);
    const QString path = disk.filePath(QStringLiteral("defaults.json"));
    UserDefaults defaults(path);
    defaults.setValue(QStringLiteral("terminalFontSize"), 15);
    ASSERT_TRUE(disk.fill());
    // This change cannot be written while the disk is full.
    defaults.setValue(QStringLiteral("appearance"), QStringLiteral("dark"));
    defaults.flush();
    disk.release();
    defaults.setValue(QStringLiteral("monitorEnabled"), false);
    // With space back, the write for monitorEnabled also carries the appearance change that failed
    // before.
    defaults.flush();
    const UserDefaults stored(path);
    EXPECT_EQ(stored.stringValue(QStringLiteral("appearance")), QStringLiteral("dark"));
    EXPECT_EQ(stored.boolValue(QStringLiteral("monitorEnabled")), false);
    EXPECT_EQ(stored.integerValue(QStringLiteral("terminalFontSize")), 15);
}

TEST(UserDefaults, ChangesFromSeveralThreadsEndWithTheLatestValues)
{
    // Writes run on the pool while changes go on: a write that took its copy of the
    // values earlier must never land after one that took a later copy.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    UserDefaults defaults(path);
    // Each thread sets its own key from 1 to 300, so each key's final value must be 300.
    const auto change = [&](const QString& key) {
        for (int i = 1; i <= 300; ++i)
            defaults.setValue(key, i);
    };
    auto other = std::async(std::launch::async, change, QStringLiteral("other"));
    change(QStringLiteral("this"));
    other.get();
    defaults.flush();
    const UserDefaults stored(path);
    EXPECT_EQ(stored.integerValue(QStringLiteral("this")), 300);
    EXPECT_EQ(stored.integerValue(QStringLiteral("other")), 300);
}
