// How a browser follows its tab: waiting for the master, connecting, ready with the
// home folder; losing the connection and coming back when the tab is active again.

#include "tests/OVUIFiles/BrowserFixture.h"

#include "tests/support/TestHarness.h"

#include "OVL10n/L10n.h"
#include "OVTerminal/TerminalTab.h"
#include "OVPlatform/Core/UserDefaults.h"

#include <QFile>

namespace {

using Status = FileBrowserStatus;

class BrowserConnectionTest : public BrowserTest {};

}  // namespace

TEST_F(BrowserConnectionTest, FollowsTheTabAndReconnectsAfterTheMasterEnds)
{
    const Session session = harnessSession(QStringLiteral("  files host  "));
    model->connectSession(session.id);
    tab = model->workspace().selectedTab();
    ASSERT_TRUE(tab);
    FileBrowserModel* browser = model->workspace().record(tab->id())->browser.get();
    EXPECT_EQ(browser->status(), Status::waiting());
    EXPECT_EQ(browser->hostLabel(), QStringLiteral("files host"));
    QList<Status> seen;
    QObject::connect(browser, &FileBrowserModel::statusChanged, [&] { seen << browser->status(); });

    ASSERT_TRUE(waitUntil([&] { return !browser->currentPath().isEmpty() && !browser->isLoading(); }));
    EXPECT_EQ(seen, (QList<Status>{Status::connecting(), Status::ready()}));
    EXPECT_EQ(browser->homePath(), TestHarness::sshUserHome());
    EXPECT_EQ(browser->currentPath(), browser->homePath());
    ASSERT_FALSE(browser->rootNodes().empty());
    EXPECT_TRUE(browser->rootNodes().front()->isParentLink);
    EXPECT_EQ(browser->rootNodes().front()->path(), SFTPClient::parent(browser->homePath()));
    EXPECT_TRUE(names(browser->rootNodes()).contains(SFTPClient::name(remoteRoot)));

    ASSERT_TRUE(show(*browser, remoteRoot));
    const std::shared_ptr<SFTPClient> first = browser->client();

    // The master goes: the tab ends and so does the client's ssh over it; the
    // browser reports the loss at once, with nothing asked of it, and waits for
    // the tab.
    seen.clear();
    stopMasters();
    ASSERT_TRUE(waitUntil([&] { return !tab->state().isActive(); }));
    ASSERT_TRUE(waitUntil([&] { return browser->status().kind == Status::Kind::failed; }));
    EXPECT_EQ(browser->status(), Status::failed(LLater(QStringLiteral("Connection lost"))));
    EXPECT_EQ(browser->client(), nullptr);
    EXPECT_TRUE(first->isClosed()) << "a dropped client is closed";
    EXPECT_EQ(seen, QList<Status>{Status::failed(LLater(QStringLiteral("Connection lost")))})
        << "no new attempt while the tab is not active";

    // The tab runs again: a new client, back in the folder that was shown.
    model->workspace().reconnectSelectedTab();
    ASSERT_TRUE(waitUntil([&] { return browser->status() == Status::ready() && !browser->isLoading(); }));
    ASSERT_TRUE(settled(*browser));
    EXPECT_NE(browser->client(), first);
    EXPECT_EQ(browser->currentPath(), remoteRoot);
    EXPECT_EQ(seen, (QList<Status>{Status::failed(LLater(QStringLiteral("Connection lost"))), Status::waiting(),
                                   Status::connecting(), Status::ready()}));

    const std::shared_ptr<SFTPClient> second = browser->client();
    model->workspace().closeTab(tab->id());
    EXPECT_EQ(model->workspace().record(tab->id()), nullptr) << "the browser goes with its tab";
    EXPECT_TRUE(second->isClosed());
}

// A second browser over the same running tab whose ssh program is a wrapper: the
// SFTP child is slow to start, or cannot start at all.
TEST_F(BrowserConnectionTest, AttemptsThatAreCancelledOrFailAfterTheMasterCheck)
{
    FileBrowserModel* own = openBrowser(harnessSession(QStringLiteral("wrapped")));
    ASSERT_TRUE(own);

    struct Case {
        const char* name;
        const char* sftpRun;  // what the wrapper does for the sftp child
        bool disconnect;
        Status final;
    };
    const Case cases[] = {
        {"cancelled while starting", "sleep 1", true, Status::waiting()},
        {"child cannot start", "echo 'no sftp here' >&2; exit 1", false, Status::failed(LaterText{})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString wrapper = m_dir.filePath(QStringLiteral("ssh-wrapper"));
        QFile file(wrapper);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("#!/bin/sh\ncase \" $* \" in *\" -s \"*) ") + c.sftpRun
                   + ";; esac\nexec /usr/bin/ssh \"$@\"\n");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        SSHCommandBuilder builder = model->launcher().builder;
        builder.sshPath = wrapper;
        FileBrowserModel browser(tab->connection(), builder);
        QList<Status> seen;
        QObject::connect(&browser, &FileBrowserModel::statusChanged, [&] { seen << browser.status(); });
        browser.connect();
        ASSERT_TRUE(waitUntil([&] { return browser.status() != Status::waiting(); }));
        EXPECT_EQ(browser.status(), Status::connecting());
        if (c.disconnect)
            browser.disconnect();
        ASSERT_TRUE(waitUntil([&] { return browser.status().kind == c.final.kind; }));
        if (c.final.kind == Status::Kind::failed) {
            EXPECT_EQ(browser.status().kind, Status::Kind::failed);
            EXPECT_FALSE(browser.status().message().isEmpty());
        } else {
            EXPECT_EQ(browser.status(), c.final);
        }
        EXPECT_EQ(browser.client(), nullptr) << "a cancelled or failed attempt keeps no client";
        EXPECT_EQ(seen.size(), 2);
    }
    // The tab's own browser was never disturbed.
    EXPECT_EQ(own->status(), Status::ready());
}

TEST_F(BrowserConnectionTest, HostLabelAndDefaultsOfANewBrowser)
{
    struct Case {
        QString name;
        QString expected;
    };
    const Session base = harnessSession(QStringLiteral("x"));
    const QString target = base.target();
    const Case cases[] = {
        {QStringLiteral("   "), target},
        {QStringLiteral("\t web \t"), QStringLiteral("web")},
        {QStringLiteral("db"), QStringLiteral("db")},
    };
    for (const Case& c : cases) {
        Session session = base;
        session.name = c.name;
        TerminalTab idle(TerminalTab::Target::ssh(session, false), model->launcher());
        FileBrowserModel browser(idle.connection(), model->launcher().builder);
        EXPECT_EQ(browser.hostLabel(), c.expected) << c.name.toStdString();
        // A tab that never starts leaves the browser waiting with nothing.
        EXPECT_EQ(browser.status(), Status::waiting());
        EXPECT_EQ(browser.client(), nullptr);
        EXPECT_TRUE(browser.currentPath().isEmpty());
    }
    FileBrowserModel orphan(nullptr, model->launcher().builder);
    EXPECT_TRUE(orphan.hostLabel().isEmpty());
    FileBrowserModel other(nullptr, model->launcher().builder);
    EXPECT_NE(orphan.serial(), other.serial());

    // A stored setting that is not a Boolean reads as "show hidden files".
    UserDefaults::standard().setValue(FileBrowserModel::showHiddenKey, QStringLiteral("false"));
    EXPECT_TRUE(FileBrowserModel(nullptr, model->launcher().builder).showHidden());
    UserDefaults::standard().setValue(FileBrowserModel::showHiddenKey, false);
    EXPECT_FALSE(FileBrowserModel(nullptr, model->launcher().builder).showHidden());
    UserDefaults::standard().remove(FileBrowserModel::showHiddenKey);
}
