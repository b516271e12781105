#pragma once

#include "tests/support/IsolatedAppModel.h"

#include <gtest/gtest.h>

#include <memory>

// A root model on the isolated support folder, defaults file and keychain.
class UiModelTest : public ::testing::Test, protected IsolatedAppModel {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        model = makeModel();
    }

    std::unique_ptr<AppModel> makeModel()
    {
        return std::make_unique<AppModel>(isolatedPaths(), std::nullopt, isolatedServices());
    }

    std::unique_ptr<AppModel> model;
};
