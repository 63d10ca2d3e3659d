#include "DuzezorEduzu/TTS/Shared/TTSError.h"
#include "DuzezorEduzu/TTS/Shared/TtsCacheDirectory.h"
#include "DuzezorEduzu/TTS/Shared/TtsComputeUnitPreset.h"
#include "DuzezorEduzu/TTS/Shared/TtsConstants.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <fstream>
#include <optional>

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

TEST(TtsCacheDirectoryTest, FreshHomeGetsCacheAndRootInOneCall) {
    test_support::TempFolder home("tts-cache");
    test_support::ScopedEnv env("HOME", home.path().c_str());
    const fs::path root = TtsCacheDirectory::ensure();
    EXPECT_EQ(root, home.path() / ".cache" / "duzezoreduzu");
    EXPECT_TRUE(fs::is_directory(root));
    // A second call finds it and changes nothing.
    EXPECT_EQ(TtsCacheDirectory::ensure(), root);
}

TEST(TtsCacheDirectoryTest, ExistingRootIsLeftUntouched) {
    test_support::TempFolder home("tts-cache");
    test_support::ScopedEnv env("HOME", home.path().c_str());
    const fs::path root = home.path() / ".cache" / "duzezoreduzu";
    fs::create_directories(root / "Models" / "kokoro");
    std::ofstream(root / "Models" / "kokoro" / "keep.bin") << "kept";
    const auto before = fs::last_write_time(root);
    EXPECT_EQ(TtsCacheDirectory::ensure(), root);
    EXPECT_TRUE(fs::exists(root / "Models" / "kokoro" / "keep.bin"));
    EXPECT_EQ(fs::last_write_time(root), before);
}

TEST(TtsCacheDirectoryTest, FileInPlaceOfCacheFolderGivesFileSystemError) {
    test_support::TempFolder home("tts-cache");
    test_support::ScopedEnv env("HOME", home.path().c_str());
    std::ofstream(home.path() / ".cache") << "not a folder";
    EXPECT_THROW(TtsCacheDirectory::ensure(), fs::filesystem_error);
}

TEST(TtsComputeUnitPresetTest, CliSpellingsAreLowerCasedButNotTrimmed) {
    const std::pair<const char *, std::optional<TtsComputeUnitPreset>> cases[] = {
        {"ANE", TtsComputeUnitPreset::allAne},
        {"all-ane", TtsComputeUnitPreset::allAne},
        {"Neural-Engine", TtsComputeUnitPreset::allAne},
        {" ane", std::nullopt},
        {"ane ", std::nullopt},
        {"m5", TtsComputeUnitPreset::aneTailGpu},
        {"AneTailGpu", TtsComputeUnitPreset::aneTailGpu},
        {"ane-tail-gpu", TtsComputeUnitPreset::aneTailGpu},
        {"gpu", TtsComputeUnitPreset::cpuAndGpu},
        {"CPUandGPU", TtsComputeUnitPreset::cpuAndGpu},
        {"cpu-and-gpu", TtsComputeUnitPreset::cpuAndGpu},
        {"cpu", TtsComputeUnitPreset::cpuOnly},
        {"cpuonly", TtsComputeUnitPreset::cpuOnly},
        {"cpu-only", TtsComputeUnitPreset::cpuOnly},
        {"DEFAULT", TtsComputeUnitPreset::defaultPreset},
        {"", std::nullopt},
        {"allAne", std::nullopt},
        {"cpu_only", std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(TtsComputeUnitPresets::fromCliValue(text), expected) << "'" << text << "'";
}

TEST(TtsComputeUnitPresetTest, RawValuesAreExactAndRoundTrip) {
    for (TtsComputeUnitPreset preset : TtsComputeUnitPresets::allCases) {
        EXPECT_EQ(TtsComputeUnitPresets::fromRawValue(TtsComputeUnitPresets::rawValue(preset)), preset);
        EXPECT_EQ(TtsComputeUnitPresets::fromCliValue(TtsComputeUnitPresets::cliValue(preset)), preset);
    }
    EXPECT_EQ(TtsComputeUnitPresets::rawValue(TtsComputeUnitPreset::defaultPreset), "default");
    EXPECT_EQ(TtsComputeUnitPresets::cliValue(TtsComputeUnitPreset::defaultPreset), "default");
    EXPECT_EQ(TtsComputeUnitPresets::cliValue(TtsComputeUnitPreset::aneTailGpu), "ane-tail-gpu");
    EXPECT_EQ(TtsComputeUnitPresets::fromRawValue("all-ane"), std::nullopt);
    EXPECT_EQ(TtsComputeUnitPresets::fromRawValue("allane"), std::nullopt);
    EXPECT_EQ(TtsComputeUnitPresets::fromRawValue("cpuAndGpu"), TtsComputeUnitPreset::cpuAndGpu);
}

TEST(TtsComputeUnitPresetTest, UniformUnitsAbsentWhereTheFamilyDecidesPerStage) {
    using P = TtsComputeUnitPreset;
    EXPECT_EQ(TtsComputeUnitPresets::uniformUnits(P::defaultPreset), std::nullopt);
    EXPECT_EQ(TtsComputeUnitPresets::uniformUnits(P::aneTailGpu), std::nullopt);
    EXPECT_EQ(TtsComputeUnitPresets::uniformUnits(P::allAne), MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(TtsComputeUnitPresets::uniformUnits(P::cpuAndGpu), MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(TtsComputeUnitPresets::uniformUnits(P::cpuOnly), MLComputeUnits::cpuOnly);
}

TEST(TTSErrorTest, MessagesOfEveryCase) {
    EXPECT_STREQ(TTSError::downloadFailed("timeout").what(), "Download failed: timeout");
    EXPECT_STREQ(TTSError::corruptedModel("kokoro").what(), "Model kokoro is corrupted");
    EXPECT_STREQ(TTSError::modelNotFound("x").what(), "Model x not found");
    EXPECT_STREQ(TTSError::processingFailed("").what(), "Processing failed: ");
    EXPECT_EQ(TTSError::modelNotFound("x").detail(), "x");
    EXPECT_EQ(TtsConstants::recommendedVoice, "af_heart");
}

} // namespace
} // namespace DuzezorEduzu
