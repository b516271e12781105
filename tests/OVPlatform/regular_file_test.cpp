/*
 * Checks that RegularFile::read returns a file's bytes, up to an optional byte limit, and returns
 * nullopt for a path that cannot be reached. For a FIFO, a symbolic link to one, or a folder, it
 * must throw RegularFileError instead. Each of those refused reads runs on a separate thread with
 * a ten-second bound, so a read that blocks while opening the FIFO shows up as a failure rather
 * than hanging the test.
 */
#include "OVPlatform/Core/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

TEST(RegularFile, ReadsAtMostTheLimitAndOnlyFromARegularFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("file"));
    QFile writer(file);
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    writer.write("0123456789");
    writer.close();
    EXPECT_EQ(RegularFile::read(file), QByteArray("0123456789"));
    // The limit of 4 cuts the ten stored bytes down to the first four.
    EXPECT_EQ(RegularFile::read(file, 4), QByteArray("0123"));
    EXPECT_EQ(RegularFile::read(dir.filePath(QStringLiteral("none"))), std::nullopt);
    // A path that treats a regular file as a folder is also an unreachable path: nullopt, not an
    // exception.
    EXPECT_EQ(RegularFile::read(dir.filePath(QStringLiteral("file/below"))), std::nullopt);

    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    const QByteArray native = QFile::encodeName(fifo);
    ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, dir.filePath(QStringLiteral("link"))));
    for (const QString& path : {fifo, dir.filePath(QStringLiteral("link")), dir.path()}) {
        auto reading = std::async(std::launch::async, [&] {
            try {
                RegularFile::read(path);
            } catch (const RegularFileError& error) {
                return error.isNotRegular() && error.errorNumber() == EINVAL && error.path() == path;
            }
            return false;
        });
        // On time-out, opening the FIFO's write end without blocking lets the blocked reader's
        // open return. Closing it at once then gives that reader end of file, so get() below can
        // still finish.
        if (reading.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            ADD_FAILURE() << "reading " << path.toStdString() << " blocked";
            ::close(::open(native.constData(), O_WRONLY | O_NONBLOCK));  // let the reader go
        }
        EXPECT_TRUE(reading.get()) << path.toStdString();
    }
}
