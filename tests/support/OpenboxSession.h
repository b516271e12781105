#pragma once

#include <QProcess>
#include <QTemporaryDir>

// A real window manager (openbox) on the harness's display, with a configuration
// folder of its own, for tests of what the application does under one: frames,
// minimising, virtual desktops, activation. It runs from construction until the
// object goes.
class OpenboxSession {
public:
    OpenboxSession();
    ~OpenboxSession();
    OpenboxSession(const OpenboxSession&) = delete;
    OpenboxSession& operator=(const OpenboxSession&) = delete;

    // Whether it manages the display: its check window is on the root under its
    // own name.
    bool isRunning() const;

private:
    QTemporaryDir m_config;
    QProcess m_openbox;
    bool m_running = false;
};
