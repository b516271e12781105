// A browser whose sftp-server hangs on a FIFO opened in the user's home (as an
// editor opening it would): the panel offers to stop the load, reports that the
// server is not answering, and reconnecting the browser's channel lists again
// while the tab and its ssh stay up.

#include "tests/OVUIFiles/BrowserFixture.h"
#include "tests/support/TestHarness.h"

#include "OVUI/Support/BusySpinner.h"
#include "OVUI/Files/FileBrowserPanel.h"
#include "OVUI/Files/FileOutlineView.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVTerminal/TerminalTab.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <fcntl.h>
#include <future>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

TEST_F(BrowserTest, HangingServerCanBeStoppedReportedAndReconnected)
{
    FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("fifo")));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(show(*browser, remote()));
    const QByteArray fifo = QFile::encodeName(remote(QStringLiteral("pipe")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0644), 0);
    const passwd* user = ::getpwnam(TestHarness::sshUser().toLocal8Bit().constData());
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(::chown(fifo.constData(), user->pw_uid, user->pw_gid), 0);
    // Whatever happens, the server's open of the FIFO is let go in the end.
    ScopeExit release([fifo] {
        const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    });

    FileBrowserPanel panel(browser, tab.get(), std::make_shared<TabEditors>());
    panel.resize(320, 520);
    panel.show();

    // Reading the FIFO blocks the single-threaded server, and every request after it.
    std::shared_ptr<SFTPClient> hung = browser->client();
    auto reading = std::async(std::launch::async, [hung, path = remote(QStringLiteral("pipe"))] {
        try {
            hung->readFile(path, 1024);
        } catch (...) {
        }
    });
    ASSERT_TRUE(waitUntil([&] { return hung->connection().pendingCount() == 1; }));

    // A load that never comes can be stopped from where the spinner shows.
    browser->setAnswerTimeout(60s);
    browser->refresh();
    ASSERT_TRUE(waitUntil([&] { return panel.stopLoadingButton()->isVisible(); }));
    EXPECT_TRUE(panel.loadingSpinner()->isVisible());
    QTest::mouseClick(panel.stopLoadingButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !browser->isLoading(); }));
    EXPECT_FALSE(panel.stopLoadingButton()->isVisible());
    EXPECT_EQ(browser->status(), FileBrowserStatus::ready());

    // Without a reply in time, the browser says so and offers a new channel.
    browser->setAnswerTimeout(1500ms);
    browser->refresh();
    ASSERT_TRUE(waitUntil([&] { return browser->status().kind == FileBrowserStatus::Kind::notAnswering; }));
    EXPECT_TRUE(panel.failureView()->isVisible());
    EXPECT_EQ(panel.failureMessage()->text(), L(QStringLiteral("The server is not answering")));
    ASSERT_TRUE(panel.retryButton()->isVisible());
    EXPECT_EQ(panel.retryButton()->text(), L(QStringLiteral("Reconnect")));

    QTest::mouseClick(panel.retryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return browser->status() == FileBrowserStatus::ready() && browser->client() != hung && !browser->isLoading()
               && browser->currentPath() == remote();
    }));
    EXPECT_EQ(names(browser->rootNodes()), (QStringList{"..", "pipe"}));
    EXPECT_TRUE(panel.outline()->isVisible());
    // Only the browser's channel was replaced: the old one is closed, which also
    // ends the read that hung on it, and the tab runs on.
    EXPECT_TRUE(hung->isClosed());
    EXPECT_EQ(reading.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(tab->state().kind, TerminalTab::State::Kind::running);
}
