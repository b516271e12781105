/*
 * Starts a private Xvfb server in the constructor, learns its display number through a pipe the
 * server writes to, and stops it in the destructor, first asking and then forcing. The server's
 * output goes to a log file in a temporary folder, which log() and failure() read back for
 * assertions. environment() and gtkDesktop() build environments that point programs at that
 * display, and runTests() reruns this test binary under one with a gtest filter.
 */
#include "tests/support/XvfbScreen.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <fcntl.h>

#include <poll.h>
#include <unistd.h>

XvfbScreen::XvfbScreen(int width, int height, const Options& options)
{
    if (!m_dir.isValid())
        return;
    // The server picks a free display and writes its number to the descriptor it
    // is given, once it takes connections.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return;
    const int written = pipe[1];
    // Both pipe ends are close-on-exec, so the child modifier clears the flag on the write end
    // only, letting Xvfb inherit it under the number passed to -displayfd.
    m_server.setChildProcessModifier([written] { ::fcntl(written, F_SETFD, 0); });
    // Kept in a file, not a pipe nobody reads: a server that writes much (-audit)
    // must never stall on it.
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setStandardOutputFile(m_dir.filePath(QStringLiteral("xvfb.log")));
    QStringList arguments{QStringLiteral("-displayfd"),
                          QString::number(written),
                          QStringLiteral("-screen"),
                          QStringLiteral("0"),
                          QStringLiteral("%1x%2x24").arg(width).arg(height),
                          QStringLiteral("-nolisten"),
                          QStringLiteral("tcp")};
    if (!options.resetsWhenLastClientLeaves)
        arguments << QStringLiteral("-noreset");
    m_server.start(QStringLiteral("Xvfb"), arguments + options.extraArguments);
    ::close(written);
    // The parent's write end is already closed, so if the server dies without writing, read
    // returns 0 and the loop ends instead of waiting out the poll timeout.
    if (m_server.waitForStarted(10000)) {
        QByteArray number;
        char byte = 0;
        // Bytes are gathered until a newline, end of file or 30 seconds of silence, so a server
        // writing "5\n" yields ":5".
        pollfd ready{pipe[0], POLLIN, 0};
        // A loaded machine starts a server slowly.
        while (::poll(&ready, 1, 30000) == 1 && ::read(pipe[0], &byte, 1) == 1 && byte != '\n')
            number += byte;
        // An empty number leaves m_display empty, which display() reports and failure() explains.
        if (!number.isEmpty())
            m_display = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ::close(pipe[0]);
}

XvfbScreen::~XvfbScreen()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    // Ten seconds to exit on SIGTERM, then SIGKILL; the last wait reaps the killed process.
    if (!m_server.waitForFinished(10000))
        m_server.kill();
    m_server.waitForFinished(5000);
}

QString XvfbScreen::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("xvfb.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

std::string XvfbScreen::failure() const
{
    QString state =
        m_server.state() == QProcess::NotRunning
            ? QStringLiteral("ended (%1, exit code %2)").arg(m_server.errorString()).arg(m_server.exitCode())
            : QStringLiteral("running");
    return QStringLiteral("Xvfb did not report a display; it is %1. It printed:\n%2").arg(state, log()).toStdString();
}

QProcessEnvironment XvfbScreen::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    return env;
}

QProcessEnvironment XvfbScreen::gtkDesktop(const QTemporaryDir& home, const QByteArray& settings) const
{
    QFile file(home.filePath(QStringLiteral(".config/gtk-3.0/settings.ini")));
    // Any failure, including an invalid home folder, returns an empty environment that callers can
    // detect.
    if (!home.isValid() || !QDir(home.path()).mkpath(QStringLiteral(".config/gtk-3.0"))
        || !file.open(QIODevice::WriteOnly) || file.write("[Settings]\n" + settings + '\n') < 0)
        return {};
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("HOME"), home.path());
    // Without XDG_CONFIG_HOME, GTK looks in HOME/.config, where the settings file was written.
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("gtk3"));
    return env;
}

XvfbScreen::Run XvfbScreen::runTests(QProcessEnvironment env, const QString& filter, int timeoutMs) const
{
    env.insert(QStringLiteral("ORV_TEST_DISPLAY"), m_display);
    QProcess session;
    session.setProcessEnvironment(env);
    session.setProcessChannelMode(QProcess::MergedChannels);
    session.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    Run run;
    run.finished = session.waitForFinished(timeoutMs);
    // After a timeout the binary is killed, so normalExit is false, yet output still holds what it
    // printed before.
    if (!run.finished) {
        session.kill();
        session.waitForFinished(5000);
    }
    run.normalExit = session.exitStatus() == QProcess::NormalExit;
    run.exitCode = session.exitCode();
    run.output = QString::fromUtf8(session.readAll());
    return run;
}
