// What the embedded X server may take of the machine's memory for its clients:
// the real Xvfb started as the application starts it, asked by a raw client of
// our own for more than its budget.

#include "OVX11/Server/X11ServerInstallation.h"
#include "OVX11/Server/X11ServerProcess.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XErrors.h"
#include "OVX11/Wire/XWire.h"
#include "tests/support/TestHarness.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace {

constexpr uint8_t badAlloc = 11;

uint32_t createPixmap(XConnection& c, int width, int height)
{
    const uint32_t id = c.allocateID();
    XRequest r(53, 24);  // CreatePixmap, depth 24
    r.w.u32(id);
    r.w.u32(c.setup().root);
    r.w.u16(uint16_t(width));
    r.w.u16(uint16_t(height));
    c.send(r);
    return id;
}

// The limit on the process's data as the kernel reports it, in bytes; -1 when
// unknown or unlimited.
qint64 dataLimit(pid_t pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (!line.startsWith("Max data size"))
            continue;
        const QList<QByteArray> fields = line.mid(13).simplified().split(' ');
        bool ok = false;
        const qint64 soft = fields.value(0).toLongLong(&ok);
        return ok ? soft : -1;
    }
    return -1;
}

}  // namespace

TEST(X11ServerMemory, APixmapPastTheServersBudgetIsRefusedAndTheServerCarriesOn)
{
    const auto installation = X11ServerInstallation::locate(QProcessEnvironment());
    if (!installation) {
        if (TestHarness::inCI())
            FAIL() << "Xvfb is not installed";
        GTEST_SKIP() << "needs Xvfb";
    }
    QTemporaryDir dir;
    auto server = std::make_shared<X11ServerProcess>(*installation, dir.path());
    const X11ServerProcess::Endpoint endpoint = server->startBlocking(800, 600, 96);
    const std::optional<pid_t> pid = server->pid();
    ASSERT_TRUE(pid);
    const uint64_t budget = X11ServerProcess::memoryBudget(800, 600);
    EXPECT_GE(budget, uint64_t(1) << 30);
    EXPECT_LT(budget, uint64_t(32767) * 32767 * 4);
    EXPECT_EQ(dataLimit(*pid), qint64(budget));

    XConnection client(QStringLiteral("/tmp/.X11-unix/X%1").arg(endpoint.display), endpoint.cookie.bytes());
    std::atomic<int> refusals{0};
    client.setAsyncErrorHandler([&](const XProtocolError& error) {
        if (error.code == badAlloc)
            ++refusals;
    });
    // The largest pixmap X allows holds 4 GiB: refused. A screenful is no trouble.
    createPixmap(client, 32767, 32767);
    const uint32_t screenful = createPixmap(client, 800, 600);
    client.reply(XCore::getInputFocus()).wait();
    EXPECT_EQ(refusals.load(), 1);
    XRequest free(54, 0);  // FreePixmap
    free.w.u32(screenful);
    client.send(free);

    // The server still serves this client and a new one.
    EXPECT_NO_THROW(client.reply(XCore::getInputFocus()).wait());
    XConnection other(QStringLiteral("/tmp/.X11-unix/X%1").arg(endpoint.display), endpoint.cookie.bytes());
    EXPECT_NO_THROW(other.reply(XCore::getInputFocus()).wait());
    EXPECT_EQ(server->pid(), pid);
    other.close();
    client.close();
    server->stop();
}
