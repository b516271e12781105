#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A master connection to the harness's sshd, with the control socket in a private
// folder, and the argument vector of one multiplexed "sftp" subsystem run over it.
class SSHMaster {
public:
    SSHMaster();
    ~SSHMaster();

    bool start(QString* error = nullptr);
    void stop();
    bool isRunning() const;

    QString target() const;
    QString controlPath() const;
    // Options that pick the harness's config, key and known hosts, and no agent.
    QStringList baseOptions() const;
    QStringList muxSFTPArguments() const;

private:
    QTemporaryDir m_dir;
    bool m_started = false;
};
