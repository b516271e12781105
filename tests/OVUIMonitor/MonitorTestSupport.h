#pragma once

#include "OVPlatform/Core/UserDefaults.h"
#include "OVPlatform/Keychain/MemorySecretBackend.h"
#include "OVUI/Model/AppModel.h"
#include "tests/OVMonitor/MonitorSamples.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// A root model on throwaway folders and defaults, for the monitor's tests.
class MonitorModelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // An ssh tab that runs but never reaches a host: its proxy never answers.
    std::shared_ptr<TerminalTab> openSilentTab(const QString& host = QStringLiteral("monitor.invalid"));
    ServerMonitor& monitorOf(const std::shared_ptr<TerminalTab>& tab);

    QTemporaryDir dir;
    // Control sockets live here: a Unix socket path has room for about 100 bytes.
    QTemporaryDir runDir{QStringLiteral("/tmp/orvm-XXXXXX")};
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppModel> model;
    QByteArray savedHome;
};

// ssh children of this process whose command line holds `marker`.
QList<int> childSSHWith(const QByteArray& marker);
