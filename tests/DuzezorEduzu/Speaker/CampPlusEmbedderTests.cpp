#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Speaker/CampPlusEmbedder.h"
#include "DuzezorEduzu/Speaker/CampPlusModels.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/CampPlusModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace campplus_test {

namespace fs = std::filesystem;
using DuzezorEduzu::ASRError;
using DuzezorEduzu::CampPlusEmbedder;
using DuzezorEduzu::CampPlusModels;

using test_support::writeCampPlusEchoPackage;
using test_support::writeCampPlusEchoPreprocessor;
using test_support::writeCampPlusMeanModel;

// What the pair gives for constant input at `level`: (level × 32768, 1000, 0, ...) made unit length.
std::pair<float, float> campPlusExpectedHead(float level) {
    const double mean = static_cast<double>(level) * 32768.0;
    const double norm = std::sqrt(mean * mean + 1000.0 * 1000.0);
    return {static_cast<float>(mean / norm), static_cast<float>(1000.0 / norm)};
}

class CampPlusTest : public ::testing::Test {
protected:
    test_support::TempFolder temp{"campplus"};
    fs::path dir = temp.path();
};

TEST_F(CampPlusTest, EmbeddingsAreScaledEchoedAndUnitLength) {
    for (const std::string dtype : {"fp32", "fp16"}) {
        SCOPED_TRACE(dtype);
        const fs::path folder = dir / dtype;
        writeCampPlusEchoPreprocessor(folder);
        writeCampPlusMeanModel(folder, dtype);
        CampPlusEmbedder embedder(CampPlusModels::load(folder));
        // The fp16 variant takes the element-by-element read.
        EXPECT_EQ(embedder.models()
                      .model->modelDescription()
                      .outputDescriptionsByName.at("embedding")
                      .multiArrayConstraint->dataType,
                  dtype == "fp16" ? platform::coreml::MLMultiArrayDataType::Float16
                                  : platform::coreml::MLMultiArrayDataType::Float32);
        const auto embedding = embedder.embed(std::vector<float>(1600, 0.5f));
        ASSERT_EQ(embedding.size(), static_cast<std::size_t>(CampPlusEmbedder::embeddingDim));
        // 0.5 reaches the preprocessor as 16384.
        const auto [head, second] = campPlusExpectedHead(0.5f);
        EXPECT_NEAR(embedding[0], head, 1e-6f);
        EXPECT_NEAR(embedding[1], second, 1e-6f);
        EXPECT_NEAR(CampPlusEmbedder::cosine(embedding, embedding), 1.0f, 1e-6f);
        // No samples: the preprocessor refuses the empty input, and the error reaches the caller.
        EXPECT_ANY_THROW(embedder.embed(std::vector<float>{}));
    }
    EXPECT_EQ(CampPlusModels::load(dir / "fp32").preprocessor->configuration().computeUnits,
              platform::coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(CampPlusModels::load(dir / "fp32").model->configuration().computeUnits,
              platform::coreml::MLComputeUnits::cpuAndGPU);
}

// A NaN or infinite sample would come back as an embedding of NaN that compares as nothing.
TEST_F(CampPlusTest, NonFiniteSamplesAreRefused) {
    writeCampPlusEchoPreprocessor(dir);
    writeCampPlusMeanModel(dir);
    CampPlusEmbedder embedder(CampPlusModels::load(dir));
    const std::vector<float> clean(1600, 0.25f);
    for (const float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()}) {
        std::vector<float> audio = clean;
        audio[800] = value;
        try {
            const auto embedding = embedder.embed(std::span<const float>(audio));
            ADD_FAILURE() << "embedded " << value << " to a vector starting " << embedding.at(0);
        } catch (const ASRError &error) {
            EXPECT_STREQ(error.what(), "ASR processing failed: Audio samples must be finite numbers");
        }
    }
    EXPECT_NEAR(embedder.embed(std::span<const float>(clean)).at(0), campPlusExpectedHead(0.25f).first,
                1e-6f);
    // Finite samples far beyond full scale (their scaling by 32768, or the model's sums, overflow) are
    // refused by position, before any model runs.
    struct LoudRow {
        float value;
        const char *named;
    };
    for (const auto &row : {LoudRow{std::numeric_limits<float>::max(), "Audio sample 3.40282e+38 at frame 800"},
                            LoudRow{-1.1e34f, "Audio sample -1.1e+34 at frame 800"},
                            LoudRow{1e37f, "Audio sample 1e+37 at frame 800"}}) {
        std::vector<float> audio = clean;
        audio[800] = row.value;
        try {
            const auto embedding = embedder.embed(std::span<const float>(audio));
            ADD_FAILURE() << "embedded " << row.value << " to a vector starting " << embedding.at(0);
        } catch (const ASRError &error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(std::string("ASR processing failed: ") + row.named))
                << error.what();
        }
    }
    const std::vector<float> loud(1600, 1e33f);
    try {
        const auto embedding = embedder.embed(std::span<const float>(loud));
        ADD_FAILURE() << "embedded a buffer of 1e33 to a vector starting " << embedding.at(0);
    } catch (const ASRError &error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("ASR processing failed: Audio sample 1e+33 at frame 0"))
            << error.what();
    }
}

TEST_F(CampPlusTest, CosineIsTheDotProductOverTheSharedLength) {
    std::vector<float> unit(192, 0.0f);
    for (std::size_t i = 0; i < unit.size(); ++i)
        unit[i] = static_cast<float>(i % 5) - 2.0f;
    float norm = 0;
    for (float v : unit)
        norm += v * v;
    for (float &v : unit)
        v /= std::sqrt(norm);
    struct CampPlusCosineRow {
        const char *name;
        std::vector<float> a, b;
        float expected;
    };
    const CampPlusCosineRow rows[] = {
        {"itself", unit, unit, 1.0f},
        {"empty", unit, {}, 0.0f},
        {"both empty", {}, {}, 0.0f},
        {"three values", unit, {1.0f, 2.0f, 3.0f}, unit[0] + 2.0f * unit[1] + 3.0f * unit[2]},
        {"shorter first", {2.0f, -1.0f}, {0.5f, 4.0f, 100.0f}, -3.0f},
    };
    for (const auto &row : rows)
        EXPECT_NEAR(CampPlusEmbedder::cosine(row.a, row.b), row.expected, 1e-5f) << row.name;
}

TEST_F(CampPlusTest, MissingModelsAndOutputsAreNamed) {
    struct CampPlusFailureRow {
        const char *name;
        std::function<void(const fs::path &)> write;
        std::string message;
        bool atLoad;
    };
    const CampPlusFailureRow rows[] = {
        {"no preprocessor", [](const fs::path &f) { writeCampPlusMeanModel(f); },
         "CAM++ model not found: CamPlusPreprocessor", true},
        {"no network", [](const fs::path &f) { writeCampPlusEchoPreprocessor(f); },
         "CAM++ model not found: CamPlusPlus", true},
        {"no features",
         [](const fs::path &f) {
             writeCampPlusEchoPreprocessor(f, "feature_map");
             writeCampPlusMeanModel(f);
         },
         "CAM++ preprocessor produced no `features`", false},
        {"no embedding",
         [](const fs::path &f) {
             writeCampPlusEchoPreprocessor(f);
             writeCampPlusMeanModel(f, "fp32", "embeddings");
         },
         "CAM++ produced no `embedding`", false},
    };
    for (const auto &row : rows) {
        const fs::path folder = dir / row.name;
        fs::create_directories(folder);
        row.write(folder);
        try {
            CampPlusEmbedder(CampPlusModels::load(folder)).embed(std::vector<float>(320, 0.1f));
            ADD_FAILURE() << row.name << ": no error";
        } catch (const ASRError &error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed) << row.name;
            EXPECT_EQ(error.message(), row.message) << row.name;
            EXPECT_EQ(CampPlusModels::modelsExist(folder), !row.atLoad) << row.name;
        }
    }
}

TEST_F(CampPlusTest, AudioFilesAreConvertedToSixteenKilohertzMono) {
    writeCampPlusEchoPreprocessor(dir);
    writeCampPlusMeanModel(dir);
    CampPlusEmbedder embedder(CampPlusModels::load(dir));
    // Two channels at 0.25 and 0.75, 8 kHz: mono 0.5 at 16 kHz.
    const fs::path wav = dir / "voice.wav";
    testsupport::writeBytes(
        wav,
        testsupport::wavBytes16({std::vector<float>(8000, 0.25f), std::vector<float>(8000, 0.75f)}, 8000));
    const auto embedding = embedder.embed(wav);
    ASSERT_EQ(embedding.size(), 192u);
    // Within about 0.01 of level 0.5, allowing for 16-bit samples and the resampler's edges.
    EXPECT_NEAR(embedding[0], campPlusExpectedHead(0.5f).first, 1e-4f);
    EXPECT_ANY_THROW(embedder.embed(dir / "missing.wav"));
}

class CampPlusDownloadTest : public CampPlusTest {
protected:
    test_support::LocalHub hub{dir / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "data").c_str()};
    fs::path folder = dir / "data" / "DuzezorEduzu" / "Models" / "campplus";
    fs::path published = hub.root() / "VoxtaneInference" / "campplus-coreml";
    ~CampPlusDownloadTest() override { hub.releaseHeld(); }
};

TEST_F(CampPlusDownloadTest, MissingModelsAreFetchedOnceAndLoaded) {
    writeCampPlusEchoPreprocessor(published);
    writeCampPlusMeanModel(published);
    test_support::LogCapture log("CampPlusModels");
    const auto embedder = CampPlusEmbedder::load({}, {});
    EXPECT_TRUE(CampPlusModels::modelsExist(folder));
    EXPECT_TRUE(log.has("Downloading CAM++ models from HuggingFace..."));
    EXPECT_TRUE(log.has("Loaded CAM++ speaker-embedding models"));
    EXPECT_EQ(embedder->embed(std::vector<float>(400, 0.5f)).size(), 192u);

    const auto requests = hub.requests().size();
    EXPECT_GT(requests, 0u);
    EXPECT_EQ(CampPlusModels::download(false, {}, {}), folder);
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_TRUE(log.has("CAM++ models already present at: " + folder.string()));

    // A forced download fetches the models again and leaves every other file alone.
    std::ofstream(folder / "stale.txt") << "left over";
    EXPECT_EQ(CampPlusModels::download(true, {}, {}), folder);
    EXPECT_TRUE(fs::exists(folder / "stale.txt"));
    EXPECT_GT(hub.requests().size(), requests);
    EXPECT_TRUE(CampPlusModels::modelsExist(folder));
}

TEST_F(CampPlusDownloadTest, APackagedPreprocessorLoadsButStillSendsDownloadToTheHub) {
    writeCampPlusEchoPackage(folder);
    writeCampPlusMeanModel(folder);
    const fs::path temporary = dir / "tmp";
    fs::create_directories(temporary);
    {
        test_support::ScopedEnv tmpdir("TMPDIR", temporary.c_str());
        CampPlusEmbedder embedder(CampPlusModels::load(folder));
        EXPECT_NEAR(embedder.embed(std::vector<float>(400, 0.5f))[0], campPlusExpectedHead(0.5f).first,
                    1e-6f);
        EXPECT_TRUE(fs::is_empty(temporary));
    }
    EXPECT_FALSE(CampPlusModels::modelsExist(folder));
    writeCampPlusEchoPreprocessor(published);
    writeCampPlusMeanModel(published);
    CampPlusModels::download(false, {}, {});
    EXPECT_FALSE(hub.requests().empty());
    EXPECT_TRUE(CampPlusModels::modelsExist(folder));
}

} // namespace campplus_test
