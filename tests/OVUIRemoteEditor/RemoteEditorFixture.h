#pragma once

#include "tests/OVSFTP/ssh/SSHMaster.h"

#include "OVUI/Files/FileBrowserModel.h"
#include "OVUI/RemoteEditor/RemoteEditorWindowController.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

// A browser whose SFTP client runs over a master connection to the harness's sshd,
// with a private folder in the test user's home.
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

    // Opens the file and waits for its load to end.
    // A new SFTP client over the fixture's master.
    std::shared_ptr<SFTPClient> newClient();
    RemoteEditorWindowController* openLoaded(const QString& name, FileBrowserModel* from = nullptr);
    // Waits for a sheet on the window and checks its title; then clicks the button
    // with the given (English) text.
    ::testing::AssertionResult answer(RemoteEditorWindowController* window, const QString& title, const QString& button,
                                      QString* informative = nullptr);
    // Saves and waits for the save to end; false when it failed.
    bool saveAndWait(RemoteEditorWindowController* window);
    // Puts the caret at document position `at`, selects `length` units and types.
    void typeAt(RemoteEditorWindowController* window, int at, int length, const QString& text);

    SSHMaster master;
    std::shared_ptr<SFTPClient> client;
    std::unique_ptr<FileBrowserModel> browser;
    QString root;
};
