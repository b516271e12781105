// How much a download keeps asked for follows the link's round trip: on a fast
// local link a mebibyte (more only fills ssh's buffers and the processors' caches
// with data nobody takes yet), on a far one ssh's whole channel window.

#include "tests/OVSFTP/SFTPTestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace SFTPTest;

TEST(SFTPDownloadWindow, FollowsTheLinksRoundTrip)
{
    // The server answers each READ 3 ms late, so the client has its whole window out
    // while the READs wait: the most READs the server sees in flight is what the
    // client keeps. A far link is one whose other requests (the limits, the FSTAT
    // the client times) come back 40 ms late.
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QString log = local.filePath(QStringLiteral("server.log"));
    const QString openSSH = QStringLiteral("limits=262144/261120/261120");
    struct Case {
        const char* name;
        QStringList options;
        qsizetype size;
        int leastPeak;     // the window filled at least this far
        int mostInFlight;  // on a fast link; twice that on a far one
    };
    const Case cases[] = {
        {"fast link, OpenSSH's limits", {openSSH}, 16 * 258048, 3, 4},
        {"fast link, no stated limits", {}, 64 * 65536, 12, 16},
        {"far link, OpenSSH's limits", {openSSH, QStringLiteral("answer-delay-ms=40")}, 16 * 258048, 5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(log);
        const QString target = local.filePath(QStringLiteral("f"));
        auto client = connectFake(QStringLiteral("file"), log,
                                  c.options
                                      + QStringList{QStringLiteral("size=") + QString::number(c.size),
                                                    QStringLiteral("read-delay-ms=3"),
                                                    QStringLiteral("in-flight=log")});
        client->download(QStringLiteral("/f"), target);
        EXPECT_EQ(QFileInfo(target).size(), c.size);
        // A machine so busy that even this local server seemed milliseconds away is
        // rightly taken for a far link.
        const bool seemedFar = client->connection().linkRoundTrip() >= std::chrono::milliseconds(2);
        client->close();

        int peak = 0;
        for (const QString& line : readLines(log).filter(QStringLiteral("IN FLIGHT ")))
            peak = std::max(peak, line.section(QLatin1Char(' '), 2).toInt());
        EXPECT_GE(peak, c.leastPeak);
        EXPECT_LE(peak, seemedFar ? 2 * c.mostInFlight : c.mostInFlight);
    }
}
