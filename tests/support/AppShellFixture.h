#pragma once

#include "tests/support/EventLoopWait.h"
#include "tests/support/IsolatedAppModel.h"

#include "OVUI/MenuCommands.h"
#include "OVUI/OrvalisApp.h"
#include "OVUI/Model/SidebarState.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class QMessageBox;

// Answers the next modal question once it is on screen: `answer` reads it and
// clicks one of its buttons. The watch ends with `owner` at the latest.
void answerNextAlert(QObject* owner, std::function<void(QMessageBox*)> answer);

// The application over the isolated folders, defaults and in-memory keyring, with a bare main window (the menu bar is what is under test). Local
// shells start in an empty home of their own.
class AppShellTest : public ::testing::Test, protected IsolatedAppModel {
protected:
    void SetUp() override;
    void TearDown() override;

    AppModel& model() const { return app->model(); }
    MenuCommands& commands() const { return app->commands(); }
    QAction* action(MenuCommands::Command command) const { return commands().action(command); }
    SidebarState& sidebar() const { return app->sidebar(); }
    // Starts the application again with the real main window, sidebar and settings
    // in place of the bare window.
    void useFullMainWindow();
    // Shows the main window and makes it the active one, so its shortcuts work.
    void showAndActivate();
    void press(int key, Qt::KeyboardModifiers modifiers);
    // Opens local shells and waits until each one runs.
    void openRunningLocalTabs(int count);
    QString askpassSocket() const;

    void startApp(bool fullMainWindow);

    std::unique_ptr<OrvalisApp> app;
    QByteArray previousHome;
    // Owns the alert watches of one test, so none outlives it.
    std::unique_ptr<QObject> alertWatches = std::make_unique<QObject>();
};
