#pragma once

#include "OVUI/AppModel.h"
#include "OVPlatform/Keychain/MemorySecretBackend.h"
#include "OVPlatform/Core/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A root model on a throwaway support folder, defaults file and keychain.
class UiModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
        model = makeModel();
    }

    std::unique_ptr<AppModel> makeModel()
    {
        AppModel::Services services;
        services.defaults = defaults.get();
        services.secrets = std::make_shared<MemorySecretBackend>();
        services.locateX11Installation = false;
        return std::make_unique<AppModel>(
            AppPaths{dir.filePath(QStringLiteral("support")), dir.filePath(QStringLiteral("run"))}, std::nullopt,
            services);
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppModel> model;
};
