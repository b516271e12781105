/*
 * Tests SFTPClient against a server connected to a fresh temporary folder through connectLocal,
 * one per test. The tests cover listing order and link kinds, listings spanning many replies,
 * stat, exists and realPath, and creating, renaming and removing. Recursive removal must not
 * follow links and must honour cancellation, permission errors must name the failing path, and
 * relistFolder must return the previous listing object only while the folder is unchanged. The
 * fixture's helpers build files, folders and symbolic links under the root before the client reads
 * them.
 */
#include "tests/OVSFTP/SFTPTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace SFTPTest;

namespace {

class SFTPOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Readable by the unprivileged server of the permission tests.
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        root = dir.path();
        client = connectLocal(root);
    }
    // Joins a relative path onto root with a single slash; the tests compare listed paths against
    // this form.
    QString path(const QString& relative) const { return root + QLatin1Char('/') + relative; }
    void mkdir(const QString& relative) { ASSERT_TRUE(QDir().mkpath(path(relative))); }
    // The link stores target as given; nothing checks that it exists, which is how the dangling
    // links are made.
    void symlink(const QString& target, const QString& relative)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(relative)).constData()), 0);
    }

    QTemporaryDir dir;
    QString root;
    std::shared_ptr<SFTPClient> client;
};

// Collects the names in listing order, for comparing whole orders at once.
QStringList names(const std::vector<SFTPFileInfo>& entries)
{
    QStringList out;
    for (const auto& e : entries)
        out << e.name;
    return out;
}

}  // namespace

TEST_F(SFTPOperationsTest, ListSortsFoldersFirstThenByNaturalName)
{
    for (const char* name : {"b", "A", "file10", "file2"})
        writeFile(path(QString::fromLatin1(name)), "x");
    mkdir(QStringLiteral("z"));
    symlink(path(QStringLiteral("z")), QStringLiteral("l"));
    symlink(path(QStringLiteral("missing")), QStringLiteral("dangling"));

    const auto entries = client->list(root);
    // "l" (a link to the folder z) and "z" come first; the files follow case-insensitively, and
    // "file2" precedes "file10" by numeric value.
    EXPECT_EQ(names(entries), (QStringList{"l", "z", "A", "b", "dangling", "file2", "file10"}));
    EXPECT_TRUE(entries[0].isSymlink());
    EXPECT_TRUE(entries[0].linkTargetIsDirectory);
    EXPECT_EQ(entries[0].path, path(QStringLiteral("l")));
    // Index 4 is "dangling"; a link with no target counts as a file.
    EXPECT_FALSE(entries[4].isDirectory());  // the dangling link lists as a file

    // "dir/" joins without doubling the slash.
    EXPECT_EQ(client->list(root + QLatin1Char('/'))[1].path, path(QStringLiteral("z")));
    const auto top = client->list(QStringLiteral("/"));
    for (const auto& e : top)
        EXPECT_FALSE(e.path.startsWith(QStringLiteral("//"))) << e.path.toStdString();
}

TEST_F(SFTPOperationsTest, ListSpanningManyReplies)
{
    mkdir(QStringLiteral("many"));
    // 250 entries are more than one reply holds, so the listing has to be assembled from several
    // replies.
    for (int i = 0; i < 250; ++i)
        writeFile(path(QStringLiteral("many/f") + QString::number(i)), {});
    const auto entries = client->list(path(QStringLiteral("many")));
    ASSERT_EQ(entries.size(), 250u);
    EXPECT_EQ(entries.front().name, QStringLiteral("f0"));
    // entries[2] is "f2" rather than "f10" because digit runs sort by value.
    EXPECT_EQ(entries[2].name, QStringLiteral("f2"));
    EXPECT_EQ(entries.back().name, QStringLiteral("f249"));
}

TEST_F(SFTPOperationsTest, EveryLinkOfAManyLinkFolderGetsItsOwnTargetsKind)
{
    // More links than go out at once: folders, files and dangling links in turn, so a
    // reply matched to the wrong link would show.
    mkdir(QStringLiteral("targets"));
    mkdir(QStringLiteral("links"));
    writeFile(path(QStringLiteral("targets/file")), "x");
    for (int i = 0; i < 150; ++i) {
        // The names are zero-padded, l000 to l149, so text order and numeric order agree.
        const QString name = QStringLiteral("l%1").arg(i, 3, 10, QLatin1Char('0'));
        if (i % 3 == 0)
            mkdir(QStringLiteral("targets/") + name);
        // i % 3 cycles through folder, file and missing target, so a reply matched to the
        // neighbouring link gives the wrong kind.
        const QString target = i % 3 == 0   ? path(QStringLiteral("targets/") + name)
                               : i % 3 == 1 ? path(QStringLiteral("targets/file"))
                                            : path(QStringLiteral("targets/missing"));
        symlink(target, QStringLiteral("links/") + name);
    }
    const auto entries = client->list(path(QStringLiteral("links")));
    ASSERT_EQ(entries.size(), 150u);
    for (const auto& entry : entries) {
        // The index is recovered from the name, since the listing order differs from the order of
        // creation.
        const int i = entry.name.mid(1).toInt();
        EXPECT_TRUE(entry.isSymlink()) << entry.name.toStdString();
        EXPECT_EQ(entry.linkTargetIsDirectory, i % 3 == 0) << entry.name.toStdString();
    }
    // Folders first: the 50 links to folders, in order.
    EXPECT_EQ(entries[0].name, QStringLiteral("l000"));
    // Links to folders are i = 0, 3, … 147, fifty of them, so entry 49 is l147 and entry 50 is
    // l001, the first link to a file.
    EXPECT_EQ(entries[49].name, QStringLiteral("l147"));
    EXPECT_EQ(entries[50].name, QStringLiteral("l001"));
}

TEST_F(SFTPOperationsTest, StatExistsAndRealPath)
{
    writeFile(path(QStringLiteral("f")), "12345");
    symlink(path(QStringLiteral("gone")), QStringLiteral("dangling"));
    // The server was started in root, so "." resolves to it.
    EXPECT_EQ(client->realPath(QStringLiteral(".")), root);
    EXPECT_EQ(client->attributes(path(QStringLiteral("f")), true).size, 5u);
    // exists reports the link itself, while attributes with true follows it and fails with the
    // link's path in the message.
    EXPECT_TRUE(client->exists(path(QStringLiteral("dangling"))));
    EXPECT_FALSE(client->exists(path(QStringLiteral("nope"))));
    EXPECT_TRUE(client->attributes(path(QStringLiteral("dangling")), false).isSymlink());
    EXPECT_EQ(sftpErrorOf([&] { client->attributes(path(QStringLiteral("dangling")), true); }).description(),
              QStringLiteral("No such file or directory: ") + path(QStringLiteral("dangling")));
    client->close();
    // After close, every request throws instead of reaching the server.
    EXPECT_THROW(client->exists(path(QStringLiteral("f"))), SFTPError);
}

TEST_F(SFTPOperationsTest, CreateRenameAndRemove)
{
    client->makeDirectory(path(QStringLiteral("d")), 0755);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path(QStringLiteral("d"))).constData(), &info), 0);
    // Masked with 0777 to drop the file-type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    client->createFile(path(QStringLiteral("d/new")), 0644);
    EXPECT_EQ(readFile(path(QStringLiteral("d/new"))), QByteArray());
    writeFile(path(QStringLiteral("keep")), "kept");
    // createFile refuses an existing file and leaves its content as it was.
    EXPECT_THROW(client->createFile(path(QStringLiteral("keep")), 0644), SFTPError);
    EXPECT_EQ(readFile(path(QStringLiteral("keep"))), QByteArray("kept"));

    // posix-rename replaces an existing target.
    client->rename(path(QStringLiteral("keep")), path(QStringLiteral("d/new")));
    EXPECT_EQ(readFile(path(QStringLiteral("d/new"))), QByteArray("kept"));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("keep"))));
    const SFTPError missing = sftpErrorOf(
        [&] { client->rename(path(QStringLiteral("keep")), path(QStringLiteral("x"))); });
    EXPECT_EQ(missing.status, SFTPStatus::noSuchFile);
    // The error names the source path of the rename, which is the path that is missing.
    EXPECT_EQ(missing.path, path(QStringLiteral("keep")));

    client->removeFile(path(QStringLiteral("d/new")));
    client->removeDirectory(path(QStringLiteral("d")));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("d"))));
    // The folder was removed above, so removing it as a file reports no such file.
    EXPECT_EQ(sftpErrorOf([&] { client->removeFile(path(QStringLiteral("d"))); }).status, SFTPStatus::noSuchFile);
}

TEST_F(SFTPOperationsTest, RemoveRecursivelyNeverFollowsLinks)
{
    mkdir(QStringLiteral("target/sub"));
    writeFile(path(QStringLiteral("target/sub/precious")), "p");
    mkdir(QStringLiteral("tree/a/b"));
    writeFile(path(QStringLiteral("tree/a/b/f")), "f");
    writeFile(path(QStringLiteral("tree/g")), "g");
    symlink(path(QStringLiteral("target")), QStringLiteral("tree/link"));
    symlink(path(QStringLiteral("target")), QStringLiteral("toplink"));

    // Only the link is removed: the folder it points to survives.
    client->removeRecursively(path(QStringLiteral("toplink")));
    EXPECT_FALSE(QFileInfo(path(QStringLiteral("toplink"))).isSymLink());
    client->removeRecursively(path(QStringLiteral("tree")));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("tree"))));
    // Recursion into tree removed tree/link without entering target.
    EXPECT_EQ(readFile(path(QStringLiteral("target/sub/precious"))), QByteArray("p"));

    CancellationSource source;
    source.cancel();
    mkdir(QStringLiteral("c"));
    writeFile(path(QStringLiteral("c/x")), "x");
    // The token is already cancelled, so the call throws CancelledError and nothing under c is
    // removed.
    EXPECT_THROW(client->removeRecursively(path(QStringLiteral("c")), SFTPWait{source.token()}), CancelledError);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("c/x"))));
}

TEST_F(SFTPOperationsTest, PermissionErrorsNameThePath)
{
    // Files owned by root in a folder only root may write: the unprivileged server
    // may list it but not change it.
    mkdir(QStringLiteral("locked/inner"));
    writeFile(path(QStringLiteral("locked/a")), "a");
    writeFile(path(QStringLiteral("locked/inner/b")), "b");
    mkdir(QStringLiteral("secret"));
    ::chmod(QFile::encodeName(path(QStringLiteral("secret"))).constData(), 0700);
    // A second client through the unprivileged server that the comment above describes.
    auto nobody = connectLocal(root, {QString(), true});

    const SFTPError refused = sftpErrorOf([&] { nobody->removeRecursively(path(QStringLiteral("locked"))); });
    EXPECT_EQ(refused.status, SFTPStatus::permissionDenied);
    // The error names the file inside that could not be removed, not the folder that was asked
    // for, and nothing at all is removed.
    EXPECT_EQ(refused.description(), QStringLiteral("Permission denied: ") + path(QStringLiteral("locked/inner/b")));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("locked/a"))));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("locked/inner/b"))));

    EXPECT_EQ(sftpErrorOf([&] { nobody->list(path(QStringLiteral("secret"))); }).description(),
              QStringLiteral("Permission denied: ") + path(QStringLiteral("secret")));
    EXPECT_EQ(sftpErrorOf([&] { nobody->makeDirectory(path(QStringLiteral("locked/new")), 0755); }).status,
              SFTPStatus::permissionDenied);
    EXPECT_EQ(sftpErrorOf([&] { nobody->writeFile(path(QStringLiteral("locked/a")), "new"); }).status,
              SFTPStatus::permissionDenied);
    EXPECT_EQ(readFile(path(QStringLiteral("locked/a"))), QByteArray("a"));
    // A permission error on the parent is an error, not "does not exist".
    EXPECT_THROW(nobody->exists(path(QStringLiteral("secret/x"))), SFTPError);
}

TEST_F(SFTPOperationsTest, AFolderListedAgainIsTheSameListingOnlyWhileNothingInItChanged)
{
    // More entries than one reply holds, a folder, and a link whose target changes kind.
    mkdir(QStringLiteral("again/sub"));
    mkdir(QStringLiteral("target"));
    for (int i = 0; i < 300; ++i)
        writeFile(path(QStringLiteral("again/f%1").arg(i)), "x");
    symlink(path(QStringLiteral("target")), QStringLiteral("again/link"));
    const QString folder = path(QStringLiteral("again"));
    // Reading the new link the first time sets its access time, once, to the second
    // it is read in: on a busy machine a later second than it was made in. Read once
    // before, so that the listings below differ only where the test changes something.
    client->listFolder(folder);

    std::shared_ptr<const SFTPListing> shown = client->relistFolder(folder, nullptr);
    // 300 files plus the subfolder and the link make 302 entries.
    ASSERT_EQ(shown->size(), 302u);
    EXPECT_EQ(shown->entries(), client->listFolder(folder).entries());
    // An unchanged folder gives back the very listing object that was passed in.
    EXPECT_EQ(client->relistFolder(folder, shown).get(), shown.get());
    // Another folder's listing is never taken for this one's.
    EXPECT_NE(client->relistFolder(path(QStringLiteral("target")), shown).get(), shown.get());

    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"a time in the middle",
         [&] {
             // Sets both times to a fixed second, changing a single attribute of one entry in the
             // middle of the folder.
             const timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
             ASSERT_EQ(::utimes(QFile::encodeName(path(QStringLiteral("again/f150"))).constData(), times), 0);
         }},
        {"a size", [&] { writeFile(path(QStringLiteral("again/f7")), "longer"); }},
        {"an entry more", [&] { writeFile(path(QStringLiteral("again/new")), {}); }},
        {"an entry less", [&] { ASSERT_TRUE(QFile::remove(path(QStringLiteral("again/f0")))); }},
        {"a link's target, now a file",
         [&] {
             ASSERT_TRUE(QDir(path(QStringLiteral("target"))).removeRecursively());
             writeFile(path(QStringLiteral("target")), "x");
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        const std::shared_ptr<const SFTPListing> again = client->relistFolder(folder, shown);
        // Each change must produce a new listing object, equal to a fresh listing.
        EXPECT_NE(again.get(), shown.get());
        EXPECT_EQ(again->entries(), client->listFolder(folder).entries());
        shown = again;
        // Straight after a change is taken in, relisting must again return the same object.
        EXPECT_EQ(client->relistFolder(folder, shown).get(), shown.get());
    }
}
