#include "DuzezorEduzu/ASR/Canary/CanaryManager.h"
#include "DuzezorEduzu/ASR/Canary/CanaryModels.h"
#include "DuzezorEduzu/ASR/Canary/CanaryPrecision.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/CanaryModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PackageBuilder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace canary_models_test {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;
namespace cf = testsupport::canary;
using platform::coreml::MLComputeUnits;

std::string precisionSuffix(CanaryPrecision precision) {
    switch (precision) {
    case CanaryPrecision::int4:
        return "Int4";
    case CanaryPrecision::int8:
        return "Int8";
    case CanaryPrecision::fp16:
        break;
    }
    return "";
}

class CanaryModelsTest : public ::testing::Test {
protected:
    test_support::TempFolder temp{"canary-models"};
    fs::path dir = temp.path();
};

TEST(CanaryPrecisionTest, FilesAndUnitsPerPrecision) {
    struct PrecisionCase {
        CanaryPrecision precision;
        std::string raw, encoder, decoder;
        MLComputeUnits units;
    };
    const std::vector<PrecisionCase> cases = {
        {CanaryPrecision::int4, "int4", "EncoderInt4", "DecoderInt4", MLComputeUnits::cpuAndNeuralEngine},
        {CanaryPrecision::fp16, "fp16", "Encoder", "Decoder", MLComputeUnits::cpuAndNeuralEngine},
        {CanaryPrecision::int8, "int8", "EncoderInt8", "DecoderInt8", MLComputeUnits::cpuOnly},
    };
    ASSERT_EQ(CanaryPrecisions::allCases.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto &c = cases[i];
        EXPECT_EQ(CanaryPrecisions::allCases[i], c.precision);
        EXPECT_EQ(rawValue(c.precision), c.raw);
        EXPECT_EQ(canaryPrecisionFromRawValue(c.raw), c.precision);
        EXPECT_EQ(CanaryPrecisions::encoderFileName(c.precision), c.encoder);
        EXPECT_EQ(CanaryPrecisions::decoderFileName(c.precision), c.decoder);
        EXPECT_EQ(CanaryPrecisions::computeUnits(c.precision), c.units);
    }
    EXPECT_EQ(canaryPrecisionFromRawValue("INT8"), std::nullopt);
    EXPECT_EQ(canaryPrecisionFromRawValue(""), std::nullopt);
}

TEST_F(CanaryModelsTest, ComputeUnitsAsRecordedPerModel) {
    for (const auto precision : CanaryPrecisions::allCases) {
        const std::string raw(rawValue(precision));
        SCOPED_TRACE(raw);
        const fs::path folder = dir / raw;
        cf::writeSet(folder, {.suffix = precisionSuffix(precision)});
        EXPECT_TRUE(CanaryModels::modelsExist(folder, precision));
        test_support::LogCapture log("CanaryModels");
        const auto models = CanaryModels::load(folder, precision);
        EXPECT_TRUE(log.has("Loaded Canary (encoder/decoder: " + raw + ")"));
        const MLComputeUnits units = CanaryPrecisions::computeUnits(precision);
        EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(models.encoder->configuration().computeUnits, units);
        EXPECT_EQ(models.decoder->configuration().computeUnits, units);
        EXPECT_EQ(models.projection->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_EQ(models.encoder->url().filename(), std::string(CanaryPrecisions::encoderFileName(precision)) + ".mlmodelc");
        EXPECT_EQ(models.decoder->url().filename(), std::string(CanaryPrecisions::decoderFileName(precision)) + ".mlmodelc");
        ASSERT_TRUE(models.tokenizer);
    }
}

TEST_F(CanaryModelsTest, AnInt4FolderServesInt4Only) {
    cf::writeSet(dir, {.suffix = "Int4"});
    EXPECT_TRUE(CanaryModels::modelsExist(dir, CanaryPrecision::int4));
    EXPECT_FALSE(CanaryModels::modelsExist(dir, CanaryPrecision::fp16));
    EXPECT_FALSE(CanaryModels::modelsExist(dir, CanaryPrecision::int8));
    try {
        CanaryModels::load(dir, CanaryPrecision::fp16);
        ADD_FAILURE() << "no error";
    } catch (const ASRError &e) {
        EXPECT_EQ(std::string(e.what()), "ASR processing failed: Canary model not found: Encoder");
    }
    fs::remove(dir / "vocab.json");
    EXPECT_FALSE(CanaryModels::modelsExist(dir, CanaryPrecision::int4));
}

// A small package under a Canary model's name: loading is all these tests ask of it.
void writeCanaryPackage(const fs::path &folder, const std::string &name) {
    namespace mf = coremltest::milformat;
    coremltest::PackageBuilder package("CoreML7", 8);
    package.input("x", mf::FLOAT32, {1, 4});
    package.op("relu", {{"x", "x"}}, {"y", mf::FLOAT32, {1, 4}});
    package.output("y");
    package.write(folder, name);
}

TEST_F(CanaryModelsTest, PackagesAreCompiledAndLeaveNothingBehind) {
    const fs::path folder = dir / "packages";
    for (const char *name : {"Preprocessor", "Encoder", "Decoder", "Projection"})
        writeCanaryPackage(folder, name);
    cf::writeVocabulary(folder);
    const fs::path temporary = dir / "tmp";
    fs::create_directories(temporary);
    test_support::ScopedEnv tmpdir("TMPDIR", temporary.c_str());
    EXPECT_FALSE(CanaryModels::modelsExist(folder, CanaryPrecision::fp16));
    for (int load = 0; load < 2; ++load) {
        const auto models = CanaryModels::load(folder, CanaryPrecision::fp16);
        EXPECT_TRUE(models.projection);
        EXPECT_TRUE(fs::is_empty(temporary)) << "after load " << load;
    }
    EXPECT_FALSE(fs::exists(folder / "Encoder.mlmodelc"));
}

class CanaryHubTest : public CanaryModelsTest {
protected:
    test_support::LocalHub hub{dir / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "data").c_str()};
    fs::path hubFolder = hub.root() / "VoxtaneInference" / "canary-1b-v2-coreml";
    fs::path local = dir / "data" / "DuzezorEduzu" / "Models" / "canary-1b-v2";
    ~CanaryHubTest() override { hub.releaseHeld(); }
};

TEST_F(CanaryHubTest, DownloadsOnlyWhatIsMissing) {
    cf::writeSet(hubFolder, {.suffix = "Int8", .decoder = cf::codeFirst({{20, 3}})});
    EXPECT_EQ(CanaryModels::modelFolder(), local);
    test_support::LogCapture log("CanaryModels");
    // Forcing a folder that does not exist yet: the failed removal is no error.
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::int8, true, {}, {}), local);
    EXPECT_TRUE(log.has("Downloading Canary models (int8) from HuggingFace..."));
    EXPECT_TRUE(log.has("Successfully downloaded Canary models"));
    EXPECT_TRUE(CanaryModels::modelsExist(local, CanaryPrecision::int8));
    EXPECT_FALSE(fs::exists(local / "EncoderInt4.mlmodelc"));

    const auto requests = hub.requests().size();
    const auto manager = CanaryManager::load(CanaryPrecision::int8, {}, {});
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_TRUE(log.has("Canary models already present at: " + local.string()));
    EXPECT_EQ(manager->prompt(), (std::vector<int32_t>{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13}));
    EXPECT_EQ(manager->transcribe(cf::audioWithCodes(16000, {{0, 20}})), "w20");

    CanaryModels::download(CanaryPrecision::int8, true, {}, {});
    EXPECT_GT(hub.requests().size(), requests);
    const auto models = CanaryModels::downloadAndLoad(CanaryPrecision::int8, {}, {});
    EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
}

} // namespace canary_models_test
