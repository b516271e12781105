#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The language service keeps its setting in the standard user defaults; every
// test process gets a defaults file of its own.
class DefaultsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        qputenv("ORV_DEFAULTS_PATH", m_dir.filePath(QStringLiteral("defaults.json")).toLocal8Bit());
    }

private:
    QTemporaryDir m_dir;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new DefaultsEnvironment);

} // namespace
