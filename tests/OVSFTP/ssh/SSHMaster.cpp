/*
 * Starts a background OpenSSH master connection to the harness's sshd, checks it and stops it with
 * "ssh -O", and builds the arguments for an "sftp" subsystem that runs over that connection. Every
 * ssh run here starts from baseOptions, so each one computes the same ControlPath and reaches the
 * same socket inside the private temporary folder. stop does nothing until start has launched the
 * master, and the destructor calls stop.
 */
#include "tests/OVSFTP/ssh/SSHMaster.h"

#include "tests/support/TestHarness.h"

#include <QFile>
#include <QProcess>

SSHMaster::SSHMaster()
{
    // Short and private: the control socket's path must fit in sun_path.
    m_dir.setAutoRemove(true);
}

SSHMaster::~SSHMaster()
{
    // Because stop returns early unless start got past the launch, destroying a master that was
    // never started runs no ssh.
    stop();
}

QString SSHMaster::target() const
{
    return TestHarness::sshUser() + QLatin1Char('@') + TestHarness::sshHost();
}

QString SSHMaster::controlPath() const
{
    // ssh expands %C to a hash of the connection's parameters, so the master and every client
    // given the same options arrive at the same socket name.
    return m_dir.filePath(QStringLiteral("cm-%C"));
}

QStringList SSHMaster::baseOptions() const
{
    return TestHarness::isolatedSSHOptions()
           + QStringList{QStringLiteral("-i"), TestHarness::sshKey(),
                         QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"),
                         QStringLiteral("-o"), QStringLiteral("ControlPath=") + controlPath()};
}

bool SSHMaster::start(QString* error)
{
    QProcess ssh;
    ssh.setProgram(QStringLiteral("/usr/bin/ssh"));
    // A master left behind by a test that crashed ends by itself once idle.
    ssh.setArguments(baseOptions()
                     + QStringList{QStringLiteral("-o"), QStringLiteral("BatchMode=yes"), QStringLiteral("-o"),
                                   QStringLiteral("ControlMaster=yes"), QStringLiteral("-o"),
                                   QStringLiteral("ControlPersist=120"), QStringLiteral("-f"), QStringLiteral("-N"),
                                   target()});
    // The master stays in the background holding its output: files, not pipes.
    const QString errors = m_dir.filePath(QStringLiteral("master.err"));
    ssh.setStandardInputFile(QProcess::nullDevice());
    ssh.setStandardOutputFile(QProcess::nullDevice());
    ssh.setStandardErrorFile(errors);
    ssh.start();
    // With -f, ssh forks into the background once it has signed in, and the foreground process
    // exits, so waitForFinished can return. A timeout, a crash or a non-zero exit counts as
    // failure, and the text ssh wrote to master.err is reported.
    if (!ssh.waitForFinished(30000) || ssh.exitStatus() != QProcess::NormalExit || ssh.exitCode() != 0) {
        if (error) {
            QFile file(errors);
            file.open(QIODevice::ReadOnly);
            *error = QString::fromLocal8Bit(file.readAll());
        }
        return false;
    }
    // This is set before the check, so stop still sends "exit" even when isRunning finds no
    // master.
    m_started = true;
    return isRunning();
}

bool SSHMaster::isRunning() const
{
    return QProcess::execute(QStringLiteral("/usr/bin/ssh"),
                             baseOptions() + QStringList{QStringLiteral("-O"), QStringLiteral("check"), target()})
           == 0;
}

void SSHMaster::stop()
{
    if (!m_started)
        return;
    m_started = false;
    QProcess::execute(QStringLiteral("/usr/bin/ssh"),
                      baseOptions() + QStringList{QStringLiteral("-O"), QStringLiteral("exit"), target()});
}

QStringList SSHMaster::muxSFTPArguments() const
{
    return baseOptions() + QStringList{QStringLiteral("-o"),  QStringLiteral("ControlMaster=no"),
                                       QStringLiteral("-T"),  QStringLiteral("-x"),
                                       QStringLiteral("-o"),  QStringLiteral("BatchMode=yes"),
                                       QStringLiteral("-s"),  target(),
                                       QStringLiteral("sftp")};
}
