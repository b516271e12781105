#include "tests/OVSFTP/SFTPTestSupport.h"

#include "OVPlatform/Core/ScopeExit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace SFTPTest;

namespace {

class SFTPTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(remote.isValid());
        ASSERT_TRUE(local.isValid());
        client = connectLocal(remote.path());
    }
    QString r(const QString& name) const { return remote.filePath(name); }
    QString l(const QString& name) const { return local.filePath(name); }
    static void mkpath(const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }
    static void symlink(const QString& target, const QString& link)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    }

    QTemporaryDir remote;
    QTemporaryDir local;
    std::shared_ptr<SFTPClient> client;
};

// Every file below a folder with its contents, relative paths sorted.
QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        files.insert(QDir(root).relativeFilePath(path), info.isDir() ? QByteArray("<dir>") : readFile(path));
    }
    return files;
}

}  // namespace

TEST_F(SFTPTreeTest, UploadOrderProgressAndMerging)
{
    const QString src = l(QStringLiteral("src"));
    mkpath(src + QStringLiteral("/alpha/empty"));
    writeFile(src + QStringLiteral("/Zeta"), "1");
    writeFile(src + QStringLiteral("/alpha/x"), QByteArray(10, 'x'));
    writeFile(src + QStringLiteral("/b.txt"), QByteArray(100, 'b'));
    writeFile(src + QStringLiteral("/.hidden"), QByteArray(1000, 'h'));
    symlink(src + QStringLiteral("/alpha"), src + QStringLiteral("/linkdir"));
    symlink(src + QStringLiteral("/nowhere"), src + QStringLiteral("/broken"));
    symlink(src + QStringLiteral("/b.txt"), src + QStringLiteral("/linkfile"));

    std::vector<uint64_t> reports;
    client->uploadItem(src, r(QStringLiteral("dst")), [&](uint64_t n) { reports.push_back(n); });
    // Sent by name as Unicode scalars (".hidden", "Zeta", "alpha", "b.txt", "linkfile"),
    // each folder's tree before its next sibling; the value after each file is the
    // running total.
    std::vector<uint64_t> steps;
    for (uint64_t n : reports)
        if (steps.empty() || steps.back() != n)
            steps.push_back(n);
    const uint64_t linkSize = uint64_t((src + QStringLiteral("/b.txt")).toUtf8().size());
    EXPECT_EQ(steps, (std::vector<uint64_t>{1000, 1001, 1011, 1111, 1211, 1111 + linkSize}));

    auto copied = snapshot(r(QStringLiteral("dst")));
    EXPECT_EQ(copied.value(QStringLiteral("linkfile")), QByteArray(100, 'b'));
    EXPECT_EQ(copied.value(QStringLiteral("alpha/empty")), QByteArray("<dir>"));
    EXPECT_FALSE(copied.contains(QStringLiteral("linkdir")));
    EXPECT_FALSE(copied.contains(QStringLiteral("broken")));
    EXPECT_EQ(copied.size(), 7);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(r(QStringLiteral("dst/alpha/empty"))).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    // Into an existing folder: merged, what was there stays.
    writeFile(r(QStringLiteral("dst/theirs")), "theirs");
    writeFile(src + QStringLiteral("/Zeta"), "2");
    client->uploadItem(src, r(QStringLiteral("dst")));
    EXPECT_EQ(readFile(r(QStringLiteral("dst/theirs"))), QByteArray("theirs"));
    EXPECT_EQ(readFile(r(QStringLiteral("dst/Zeta"))), QByteArray("2"));

    // Empty folders and links to folders report nothing.
    mkpath(l(QStringLiteral("void")));
    reports.clear();
    client->uploadItem(l(QStringLiteral("void")), r(QStringLiteral("void")), [&](uint64_t n) { reports.push_back(n); });
    client->uploadItem(src + QStringLiteral("/linkdir"), r(QStringLiteral("viaLink")),
                       [&](uint64_t n) { reports.push_back(n); });
    client->uploadItem(src + QStringLiteral("/broken"), r(QStringLiteral("viaBroken")));
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(QFileInfo(r(QStringLiteral("void"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(r(QStringLiteral("viaLink"))));
    EXPECT_FALSE(QFileInfo::exists(r(QStringLiteral("viaBroken"))));

    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_THROW(client->uploadItem(src, r(QStringLiteral("never")), {}, cancelled.token()), CancelledError);
    EXPECT_FALSE(QFileInfo::exists(r(QStringLiteral("never"))));
}

TEST_F(SFTPTreeTest, SizeMeasures)
{
    const QString tree = r(QStringLiteral("tree"));
    mkpath(tree + QStringLiteral("/sub/empty"));
    writeFile(tree + QStringLiteral("/a"), QByteArray(10, 'a'));
    writeFile(tree + QStringLiteral("/sub/.b"), QByteArray(20, 'b'));
    writeFile(r(QStringLiteral("big")), QByteArray(5000, 'x'));
    symlink(r(QStringLiteral("big")), tree + QStringLiteral("/linkbig"));
    symlink(tree, r(QStringLiteral("linktree")));
    const uint64_t linkSize = uint64_t(r(QStringLiteral("big")).toUtf8().size());

    EXPECT_EQ(client->totalSize(r(QStringLiteral("big"))), 5000u);
    EXPECT_EQ(client->totalSize(tree + QStringLiteral("/sub/empty")), 0u);
    EXPECT_EQ(client->totalSize(tree), 30u + linkSize);
    EXPECT_EQ(client->totalSize(r(QStringLiteral("linktree"))), 30u + linkSize);

    // The local measure counts hidden files and ignores links inside a folder.
    EXPECT_EQ(SFTPClient::localSize(tree), 30u);
    EXPECT_EQ(SFTPClient::localSize(tree + QStringLiteral("/linkbig")), linkSize);
    EXPECT_EQ(SFTPClient::localSize(r(QStringLiteral("missing"))), 0u);
}

TEST_F(SFTPTreeTest, DownloadTreeFollowsTheRules)
{
    const QString tree = r(QStringLiteral("tree"));
    mkpath(tree + QStringLiteral("/d/e"));
    writeFile(tree + QStringLiteral("/f"), QByteArray(10, 'f'));
    writeFile(tree + QStringLiteral("/d/g"), QByteArray(20, 'g'));
    writeFile(tree + QStringLiteral("/d/e/h"), pseudoRandom(200000, 3));
    symlink(tree + QStringLiteral("/d"), tree + QStringLiteral("/linkdir"));
    symlink(tree + QStringLiteral("/f"), tree + QStringLiteral("/linkfile"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree + QStringLiteral("/fifo")).constData(), 0644), 0);

    std::vector<uint64_t> reports;
    const auto skipped = client->downloadItem(tree, l(QStringLiteral("copy")),
                                              [&](uint64_t n) { reports.push_back(n); });
    EXPECT_TRUE(skipped.empty());
    const auto copy = snapshot(l(QStringLiteral("copy")));
    EXPECT_EQ(copy.keys(), (QStringList{"d", "d/e", "d/e/h", "d/g", "f", "linkfile"}));
    EXPECT_EQ(copy.value(QStringLiteral("d/e/h")), pseudoRandom(200000, 3));
    EXPECT_EQ(copy.value(QStringLiteral("linkfile")), QByteArray(10, 'f'));
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), 200040u);

    // A broken link inside fails the whole download, and what it made is gone.
    symlink(tree + QStringLiteral("/nowhere"), tree + QStringLiteral("/d/broken"));
    const SFTPError broken = sftpErrorOf([&] { client->downloadItem(tree, l(QStringLiteral("second"))); });
    EXPECT_EQ(broken.status, SFTPStatus::noSuchFile);
    EXPECT_EQ(broken.path, tree + QStringLiteral("/d/broken"));
    EXPECT_FALSE(QFileInfo::exists(l(QStringLiteral("second"))));

    // A destination the user already has is never removed by the clean-up.
    mkpath(l(QStringLiteral("mine")));
    writeFile(l(QStringLiteral("mine/keep")), "keep");
    EXPECT_THROW(client->downloadItem(tree, l(QStringLiteral("mine"))), SFTPLocalFileError);
    EXPECT_EQ(readFile(l(QStringLiteral("mine/keep"))), QByteArray("keep"));

    CancellationSource source;
    source.cancel();
    EXPECT_THROW(client->downloadItem(tree, l(QStringLiteral("third")), {}, source.token()), CancelledError);
    EXPECT_FALSE(QFileInfo::exists(l(QStringLiteral("third"))));
}

TEST_F(SFTPTreeTest, DownloadFollowsNoLinkToAFolderThatAppearsWhileItRuns)
{
    // Someone who may write into the tree swaps an entry for a link to a folder
    // outside it after the walk has listed its folder, while an earlier large file
    // is still coming in. The link must be passed over as a listed one is, not
    // copied with everything below it.
    QTemporaryDir outside;
    writeFile(outside.filePath(QStringLiteral("secret")), "not chosen");
    struct Case {
        const char* name;
        const char* swapped;  // an entry of the tree, listed before the swap
    };
    const Case cases[] = {
        {"a folder", "later"},  // folders come first: "early" holds the large file
        {"a file", "f11"},      // after more files than are fetched together
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tree = r(QString::fromLatin1(c.name));
        mkpath(tree + QStringLiteral("/early"));
        mkpath(tree + QStringLiteral("/later"));
        writeFile(tree + QStringLiteral("/early/big"), pseudoRandom(4 * 1024 * 1024, 5));
        writeFile(tree + QStringLiteral("/later/own"), "own");
        for (int i = 0; i < 12; ++i)
            writeFile(tree + QStringLiteral("/f%1").arg(i, 2, 10, QLatin1Char('0')), "small");
        const QString swapped = tree + QLatin1Char('/') + QString::fromLatin1(c.swapped);
        bool done = false;
        const SFTPProgress swap = [&](uint64_t n) {
            if (done || n == 0)
                return;
            done = true;
            ASSERT_TRUE(QFileInfo(swapped).isDir() ? QDir(swapped).removeRecursively() : QFile::remove(swapped));
            symlink(outside.path(), swapped);
        };
        const QString copy = l(QString::fromLatin1(c.name));
        EXPECT_TRUE(client->downloadItem(tree, copy, swap).empty());
        ASSERT_TRUE(done);
        const auto copied = snapshot(copy);
        EXPECT_EQ(copied.value(QStringLiteral("early/big")), pseudoRandom(4 * 1024 * 1024, 5));
        EXPECT_EQ(copied.value(QStringLiteral("f10")), QByteArray("small"));
        EXPECT_FALSE(copied.contains(QString::fromLatin1(c.swapped) + QStringLiteral("/secret")));
        EXPECT_FALSE(copied.contains(QString::fromLatin1(c.swapped)));
    }
}

TEST_F(SFTPTreeTest, DownloadsLetInNoOneTheServerOrTheReplacedFileKeptOut)
{
    // Under the usual umask every download was readable by every local user,
    // whatever the server's file allowed: a private key fetched into a home that
    // others may enter was theirs to read.
    const mode_t umaskBefore = ::umask(022);
    ScopeExit restoreUmask([umaskBefore] { ::umask(umaskBefore); });
    const auto modeOf = [](const QString& path) {
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return info.st_mode & 07777;
    };
    const auto chmod = [](const QString& path, mode_t mode) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    };

    struct Case {
        const char* name;
        mode_t remote;
        std::optional<mode_t> replaced;  // a local file the download replaces
        mode_t local;
    };
    const Case cases[] = {
        {"private", 0600, {}, 0600},        {"group", 0640, {}, 0640},
        {"public", 0644, {}, 0644},         {"open-to-all", 0666, {}, 0644},  // the umask still applies
        {"script", 0755, {}, 0644},                                           // execute bits are not carried over
        {"read-only", 0400, {}, 0600},                                        // the owner may still change the copy
        {"over-private", 0644, 0600, 0600},                                   // the user's private file stays private
        {"over-group", 0604, 0640, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        writeFile(r(name), "the server's");
        chmod(r(name), c.remote);
        if (c.replaced) {
            writeFile(l(name), "the user's");
            chmod(l(name), *c.replaced);
        }
        EXPECT_TRUE(client->downloadItem(r(name), l(name)).empty());
        EXPECT_EQ(readFile(l(name)), QByteArray("the server's"));
        EXPECT_EQ(modeOf(l(name)), c.local);
    }

    // Folders too, and the files fetched inside them.
    mkpath(r(QStringLiteral("keys/shared")));
    writeFile(r(QStringLiteral("keys/id")), "private key");
    writeFile(r(QStringLiteral("keys/shared/id.pub")), "public key");
    chmod(r(QStringLiteral("keys/id")), 0600);
    chmod(r(QStringLiteral("keys/shared/id.pub")), 0644);
    chmod(r(QStringLiteral("keys/shared")), 0750);
    chmod(r(QStringLiteral("keys")), 0700);
    EXPECT_TRUE(client->downloadItem(r(QStringLiteral("keys")), l(QStringLiteral("keys"))).empty());
    EXPECT_EQ(modeOf(l(QStringLiteral("keys"))), 0700u);
    EXPECT_EQ(modeOf(l(QStringLiteral("keys/id"))), 0600u);
    EXPECT_EQ(modeOf(l(QStringLiteral("keys/shared"))), 0750u);
    EXPECT_EQ(modeOf(l(QStringLiteral("keys/shared/id.pub"))), 0644u);
    EXPECT_EQ(readFile(l(QStringLiteral("keys/shared/id.pub"))), QByteArray("public key"));
}

TEST_F(SFTPTreeTest, NamesThatCannotBeLocalNamesAreRefused)
{
    const QString log = l(QStringLiteral("fake.log"));
    auto fake = connectFake(QStringLiteral("file"), log, {QStringLiteral("size=5")});
    const QString target = l(QStringLiteral("inbox/tree"));
    mkpath(l(QStringLiteral("inbox")));
    const auto skipped = fake->downloadItem(QStringLiteral("/srv/tree"), target);

    EXPECT_EQ(snapshot(l(QStringLiteral("inbox"))).keys(), (QStringList{"tree", "tree/good.txt"}));
    EXPECT_FALSE(QFileInfo::exists(l(QStringLiteral("escape"))));
    QStringList refused;
    for (const SFTPError& e : skipped) {
        EXPECT_EQ(e.message, QStringLiteral("Invalid file name"));
        refused << e.path.value_or(QString());
    }
    // ".." never leaves the listing; the rest are each refused by name.
    refused.sort();
    QStringList expected{QStringLiteral("/srv/tree/"), QStringLiteral("/srv/tree/../escape"),
                         QStringLiteral("/srv/tree/a/b"), QStringLiteral("/srv/tree/nul") + QChar(0)};
    expected.sort();
    EXPECT_EQ(refused, expected);
}

TEST_F(SFTPTreeTest, FilesFetchedAheadKeepOrderErrorsAndCancellation)
{
    // More files than are requested together, and one larger than a single READ,
    // so that several batches, the READ sent ahead and the rest of a file all take
    // part. The server runs unprivileged so that a file can be made unreadable.
    ::chmod(QFile::encodeName(remote.path()).constData(), 0755);
    const QString tree = r(QStringLiteral("many"));
    mkpath(tree);
    QList<QByteArray> contents;
    for (int i = 0; i < 20; ++i) {
        contents << pseudoRandom(i == 3 ? 200000 : 100 + i, uint32_t(i + 1));
        writeFile(tree + QStringLiteral("/f%1").arg(i, 2, 10, QLatin1Char('0')), contents.last());
    }
    auto doneAfter = [&](int files) {
        uint64_t sum = 0;
        for (int i = 0; i < files; ++i)
            sum += uint64_t(contents[i].size());
        return sum;
    };
    const QString log = l(QStringLiteral("server.log"));
    auto nobody = connectLocal(remote.path(), {log, true, {}});
    // Every handle the server gave out is closed exactly once, also those of files
    // an error or a cancellation left untouched (their CLOSE is not awaited).
    auto handlesBalanced = [&] {
        return waitFor([&] {
            const qsizetype opened =
                serverRequests(log, QStringLiteral("sent")).filter(QStringLiteral("sent handle")).size();
            return opened > 0 && opened == serverRequests(log, QStringLiteral("close")).size();
        });
    };

    std::vector<uint64_t> reports;
    const SFTPProgress record = [&](uint64_t n) { reports.push_back(n); };
    nobody->downloadItem(tree, l(QStringLiteral("all")), record);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(readFile(l(QStringLiteral("all/f%1").arg(i, 2, 10, QLatin1Char('0')))), contents[i]) << i;
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    for (int i = 1; i <= 20; ++i)
        EXPECT_NE(std::find(reports.begin(), reports.end(), doneAfter(i)), reports.end()) << i;
    EXPECT_TRUE(handlesBalanced());

    // An unreadable file part-way fails the download with its own error, after
    // exactly the files before it.
    const QString locked = tree + QStringLiteral("/f12");
    ::chmod(QFile::encodeName(locked).constData(), 0);
    reports.clear();
    const SFTPError refused = sftpErrorOf([&] { nobody->downloadItem(tree, l(QStringLiteral("failed")), record); });
    EXPECT_EQ(refused.description(), QStringLiteral("Permission denied: ") + locked);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), doneAfter(12));
    EXPECT_FALSE(QFileInfo::exists(l(QStringLiteral("failed"))));
    EXPECT_TRUE(handlesBalanced());

    // Cancelled once five files are in: nothing after them is reported.
    CancellationSource source;
    reports.clear();
    const SFTPProgress cancelAfterFive = [&](uint64_t n) {
        reports.push_back(n);
        if (n >= doneAfter(5))
            source.cancel();
    };
    EXPECT_THROW(nobody->downloadItem(tree, l(QStringLiteral("cancelled")), cancelAfterFive, source.token()),
                 CancelledError);
    EXPECT_EQ(reports.back(), doneAfter(5));
    EXPECT_FALSE(QFileInfo::exists(l(QStringLiteral("cancelled"))));
    EXPECT_TRUE(handlesBalanced());
}

TEST_F(SFTPTreeTest, FilesSentAheadKeepOrderErrorsAndCancellation)
{
    // More small files than are sent together, and one too large for a batch, so
    // several batches and the plain per-file path take part. The server runs
    // unprivileged so that one target can refuse to be written.
    ::chmod(QFile::encodeName(remote.path()).constData(), 0777);
    const QString src = l(QStringLiteral("src"));
    mkpath(src);
    QList<QByteArray> contents;
    for (int i = 0; i < 20; ++i) {
        contents << pseudoRandom(i == 3 ? 200000 : 100 + i, uint32_t(i + 1));
        writeFile(src + QStringLiteral("/f%1").arg(i, 2, 10, QLatin1Char('0')), contents.last());
    }
    auto doneAfter = [&](int files) {
        uint64_t sum = 0;
        for (int i = 0; i < files; ++i)
            sum += uint64_t(contents[i].size());
        return sum;
    };
    auto remoteFile = [&](const QString& folder, int i) {
        return r(folder + QStringLiteral("/f%1").arg(i, 2, 10, QLatin1Char('0')));
    };
    // A file of the upload on the server is either untouched or complete.
    auto noneTruncated = [&](const QString& folder) {
        for (int i = 0; i < 20; ++i) {
            if (QFileInfo::exists(remoteFile(folder, i)) && readFile(remoteFile(folder, i)) != contents[i])
                return false;
        }
        return true;
    };
    const QString log = l(QStringLiteral("server.log"));
    auto nobody = connectLocal(remote.path(), {log, true, {}});
    auto handlesBalanced = [&] {
        return waitFor([&] {
            const qsizetype opened =
                serverRequests(log, QStringLiteral("sent")).filter(QStringLiteral("sent handle")).size();
            return opened > 0 && opened == serverRequests(log, QStringLiteral("close")).size();
        });
    };

    std::vector<uint64_t> reports;
    const SFTPProgress record = [&](uint64_t n) { reports.push_back(n); };
    nobody->uploadItem(src, r(QStringLiteral("all")), record);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(readFile(remoteFile(QStringLiteral("all"), i)), contents[i]) << i;
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    for (int i = 1; i <= 20; ++i)
        EXPECT_NE(std::find(reports.begin(), reports.end(), doneAfter(i)), reports.end()) << i;
    EXPECT_TRUE(handlesBalanced());

    // A target that refuses to be written fails the upload with its own error,
    // after exactly the files before it.
    mkpath(r(QStringLiteral("failed")));
    ::chmod(QFile::encodeName(r(QStringLiteral("failed"))).constData(), 0777);
    const QString locked = remoteFile(QStringLiteral("failed"), 12);
    writeFile(locked, "theirs");
    ::chmod(QFile::encodeName(locked).constData(), 0444);
    reports.clear();
    const SFTPError refused = sftpErrorOf([&] { nobody->uploadItem(src, r(QStringLiteral("failed")), record); });
    EXPECT_EQ(refused.description(), QStringLiteral("Permission denied: ") + locked);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), doneAfter(12));
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(readFile(remoteFile(QStringLiteral("failed"), i)), contents[i]) << i;
    EXPECT_EQ(readFile(locked), QByteArray("theirs"));
    contents[12] = "theirs";
    EXPECT_TRUE(noneTruncated(QStringLiteral("failed")));
    EXPECT_TRUE(handlesBalanced());

    // Cancelled once five files are in: nothing after them is reported.
    contents[12] = readFile(src + QStringLiteral("/f12"));
    CancellationSource source;
    reports.clear();
    const SFTPProgress cancelAfterFive = [&](uint64_t n) {
        reports.push_back(n);
        if (n >= doneAfter(5))
            source.cancel();
    };
    EXPECT_THROW(nobody->uploadItem(src, r(QStringLiteral("cancelled")), cancelAfterFive, source.token()),
                 CancelledError);
    EXPECT_EQ(reports.back(), doneAfter(5));
    EXPECT_TRUE(noneTruncated(QStringLiteral("cancelled")));
    EXPECT_TRUE(handlesBalanced());
}
