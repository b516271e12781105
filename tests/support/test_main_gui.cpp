#include "tests/support/IsolatedUserFolders.h"
#include "tests/support/PoolSettling.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    // No accessibility bus in tests: Qt's bridge would ask the session bus for one
    // in the background and leak the unanswered query when a short test exits.
    if (qEnvironmentVariableIsEmpty("AT_SPI_BUS_ADDRESS"))
        qputenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent");
    // Before anything can read the user defaults or the data folder.
    const IsolatedUserFolders folders;
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    return endWorkerPool(failed);
}
