// Searching the remote tree with find over the tab's master connection.

#include "tests/OVFiles/BrowserFixture.h"

#include "OVSSH/ControlMasterManager.h"

#include "tests/support/TestHarness.h"

#include "OVL10n/L10n.h"

#include <QFile>

namespace {

class BrowserSearchTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        makeRemoteFolder(QStringLiteral("logs"));
        makeRemoteFile(QStringLiteral("logs/app.log"));
        makeRemoteFile(QStringLiteral("logs/sys.log"));
        makeRemoteFolder(QStringLiteral(".cache"));
        makeRemoteFile(QStringLiteral(".cache/hidden.log"));
    }

    bool search(FileBrowserModel& browser, const QString& text)
    {
        browser.setSearchText(text);
        browser.submitSearch();
        return waitUntil([&] { return !browser.isSearching(); });
    }
};

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

}  // namespace

TEST_F(BrowserSearchTest, FindsStepsWrapsAndForgets)
{
    FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("search")));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(show(*browser, remoteRoot));

    browser->toggleSearch();
    EXPECT_TRUE(browser->isSearchVisible());
    browser->setSearchText(QStringLiteral(" \t "));
    browser->submitSearch();
    EXPECT_FALSE(browser->isSearching()) << "blanks search nothing";

    ASSERT_TRUE(search(*browser, QStringLiteral("  log  ")));
    const QStringList all{remote(".cache/hidden.log"), remote("logs"), remote("logs/app.log"), remote("logs/sys.log")};
    EXPECT_EQ(sorted(browser->searchResults()), all);
    EXPECT_EQ(browser->searchIndex(), 0);
    EXPECT_EQ(browser->searchMessage(), std::nullopt);

    // The same text again steps on; steps wrap both ways.
    browser->submitSearch();
    EXPECT_FALSE(browser->isSearching());
    EXPECT_EQ(browser->searchIndex(), 1);
    browser->showSearchResult(-1);
    browser->showSearchResult(-1);
    EXPECT_EQ(browser->searchIndex(), 3);
    browser->showSearchResult(1);
    EXPECT_EQ(browser->searchIndex(), 0);

    // Hidden files hidden: a new search, without matches inside hidden folders.
    browser->setShowHidden(false);
    ASSERT_TRUE(settled(*browser));
    EXPECT_EQ(browser->searchResults().size(), 4) << "a refresh of the same folder keeps the results";
    ASSERT_TRUE(search(*browser, QStringLiteral("log")));
    EXPECT_EQ(sorted(browser->searchResults()), all.mid(1));

    // Nothing found; submitting again searches again.
    ASSERT_TRUE(search(*browser, QStringLiteral("no-such-name")));
    EXPECT_TRUE(browser->searchResults().isEmpty());
    EXPECT_EQ(browser->searchMessage(), L(QStringLiteral("No matches")));
    browser->submitSearch();
    EXPECT_TRUE(browser->isSearching());
    ASSERT_TRUE(waitUntil([&] { return !browser->isSearching(); }));

    // Closing the bar while a search runs leaves nothing behind, also later.
    browser->setSearchText(QStringLiteral("log"));
    browser->submitSearch();
    browser->closeSearch();
    EXPECT_FALSE(browser->isSearchVisible());
    ASSERT_TRUE(waitUntil([] { return FileBrowserModel::runningTasks() == 0; }));
    EXPECT_FALSE(browser->isSearching());
    EXPECT_TRUE(browser->searchResults().isEmpty());
    EXPECT_EQ(browser->searchMessage(), std::nullopt);
    EXPECT_EQ(browser->searchText(), QStringLiteral("log"));

    // Moving to another folder ends the search shown.
    ASSERT_TRUE(search(*browser, QStringLiteral("log")));
    ASSERT_FALSE(browser->searchResults().isEmpty());
    ASSERT_TRUE(show(*browser, remote(QStringLiteral("logs"))));
    EXPECT_TRUE(browser->searchResults().isEmpty());
    EXPECT_EQ(browser->searchIndex(), std::nullopt);
}

TEST_F(BrowserSearchTest, StopsAtFiveHundredMatches)
{
    makeRemoteFolder(QStringLiteral("many"));
    for (int i = 0; i < 501; ++i)
        makeRemoteFile(QStringLiteral("many/m-%1.dat").arg(i, 4, 10, QLatin1Char('0')));
    FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("many")));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(show(*browser, remote(QStringLiteral("many"))));

    ASSERT_TRUE(search(*browser, QStringLiteral("m-*.dat")));
    EXPECT_EQ(browser->searchResults().size(), 500);
    EXPECT_EQ(browser->searchMessage(), L(QStringLiteral("First %@ matches"), 500));
    EXPECT_TRUE(std::is_sorted(browser->searchResults().cbegin(), browser->searchResults().cend()));

    QFile::remove(remote(QStringLiteral("many/m-0000.dat")));
    ASSERT_TRUE(search(*browser, QStringLiteral("m-")));
    EXPECT_EQ(browser->searchResults().size(), 500);
    EXPECT_EQ(browser->searchMessage(), std::nullopt) << "exactly 500 is complete";
}

// Without the master and without a way in that needs no prompt, ssh itself fails:
// that is a failed search, not an empty one.
TEST_F(BrowserSearchTest, AFailedSshRunIsAFailedSearch)
{
    const QString key = m_dir.filePath(QStringLiteral("key"));
    ASSERT_TRUE(QFile::copy(TestHarness::sshKey(), key));
    QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("gone"), key));
    ASSERT_TRUE(browser);

    // The master goes while the tab still counts as running (an ended tab drops
    // its browser's client at once, and nothing can be searched then).
    ControlMasterManager::closeAll(runtime.path(), std::nullopt, QStringLiteral("/usr/bin/ssh"));
    ASSERT_TRUE(waitUntil([&] { return browser->client() && browser->client()->isClosed(); }));
    ASSERT_TRUE(QFile::remove(key));
    ASSERT_TRUE(search(*browser, QStringLiteral("log")));
    EXPECT_EQ(browser->searchMessage(), L(QStringLiteral("Search failed")));
    EXPECT_TRUE(browser->searchResults().isEmpty());
    browser->submitSearch();
    EXPECT_TRUE(browser->isSearching()) << "a failed search runs again";
    ASSERT_TRUE(waitUntil([&] { return !browser->isSearching(); }));
}

// A host whose search prints without end (here an ssh that answers the search
// with an endless stream of one match): the output is cut off and what it held is
// shown, instead of memory growing for ever.
TEST_F(BrowserSearchTest, OutputWithoutEndIsCutOff)
{
    ASSERT_TRUE(openBrowser(harnessSession(QStringLiteral("endless"))));
    const QString wrapper = m_dir.filePath(QStringLiteral("ssh-endless"));
    QFile file(wrapper);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\ncase \" $* \" in *\"find \"*) exec yes '" + remote(QStringLiteral("match")).toUtf8()
               + "';; esac\nexec /usr/bin/ssh \"$@\"\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    SSHCommandBuilder builder = runtime.builder();
    builder.sshPath = wrapper;
    FileBrowserModel browser(connection.get(), builder);
    browser.connect();
    ASSERT_TRUE(waitUntil([&] { return browser.status() == FileBrowserStatus::ready() && !browser.isLoading(); }));
    ASSERT_TRUE(show(browser, remoteRoot));

    ASSERT_TRUE(search(browser, QStringLiteral("match")));
    EXPECT_EQ(browser.searchResults().size(), FileBrowserModel::searchLimit);
    EXPECT_EQ(browser.searchResults().first(), remote(QStringLiteral("match")));
    EXPECT_EQ(browser.searchMessage(), L(QStringLiteral("First %@ matches"), FileBrowserModel::searchLimit));
    browser.disconnect();
}
