#include "DuzezorEduzu/Diarizer/Sortformer/SortformerModels.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "DuzezorEduzu/Diarizer/Sortformer/SortformerError.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/PackageBuilder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SortformerModelFixture.h"
#include "tests/support/TempFolder.h"

namespace {

using DuzezorEduzu::SortformerConfig;
using DuzezorEduzu::SortformerError;
using DuzezorEduzu::SortformerModels;
using platform::coreml::MLComputeUnits;
using test_support::sortformerTestModel;
using test_support::SortformerTestModelShape;

const std::map<std::string, std::string> sortformerTestGeometry = {{"chunk_len", "6"},
                                                                   {"chunk_left_context", "1"},
                                                                   {"chunk_right_context", "7"},
                                                                   {"fifo_len", "40"},
                                                                   {"spkcache_len", "188"}};

TEST(SortformerModelsTest, OutputsAreReadUnderEitherNameAndEitherPrecision) {
    const struct {
        const char *name;
        SortformerTestModelShape shape;
    } cases[] = {
        {"suffixed", {true, false, {}}},
        {"plain names", {false, false, {}}},
        {"half-precision embeddings", {true, true, {}}},
    };
    const SortformerConfig &config = SortformerConfig::defaultConfig();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempFolder folder("sortformer-models");
        SortformerModels models = SortformerModels::load(config, sortformerTestModel(folder.path(), c.shape),
                                                         MLComputeUnits::cpuOnly);

        // A chunk longer than its array is cut; shorter cache and FIFO arrays are zero-filled.
        std::vector<float> chunk(112 * 128 + 50);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<float>(i % 128) * 0.25f;
        std::vector<float> spkcache(2 * 512, 0.5f);
        std::vector<float> fifo(512, 0.75f);
        const auto out = models.runMainModel(chunk, 100, spkcache, 2, fifo, 1, config);

        EXPECT_EQ(out.chunkLength, 13);
        ASSERT_EQ(out.predictions.size(), 242u * 4);
        // Packed rows: 2 cache rows, 1 FIFO row, then the chunk's rows.
        EXPECT_EQ(out.predictions[4], 0.5f);
        EXPECT_EQ(out.predictions[8], 0.75f);
        EXPECT_EQ(out.predictions[12 + 3], 15.75f); // chunk row 0, mel band 63
        EXPECT_EQ(out.predictions[16 + 1], 15.25f);
        ASSERT_EQ(out.chunkEmbeddings.size(), 14u * 512);
        EXPECT_EQ(out.chunkEmbeddings[511], 0.5f);
        EXPECT_EQ(out.chunkEmbeddings[2 * 512], 0.0f); // cache rows past the two given are cleared

        // A second, shorter run leaves nothing of the first behind.
        const auto again = models.runMainModel(std::vector<float>(64, 1.0f), 1, {}, 0, {}, 0, config);
        EXPECT_EQ(again.predictions[3], 1.0f);
        EXPECT_EQ(again.predictions[4], 0.0f);
        EXPECT_EQ(again.chunkEmbeddings[0], 0.0f);
        EXPECT_EQ(again.chunkLength, 1);
    }
}

TEST(SortformerModelsTest, EmbeddedGeometryIsReadStrictly) {
    const auto with = [](const std::string &key, const std::string &value) {
        auto metadata = sortformerTestGeometry;
        metadata[key] = value;
        return metadata;
    };
    const struct {
        const char *name;
        std::map<std::string, std::string> metadata;
        std::optional<SortformerModels::EmbeddedConfig> expected;
    } cases[] = {
        {"all five keys", sortformerTestGeometry, SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}},
        {"signed values", with("chunk_left_context", "+1"),
         SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}},
        {"no metadata", {}, std::nullopt},
        {"a trailing letter", with("fifo_len", "40a"), std::nullopt},
        {"a missing key",
         [] {
             auto m = sortformerTestGeometry;
             m.erase("spkcache_len");
             return m;
         }(),
         std::nullopt},
        {"beyond 64 bits", with("chunk_len", "9223372036854775808"), std::nullopt},
        {"a lone sign", with("chunk_len", "-"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempFolder folder("sortformer-metadata");
        const auto models = SortformerModels::load(
            SortformerConfig::defaultConfig(), sortformerTestModel(folder.path(), {true, false, c.metadata}),
            MLComputeUnits::cpuOnly);
        EXPECT_EQ(models.embeddedConfig(), c.expected);
    }
}

TEST(SortformerModelsTest, CopiesRunAtOnceWithInputArraysOfTheirOwn) {
    const SortformerConfig &config = SortformerConfig::defaultConfig();
    test_support::TempFolder folder("sortformer-copies");
    SortformerModels models = SortformerModels::load(
        config, sortformerTestModel(folder.path(), {true, false, {}}), MLComputeUnits::cpuOnly);
    SortformerModels copy = models;
    struct CopyInput {
        std::vector<float> chunk, spkcache, fifo;
    };
    auto input = [](float base) {
        CopyInput made{std::vector<float>(112 * 128), std::vector<float>(3 * 512, base),
                       std::vector<float>(2 * 512, -base)};
        for (std::size_t i = 0; i < made.chunk.size(); ++i)
            made.chunk[i] = base + static_cast<float>(i % 97) * 0.125f;
        return made;
    };
    const CopyInput first = input(1.5f), second = input(-4.0f);
    auto run = [&](SortformerModels &on, const CopyInput &in) {
        return on.runMainModel(in.chunk, 100, in.spkcache, 3, in.fifo, 2, config);
    };
    const auto firstSolo = run(models, first), secondSolo = run(models, second);
    ASSERT_NE(firstSolo.predictions, secondSolo.predictions);
    for (int round = 0; round < 20; ++round) {
        SortformerModels::MainModelOutput firstResult, secondResult;
        {
            std::jthread other([&] { secondResult = run(copy, second); });
            firstResult = run(models, first);
        }
        ASSERT_EQ(firstResult.predictions, firstSolo.predictions) << "round " << round;
        ASSERT_EQ(firstResult.chunkEmbeddings, firstSolo.chunkEmbeddings) << "round " << round;
        ASSERT_EQ(secondResult.predictions, secondSolo.predictions) << "round " << round;
        ASSERT_EQ(secondResult.chunkEmbeddings, secondSolo.chunkEmbeddings) << "round " << round;
    }
}

TEST(SortformerModelsTest, RecommendedComputeUnitsAndDefaults) {
    using Precision = DuzezorEduzu::ModelNames::Sortformer::ModelPrecision;
    const auto configFor = [](const SortformerConfig &preset, Precision precision) {
        SortformerConfig config = preset;
        config.precision = precision;
        return config;
    };
    const std::uint64_t gib79 = static_cast<std::uint64_t>(7.9 * 1073741824.0);
    const std::uint64_t gib8 = 8ull * 1073741824ull;
    const struct {
        const char *name;
        SortformerConfig config;
        std::uint64_t memory;
        MLComputeUnits expected;
    } cases[] = {
        {"large fp16 head on 7.9 GiB", SortformerConfig::highContextV2_1(), gib79, MLComputeUnits::cpuOnly},
        {"palettized", configFor(SortformerConfig::highContextV2_1(), Precision::palettized), gib79,
         MLComputeUnits::all},
        {"8 GiB", SortformerConfig::highContextV2_1(), gib8, MLComputeUnits::all},
        {"a small head", SortformerConfig::fastV2_1(), gib79, MLComputeUnits::all},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LogCapture log("SortformerModels");
        EXPECT_EQ(SortformerModels::recommendedComputeUnits(c.config, c.memory), c.expected);
        EXPECT_EQ(log.contains("Loading large fp16"), c.expected == MLComputeUnits::cpuOnly);
        if (c.expected == MLComputeUnits::cpuOnly) {
            EXPECT_TRUE(log.has(
                "Loading large fp16 highContextV2_1 head on a 7.9GB device with .cpuOnly to avoid the "
                "multi-minute ANE compile hang. Use SortformerConfig.precision = .palettized for an "
                "ANE-friendly ~330MB build, or pass computeUnits explicitly to override."));
        }
    }
    {
        test_support::ScopedEnv ci("CI", "1");
        EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    }
    test_support::ScopedEnv ci("CI", nullptr);
    EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, MLComputeUnits::all);
    EXPECT_TRUE(SortformerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
}

TEST(SortformerModelsTest, LoadsLogTheirLinesAndAHubLoadNeedsAVariant) {
    test_support::TempFolder folder("sortformer-load");
    test_support::LogCapture log("SortformerModels");
    const auto models = SortformerModels::load(
        SortformerConfig::defaultConfig(), sortformerTestModel(folder.path(), {}), MLComputeUnits::cpuAndGPU);
    EXPECT_TRUE(log.has("Loaded main Sortformer model (computeUnits=1)"));
    EXPECT_EQ(log.startingWith("Models loaded in ").size(), 1u);
    EXPECT_GE(models.compilationDuration(), 0.0);

    const SortformerConfig &d = SortformerConfig::defaultConfig();
    const SortformerConfig custom(std::nullopt, d.precision, 6, 1, 7, 40, 188, 31, d.silenceThreshold, 3,
                                  d.predScoreThreshold, d.scoresBoostLatest, d.strongBoostRate,
                                  d.weakBoostRate, d.minPosScoresRate, false);
    const auto cache = folder.path() / "hub-cache";
    try {
        SortformerModels::loadFromHuggingFace(custom, cache, std::nullopt, {}, {});
        ADD_FAILURE() << "loaded";
    } catch (const SortformerError &e) {
        EXPECT_EQ(e.errorCase(), SortformerError::Case::modelLoadFailed);
        EXPECT_STREQ(e.what(), "Failed to load Sortformer model: Unsupported Sortformer configuration");
    }
    EXPECT_FALSE(std::filesystem::exists(cache)); // nothing was fetched
}

} // namespace

namespace {

TEST(SortformerModelsTest, OnlyCompiledFoldersLoadWithoutCompiling) {
    test_support::TempFolder folder("sortformer-package");
    coremltest::PackageBuilder package("CoreML7", 8);
    package.input("chunk", coremltest::milformat::FLOAT32, {1, 112, 128});
    package.op("identity", {{"x", "chunk"}},
               {"speaker_preds", coremltest::milformat::FLOAT32, {1, 112, 128}});
    package.output("speaker_preds");
    const auto path = package.write(folder.path(), "Sortformer");
    const auto models =
        SortformerModels::load(SortformerConfig::defaultConfig(), path, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.mainModel()->modelDescription().inputNames, (std::vector<std::string>{"chunk"}));

    // The same package under a compiled folder's name is taken as one, and refused as such.
    const auto misnamed = folder.path() / "Misnamed.mlmodelc";
    std::filesystem::rename(path, misnamed);
    EXPECT_ANY_THROW(
        SortformerModels::load(SortformerConfig::defaultConfig(), misnamed, MLComputeUnits::cpuOnly));
}

} // namespace

namespace {

TEST(SortformerModelsTest, AHubLoadFetchesTheBundlePath) {
    test_support::TempFolder folder("sortformer-hub");
    test_support::LocalHub hub(folder.path() / "hub");
    test_support::ScopedEnv registry("REGISTRY_URL", hub.baseURL());
    sortformerTestModel(hub.root() / "VoxtaneInference/diar-streaming-sortformer-coreml", {});
    test_support::LogCapture log("SortformerModels");

    const auto cache = folder.path() / "models";
    const auto models = SortformerModels::loadFromHuggingFace(SortformerConfig::defaultConfig(), cache,
                                                              MLComputeUnits::cpuOnly, {}, {});
    EXPECT_TRUE(models.mainModel() != nullptr);
    EXPECT_TRUE(std::filesystem::exists(cache / "sortformer/v3/fp16/Sortformer_v2.1.mlmodelc/model.mil"));
    EXPECT_TRUE(log.has("Downloading Sortformer models from HuggingFace from bundle: "
                        "v3/fp16/Sortformer_v2.1.mlmodelc..."));
    EXPECT_EQ(log.startingWith("Sortformer models loaded from HuggingFace in ").size(), 1u);
    hub.releaseHeld();
}

} // namespace
