// A file of the user's in a folder of root's is written where it stands, with a
// whole copy of its original kept on this machine first. A disk too full for that
// copy, or a link planted where the copy or its record goes, must stop nothing but
// the save itself: the file on the server untouched, the user's text kept, and no
// byte written anywhere the link points.

#include "tests/OVUIRemoteEditor/RemoteEditorFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/SmallTmpfs.h"

#include "OVEditor/CodeEditor.h"
#include "OVSFTP/SFTPKeptCopies.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder given to root for the life of the object: the user may write the files
// in it, but no new file can be made beside them.
class RootsFolder {
public:
    explicit RootsFolder(const QString& path) : m_path(QFile::encodeName(path))
    {
        m_given = ::stat(m_path.constData(), &m_owner) == 0 && ::chown(m_path.constData(), 0, 0) == 0
                  && ::chmod(m_path.constData(), 0755) == 0;
    }
    ~RootsFolder() { (void)::chown(m_path.constData(), m_owner.st_uid, m_owner.st_gid); }
    RootsFolder(const RootsFolder&) = delete;
    RootsFolder& operator=(const RootsFolder&) = delete;
    bool given() const { return m_given; }

private:
    QByteArray m_path;
    struct stat m_owner {};
    bool m_given = false;
};

QByteArray longConfig(qsizetype bytes)
{
    QByteArray text;
    for (int i = 0; text.size() < bytes; ++i)
        text += "option_" + QByteArray::number(i) + " = a value a service reads at start\n";
    return text;
}

QStringList filesUnder(const QString& folder)
{
    QStringList found;
    const QDir root(folder);
    for (const QFileInfo& entry : root.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (entry.isDir() && !entry.isSymLink())
            found += filesUnder(entry.filePath());
        else
            found << entry.filePath();
    }
    return found;
}

TEST_F(RemoteEditorTest, ACopyThisComputerCannotHoldWholeStopsTheSaveBeforeTheFileIsTouched)
{
    SmallTmpfs disk(4 << 20);
    ORV_REQUIRE_TMPFS(disk);
    const QByteArray original = longConfig(2 << 20);
    ASSERT_TRUE(shell(QStringLiteral("mkdir locked")));
    put(QStringLiteral("locked/big.conf"), original);
    ASSERT_TRUE(shell(QStringLiteral("touch -d 2001-01-01 locked/big.conf")));
    RootsFolder locked(remotePath(QStringLiteral("locked")));
    ASSERT_TRUE(locked.given());
    SFTPKeptCopies::setFolder(disk.filePath(QStringLiteral("kept-copies")));
    const LocalStat before = localStat(QStringLiteral("locked/big.conf"));
    const QDateTime modified = QFileInfo(remotePath(QStringLiteral("locked/big.conf"))).lastModified();

    RemoteEditorWindowController* window = openLoaded(QStringLiteral("locked/big.conf"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 0, 0, QStringLiteral("x"));
    const QString edited = window->editor()->string();

    // The disk has no room at all, or room for only half of the copy.
    const QString ballast = disk.filePath(QStringLiteral("ballast"));
    const std::pair<const char*, bool> disks[] = {{"full", true}, {"half full", false}};
    for (const auto& [what, full] : disks) {
        SCOPED_TRACE(what);
        if (full) {
            ASSERT_TRUE(disk.fill());
        } else {
            QFile file(ballast);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(QByteArray(3 << 20, 'b')), 3 << 20);
        }
        EXPECT_FALSE(saveAndWait(window));
        QString informative;
        ASSERT_TRUE(answer(window, QStringLiteral("Couldn’t save “big.conf”"), QStringLiteral("OK"), &informative));
        EXPECT_TRUE(informative.contains(QStringLiteral("No space left on device"))) << informative.toStdString();
        EXPECT_TRUE(window->isDirty());
        EXPECT_EQ(window->editor()->string(), edited);
        // Read on this machine: the file was never opened for writing.
        EXPECT_EQ(localStat(QStringLiteral("locked/big.conf")).inode, before.inode);
        EXPECT_EQ(QFileInfo(remotePath(QStringLiteral("locked/big.conf"))).lastModified(), modified);
        EXPECT_EQ(get(QStringLiteral("locked/big.conf")), original);
        // Nothing of the unfinished copy stays on the disk.
        QStringList left = filesUnder(disk.path());
        left.removeAll(disk.filePath(QStringLiteral(".filler")));
        left.removeAll(ballast);
        EXPECT_EQ(left, QStringList());
        disk.release();
        QFile::remove(ballast);
    }

    // With room again the same text is saved, and its copy goes once it is not needed.
    ASSERT_TRUE(saveAndWait(window));
    EXPECT_EQ(get(QStringLiteral("locked/big.conf")), edited.toUtf8());
    EXPECT_EQ(localStat(QStringLiteral("locked/big.conf")).inode, before.inode);
    EXPECT_FALSE(window->isDirty());
    EXPECT_TRUE(QDir(SFTPKeptCopies::folder() + QStringLiteral("/copies")).isEmpty());
}

TEST_F(RemoteEditorTest, ALinkPlantedWhereTheCopyOrItsRecordGoesIsNeverWrittenThrough)
{
    const QByteArray original = longConfig(64 << 10);
    ASSERT_TRUE(shell(QStringLiteral("mkdir locked")));
    put(QStringLiteral("locked/app.conf"), original);
    RootsFolder locked(remotePath(QStringLiteral("locked")));
    ASSERT_TRUE(locked.given());
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("locked/app.conf"));
    ASSERT_TRUE(window->isLoaded());

    // A folder of copies or of records that is a link is not ours to write in: a
    // copy that cannot be kept stops the save, and so does a record that cannot be
    // (a save killed then would be told of nowhere).
    struct Case {
        const char* what;
        QString link;  // under the kept copies' folder; empty: that folder itself
        bool saves;
    } cases[] = {
        {"the copies' folder", QStringLiteral("copies"), false},
        {"the kept copies' own folder", QString(), false},
        {"the records' folder", QStringLiteral("records"), false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir base;
        QTemporaryDir elsewhere;
        ASSERT_TRUE(base.isValid() && elsewhere.isValid());
        ASSERT_TRUE(QFile::setPermissions(elsewhere.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                                | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                                | QFile::ExeOther));
        const QString kept = base.filePath(QStringLiteral("kept-copies"));
        if (c.link.isEmpty()) {
            ASSERT_TRUE(QFile::link(elsewhere.path(), kept));
        } else {
            ASSERT_TRUE(QDir().mkpath(kept));
            ASSERT_TRUE(QFile::link(elsewhere.path(), kept + QLatin1Char('/') + c.link));
        }
        SFTPKeptCopies::setFolder(kept);
        const QByteArray onServer = get(QStringLiteral("locked/app.conf"));
        typeAt(window, 0, 0, QString::number(++round));
        const QString edited = window->editor()->string();

        EXPECT_EQ(saveAndWait(window), c.saves);
        if (c.saves) {
            EXPECT_EQ(get(QStringLiteral("locked/app.conf")), edited.toUtf8());
        } else {
            QString informative;
            ASSERT_TRUE(answer(window, QStringLiteral("Couldn’t save “app.conf”"), QStringLiteral("OK"), &informative));
            EXPECT_TRUE(informative.contains(kept)) << informative.toStdString();
            EXPECT_EQ(get(QStringLiteral("locked/app.conf")), onServer);
            EXPECT_TRUE(window->isDirty());
        }
        EXPECT_EQ(filesUnder(elsewhere.path()), QStringList()) << "written through the link";
        EXPECT_EQ(QFileInfo(elsewhere.path()).permissions() & QFile::ReadOther, QFile::ReadOther)
            << "the link's target was made private";
    }
}

}  // namespace
