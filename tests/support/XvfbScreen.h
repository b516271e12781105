#pragma once

#include <QProcess>
#include <QString>

// An X server of a test's own with one screen of a chosen size, for what depends
// on the size of the screen a user has (the harness's display has one size). It
// runs from construction until the object goes.
class XvfbScreen {
public:
    XvfbScreen(int width, int height);
    ~XvfbScreen();
    XvfbScreen(const XvfbScreen&) = delete;
    XvfbScreen& operator=(const XvfbScreen&) = delete;

    // ":N" once the server took a display; empty when it did not start.
    QString display() const { return m_display; }
    // This process's environment with the server's display, for the programs a
    // test runs on it.
    QProcessEnvironment environment() const;

    // How this test program ended when run again on the screen.
    struct Run {
        bool finished = false;  // within the time given
        bool normalExit = false;
        int exitCode = -1;
        QString output;  // what it printed, both channels
    };
    // Runs this test program again on the screen for the tests `filter` (a gtest
    // filter) names, with `env` (made from environment()) and ORV_TEST_DISPLAY
    // naming the screen, waiting at most `timeoutMs`.
    Run runTests(QProcessEnvironment env, const QString& filter, int timeoutMs) const;

private:
    QProcess m_server;
    QString m_display;
};
