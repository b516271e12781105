#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// A real window manager (openbox) on the harness's display, with a configuration
// folder of its own, for tests of what the application does under one: frames,
// minimising, virtual desktops, activation; or on another display of the test's
// own. It runs from construction until the object goes.
class OpenboxSession {
public:
    explicit OpenboxSession(const QString& display = QString());
    ~OpenboxSession();
    OpenboxSession(const OpenboxSession&) = delete;
    OpenboxSession& operator=(const OpenboxSession&) = delete;

    // Whether it manages the display: its check window is on the root under its
    // own name.
    bool isRunning() const;
    // How it stands and what it printed, for a failed assertion.
    std::string failure() const;
    // How a window of the display stands (mapped or not, the frame around it,
    // its state as the manager wrote it) and how openbox stands, for a window
    // that never showed.
    std::string windowReport(quint64 window) const;

private:
    // Whether it runs, and everything it printed.
    QString status() const;

    QString m_display;
    QTemporaryDir m_config;
    QProcess m_openbox;
    bool m_running = false;
};

// Tests that run under one openbox for their whole suite: windows a process shows
// after a manager it met was replaced are not always mapped. A test is skipped
// without the harness and fails when openbox did not start.
class OpenboxSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static inline std::unique_ptr<OpenboxSession> s_openbox;
};
