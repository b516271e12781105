#include "tests/support/XvfbScreen.h"

#include <QCoreApplication>

#include <fcntl.h>

#include <poll.h>
#include <unistd.h>

XvfbScreen::XvfbScreen(int width, int height)
{
    // The server picks a free display and writes its number to the descriptor it
    // is given, once it takes connections.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return;
    const int written = pipe[1];
    m_server.setChildProcessModifier([written] { ::fcntl(written, F_SETFD, 0); });
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.setStandardOutputFile(QProcess::nullDevice());
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QString::number(written), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp")});
    ::close(written);
    if (m_server.waitForStarted(10000)) {
        QByteArray number;
        char byte = 0;
        pollfd ready{pipe[0], POLLIN, 0};
        // A loaded machine starts a server slowly.
        while (::poll(&ready, 1, 30000) == 1 && ::read(pipe[0], &byte, 1) == 1 && byte != '\n')
            number += byte;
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
    if (!m_server.waitForFinished(10000))
        m_server.kill();
    m_server.waitForFinished(5000);
}

QProcessEnvironment XvfbScreen::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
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
    if (!run.finished) {
        session.kill();
        session.waitForFinished(5000);
    }
    run.normalExit = session.exitStatus() == QProcess::NormalExit;
    run.exitCode = session.exitCode();
    run.output = QString::fromUtf8(session.readAll());
    return run;
}
