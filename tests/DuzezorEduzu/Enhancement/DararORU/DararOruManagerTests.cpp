#include "DuzezorEduzu/Enhancement/DararORU/DararOruManager.h"

#include <gtest/gtest.h>

#include <limits>

#include "DuzezorEduzu/Enhancement/DararORU/DararOruError.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "tests/support/DararOruModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFixture.h"

namespace {

using DuzezorEduzu::DararOruChunk;
using DuzezorEduzu::DararOruConfig;
using DuzezorEduzu::DararOruError;
using DuzezorEduzu::DararOruManager;
using DuzezorEduzu::DararOruVariant;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using test_support::DararOruTestModel;

DararOruConfig dararManagerConfig(DararOruChunk chunk) {
    return DararOruConfig{DararOruVariant::v12, chunk, MLComputeUnits::cpuOnly};
}

DararOruManager dararManagerOver(const test_support::TempFolder &folder, DararOruChunk chunk,
                                 DararOruTestModel shape = {}) {
    shape.samples = DuzezorEduzu::samplesPerCall(chunk);
    static int written = 0;
    const auto model = MLModel::load(
        test_support::writeDararOruTestModel(folder.path(), "model" + std::to_string(written++), shape));
    return DararOruManager(dararManagerConfig(chunk), model);
}

std::vector<float> dararManagerSignal(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(i % 97) / 128.0f - 0.25f;
    return samples;
}

TEST(DararOruManagerTest, WholeSignalsComeBackAlignedAndAsLong) {
    test_support::TempFolder folder("dararoru-manager");
    for (DararOruChunk chunk : {DararOruChunk::realtime16ms, DararOruChunk::batch256ms}) {
        SCOPED_TRACE(std::string(rawValue(chunk)));
        const DararOruManager manager = dararManagerOver(folder, chunk);
        EXPECT_TRUE(manager.isAvailable());
        for (std::size_t count : {std::size_t{1}, std::size_t{1000}, std::size_t{8192}}) {
            const auto mic = dararManagerSignal(count);
            EXPECT_EQ(manager.process(mic, {}), mic) << count;
        }
    }
}

TEST(DararOruManagerTest, EmptyInputAndLengthMismatchNeverReachTheModel) {
    test_support::TempFolder folder("dararoru-manager-empty");
    // Any model call of this model fails, so a result proves none was made.
    const DararOruManager manager =
        dararManagerOver(folder, DararOruChunk::batch256ms, DararOruTestModel{.loseBufferAtRun = true});
    EXPECT_TRUE(manager.process(std::vector<float>{}, {}).empty());
    try {
        manager.process(std::vector<float>(100), std::vector<float>(99), {});
        FAIL() << "no error";
    } catch (const DararOruError &error) {
        EXPECT_EQ(error.errorCase(), DararOruError::Case::lengthMismatch);
        EXPECT_EQ(error.mic(), 100);
        EXPECT_EQ(error.reference(), 99);
    }
    EXPECT_THROW(manager.process(std::vector<float>(10), {}), DararOruError);
    // A sample that is not a finite number is refused before the model too.
    std::vector<float> spoilt(100, 0.25f);
    spoilt[10] = std::numeric_limits<float>::quiet_NaN();
    try {
        manager.process(spoilt, {});
        FAIL() << "no error";
    } catch (const DararOruError &error) {
        EXPECT_EQ(error.errorCase(), DararOruError::Case::modelProcessingFailed);
        EXPECT_EQ(error.text(), "Audio samples must be finite numbers");
    }
}

TEST(DararOruManagerTest, TheFileRoadFitsTheReferenceToTheMicrophone) {
    test_support::TempFolder folder("dararoru-manager-files");
    const DararOruManager manager =
        dararManagerOver(folder, DararOruChunk::realtime16ms, DararOruTestModel{.subtractsReference = true});
    const auto micSamples = dararManagerSignal(1500);
    const auto micFile = folder.path() / "mic.wav";
    testsupport::writeBytes(micFile, testsupport::wavBytes16({micSamples}, 16000));
    const DuzezorEduzu::AudioConverter converter;
    const auto mic = converter.resampleAudioFile(micFile);
    ASSERT_EQ(mic.size(), 1500u);

    EXPECT_EQ(manager.process(micFile, std::nullopt, {}), manager.process(mic, {}));
    for (std::size_t referenceLength : {std::size_t{600}, std::size_t{2400}}) {
        SCOPED_TRACE(referenceLength);
        const auto referenceFile = folder.path() / ("ref" + std::to_string(referenceLength) + ".wav");
        testsupport::writeBytes(
            referenceFile, testsupport::wavBytes16({std::vector<float>(referenceLength, 0.125f)}, 16000));
        const auto out = manager.process(micFile, referenceFile, {});
        ASSERT_EQ(out.size(), mic.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], mic[i] - (i < referenceLength ? 0.125f : 0.0f)) << i;
    }
}

TEST(DararOruManagerTest, AGivenModelThatDoesNotFitIsRefusedWhenUsed) {
    test_support::TempFolder folder("dararoru-manager-unfit");
    const DararOruManager manager =
        dararManagerOver(folder, DararOruChunk::realtime16ms, DararOruTestModel{.hasRef = false});
    EXPECT_TRUE(manager.isAvailable());
    for (const auto &attempt : std::vector<std::function<void()>>{
             [&] { manager.makeStream(); }, [&] { manager.process(std::vector<float>(5), {}); }}) {
        try {
            attempt();
            ADD_FAILURE() << "no error";
        } catch (const DararOruError &error) {
            EXPECT_STREQ(error.what(), "Failed to load DararORU model: model lacks 'mic'/'ref' inputs");
        }
    }
    EXPECT_THROW(
        DararOruManager(dararManagerConfig(DararOruChunk::batch256ms), std::shared_ptr<const MLModel>())
            .makeStream(),
        DararOruError);
}

TEST(DararOruManagerTest, TheFolderConstructorNamesThePathItFailedOn) {
    test_support::TempFolder folder("dararoru-manager-folder");
    const DararOruConfig config = dararManagerConfig(DararOruChunk::realtime16ms);
    const auto expectedPath = folder.path() / "dararoru-v1.2-1.3M-16ms.mlmodelc";
    try {
        DararOruManager manager(config, folder.path());
        FAIL() << "no error";
    } catch (const DararOruError &error) {
        EXPECT_EQ(error.errorCase(), DararOruError::Case::modelLoadingFailed);
        const std::string prefix = "Failed to load DararORU model: " + expectedPath.string() + ": ";
        EXPECT_EQ(std::string(error.what()).rfind(prefix, 0), 0u) << error.what();
        EXPECT_GT(std::string(error.what()).size(), prefix.size());
    }

    test_support::writeDararOruTestModel(folder.path(), "dararoru-v1.2-1.3M-16ms");
    const DararOruManager manager(config, folder.path());
    EXPECT_EQ(manager.process(dararManagerSignal(300), {}), dararManagerSignal(300));
}

TEST(DararOruManagerTest, TheDefaultConfigLoadsItsFileFromTheHub) {
    test_support::TempFolder folder("dararoru-manager-hub");
    test_support::LocalHub hub(folder.path() / "hub");
    test_support::ScopedEnv registry("REGISTRY_URL", hub.baseURL());
    test_support::ScopedEnv data("XDG_DATA_HOME", (folder.path() / "data").string().c_str());
    const auto repoFolder = hub.root() / "VoxtaneInference/dararoru-coreml";
    for (DararOruVariant variant : DuzezorEduzu::dararOruVariantAllCases)
        for (DararOruChunk chunk : DuzezorEduzu::dararOruChunkAllCases) {
            const std::string file = DuzezorEduzu::ModelNames::DararORU::modelFile(variant, chunk);
            test_support::writeDararOruTestModel(
                repoFolder, file.substr(0, file.size() - 9),
                DararOruTestModel{.samples = DuzezorEduzu::samplesPerCall(chunk)});
        }
    test_support::LogCapture log("DararOruManager");

    const DararOruConfig &config = DararOruConfig::defaultConfig();
    EXPECT_EQ(config.variant, DararOruVariant::v13);
    EXPECT_EQ(config.chunk, DararOruChunk::batch256ms);
    EXPECT_EQ(config.computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(DuzezorEduzu::ModelNames::DararORU::variantKey(config.variant, config.chunk), "v1.3-256ms");

    const DararOruManager manager(config, {}, {});
    EXPECT_TRUE(std::filesystem::exists(
        folder.path() / "data/DuzezorEduzu/Models/dararoru/dararoru-v1.3-4.8M-256ms.mlmodelc"));
    EXPECT_EQ(manager.makeStream()->samplesPerCall(), 4096);
    EXPECT_EQ(manager.process(dararManagerSignal(5000), {}), dararManagerSignal(5000));
    const auto lines = log.startingWith("DararORU v1.3/256ms loaded in ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].back(), 's');
}

TEST(DararOruManagerTest, TypesKeepTheirRawValuesAndSizes) {
    using namespace DuzezorEduzu;
    const struct {
        const char *raw;
        std::optional<DararOruVariant> variant;
        std::optional<DararOruChunk> chunk;
    } rawCases[] = {
        {"v1.3", DararOruVariant::v13, std::nullopt},
        {"v1.2", DararOruVariant::v12, std::nullopt},
        {"V1.3", std::nullopt, std::nullopt},
        {"16ms", std::nullopt, DararOruChunk::realtime16ms},
        {"256ms", std::nullopt, DararOruChunk::batch256ms},
        {"16MS", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto &c : rawCases) {
        EXPECT_EQ(dararOruVariantFromRawValue(c.raw), c.variant) << c.raw;
        EXPECT_EQ(dararOruChunkFromRawValue(c.raw), c.chunk) << c.raw;
    }
    EXPECT_EQ(modelBaseName(DararOruVariant::v13), "dararoru-v1.3-4.8M");
    EXPECT_EQ(modelBaseName(DararOruVariant::v12), "dararoru-v1.2-1.3M");
    EXPECT_EQ(samplesPerCall(DararOruChunk::realtime16ms), 256);
    EXPECT_EQ(samplesPerCall(DararOruChunk::batch256ms), 4096);
    EXPECT_EQ(framesPerCall(DararOruChunk::realtime16ms), 1);
    EXPECT_EQ(framesPerCall(DararOruChunk::batch256ms), 16);
    EXPECT_EQ(dararOruVariantAllCases.front(), DararOruVariant::v13);
    EXPECT_EQ(dararOruChunkAllCases.front(), DararOruChunk::realtime16ms);

    EXPECT_STREQ(DararOruError::notInitialized().what(), "DararORU not initialized");
    EXPECT_STREQ(DararOruError::modelProcessingFailed("x").what(), "DararORU processing failed: x");
}

} // namespace
