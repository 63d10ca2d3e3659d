#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Error.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "platform/coreml/Float16.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/Nemotron3ModelFixture.h"
#include "tests/support/PackageBuilder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::Nemotron3Config;
using DuzezorEduzu::Nemotron3Error;
using DuzezorEduzu::Nemotron3Models;
using DuzezorEduzu::Nemotron3StreamingState;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

const std::string kModelsTestRepo = "VoxtaneInference/nemotron-3-diarization-coreml";

Nemotron3Config modelsTestSplitConfig() {
    return *Nemotron3Config::preset("fast32-split");
}

std::string modelsTestLoadError(const Nemotron3Config &config, const fs::path &folder) {
    try {
        Nemotron3Models::load(config, folder, MLComputeUnits::cpuOnly);
    } catch (const Nemotron3Error &error) {
        EXPECT_EQ(error.errorCase(), Nemotron3Error::Case::modelLoadFailed);
        return error.what();
    }
    return "loaded";
}

// A chunk window whose mel frame f holds f + band / 1000 in band `band`.
std::vector<float> modelsTestChunk(std::int64_t frames) {
    std::vector<float> chunk(static_cast<std::size_t>(frames * 128));
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t b = 0; b < 128; ++b)
            chunk[static_cast<std::size_t>(f * 128 + b)] =
                0.01f * static_cast<float>(f) + 0.001f * static_cast<float>(b);
    return chunk;
}

float modelsTestSigmoid(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

TEST(Nemotron3ModelsTest, LoadRefusesMissingOrMisSizedAssets) {
    test_support::TempFolder folder("nemotron3-load");
    const fs::path dir = folder.path();
    const std::string prefix = "Failed to load Nemotron 3 diarization model: ";
    const Nemotron3Config &fast = Nemotron3Config::fast();

    EXPECT_EQ(modelsTestLoadError(fast, dir),
              prefix + "Neither Nemotron3Diarizer_fast.mlmodelc nor its .mlpackage found at " + dir.string());
    test_support::nemotron3MonolithicTestModel(dir);
    test_support::nemotron3SplitTestModel(dir);
    EXPECT_EQ(modelsTestLoadError(fast, dir), prefix + "Missing learnable_sil_emb.bin in " + dir.string());
    test_support::writeNemotron3Assets(dir, 2047, 0);
    EXPECT_EQ(modelsTestLoadError(fast, dir), prefix + "learnable_sil_emb.bin has 511 floats, expected 512");

    // Monolithic mode never reads the projection; split mode needs it whole.
    test_support::writeNemotron3Assets(dir, 2048, 0);
    {
        test_support::LogCapture log("Nemotron3Models");
        const auto models = Nemotron3Models::load(fast, dir, MLComputeUnits::cpuOnly);
        EXPECT_EQ(models.silenceEmbedding(), test_support::nemotron3TestSilenceEmbedding());
        EXPECT_FALSE(models.preEncodeProjection().has_value());
        const auto lines = log.startingWith("Loaded Nemotron 3 diarization model in ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].ends_with("s"));
        EXPECT_EQ(lines[0].find('.', 40), lines[0].size() - 4); // two decimals
    }
    const std::string splitMessage =
        prefix + "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + dir.string();
    EXPECT_EQ(modelsTestLoadError(modelsTestSplitConfig(), dir), splitMessage);
    test_support::writeNemotron3Assets(dir, 2048, 2097148);
    EXPECT_EQ(modelsTestLoadError(modelsTestSplitConfig(), dir), splitMessage);
    test_support::writeNemotron3Assets(dir, 2048, 2097152);
    EXPECT_EQ(Nemotron3Models::load(modelsTestSplitConfig(), dir, MLComputeUnits::cpuOnly)
                  .preEncodeProjection()
                  ->size(),
              524288u);
}

TEST(Nemotron3ModelsTest, SplitGeometryOtherThanTheProjectionsIsRefusedBeforeLoading) {
    test_support::TempFolder folder("nemotron3-geometry");
    for (const auto &[bands, dims] : {std::pair<std::int64_t, std::int64_t>{64, 512}, {128, 256}}) {
        Nemotron3Config config = modelsTestSplitConfig();
        config.melFeatures = bands;
        config.preEncoderDims = dims;
        const std::string message = modelsTestLoadError(config, folder.path()); // nothing there to read
        EXPECT_NE(message.find("got 8 x " + std::to_string(bands) + " and " + std::to_string(dims)),
                  std::string::npos)
            << message;
    }
}

TEST(Nemotron3ModelsTest, APackageIsCompiledWhenTheFolderIsMissing) {
    test_support::TempFolder folder("nemotron3-package");
    coremltest::PackageBuilder package("CoreML7", 8);
    package.input("chunk", coremltest::milformat::FLOAT32, {1, 104, 128});
    package.op("identity", {{"x", "chunk"}},
               {"speaker_preds", coremltest::milformat::FLOAT32, {1, 104, 128}});
    package.output("speaker_preds");
    package.write(folder.path(), "Nemotron3Diarizer_fast");
    test_support::writeNemotron3Assets(folder.path(), 2048, 0);
    for (int load = 0; load < 2; ++load) {
        const auto models =
            Nemotron3Models::load(Nemotron3Config::fast(), folder.path(), MLComputeUnits::cpuOnly);
        EXPECT_EQ(models.model()->modelDescription().inputNames, (std::vector<std::string>{"chunk"}));
    }
    EXPECT_FALSE(fs::exists(folder.path() / "Nemotron3Diarizer_fast.mlmodelc"));
}

TEST(Nemotron3ModelsTest, MonolithicRunReadsAllThreeOutputs) {
    test_support::TempFolder folder("nemotron3-run");
    test_support::nemotron3MonolithicTestModel(folder.path());
    test_support::writeNemotron3Assets(folder.path(), 2048, 0);
    const Nemotron3Config &config = Nemotron3Config::fast();
    Nemotron3Models models = Nemotron3Models::load(config, folder.path(), MLComputeUnits::cpuOnly);
    Nemotron3StreamingState state(config);
    state.spkcacheLength = 3;
    state.fifoLength = 2;
    const auto chunk = modelsTestChunk(104);

    for (const auto &[length, encoderFrames] :
         {std::pair<std::int64_t, std::int64_t>{0, 0}, {1, 1}, {8, 1}, {9, 2}, {104, 13}}) {
        SCOPED_TRACE(length);
        const auto out = models.run(chunk, length, state, config);
        EXPECT_EQ(out.chunkLength, encoderFrames);
        ASSERT_EQ(out.predictions.size(), 317u * 8u);
        ASSERT_EQ(out.highResPredictions.size(), 2536u * 8u);
        ASSERT_EQ(out.chunkEmbeddings.size(), 13u * 512u);
        // Encoder frame 2 starts at mel frame 16; the chunk's rows come after 5 memory rows.
        EXPECT_EQ(out.chunkEmbeddings[2 * 512], chunk[16 * 128]);
        EXPECT_EQ(out.chunkEmbeddings[2 * 512 + 300], chunk[18 * 128 + 44]);
        EXPECT_FLOAT_EQ(out.predictions[(5 + 2) * 8 + 3], modelsTestSigmoid(chunk[16 * 128 + 3]));
        EXPECT_EQ(out.highResPredictions[((5 + 2) * 8 + 7) * 8 + 3], out.predictions[(5 + 2) * 8 + 3]);
    }

    // Lengths outside the window, those too wide for the model's 32-bit inputs among them, are
    // refused, not cut or handed to the model.
    for (const std::int64_t length :
         {std::int64_t{1} << 31, -(std::int64_t{1} << 31) - 1, std::int64_t{-1}, std::int64_t{105}}) {
        try {
            models.run(chunk, length, state, config);
            ADD_FAILURE() << length;
        } catch (const Nemotron3Error &error) {
            EXPECT_EQ(error.errorCase(), Nemotron3Error::Case::invalidState);
        }
    }
    Nemotron3StreamingState tooLong = state;
    tooLong.fifoLength = std::int64_t{1} << 32;
    EXPECT_THROW(models.run(chunk, 104, tooLong, config), Nemotron3Error);

    // What the split run refuses, the monolithic run refuses too: a window or memory it would fill
    // with zeros the model takes for frames.
    const auto shortChunk = std::span(chunk).first(chunk.size() - 1);
    struct MemoryCase {
        const char *what;
        std::int64_t cache, fifo;
        std::size_t cacheValues;
    };
    for (const auto &c : {MemoryCase{"FIFO past the model's rows", 3, 41, 264u * 512u},
                          MemoryCase{"negative cache", -1, 2, 264u * 512u},
                          MemoryCase{"cache past the state's array", 3, 2, 2u * 512u}}) {
        SCOPED_TRACE(c.what);
        Nemotron3StreamingState odd = state;
        odd.spkcacheLength = c.cache;
        odd.fifoLength = c.fifo;
        odd.spkcache.resize(c.cacheValues);
        try {
            models.run(chunk, 104, odd, config);
            ADD_FAILURE() << "ran";
        } catch (const Nemotron3Error &error) {
            EXPECT_EQ(error.errorCase(), Nemotron3Error::Case::invalidState);
        }
    }
    try {
        models.run(shortChunk, 104, state, config);
        ADD_FAILURE() << "ran a short window";
    } catch (const Nemotron3Error &error) {
        EXPECT_EQ(error.message(), "chunk holds 13311 floats, expected 13312");
    }
}

TEST(Nemotron3ModelsTest, SplitRunPacksMemoryThenProjectedRows) {
    test_support::TempFolder folder("nemotron3-split");
    test_support::nemotron3SplitTestModel(folder.path());
    test_support::writeNemotron3Assets(folder.path());
    const Nemotron3Config config = modelsTestSplitConfig();
    Nemotron3Models models = Nemotron3Models::load(config, folder.path(), MLComputeUnits::cpuOnly);
    const auto chunk = modelsTestChunk(288);

    const auto checkPacking = [&](const Nemotron3StreamingState &state, std::int64_t melLength,
                                  std::int64_t K) {
        const auto out = models.runSplit(chunk, melLength, state, config);
        ASSERT_EQ(out.predictions.size(), 340u * 8u);
        ASSERT_EQ(out.chunkEmbeddings.size(), 36u * 512u); // the whole projection
        EXPECT_EQ(out.chunkEmbeddings[35 * 512 + 511], chunk[(35 * 8 + 3) * 128 + 127]);
        const float *bias = models.attnBiasArray()->dataPointer<float>();
        const float *mask = models.outputMaskArray()->dataPointer<float>();
        EXPECT_EQ(std::count(bias, bias + 340, 0.0f), K);
        EXPECT_EQ(std::count(bias, bias + 340, -30000.0f), 340 - K);
        EXPECT_EQ(std::count(mask, mask + 340, 1.0f), K);
        EXPECT_EQ(std::count(mask, mask + 340, 0.0f), 340 - K);
        EXPECT_EQ(bias[K - 1], 0.0f);
        EXPECT_EQ(mask[K], 0.0f);
        // Cache rows, then FIFO rows, then the projected rows; masked rows predict zero.
        const std::int64_t S = state.spkcacheLength, F = state.fifoLength;
        for (std::int64_t r = 0; r < S; ++r)
            EXPECT_EQ(out.predictions[static_cast<std::size_t>(r * 8)],
                      state.spkcache[static_cast<std::size_t>(r * 512)]);
        for (std::int64_t r = 0; r < F; ++r)
            EXPECT_EQ(out.predictions[static_cast<std::size_t>((S + r) * 8)],
                      state.fifo[static_cast<std::size_t>(r * 512)]);
        EXPECT_EQ(out.predictions[static_cast<std::size_t>((S + F + 1) * 8 + 5)], chunk[8 * 128 + 5]);
        EXPECT_EQ(out.predictions[static_cast<std::size_t>(K * 8)], 0.0f);
        EXPECT_EQ(out.chunkLength, K - S - F);
    };
    Nemotron3StreamingState state(config);
    checkPacking(state, 288, 36);
    state.spkcacheLength = 4;
    state.fifoLength = 3;
    for (std::size_t i = 0; i < state.spkcache.size(); ++i)
        state.spkcache[i] = 100.0f + static_cast<float>(i / 512);
    for (std::size_t i = 0; i < state.fifo.size(); ++i)
        state.fifo[i] = 200.0f + static_cast<float>(i / 512);
    checkPacking(state, 17, 4 + 3 + 3);

    // The monolithic record has no split arrays.
    test_support::nemotron3MonolithicTestModel(folder.path());
    Nemotron3Models monolithic =
        Nemotron3Models::load(Nemotron3Config::fast(), folder.path(), MLComputeUnits::cpuOnly);
    try {
        monolithic.runSplit(modelsTestChunk(104), 104, Nemotron3StreamingState(Nemotron3Config::fast()),
                            Nemotron3Config::fast());
        ADD_FAILURE() << "ran";
    } catch (const Nemotron3Error &error) {
        EXPECT_STREQ(error.what(),
                     "Invalid Nemotron 3 diarization state: runSplit called on a non-split configuration");
    }
}

TEST(Nemotron3ModelsTest, RejectedBackingsAreDroppedForEveryCopy) {
    test_support::TempFolder folder("nemotron3-backings");
    test_support::Nemotron3TestModelShape shape;
    shape.withoutEmbeddings = true;
    test_support::nemotron3MonolithicTestModel(folder.path(), shape);
    test_support::writeNemotron3Assets(folder.path(), 2048, 0);
    const Nemotron3Config &config = Nemotron3Config::fast();
    Nemotron3Models models = Nemotron3Models::load(config, folder.path(), MLComputeUnits::cpuOnly);
    Nemotron3Models copy = models;
    EXPECT_EQ(copy.predictionOptions().outputBackings.size(), 3u);

    test_support::LogCapture log("Nemotron3Models");
    const Nemotron3StreamingState state(config);
    const auto chunk = modelsTestChunk(104);
    // The model gives no embeddings: the run fails naming the output, where it used to read the
    // backing's zeros as this chunk's embeddings.
    const auto runWithoutEmbeddings = [&](Nemotron3Models &record) {
        try {
            record.run(chunk, 104, state, config);
            ADD_FAILURE() << "a missing output was read";
        } catch (const Nemotron3Error &error) {
            EXPECT_EQ(error.errorCase(), Nemotron3Error::Case::inferenceFailed);
            EXPECT_STREQ(error.what(),
                         "Nemotron 3 diarization inference failed: Missing chunk_pre_encode_embs output");
        }
    };
    runWithoutEmbeddings(models);
    EXPECT_EQ(log.containing("; retrying without them").size(), 1u);
    EXPECT_TRUE(log.lines().at(0).starts_with("Output backings rejected ("));
    EXPECT_TRUE(copy.predictionOptions().outputBackings.empty());

    runWithoutEmbeddings(copy);
    EXPECT_EQ(log.containing("; retrying without them").size(), 1u);
}

TEST(Nemotron3ModelsTest, HalfPrecisionOutputsGetHalfBackings) {
    test_support::TempFolder folder("nemotron3-half");
    test_support::Nemotron3TestModelShape shape;
    shape.halfOutputs = true;
    test_support::nemotron3MonolithicTestModel(folder.path() / "half", shape);
    test_support::nemotron3MonolithicTestModel(folder.path() / "full");
    test_support::writeNemotron3Assets(folder.path() / "half", 2048, 0);
    test_support::writeNemotron3Assets(folder.path() / "full", 2048, 0);
    const Nemotron3Config &config = Nemotron3Config::fast();
    Nemotron3Models half = Nemotron3Models::load(config, folder.path() / "half", MLComputeUnits::cpuOnly);
    Nemotron3Models full = Nemotron3Models::load(config, folder.path() / "full", MLComputeUnits::cpuOnly);
    for (const auto &[name, backing] : half.predictionOptions().outputBackings)
        EXPECT_EQ(backing->dataType(), MLMultiArrayDataType::Float16) << name;
    EXPECT_EQ(full.predictionOptions().outputBackings.at("speaker_preds")->dataType(),
              MLMultiArrayDataType::Float32);

    const Nemotron3StreamingState state(config);
    const auto chunk = modelsTestChunk(104);
    const auto a = half.run(chunk, 104, state, config), b = full.run(chunk, 104, state, config);
    ASSERT_EQ(a.chunkEmbeddings.size(), b.chunkEmbeddings.size());
    for (std::size_t i = 0; i < b.chunkEmbeddings.size(); ++i)
        ASSERT_EQ(a.chunkEmbeddings[i],
                  platform::coreml::halfToFloat(platform::coreml::floatToHalf(b.chunkEmbeddings[i])));
    for (std::size_t i = 0; i < b.highResPredictions.size(); ++i)
        ASSERT_EQ(a.highResPredictions[i],
                  platform::coreml::halfToFloat(platform::coreml::floatToHalf(b.highResPredictions[i])));
}

TEST(Nemotron3ModelsTest, ReadBackHonoursStridesAndElementTypes) {
    // Rows 3 x 4 kept 6 apart, in single and half precision; then a column-major view and int32.
    std::vector<float> floats(3 * 6, -1.0f);
    std::vector<std::uint16_t> halves(3 * 6, platform::coreml::floatToHalf(-1.0f));
    std::vector<float> expected;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            const float v = static_cast<float>(r * 10 + c) + 0.5f;
            floats[static_cast<std::size_t>(r * 6 + c)] = v;
            halves[static_cast<std::size_t>(r * 6 + c)] = platform::coreml::floatToHalf(v);
            expected.push_back(v);
        }
    const MLMultiArray rows32(floats.data(), {1, 3, 4}, MLMultiArrayDataType::Float32, {18, 6, 1});
    const MLMultiArray rows16(halves.data(), {1, 3, 4}, MLMultiArrayDataType::Float16, {18, 6, 1});
    EXPECT_EQ(Nemotron3Models::readFloats(rows32), expected);
    EXPECT_EQ(Nemotron3Models::readFloats(rows16), expected);
    // The same memory seen column-major: element (i, j) at i + 6 j.
    const MLMultiArray columns(floats.data(), {4, 3}, MLMultiArrayDataType::Float32, {1, 6});
    const auto transposed = Nemotron3Models::readFloats(columns);
    EXPECT_EQ(transposed[1], expected[4]);
    EXPECT_EQ(transposed[3], expected[1]);
    // Two outer dimensions above 1 and padded rows: element by element.
    const MLMultiArray nested(floats.data(), {3, 1, 4}, MLMultiArrayDataType::Float32, {6, 4, 1});
    EXPECT_EQ(Nemotron3Models::readFloats(nested), expected);
    std::vector<std::int32_t> ints = {1, 2, 3};
    const MLMultiArray int32s(ints.data(), {3}, MLMultiArrayDataType::Int32, {1});
    EXPECT_EQ(Nemotron3Models::readFloats(int32s), (std::vector<float>{1, 2, 3}));
}

// A model at a geometry whose rows the aligned arrays pad (20 values padded to 32): its predictions
// give back the first two values of the cache, FIFO and chunk rows.
fs::path modelsTestPaddedModel(const fs::path &parent) {
    testsupport::ModelFolderBuilder m("ios18");
    m.input("chunk", "fp32", {1, 8, 20});
    m.input("chunk_lengths", "int32", {1});
    m.input("spkcache", "fp32", {1, 3, 20});
    m.input("spkcache_lengths", "int32", {1});
    m.input("fifo", "fp32", {1, 2, 20});
    m.input("fifo_lengths", "int32", {1});
    const std::string zero = m.constInts("zero3", {0, 0, 0});
    m.op("slice_by_size", {{"x", "spkcache"}, {"begin", zero}, {"size", m.constInts("c_size", {1, 3, 2})}},
         {"cache_values", "fp32", {1, 3, 2}});
    m.op("slice_by_size", {{"x", "fifo"}, {"begin", zero}, {"size", m.constInts("f_size", {1, 2, 2})}},
         {"fifo_values", "fp32", {1, 2, 2}});
    m.op("slice_by_size", {{"x", "chunk"}, {"begin", zero}, {"size", m.constInts("k_size", {1, 1, 2})}},
         {"chunk_values", "fp32", {1, 1, 2}});
    m.op("concat",
         {{"values", "(cache_values, fifo_values, chunk_values)"},
          {"axis", m.constInt("one", 1)},
          {"interleave", m.constBool("no", false)}},
         {"speaker_preds", "fp32", {1, 6, 2}});
    m.op("tile", {{"x", "speaker_preds"}, {"reps", m.constInts("reps", {1, 8, 1})}},
         {"speaker_preds_10ms", "fp32", {1, 48, 2}});
    m.op("slice_by_size", {{"x", "chunk"}, {"begin", zero}, {"size", m.constInts("e_size", {1, 1, 20})}},
         {"chunk_pre_encode_embs", "fp32", {1, 1, 20}});
    m.output("speaker_preds").output("speaker_preds_10ms").output("chunk_pre_encode_embs");
    return m.write(parent, "Nemotron3Diarizer_padded");
}

TEST(Nemotron3ModelsTest, InputsAreCopiedThroughPaddedRows) {
    test_support::TempFolder folder("nemotron3-padded");
    modelsTestPaddedModel(folder.path());
    Nemotron3Config config(1, 0, 0, 2, 3, 1, "Nemotron3Diarizer_padded.mlmodelc", false);
    config.melFeatures = 20;
    config.preEncoderDims = 20;
    config.numSpeakers = 2;
    test_support::writeNemotron3Assets(folder.path(), 80, 0);
    Nemotron3Models models = Nemotron3Models::load(config, folder.path(), MLComputeUnits::cpuOnly);
    Nemotron3StreamingState state(config);
    for (std::size_t i = 0; i < state.spkcache.size(); ++i)
        state.spkcache[i] = 100.0f + static_cast<float>(i);
    for (std::size_t i = 0; i < state.fifo.size(); ++i)
        state.fifo[i] = 200.0f + static_cast<float>(i);
    std::vector<float> chunk(8 * 20);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<float>(i);
    const auto out = models.run(chunk, 8, state, config);
    EXPECT_EQ(out.predictions, (std::vector<float>{100, 101, 120, 121, 140, 141, 200, 201, 220, 221, 0, 1}));
    EXPECT_EQ(out.chunkEmbeddings, std::vector<float>(chunk.begin(), chunk.begin() + 20));
}

// The hub repository: both model folders and the two assets at its root.
struct ModelsTestHub {
    test_support::TempFolder folder{"nemotron3-hub"};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    fs::path cache = folder.path() / "models";
    fs::path repoFolder = cache / "nemotron-3-diarization";

    ModelsTestHub() {
        const fs::path repo = hub.root() / kModelsTestRepo;
        test_support::nemotron3MonolithicTestModel(repo / "monolithic/v2");
        test_support::nemotron3SplitTestModel(repo / "split");
        test_support::writeNemotron3Assets(repo);
    }
    ~ModelsTestHub() { hub.releaseHeld(); }

    std::size_t fetchesOf(const std::string &file) const {
        std::size_t count = 0;
        for (const auto &request : hub.requests())
            if (request.path.find("/resolve/") != std::string::npos && request.path.ends_with("/" + file))
                ++count;
        return count;
    }
    Nemotron3Models load(const Nemotron3Config &config) const {
        return Nemotron3Models::loadFromHuggingFace(config, cache, MLComputeUnits::cpuOnly, {}, {});
    }
};

TEST(Nemotron3ModelsTest, HubLoadFetchesOnlyWhatIsMissing) {
    ModelsTestHub h;
    test_support::LogCapture log("Nemotron3Models");
    h.load(Nemotron3Config::fast());
    EXPECT_TRUE(log.has("Downloading monolithic/v2/Nemotron3Diarizer_fast.mlmodelc from "
                        "VoxtaneInference/nemotron-3-diarization-coreml..."));
    EXPECT_TRUE(fs::exists(h.repoFolder / "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/coremldata.bin"));
    EXPECT_EQ(h.fetchesOf("learnable_sil_emb.bin"), 1u);
    EXPECT_EQ(h.fetchesOf("pre_encode_proj_t.bin"), 0u);
    EXPECT_EQ(h.fetchesOf("model.mil"), 1u);
    std::ifstream marker(h.repoFolder / ".duzezoreduzu-nemotron3-weights");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), "ga-2026-09-23\n");

    // The split model adds its folder and the projection; the silence embedding is in place.
    h.load(modelsTestSplitConfig());
    EXPECT_EQ(h.fetchesOf("learnable_sil_emb.bin"), 1u);
    EXPECT_EQ(h.fetchesOf("pre_encode_proj_t.bin"), 1u);
    EXPECT_EQ(h.fetchesOf("model.mil"), 2u);

    // A lost asset is fetched alone.
    fs::remove(h.repoFolder / "learnable_sil_emb.bin");
    h.load(Nemotron3Config::fast());
    EXPECT_EQ(h.fetchesOf("learnable_sil_emb.bin"), 2u);
    EXPECT_EQ(h.fetchesOf("pre_encode_proj_t.bin"), 1u);
    EXPECT_EQ(h.fetchesOf("model.mil"), 2u);
}

// A geometry the model does not take is the caller's: refused naming the setting, before any array is made
// from it, and the good cached copy is not fetched again for it.
TEST(Nemotron3ModelsTest, AGeometryTheModelDoesNotTakeIsRefusedByNameWithoutRefetching) {
    ModelsTestHub h;
    h.load(Nemotron3Config::fast());
    ASSERT_EQ(h.fetchesOf("model.mil"), 1u);
    const std::vector<std::pair<std::string, std::int64_t Nemotron3Config::*>> settings = {
        {"chunkLen", &Nemotron3Config::chunkLen},
        {"chunkRightContext", &Nemotron3Config::chunkRightContext},
        {"fifoLen", &Nemotron3Config::fifoLen},
        {"spkcacheLen", &Nemotron3Config::spkcacheLen},
    };
    for (const auto &[name, member] : settings) {
        Nemotron3Config config = Nemotron3Config::fast();
        config.*member += 1000;
        for (const bool fromHub : {true, false}) {
            try {
                if (fromHub)
                    h.load(config);
                else
                    Nemotron3Models::load(config, h.repoFolder / "monolithic/v2", MLComputeUnits::cpuOnly);
                ADD_FAILURE() << name << " past the model's input accepted";
            } catch (const Nemotron3Error &error) {
                EXPECT_NE(error.message().find(name + " " + std::to_string(config.*member)), std::string::npos)
                    << error.message();
                EXPECT_NE(error.message().find("the model takes"), std::string::npos) << error.message();
            }
        }
    }
    EXPECT_EQ(h.fetchesOf("model.mil"), 1u);
    EXPECT_EQ(h.fetchesOf("learnable_sil_emb.bin"), 1u);
}

// A large model on a poor link may never arrive in one go: what a cut first download kept is resumed.
TEST(Nemotron3ModelsTest, ACutFirstDownloadKeepsItsFilesForTheNextCall) {
    ModelsTestHub h;
    const std::string bundle = "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/";
    const auto path = [&](const std::string &file) {
        return test_support::LocalHub::resolvePath(kModelsTestRepo, "main", bundle + file);
    };
    // The weights are held until the other files have arrived, then fail for good: the first failure
    // stops the transfers still running, so only a held failure makes sure there is something to keep.
    h.hub.script(path("weights/weight.bin"), {{.silent = true}, {.status = 404}});
    auto first = std::async(std::launch::async, [&] { h.load(Nemotron3Config::fast()); });
    const std::vector<std::string> others = {"coremldata.bin", "metadata.json", "model.mil"};
    const bool arrived = test_support::waitUntil([&] {
        return std::all_of(others.begin(), others.end(),
                           [&](const std::string &file) { return fs::exists(h.repoFolder / bundle / file); });
    });
    h.hub.releaseHeld();
    EXPECT_ANY_THROW(first.get());
    ASSERT_TRUE(arrived) << "the files beside the held weights never arrived";
    for (const auto &file : others)
        EXPECT_TRUE(fs::exists(h.repoFolder / bundle / file)) << file << " was not kept";

    EXPECT_NO_THROW(h.load(Nemotron3Config::fast()));
    for (const auto &file : others)
        EXPECT_EQ(h.hub.requestsFor(path(file)).size(), 1u) << file << " was fetched again";
    EXPECT_EQ(h.hub.requestsFor(path("weights/weight.bin")).size(), 3u);
}

TEST(Nemotron3ModelsTest, CachesOfOtherWeightsAreReplaced) {
    const struct {
        const char *name;
        std::optional<std::string> marker;
        bool kept;
    } cases[] = {
        {"blanks and newline", "ga-2026-09-23  \n", true},
        {"no-break space", "ga-2026-09-23\u00A0", true},
        {"ideographic space before", "\u3000ga-2026-09-23\u2028", true},
        {"no marker", std::nullopt, false},
        {"older weights", "ga-2025-01-01\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModelsTestHub h;
        h.load(Nemotron3Config::fast());
        std::ofstream(h.repoFolder / "sentinel") << "x";
        fs::remove(h.repoFolder / ".duzezoreduzu-nemotron3-weights");
        if (c.marker)
            std::ofstream(h.repoFolder / ".duzezoreduzu-nemotron3-weights", std::ios::binary) << *c.marker;
        test_support::LogCapture log("Nemotron3Models");
        h.load(Nemotron3Config::fast());
        EXPECT_EQ(fs::exists(h.repoFolder / "sentinel"), c.kept);
        EXPECT_EQ(h.fetchesOf("model.mil"), c.kept ? 1u : 2u);
        const std::string earlier = c.marker ? "ga-2025-01-01" : "an earlier release";
        EXPECT_EQ(log.has("Cached Nemotron 3 models are from " + earlier + "; replacing with ga-2026-09-23."),
                  !c.kept);
    }
}

// The weights of another release are kept until the current ones are in place: offline, or with the
// hub refusing a file, the cache stays as it was and the next call tries again.
TEST(Nemotron3ModelsTest, AStaleCacheIsKeptUntilTheCurrentReleaseIsIn) {
    ModelsTestHub h;
    h.load(Nemotron3Config::fast());
    const fs::path marker = h.repoFolder / ".duzezoreduzu-nemotron3-weights";
    const fs::path model = h.repoFolder / "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/model.mil";
    std::ofstream(h.repoFolder / "sentinel") << "x";
    std::ofstream(marker, std::ios::binary | std::ios::trunc) << "ga-2025-01-01\n";
    const auto namesInCache = [&] {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(h.cache))
            if (!entry.path().filename().string().ends_with(".lock"))
                names.push_back(entry.path().filename().string());
        return names;
    };
    const auto readMarker = [&] {
        std::ifstream in(marker, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string modelPath = test_support::LocalHub::resolvePath(
        kModelsTestRepo, "main", "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/model.mil");
    for (const bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "offline" : "the hub refuses the model");
        if (offline)
            DuzezorEduzu::ModelHub::setOfflineMode(true);
        else
            h.hub.script(modelPath, {{.status = 404}});
        EXPECT_ANY_THROW(h.load(Nemotron3Config::fast()));
        DuzezorEduzu::ModelHub::setOfflineMode(false);
        EXPECT_TRUE(fs::exists(h.repoFolder / "sentinel"));
        EXPECT_TRUE(fs::exists(model));
        EXPECT_EQ(readMarker(), "ga-2025-01-01\n");
        EXPECT_EQ(namesInCache(), std::vector<std::string>{"nemotron-3-diarization"});
    }
    h.load(Nemotron3Config::fast());
    EXPECT_FALSE(fs::exists(h.repoFolder / "sentinel"));
    EXPECT_EQ(readMarker(), "ga-2026-09-23\n");
    EXPECT_EQ(namesInCache(), std::vector<std::string>{"nemotron-3-diarization"});
}

TEST(Nemotron3ModelsTest, AStaleCacheBehindALinkIsUnlinkedNotEmptied) {
    ModelsTestHub h;
    const fs::path elsewhere = h.folder.path() / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "keep.bin") << "x";
    fs::create_directories(h.cache);
    fs::create_directory_symlink(elsewhere, h.repoFolder);
    h.load(Nemotron3Config::fast());
    EXPECT_TRUE(fs::exists(elsewhere / "keep.bin"));
    EXPECT_FALSE(fs::is_symlink(h.repoFolder));
    EXPECT_TRUE(fs::exists(h.repoFolder / "learnable_sil_emb.bin"));
}

} // namespace
