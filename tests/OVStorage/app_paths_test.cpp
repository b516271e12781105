/*
 * Tests AppPaths: prepare creates the support and runtime directories, forces the runtime one to
 * mode 0700, refuses a runtime path that is a symbolic link or is owned by another user without
 * changing it, and reports system errors with the path. runtimeDirectoryFor places the runtime
 * folder inside the desktop's runtime folder only when that folder is absolute, a real directory,
 * the user's own, private and short enough for socket paths, and otherwise uses /tmp/orv-<uid>.
 * prepareError turns a StorageError into its description. The cases needing another owner run only
 * as root.
 */
#include "OVStorage/AppPaths.h"
#include "OVStorage/StorageError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// lstat does not follow links, so a symbolic link reports its own mode; the 07777 mask keeps the
// setuid, setgid and sticky bits, so a bare 0700 check fails if any of them is set.
mode_t modeOf(const QString& path)
{
    struct stat st;
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// Returns an empty string when prepare succeeds, so a test can compare the exact message or check
// only that one was given.
QString prepareError(const AppPaths& paths)
{
    try {
        paths.prepare();
    } catch (const StorageError& e) {
        return e.description();
    }
    return QString();
}

// An uid that is not ours, for entries "planted by another user". Changing the
// owner needs root (as in CI); by hand the test is skipped.
constexpr uid_t otherUser = 65534;

}  // namespace

TEST(AppPaths, FirstStartCreatesBothDirectoriesWithAPrivateRuntimeDirectory)
{
    QTemporaryDir tmp;
    // Neither directory exists yet and the support one is three levels deep, so prepare must
    // create the missing parents too.
    const AppPaths paths{tmp.filePath(QStringLiteral("data/deep/Orvalis")), tmp.filePath(QStringLiteral("run/orv-1"))};
    paths.prepare();
    EXPECT_TRUE(QFileInfo(paths.supportDirectory).isDir());
    EXPECT_EQ(modeOf(paths.runtimeDirectory), 0700u);
    EXPECT_EQ(paths.sessionsFile(), paths.supportDirectory + QStringLiteral("/sessions.json"));
    // sessionsFile is derived from the support directory alone and needs no prepare.
    EXPECT_EQ((AppPaths{QStringLiteral("/x"), QStringLiteral("/r")}).sessionsFile(),
              QStringLiteral("/x/sessions.json"));

    // Preparing again is no error.
    paths.prepare();
}

TEST(AppPaths, AnOwnOpenRuntimeDirectoryIsClosedTo0700)
{
    QTemporaryDir tmp;
    const QString runtime = tmp.filePath(QStringLiteral("orv"));
    // mkdir's mode is reduced by the umask, so chmod sets exactly 0755 before prepare must close
    // it to 0700.
    ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0755), 0);
    ::chmod(QFile::encodeName(runtime).constData(), 0755);
    AppPaths{tmp.filePath(QStringLiteral("support")), runtime}.prepare();
    EXPECT_EQ(modeOf(runtime), 0700u);
}

TEST(AppPaths, ARuntimeDirectoryOfAnotherUserIsRefusedAndLeftAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a directory to another user";
    QTemporaryDir tmp;
    const QString runtime = tmp.filePath(QStringLiteral("orv-501"));
    const QByteArray native = QFile::encodeName(runtime);
    // chmod undoes the umask, leaving 0777, so the check after the refusal shows prepare never
    // changed another user's directory.
    ASSERT_EQ(::mkdir(native.constData(), 0777), 0);
    ::chmod(native.constData(), 0777);
    ASSERT_EQ(::chown(native.constData(), otherUser, otherUser), 0);

    EXPECT_EQ(prepareError({tmp.filePath(QStringLiteral("support")), runtime}),
              runtime + QStringLiteral(" is owned by another user"));
    EXPECT_EQ(modeOf(runtime), 0777u);
}

TEST(AppPaths, ASymbolicLinkAtTheRuntimePathIsRefusedWithoutTouchingItsTarget)
{
    QTemporaryDir tmp;
    const QString victim = tmp.filePath(QStringLiteral("home"));
    ASSERT_EQ(::mkdir(QFile::encodeName(victim).constData(), 0755), 0);
    ::chmod(QFile::encodeName(victim).constData(), 0755);
    const QString runtime = tmp.filePath(QStringLiteral("orv-link"));
    // The link's target is a directory of ours at 0755; the runtime path being refused must leave
    // the target's mode alone instead of closing it to 0700.
    ASSERT_TRUE(QFile::link(victim, runtime));

    const QString error = prepareError({tmp.filePath(QStringLiteral("support")), runtime});
    EXPECT_TRUE(error.startsWith(runtime)) << error.toStdString();
    EXPECT_EQ(modeOf(victim), 0755u);

    // Planted by someone else, the link is refused the same way as a foreign
    // directory.
    if (::geteuid() == 0) {
        // lchown changes the link itself, not its target, so only the link appears to be planted
        // by another user.
        ASSERT_EQ(::lchown(QFile::encodeName(runtime).constData(), otherUser, otherUser), 0);
        EXPECT_EQ(prepareError({tmp.filePath(QStringLiteral("support")), runtime}),
                  runtime + QStringLiteral(" is owned by another user"));
        EXPECT_EQ(modeOf(victim), 0755u);
    }
}

TEST(AppPaths, AFileAtEitherPathFailsWithTheSystemError)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("plain"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    // "File exists" is strerror's text for EEXIST, the error creating a directory where a file
    // already is.
    EXPECT_EQ(prepareError({tmp.filePath(QStringLiteral("support")), file}), file + QStringLiteral(": File exists"));
    EXPECT_EQ(prepareError({file, tmp.filePath(QStringLiteral("run"))}), file + QStringLiteral(": File exists"));
    // The support directory is prepared first, and its failure stops prepare before the runtime
    // directory is made.
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("run")))) << "the first failing step ends preparation";
    // Creating a directory under a plain file fails with a different system error; only that some
    // message is given is checked.
    EXPECT_FALSE(prepareError({file + QStringLiteral("/Orvalis"), tmp.filePath(QStringLiteral("run"))}).isEmpty());
}

TEST(AppPaths, StandardPathsNameTheApplicationAndTheUser)
{
    // standard() returns one shared object, and ORV_RUNTIME_DIR, when set, replaces the folder
    // chosen from XDG_RUNTIME_DIR.
    const AppPaths& paths = AppPaths::standard();
    EXPECT_TRUE(paths.supportDirectory.endsWith(QStringLiteral("/Orvalis")));
    const QString overridden = qEnvironmentVariable("ORV_RUNTIME_DIR");
    EXPECT_EQ(paths.runtimeDirectory,
              overridden.isEmpty() ? AppPaths::runtimeDirectoryFor(qEnvironmentVariable("XDG_RUNTIME_DIR"), ::getuid())
                                   : overridden);
    EXPECT_EQ(&paths, &AppPaths::standard());
}

// Anyone may make /tmp/orv-<uid> first; the desktop's own runtime folder only the
// user (or the system for the user) can have made. It is trusted only as such.
TEST(AppPaths, TheRuntimeFolderIsInTheDesktopsPrivateFolderWhenNobodyElseCanHaveMadeIt)
{
    // The good folder's runtime path, /tmp/orvp-XXXXXX/good/orvalis, is 29 bytes, and the test
    // checks it is within longestRuntimeDirectory; in the deep folder it would be 51.
    QTemporaryDir tmp(QStringLiteral("/tmp/orvp-XXXXXX"));  // short, as a runtime folder is
    ASSERT_TRUE(tmp.isValid());
    const auto folder = [&](const QString& name, mode_t mode) {
        const QString path = tmp.filePath(name);
        EXPECT_EQ(::mkdir(QFile::encodeName(path).constData(), mode), 0);
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    };
    const uint uid = ::getuid();
    const QString fallback = QStringLiteral("/tmp/orv-%1").arg(uid);
    const QString good = folder(QStringLiteral("good"), 0700);
    const QString open = folder(QStringLiteral("open"), 0755);
    const QString link = tmp.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(good, link));
    // Its sockets would not fit a socket address.
    const QString deep = folder(QStringLiteral("a-folder-name-far-too-long"), 0700);
    QFile plain(tmp.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    const struct {
        const char* name;
        QString desktop;
        QString expected;
    } cases[] = {
        {"none", {}, fallback},
        {"the desktop's, ours and private", good, good + QStringLiteral("/orvalis")},
        {"with a trailing slash", good + u'/', good + QStringLiteral("/orvalis")},
        {"open to others", open, fallback},
        {"a symbolic link", link, fallback},
        {"relative", QStringLiteral("good"), fallback},
        {"too long for a socket", deep, fallback},
        {"a file", plain.fileName(), fallback},
        {"missing", tmp.filePath(QStringLiteral("gone")), fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppPaths::runtimeDirectoryFor(c.desktop, uid), c.expected);
    }
    EXPECT_LE(QFile::encodeName(good + QStringLiteral("/orvalis")).size(), AppPaths::longestRuntimeDirectory);

    // Someone else's private folder is not ours, whatever the variable says.
    EXPECT_EQ(AppPaths::runtimeDirectoryFor(good, uid + 1), QStringLiteral("/tmp/orv-%1").arg(uid + 1));
    if (::geteuid() == 0) {
        const QString theirs = folder(QStringLiteral("theirs"), 0700);
        ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), otherUser, otherUser), 0);
        EXPECT_EQ(AppPaths::runtimeDirectoryFor(theirs, uid), fallback);
    }

    // Prepared like any runtime folder: made private inside the desktop's one.
    const AppPaths paths{tmp.filePath(QStringLiteral("support")), AppPaths::runtimeDirectoryFor(good, uid)};
    paths.prepare();
    EXPECT_EQ(modeOf(paths.runtimeDirectory), 0700u);
}
