#include "tests/support/IsolatedUserFolders.h"
#include "tests/support/PoolSettling.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    // Before anything can read the user defaults or the data folder.
    const IsolatedUserFolders folders;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    return endWorkerPool(failed);
}
