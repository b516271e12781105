#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

// An X server of a test's own with one screen of a chosen size, for what depends
// on the size of the screen a user has (the harness's display has one size). It
// runs from construction until the object goes.
class XvfbScreen {
public:
    struct Options {
        // A server started by xinit or for a kiosk starts over whenever its last
        // client leaves, dropping a client that connects at that moment. Only a
        // test of how a program copes with that wants it: every other test keeps
        // the server as it is between its clients (-noreset).
        bool resetsWhenLastClientLeaves = false;
        QStringList extraArguments;
    };
    XvfbScreen(int width, int height, const Options& options);
    XvfbScreen(int width, int height) : XvfbScreen(width, height, Options()) {}
    ~XvfbScreen();
    XvfbScreen(const XvfbScreen&) = delete;
    XvfbScreen& operator=(const XvfbScreen&) = delete;

    // ":N" once the server took a display; empty when it did not start.
    QString display() const { return m_display; }
    // What the server printed so far.
    QString log() const;
    // Why there is no display, with what the server printed, for a failed assertion.
    std::string failure() const;
    // This process's environment with the server's display, for the programs a
    // test runs on it.
    QProcessEnvironment environment() const;
    // environment() as a desktop with GTK settings has it: the GTK platform theme,
    // and `settings` (lines of its [Settings] group, such as "gtk-font-name=DejaVu
    // Sans 16") in the settings file of `home`, which becomes HOME. Empty when the
    // file cannot be written.
    QProcessEnvironment gtkDesktop(const QTemporaryDir& home, const QByteArray& settings) const;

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
    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_display;
};
