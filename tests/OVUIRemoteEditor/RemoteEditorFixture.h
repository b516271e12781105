#pragma once

#include "tests/OVSFTP/ssh/SSHMaster.h"
#include "tests/support/FolderWatch.h"

#include "OVFiles/FileBrowserModel.h"
#include "OVUI/RemoteEditor/RemoteEditorWindowController.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/types.h>

// Kills a process the moment an inotify event with a matching mask and file name
// happens in a folder of this machine (the harness's sshd serves this machine's
// files). Tests use it to drop an SFTP connection in the middle of a write, from
// a thread of its own, whatever the load on the machine does to the event loop.
class ConnectionCutter : public FolderWatch {
public:
    ConnectionCutter(const QString& folder, uint32_t mask, std::function<bool(const char* name)> matches, pid_t victim)
        : FolderWatch(
            folder, mask, [matches = std::move(matches)](const char* name) { return *name && matches(name); },
            [victim] { ::kill(victim, SIGKILL); })
    {
    }

    bool isWatching() const { return watching(); }
};

// An ssh tab as its editor windows see it: its browser and their registry.
struct SessionTab {
    std::shared_ptr<FileBrowserModel> browser;
    std::shared_ptr<TabEditors> editors;
};

// A browser whose SFTP client runs over a master connection to the harness's sshd,
// with a private folder in the test user's home. `editors` stands for the
// registry of the browser's tab; other browsers get registries of their own from
// tabEditors(), as other tabs would.
class RemoteEditorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    QString remotePath(const QString& name) const;
    void put(const QString& name, const QByteArray& bytes);
    QByteArray get(const QString& name);
    // Runs a shell command on the server (in the private folder); true on exit 0.
    bool shell(const QString& command);

    // A new SFTP client over the fixture's master.
    std::shared_ptr<SFTPClient> newClient();
    // A registry for another tab's editor windows, closed at tear-down.
    std::shared_ptr<TabEditors> tabEditors();
    // The registry of an ssh tab of `session` over its own connected browser, listed
    // in `openTabs`; its windows are closed at tear-down.
    SessionTab openSessionTab(const TabSessionKey& session, const std::shared_ptr<TabEditors::OpenTabs>& openTabs);
    // Opens the file and waits for its load to end; by default from the fixture's
    // browser into its registry.
    RemoteEditorWindowController* openLoaded(const QString& name, FileBrowserModel* from = nullptr,
                                             const std::shared_ptr<TabEditors>& into = nullptr);
    // Waits for a sheet on the window and checks its title; then clicks the button
    // with the given (English) text.
    ::testing::AssertionResult answer(RemoteEditorWindowController* window, const QString& title, const QString& button,
                                      QString* informative = nullptr);
    // The inode, link count, owner and mode of a file in the private folder, read on
    // this machine.
    struct LocalStat {
        uint64_t inode = 0;
        uint64_t links = 0;
        uint32_t uid = 0;
        uint32_t mode = 0;
    };
    LocalStat localStat(const QString& name) const;
    // Waits for a sheet on the window; the text of its default button.
    QString sheetDefaultButton(RemoteEditorWindowController* window);
    // Saves and waits for the save to end; false when it failed.
    bool saveAndWait(RemoteEditorWindowController* window);
    // Puts the caret at document position `at`, selects `length` units and types.
    void typeAt(RemoteEditorWindowController* window, int at, int length, const QString& text);

    SSHMaster master;
    std::shared_ptr<SFTPClient> client;
    std::unique_ptr<FileBrowserModel> browser;
    std::shared_ptr<TabEditors> editors = std::make_shared<TabEditors>();
    QString root;

private:
    std::vector<std::shared_ptr<TabEditors>> m_otherEditors;
    // Copies of originals kept on this machine go here, never into the real data
    // folder.
    QTemporaryDir m_keptCopies;
};
