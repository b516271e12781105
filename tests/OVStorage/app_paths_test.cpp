#include "OVStorage/AppPaths.h"
#include "OVStorage/StorageError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st;
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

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
    const AppPaths paths{tmp.filePath(QStringLiteral("data/deep/Orvalis")), tmp.filePath(QStringLiteral("run/orv-1"))};
    paths.prepare();
    EXPECT_TRUE(QFileInfo(paths.supportDirectory).isDir());
    EXPECT_EQ(modeOf(paths.runtimeDirectory), 0700u);
    EXPECT_EQ(paths.sessionsFile(), paths.supportDirectory + QStringLiteral("/sessions.json"));
    EXPECT_EQ((AppPaths{QStringLiteral("/x"), QStringLiteral("/r")}).sessionsFile(),
              QStringLiteral("/x/sessions.json"));

    // Preparing again is no error.
    paths.prepare();
}

TEST(AppPaths, AnOwnOpenRuntimeDirectoryIsClosedTo0700)
{
    QTemporaryDir tmp;
    const QString runtime = tmp.filePath(QStringLiteral("orv"));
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
    ASSERT_TRUE(QFile::link(victim, runtime));

    const QString error = prepareError({tmp.filePath(QStringLiteral("support")), runtime});
    EXPECT_TRUE(error.startsWith(runtime)) << error.toStdString();
    EXPECT_EQ(modeOf(victim), 0755u);

    // Planted by someone else, the link is refused the same way as a foreign
    // directory.
    if (::geteuid() == 0) {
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

    EXPECT_EQ(prepareError({tmp.filePath(QStringLiteral("support")), file}), file + QStringLiteral(": File exists"));
    EXPECT_EQ(prepareError({file, tmp.filePath(QStringLiteral("run"))}), file + QStringLiteral(": File exists"));
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("run")))) << "the first failing step ends preparation";
    EXPECT_FALSE(prepareError({file + QStringLiteral("/Orvalis"), tmp.filePath(QStringLiteral("run"))}).isEmpty());
}

TEST(AppPaths, StandardPathsNameTheApplicationAndTheUser)
{
    const AppPaths& paths = AppPaths::standard();
    EXPECT_TRUE(paths.supportDirectory.endsWith(QStringLiteral("/Orvalis")));
    const QString overridden = qEnvironmentVariable("ORV_RUNTIME_DIR");
    EXPECT_EQ(paths.runtimeDirectory,
              overridden.isEmpty() ? QStringLiteral("/tmp/orv-%1").arg(::getuid()) : overridden);
    EXPECT_EQ(&paths, &AppPaths::standard());
}
