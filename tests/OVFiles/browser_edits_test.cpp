// Making, renaming and deleting remote entries as the unprivileged remote user.

#include "tests/OVFiles/BrowserFixture.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"

#include <QDir>
#include <QFile>

namespace {

class BrowserEditsTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        // An assertion failure or skip in the base SetUp only returns from that function, so it is
        // checked here before any browser is opened.
        if (HasFatalFailure() || IsSkipped())
            return;
        browser = openBrowser(harnessSession(QStringLiteral("edits")));
        ASSERT_TRUE(browser);
        ASSERT_TRUE(show(*browser, remoteRoot));
    }

    QStringList remoteEntries(const QString& relative = QString()) const
    {
        // Reads the folder straight from disk, hidden entries included and sorted by name, to
        // compare with what the browser did.
        return QDir(remote(relative)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Commits a name and waits for the reload that follows.
    bool commit(FileNameRequest request, const QString& name)
    {
        // Taken before the commit, so the wait passes only once a reload started after it has
        // finished.
        const qint64 generation = browser->generation();
        request.name = name;
        browser->commitName(request);
        return waitUntil([&] { return browser->generation() > generation && !browser->isLoading(); });
    }

    FileBrowserModel* browser = nullptr;
};

// Fills only the name and the joined path, which is enough for the rename and delete requests
// below.
SFTPFileInfo entry(const QString& folder, const QString& name)
{
    SFTPFileInfo info;
    info.name = name;
    info.path = SFTPClient::join(folder, name);
    return info;
}

}  // namespace

TEST_F(BrowserEditsTest, CreatesFoldersAndFilesUnderTrimmedNames)
{
    browser->requestNewFolder();
    ASSERT_TRUE(browser->nameRequest());
    EXPECT_EQ(browser->nameRequest()->kind, FileNameRequest::Kind(FileNameRequest::NewFolder{remoteRoot}));
    EXPECT_EQ(browser->nameRequest()->name, L(QStringLiteral("New Folder")));
    // The spaces and line feed around the name are trimmed off, so the folder is made as "sub".
    ASSERT_TRUE(commit(*browser->nameRequest(), QStringLiteral("  sub \n")));
    EXPECT_TRUE(QFileInfo(remote(QStringLiteral("sub"))).isDir());
    // The root stays expanded after the reload that follows the creation.
    EXPECT_TRUE(browser->expandedPaths().contains(remoteRoot));

    // A file made inside a subfolder: that folder is open after the reload.
    browser->requestNewFile(remote(QStringLiteral("sub")));
    EXPECT_EQ(browser->nameRequest()->name, QStringLiteral("untitled.txt"));
    ASSERT_TRUE(commit(*browser->nameRequest(), QStringLiteral(" notes.txt ")));
    EXPECT_EQ(remoteEntries(QStringLiteral("sub")), QStringList{"notes.txt"});
    const FileNode::Ptr sub = row(*browser, QStringLiteral("sub"));
    ASSERT_TRUE(sub && sub->children);
    EXPECT_EQ(names(*sub->children), QStringList{"notes.txt"});

    // Three periods are a name; making something that exists is the server's
    // refusal, shown, and followed by a reload.
    ASSERT_TRUE(commit(*browser->nameRequest(), QStringLiteral("...")));
    EXPECT_TRUE(QFileInfo::exists(remote(QStringLiteral("sub/..."))));
    ASSERT_TRUE(commit(*browser->nameRequest(), QStringLiteral("notes.txt")));
    // Creating the existing notes.txt is refused by the server, and the refusal appears as error
    // text.
    EXPECT_TRUE(browser->errorText().has_value());
}

TEST_F(BrowserEditsTest, RefusesNamesThatAreNotOneComponentBeforeAnyRequest)
{
    const QStringList before = remoteEntries();
    // Cases: blank once trimmed, the two dot names, a slash inside or alone, and an embedded NUL
    // character.
    const QString cases[] = {QStringLiteral("   "), QStringLiteral("."),
                             QStringLiteral(".."),  QStringLiteral("a/b"),
                             QStringLiteral("/"),   QStringLiteral("x") + QChar(0) + QStringLiteral("y")};
    for (const QString& name : cases) {
        for (const FileNameRequest::Kind& kind :
             {FileNameRequest::Kind(FileNameRequest::NewFolder{remoteRoot}),
              FileNameRequest::Kind(FileNameRequest::Rename{remote(QStringLiteral("a"))})}) {
            // Cleared on each round so the check sees this commit's message and not a leftover
            // one.
            browser->setErrorText(std::nullopt);
            browser->commitName(FileNameRequest{QUuid::createUuid(), kind, name});
            // Shown with its control characters made visible.
            EXPECT_EQ(browser->errorText(),
                      L(QStringLiteral("“%@” is not a valid name."), ByteNames::display(name.trimmed())));
            // The name is refused locally, so no background task is ever started.
            EXPECT_EQ(FileBrowserModel::runningTasks(), 0) << "nothing was sent";
        }
    }
    EXPECT_EQ(remoteEntries(), before);
}

TEST_F(BrowserEditsTest, RenamesNeverOntoAnExistingName)
{
    makeRemoteFile(QStringLiteral("a.txt"), "a");
    makeRemoteFile(QStringLiteral("b.txt"), "b");
    const SFTPFileInfo a = entry(remoteRoot, QStringLiteral("a.txt"));

    // Onto an existing name: the message, and nothing renamed or reloaded.
    browser->requestRename(a);
    // A rename request starts out with the entry's current name.
    EXPECT_EQ(browser->nameRequest()->name, QStringLiteral("a.txt"));
    const qint64 generation = browser->generation();
    FileNameRequest request = *browser->nameRequest();
    request.name = QStringLiteral("b.txt");
    browser->commitName(request);
    // The refusal comes only after a check against the server, so it is awaited rather than read
    // at once.
    ASSERT_TRUE(waitUntil([&] { return browser->errorText().has_value(); }));
    EXPECT_EQ(browser->errorText(), L(QStringLiteral("“%@” already exists."), QStringLiteral("b.txt")));
    ASSERT_TRUE(waitUntil([] { return FileBrowserModel::runningTasks() == 0; }));
    // An unchanged generation shows that no reload followed the refusal.
    EXPECT_EQ(browser->generation(), generation);
    EXPECT_EQ(remoteEntries(), (QStringList{"a.txt", "b.txt"}));

    // To its own name: nothing at all.
    request.name = QStringLiteral("a.txt");
    browser->commitName(request);
    // Read at once: keeping the same name starts no task at all.
    EXPECT_EQ(FileBrowserModel::runningTasks(), 0);

    ASSERT_TRUE(commit(request, QStringLiteral("c.txt")));
    EXPECT_EQ(remoteEntries(), (QStringList{"b.txt", "c.txt"}));
    QFile b(remote(QStringLiteral("b.txt")));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    // The refused rename left b.txt's content as it was.
    EXPECT_EQ(b.readAll(), QByteArray("b"));
}

TEST_F(BrowserEditsTest, DeletesInOrderAndStopsAtTheFirstRefusal)
{
    makeRemoteFolder(QStringLiteral("first/inside"));
    makeRemoteFile(QStringLiteral("first/inside/f"));
    // Owned by someone else: the remote user cannot empty it.
    makeRemoteFolder(QStringLiteral("locked"), true);
    makeRemoteFile(QStringLiteral("locked/kept"), "x", true);
    makeRemoteFile(QStringLiteral("third"));

    // An empty selection makes no delete request.
    browser->requestDelete({});
    EXPECT_FALSE(browser->deleteRequest());
    browser->requestDelete({entry(remoteRoot, QStringLiteral("first")), entry(remoteRoot, QStringLiteral("locked")),
                            entry(remoteRoot, QStringLiteral("third"))});
    ASSERT_TRUE(browser->deleteRequest());
    EXPECT_EQ(browser->deleteRequest()->items.size(), 3);

    const qint64 generation = browser->generation();
    // The items go in order: first is removed with its contents, locked is refused, and third is
    // never tried.
    browser->performDelete(*browser->deleteRequest());
    ASSERT_TRUE(waitUntil([&] { return browser->generation() > generation && !browser->isLoading(); }));
    ASSERT_TRUE(waitUntil([] { return FileBrowserModel::runningTasks() == 0; }));
    // Exactly one reload follows the whole batch, not one per item.
    EXPECT_EQ(browser->generation(), generation + 1) << "one reload";
    // third still exists, which shows the deletion stopped at locked.
    EXPECT_EQ(remoteEntries(), (QStringList{"locked", "third"}));
    ASSERT_TRUE(browser->errorText());
    EXPECT_TRUE(browser->errorText()->contains(L(QStringLiteral("Permission denied"))))
        << browser->errorText()->toStdString();
    // The refusal shows up only as error text; the browser's status stays ready.
    EXPECT_EQ(browser->status(), FileBrowserStatus::ready());
}
