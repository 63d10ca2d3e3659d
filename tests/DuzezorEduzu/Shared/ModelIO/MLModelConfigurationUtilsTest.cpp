#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"

#include "platform/sys/UserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

using namespace DuzezorEduzu;
using platform::coreml::MLComputeUnits;

namespace {

// Points Application Support at a fresh temporary folder for one test.
class MLModelConfigurationUtilsFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char *value = std::getenv("XDG_DATA_HOME"))
            saved_ = value;
        root_ = std::filesystem::temp_directory_path() /
                ("models-dir-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_) {
            setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path root_;
    std::optional<std::string> saved_;
};

} // namespace

TEST(MLModelConfigurationUtilsTest, DefaultConfigurationSetsUnitsAndLowPrecision) {
    for (auto units : {MLComputeUnits::cpuOnly, MLComputeUnits::cpuAndGPU, MLComputeUnits::all,
                       MLComputeUnits::cpuAndNeuralEngine}) {
        auto configuration = MLModelConfigurationUtils::defaultConfiguration(units);
        EXPECT_EQ(configuration.computeUnits, units);
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
        EXPECT_FALSE(configuration.functionName.has_value());
    }
}

TEST_F(MLModelConfigurationUtilsFolderTest, FollowsApplicationSupportAndTheRepositoryFolder) {
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), root_ / "DuzezorEduzu" / "Models");
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(Repo::vad),
              root_ / "DuzezorEduzu" / "Models" / "silero-vad");
    const auto nested = MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetEou160);
    EXPECT_EQ(nested, root_ / "DuzezorEduzu" / "Models" / "parakeet-eou-streaming" / "160ms");
    EXPECT_EQ(nested.filename(), "160ms");
    EXPECT_EQ(nested.parent_path().filename(), "parakeet-eou-streaming");
    // Nothing is created.
    EXPECT_FALSE(std::filesystem::exists(root_ / "DuzezorEduzu"));
}

TEST_F(MLModelConfigurationUtilsFolderTest, WithoutXdgDataHomeUsesTheHomeFolder) {
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(),
              platform::sys::homeDirectory() / ".local" / "share" / "DuzezorEduzu" / "Models");
}
