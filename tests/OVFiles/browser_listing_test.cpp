// The folder shown and its lazily listed tree, over the harness's sshd.

#include "tests/OVFiles/BrowserFixture.h"

#include "tests/support/TestHarness.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/UserDefaults.h"

#include <QCoroTask>
#include <QFile>

namespace {

class BrowserListingTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        makeRemoteFolder(QStringLiteral("alpha/inner"));
        makeRemoteFile(QStringLiteral("alpha/inner/deep.txt"));
        makeRemoteFile(QStringLiteral("alpha/a1.txt"));
        makeRemoteFolder(QStringLiteral("beta"));
        makeRemoteFolder(QStringLiteral(".hidden"));
        makeRemoteFile(QStringLiteral(".profile"));
        makeRemoteFile(QStringLiteral("file.txt"));
        browser = openBrowser(harnessSession(QStringLiteral("listing")));
        ASSERT_TRUE(browser);
        ASSERT_TRUE(show(*browser, remoteRoot));
    }

    // Awaits loadChildren from the event loop.
    std::optional<bool> childrenOf(const FileNode::Ptr& node)
    {
        std::optional<bool> result;
        auto run = [](FileBrowserModel* b, FileNode::Ptr n, std::optional<bool>* out) -> QCoro::Task<void> {
            auto loading = b->loadChildren(n);
            *out = co_await std::move(loading);
        };
        QCoro::Task<void> task = run(browser, node, &result);
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result;
    }

    FileBrowserModel* browser = nullptr;
};

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

}  // namespace

TEST_F(BrowserListingTest, ListsExpandsAndRefreshesKeepingExpandedFolders)
{
    QStringList shown = names(browser->rootNodes());
    EXPECT_EQ(shown.first(), QStringLiteral(".."));
    EXPECT_EQ(browser->rootNodes().front()->path(), TestHarness::sshUserHome());
    EXPECT_EQ(sorted(shown), sorted({"..", ".hidden", ".profile", "alpha", "beta", "file.txt"}));

    // Listing a folder on demand fills its children and leaves the tree's version.
    const qint64 generation = browser->generation();
    const FileNode::Ptr alpha = row(*browser, QStringLiteral("alpha"));
    ASSERT_EQ(childrenOf(alpha), true);
    ASSERT_TRUE(alpha->children);
    EXPECT_EQ(sorted(names(*alpha->children)), sorted({"inner", "a1.txt"}));
    EXPECT_EQ(browser->generation(), generation);

    // A refresh lists the expanded folders again, depth first, in one new tree.
    browser->setExpanded(remote(QStringLiteral("alpha")), true);
    browser->setExpanded(remote(QStringLiteral("alpha/inner")), true);
    browser->refresh();
    ASSERT_TRUE(waitUntil([&] { return browser->generation() == generation + 1 && !browser->isLoading(); }));
    const FileNode::Ptr fresh = row(*browser, QStringLiteral("alpha"));
    EXPECT_NE(fresh, alpha) << "every load makes new nodes";
    ASSERT_TRUE(fresh->children);
    const auto inner = std::find_if(fresh->children->begin(), fresh->children->end(),
                                    [](const FileNode::Ptr& n) { return n->name() == QLatin1String("inner"); });
    ASSERT_NE(inner, fresh->children->end());
    ASSERT_TRUE((*inner)->children);
    EXPECT_EQ(names(*(*inner)->children), QStringList{"deep.txt"});

    // A folder that became unreadable is shown collapsed and forgotten, quietly.
    ASSERT_EQ(::chmod(QFile::encodeName(remote(QStringLiteral("alpha/inner"))).constData(), 0), 0);
    browser->refresh();
    ASSERT_TRUE(waitUntil([&] { return browser->generation() == generation + 2 && !browser->isLoading(); }));
    const FileNode::Ptr again = row(*browser, QStringLiteral("alpha"));
    ASSERT_TRUE(again->children);
    for (const FileNode::Ptr& child : *again->children)
        EXPECT_FALSE(child->children) << child->name().toStdString();
    EXPECT_FALSE(browser->expandedPaths().contains(remote(QStringLiteral("alpha/inner"))));
    EXPECT_TRUE(browser->expandedPaths().contains(remote(QStringLiteral("alpha"))));
    EXPECT_EQ(browser->errorText(), std::nullopt);

    // Asked for directly, the same folder fails with the server's reason.
    const FileNode::Ptr locked = (*again->children)[0]->name() == QLatin1String("inner") ? (*again->children)[0]
                                                                                         : (*again->children)[1];
    EXPECT_EQ(childrenOf(locked), false);
    EXPECT_FALSE(locked->children);
    ASSERT_TRUE(browser->errorText());
    EXPECT_TRUE(browser->errorText()->contains(remote(QStringLiteral("alpha/inner"))));

    // Opening another folder forgets the expansions once it is listed.
    ASSERT_TRUE(show(*browser, remote(QStringLiteral("beta"))));
    EXPECT_TRUE(browser->expandedPaths().isEmpty());
    EXPECT_EQ(names(browser->rootNodes()), QStringList{".."});
}

TEST_F(BrowserListingTest, NavigationHiddenFilesAndFilesThatAreNoFolders)
{
    const qint64 generation = browser->generation();
    browser->setExpanded(remote(QStringLiteral("alpha")), true);
    browser->open(remote(QStringLiteral("file.txt")));
    ASSERT_TRUE(waitUntil([&] { return browser->errorText().has_value() && !browser->isLoading(); }));
    EXPECT_EQ(browser->errorText(), L(QStringLiteral("“%@” is not a folder."), remote(QStringLiteral("file.txt"))));
    EXPECT_EQ(browser->currentPath(), remoteRoot);
    EXPECT_EQ(browser->generation(), generation);
    EXPECT_TRUE(browser->expandedPaths().contains(remote(QStringLiteral("alpha"))))
        << "a failed load keeps the expansions";

    // Hidden entries go, the setting is stored, and a second assignment still reloads.
    browser->setShowHidden(false);
    ASSERT_TRUE(waitUntil([&] { return browser->generation() == generation + 1 && !browser->isLoading(); }));
    EXPECT_EQ(sorted(names(browser->rootNodes())), sorted({"..", "alpha", "beta", "file.txt"}));
    EXPECT_EQ(UserDefaults::standard().boolValue(FileBrowserModel::showHiddenKey), false);
    int notified = 0;
    QObject::connect(browser, &FileBrowserModel::showHiddenChanged, [&] { ++notified; });
    browser->setShowHidden(false);
    ASSERT_TRUE(waitUntil([&] { return browser->generation() == generation + 2 && !browser->isLoading(); }));
    EXPECT_EQ(notified, 0);
    browser->setShowHidden(true);

    // Up to the home folder, up to "/" (no ".." there), and home again.
    browser->goUp();
    ASSERT_TRUE(
        waitUntil([&] { return browser->currentPath() == TestHarness::sshUserHome() && !browser->isLoading(); }));
    ASSERT_TRUE(show(*browser, QStringLiteral("/")));
    EXPECT_FALSE(browser->rootNodes().empty());
    EXPECT_FALSE(names(browser->rootNodes()).contains(QStringLiteral("..")));
    const qint64 atRoot = browser->generation();
    browser->goUp();
    EXPECT_FALSE(browser->isLoading()) << "nothing above /";
    browser->goHome();
    ASSERT_TRUE(waitUntil([&] { return browser->generation() == atRoot + 1 && !browser->isLoading(); }));
    EXPECT_EQ(browser->currentPath(), browser->homePath());
}

// Loads run one after another in the order asked for: the last one decides what
// is shown, and the loading flag stays up from the first to the last. A navigation
// cancels a load still running rather than wait behind it.
TEST_F(BrowserListingTest, FolderLoadsRunInOrder)
{
    makeRemoteFolder(QStringLiteral("big"));
    for (int i = 0; i < 1500; ++i)
        makeRemoteFile(QStringLiteral("big/entry-%1").arg(i));
    QList<bool> loading;
    QObject::connect(browser, &FileBrowserModel::isLoadingChanged, [&] { loading << browser->isLoading(); });
    QStringList shown;
    QObject::connect(browser, &FileBrowserModel::currentPathChanged, [&] { shown << browser->currentPath(); });
    const qint64 generation = browser->generation();

    // A navigation replaces the load still running instead of waiting for it; the
    // refresh runs after it, of the folder it showed.
    browser->open(remote(QStringLiteral("big")));   // slow
    browser->open(remote(QStringLiteral("beta")));  // quick
    browser->refresh();                             // of whatever is shown by then
    ASSERT_TRUE(waitUntil([&] { return browser->generation() == generation + 2; }));
    ASSERT_TRUE(settled(*browser));
    EXPECT_EQ(browser->generation(), generation + 2);
    EXPECT_EQ(shown, QStringList{remote(QStringLiteral("beta"))});
    EXPECT_EQ(browser->currentPath(), remote(QStringLiteral("beta")));
    EXPECT_EQ(loading, (QList<bool>{true, false}));
}
