#include "DuzezorEduzu/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"

#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Diarizer/Offline/Extraction/SilenceAwareFbank.h"
#include "DuzezorEduzu/Diarizer/Offline/Extraction/WeightInterpolation.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/PldaRhoModelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using DuzezorEduzu::OfflineDiarizationError;
using DuzezorEduzu::OfflineDiarizerConfig;
using DuzezorEduzu::OfflineEmbeddingExtractor;
using DuzezorEduzu::PLDATransform;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayConstraint;
using platform::coreml::MLMultiArrayDataType;
using testsupport::ModelFolderBuilder;

struct FrontEndFeature {
    std::string name;
    std::vector<int64_t> dims;
};

// A model that passes its first input on as its one output, for feature-name cases.
std::shared_ptr<MLModel> frontEndModel(const std::filesystem::path &folder, const std::string &name,
                                       const std::vector<FrontEndFeature> &inputs,
                                       const std::string &output) {
    ModelFolderBuilder m("ios17");
    for (const auto &input : inputs)
        m.input(input.name, "fp32", input.dims);
    m.op("identity", {{"x", inputs.front().name}}, {output, "fp32", inputs.front().dims});
    m.output(output);
    return MLModel::load(m.write(folder, name));
}

class OfflineEmbeddingFrontEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        fbank = MLModel::load(testsupport::writeOfflineFbankModel(folder.path()));
        embedding = MLModel::load(testsupport::writeOfflineEmbeddingModel(folder.path()));
        plda = MLModel::load(testsupport::writePldaRhoModel(folder.path()));
    }
    OfflineEmbeddingExtractor make(std::shared_ptr<MLModel> fbankModel,
                                   std::shared_ptr<MLModel> embeddingModel,
                                   OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig()) {
        return OfflineEmbeddingExtractor(std::move(fbankModel), std::move(embeddingModel),
                                         PLDATransform(plda, std::vector<double>(128, 1.0)), config);
    }

    testsupport::AudioFixtureFolder folder;
    std::shared_ptr<MLModel> fbank, embedding, plda;
};

TEST_F(OfflineEmbeddingFrontEndTest, ConstructionReadsFeatureShapesAndBatchLimit) {
    test_support::LogCapture log("OfflineEmbedding");
    const auto extractor = make(fbank, embedding);
    EXPECT_EQ(extractor.audioSampleCount, 160000);
    EXPECT_EQ(extractor.fbankInputShape, (std::vector<int64_t>{1, 1, 160000}));
    EXPECT_EQ(extractor.weightFrameCount, 589);
    EXPECT_EQ(extractor.weightInputShape, (std::vector<int64_t>{1, 589}));
    EXPECT_EQ(extractor.modelBatchLimit, 32);
    EXPECT_TRUE(log.has("Offline embedding configured with FBANK input audio[1×1×160000] → fbank_features; "
                        "embedding consumes fbank_features + weights[1×589] (frames=589), maxBatch=32, "
                        "output=embedding"));

    for (auto [batchSize, limit] : {std::pair{64, 32}, std::pair{0, 1}, std::pair{7, 7}}) {
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.embedding.batchSize = batchSize;
        EXPECT_EQ(make(fbank, embedding, config).modelBatchLimit, limit) << batchSize;
    }

    // A longer model input holds one window of samples and zeros after it.
    const auto wide =
        frontEndModel(folder.path(), "WideFBank", {{"audio", {1, 1, 240000}}}, "fbank_features");
    const auto wideExtractor = make(wide, embedding);
    EXPECT_EQ(wideExtractor.audioSampleCount, 160000);
    EXPECT_EQ(wideExtractor.fbankInputShape, (std::vector<int64_t>{1, 1, 240000}));
    const std::vector<float> samples(200000, 0.5f);
    const auto input = wideExtractor.prepareFbankInput(samples.data(), static_cast<int64_t>(samples.size()));
    const auto values = input->toFloatVector();
    EXPECT_EQ(std::count(values.begin(), values.begin() + 160000, 0.5f), 160000);
    EXPECT_EQ(std::count(values.begin() + 160000, values.end(), 0.0f), 80000);
}

TEST_F(OfflineEmbeddingFrontEndTest, ShapeHelpersFallBackOnUnusableConstraints) {
    struct FrontEndShapeCase {
        const char *name;
        MLMultiArrayConstraint constraint;
        std::vector<int64_t> fallbackShape; // its last entry is the count's fallback
        int64_t count, hint;
        std::vector<int64_t> shape;
    };
    auto constraintOf = [](std::vector<int64_t> shape, std::vector<std::vector<int64_t>> enumerated,
                           std::vector<std::pair<int64_t, int64_t>> ranges) {
        MLMultiArrayConstraint c;
        c.shape = std::move(shape);
        c.shapeConstraint.enumeratedShapes = std::move(enumerated);
        c.shapeConstraint.sizeRangeForDimension = std::move(ranges);
        return c;
    };
    const std::vector<FrontEndShapeCase> cases{
        {"fixed audio", constraintOf({1, 1, 160000}, {}, {}), {1, 1, 160000}, 160000, 3, {1, 1, 160000}},
        {"nothing usable", constraintOf({}, {}, {}), {1, 1, 160000}, 160000, 0, {1, 1, 160000}},
        {"weights of zeros", constraintOf({0, 0}, {}, {}), {1, 589}, 589, 2, {1, 589}},
        {"count from the dimension before last",
         constraintOf({1, 589, 0}, {}, {}),
         {1, 1, 7},
         589,
         3,
         {1, 589, 7}},
        {"enumerated first",
         constraintOf({1, 1, 5}, {{1, 1, 0}, {2, 1, 9}}, {}),
         {1, 1, 160000},
         5,
         3,
         {1, 1, 160000}},
        {"range lower bounds",
         constraintOf({}, {}, {{1, 32}, {1, 1}, {0, -1}}),
         {1, 1, 160000},
         160000,
         3,
         {1, 1, 160000}},
        {"fallback entries raised to 1", constraintOf({}, {}, {}), {0, -3, 589}, 589, 0, {1, 1, 589}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OfflineEmbeddingExtractor::resolvedElementCount(c.constraint, c.fallbackShape.back()),
                  c.count);
        EXPECT_EQ(OfflineEmbeddingExtractor::dimensionHint(c.constraint), c.hint);
        EXPECT_EQ(OfflineEmbeddingExtractor::sanitizedShape(c.constraint, c.fallbackShape), c.shape);
    }
}

TEST_F(OfflineEmbeddingFrontEndTest, ConstructionRefusesAModelThatLacksAFeature) {
    const std::vector<FrontEndFeature> fbankAudio{{"audio", {1, 1, 160000}}};
    const std::vector<FrontEndFeature> embeddingInputs{{"fbank_features", {1, 1, 4, 998}},
                                                       {"weights", {1, 589}}};
    struct FrontEndRefusalCase {
        const char *name;
        bool fbankSide;
        std::vector<FrontEndFeature> inputs;
        std::string output;
        std::string message;
    };
    const std::vector<FrontEndRefusalCase> cases{
        {"FBankNoAudio",
         true,
         {{"wave", {1, 1, 160000}}},
         "fbank_features",
         "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
        {"FBankNoFeatures", true, fbankAudio, "features",
         "FBANK model missing `fbank_features` multiarray output"},
        {"EmbeddingNoFeatures",
         false,
         {{"feats", {1, 1, 4, 998}}, {"weights", {1, 589}}},
         "embedding",
         "Embedding model missing `fbank_features` multiarray input"},
        {"EmbeddingNoWeights",
         false,
         {{"fbank_features", {1, 1, 4, 998}}},
         "embedding",
         "Embedding model missing `weights` multiarray input"},
        {"EmbeddingNoOutput", false, embeddingInputs, "vector",
         "Embedding model missing `embedding` multiarray output"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LogCapture log("OfflineEmbedding");
        auto broken = frontEndModel(folder.path(), c.name, c.inputs, c.output);
        try {
            make(c.fbankSide ? broken : fbank, c.fbankSide ? embedding : broken);
            ADD_FAILURE() << "constructed";
        } catch (const OfflineDiarizationError &error) {
            EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::processingFailed);
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_TRUE(log.has(c.message));
    }
}

TEST_F(OfflineEmbeddingFrontEndTest, RecentringSubtractsEachRowsMeanOverVoicedFramesThroughStrides) {
    const int64_t rows = 2, frames = 998, rowStride = 1008;
    struct FrontEndRecentreCase {
        const char *name;
        int64_t soundSamples; // non-zero samples from the start
        bool changes;
    };
    const std::vector<FrontEndRecentreCase> cases{{"all zero", 0, false},
                                                  {"all sound", 160000, false},
                                                  {"4 s of sound then 6 s of zeros", 64000, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> storage(static_cast<std::size_t>(rows * rowStride), -99.0f);
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t f = 0; f < frames; ++f)
                storage[static_cast<std::size_t>(r * rowStride + f)] = static_cast<float>(r * 1000 + f);
        MLMultiArray features(storage.data(), {1, 1, rows, frames}, MLMultiArrayDataType::Float32,
                              {rows * rowStride, rows * rowStride, rowStride, 1});
        MLMultiArray audio({1, 1, 160000}, MLMultiArrayDataType::Float32);
        for (int64_t i = 0; i < c.soundSamples; ++i)
            audio.setValue(i, 0.25);
        OfflineEmbeddingExtractor::recenterOnSignal(features, audio);
        // Frames 0 ... 399 hold sound: their 400-sample spans start below 64000.
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t f = 0; f < frames; ++f) {
                const float original = static_cast<float>(r * 1000 + f);
                const float expected = c.changes ? original - static_cast<float>(r * 1000 + 199.5) : original;
                ASSERT_FLOAT_EQ(storage[static_cast<std::size_t>(r * rowStride + f)], expected)
                    << "row " << r << " frame " << f;
            }
        EXPECT_EQ(storage[static_cast<std::size_t>(frames)], -99.0f) << "padding untouched";
    }
}

TEST_F(OfflineEmbeddingFrontEndTest, SilentFramesCoverFourHundredSamplesEveryHundredSixty) {
    std::vector<float> audio(500, 0.0f);
    audio[479] = 1.0f; // inside frames 1 and 2 (spans 160..559, 320..719)
    EXPECT_EQ(DuzezorEduzu::SilenceAwareFbank::silentFrames(audio, 6),
              (std::vector<bool>{true, false, false, true, true, true}));
    const std::vector<float> sound(500, 0.5f);
    EXPECT_EQ(DuzezorEduzu::SilenceAwareFbank::silentFrames(sound, 6),
              (std::vector<bool>{false, false, false, false, true, true}));
}

TEST_F(OfflineEmbeddingFrontEndTest, SilentFramesMatchASampleBySampleScan) {
    // Frame f is silent when no sample of [f·160, f·160 + 400), cut at the end, differs from 0.
    const auto scanned = [](const std::vector<float> &audio, int64_t frames) {
        std::vector<bool> silent;
        const auto count = static_cast<int64_t>(audio.size());
        for (int64_t f = 0; f < frames; ++f) {
            bool sound = false;
            for (int64_t i = f * 160; i < std::min(f * 160 + 400, count); ++i)
                sound = sound || audio[static_cast<std::size_t>(i)] != 0.0f;
            silent.push_back(!sound);
        }
        return silent;
    };
    struct SilentFramesCase {
        const char *name;
        std::size_t length;
        float background;
        std::vector<std::pair<std::size_t, float>> samples; // set over the background
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<SilentFramesCase> cases{
        {"silence", 160000, 0.0f, {}},
        {"negative zeros only", 1000, 0.0f, {{0, -0.0f}, {79, -0.0f}, {80, -0.0f}, {999, -0.0f}}},
        {"first and last sample of blocks", 1000, 0.0f, {{79, 1e-30f}, {400, -2.0f}, {959, 0.5f}}},
        {"a NaN sounds", 1000, 0.0f, {{560, nan}}},
        {"a cut last block", 1013, 0.0f, {{1012, 0.25f}}},
        {"shorter than one frame", 37, 0.0f, {{36, 1.0f}}},
        {"sound with zeros at 1000 to 1959", 4000, 0.1f, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> audio(c.length, c.background);
        if (c.background != 0.0f)
            std::fill(audio.begin() + 1000, audio.begin() + 1960, 0.0f);
        for (const auto &[at, value] : c.samples)
            audio[at] = value;
        for (int64_t frames : {int64_t{1}, int64_t{6}, int64_t{998}, int64_t{1001}})
            EXPECT_EQ(DuzezorEduzu::SilenceAwareFbank::silentFrames(audio, frames), scanned(audio, frames))
                << frames << " frames";
    }
}

TEST_F(OfflineEmbeddingFrontEndTest, RecordingSilenceGivesEachWindowsOwnSilentFrames) {
    // Sound with gaps of zeros that start and end off the 80-sample grid, and a recording that ends
    // on a cut block with sound in its last sample.
    std::vector<float> recording(20013, 0.25f);
    for (const auto &[from, to] : std::vector<std::pair<std::size_t, std::size_t>>{
             {1000, 1960}, {4037, 6391}, {9000, 9001}, {12000, 19000}, {19700, 20012}})
        std::fill(recording.begin() + static_cast<std::ptrdiff_t>(from),
                  recording.begin() + static_cast<std::ptrdiff_t>(to), 0.0f);
    struct RecordingWindowCase {
        int64_t start, count;
    };
    // In the order asked: later windows reuse the blocks earlier ones counted, one reaches back.
    const std::vector<RecordingWindowCase> cases{{0, 4000},   {3200, 4000},  {6400, 8000}, {80, 160},
                                                 {16000, 4013}, {19920, 93}, {20000, 13}, {800, 0}};
    DuzezorEduzu::SilenceAwareFbank::RecordingSilence silence(recording);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.count));
        ASSERT_TRUE(silence.answers(c.start, c.count));
        const std::span<const float> window(recording.data() + c.start, static_cast<std::size_t>(c.count));
        for (int64_t frames : {int64_t{0}, int64_t{1}, int64_t{25}, int64_t{60}})
            EXPECT_EQ(silence.silentFrames(c.start, c.count, frames),
                      DuzezorEduzu::SilenceAwareFbank::silentFrames(window, frames))
                << frames << " frames";
    }
    // Windows off the grid, cut off the grid before the end, or past the end are not answered.
    for (const auto &c : std::vector<RecordingWindowCase>{{40, 160}, {0, 4010}, {19920, 92}, {16000, 4080}})
        EXPECT_FALSE(silence.answers(c.start, c.count)) << c.start << " + " << c.count;
}

TEST_F(OfflineEmbeddingFrontEndTest, ABatchRecentresEachEntryByTheSilentFramesGivenForIt) {
    // Three windows; the silent frames given differ by entry, and the middle entry's are left to its
    // audio. Frames all voiced leave the features as the model gave them.
    const auto extractor = make(fbank, embedding);
    const auto audio = testsupport::makeSpeakerTurns({{1, 4.0}, {0, 3.0}, {2, 5.0}, {3, 8.0}});
    std::vector<std::shared_ptr<MLMultiArray>> inputs;
    for (std::size_t w = 0; w < 3; ++w)
        inputs.push_back(extractor.prepareFbankInput(audio.data() + w * 64000, 160000));
    const auto givenFor = [](std::size_t index, int64_t frames) {
        std::vector<bool> silent(static_cast<std::size_t>(frames));
        for (int64_t f = 0; f < frames; ++f)
            silent[static_cast<std::size_t>(f)] = (f / static_cast<int64_t>(50 + 20 * index)) % 2 == 1;
        return silent;
    };
    const auto raw = extractor.runFbankBatch(
        inputs, [](std::size_t, int64_t frames) { return std::vector<bool>(static_cast<std::size_t>(frames)); },
        {});
    const auto fromAudio = extractor.runFbankBatch(inputs, {}, {});
    const auto actual = extractor.runFbankBatch(
        inputs,
        [&](std::size_t index, int64_t frames) {
            return index == 1 ? std::vector<bool>{} : givenFor(index, frames);
        },
        {});
    ASSERT_EQ(actual.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        if (i == 1) {
            EXPECT_EQ(actual[i]->toFloatVector(), fromAudio[i]->toFloatVector());
            continue;
        }
        OfflineEmbeddingExtractor::recenterOnSignal(*raw[i], givenFor(i, raw[i]->shape()[3]));
        EXPECT_EQ(actual[i]->toFloatVector(), raw[i]->toFloatVector());
        EXPECT_NE(actual[i]->toFloatVector(), fromAudio[i]->toFloatVector());
    }
}

TEST_F(OfflineEmbeddingFrontEndTest, RecentringGivesEveryRowThePlainRowByRowResult) {
    // Rows taken several at a time must each keep the sum of a lone row, added in frame order.
    struct RecentreLayoutCase {
        int64_t rows, frameStride;
    };
    const int64_t frames = 998;
    MLMultiArray audio({1, 1, 160000}, MLMultiArrayDataType::Float32);
    for (int64_t i = 0; i < 160000; ++i)
        audio.setValue(i, (i / 8000) % 3 == 1 ? 0.0 : 0.3); // a third of the frames silent
    const auto silent = DuzezorEduzu::SilenceAwareFbank::silentFrames(audio.toFloatVector(), frames);
    for (const auto &c : std::vector<RecentreLayoutCase>{{19, 1}, {8, 1}, {128, 1}, {11, 3}}) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, frame stride " + std::to_string(c.frameStride));
        const int64_t rowStride = frames * c.frameStride + 5;
        std::vector<float> storage(static_cast<std::size_t>(c.rows * rowStride), -7.0f);
        for (int64_t r = 0; r < c.rows; ++r)
            for (int64_t f = 0; f < frames; ++f)
                storage[static_cast<std::size_t>(r * rowStride + f * c.frameStride)] =
                    std::sin(static_cast<float>(r * 131 + f * 17)) * 1000.0f + 0.1f * static_cast<float>(f);
        std::vector<float> expected = storage;
        for (int64_t r = 0; r < c.rows; ++r) {
            float sum = 0, voiced = 0;
            for (int64_t f = 0; f < frames; ++f)
                if (!silent[static_cast<std::size_t>(f)]) {
                    sum += expected[static_cast<std::size_t>(r * rowStride + f * c.frameStride)];
                    voiced += 1;
                }
            const float mean = sum / voiced;
            for (int64_t f = 0; f < frames; ++f)
                expected[static_cast<std::size_t>(r * rowStride + f * c.frameStride)] -= mean;
        }
        MLMultiArray features(storage.data(), {1, 1, c.rows, frames}, MLMultiArrayDataType::Float32,
                              {c.rows * rowStride, c.rows * rowStride, rowStride, c.frameStride});
        OfflineEmbeddingExtractor::recenterOnSignal(features, audio);
        ASSERT_EQ(storage.size(), expected.size());
        for (std::size_t i = 0; i < storage.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(storage[i]), std::bit_cast<uint32_t>(expected[i]))
                << "at " << i;
    }
}

TEST_F(OfflineEmbeddingFrontEndTest, InterpolationResamplesAtSampleCentres) {
    using DuzezorEduzu::WeightInterpolation::InterpolationCoefficients;
    EXPECT_EQ(InterpolationCoefficients(2, 4).interpolate({0, 1}), (std::vector<float>{0, 0.25f, 0.75f, 1}));
    std::vector<float> mask(589);
    for (std::size_t i = 0; i < mask.size(); ++i)
        mask[i] = static_cast<float>(i % 5);
    EXPECT_EQ(InterpolationCoefficients(589, 589).interpolate(mask), mask);
    EXPECT_TRUE(InterpolationCoefficients(3, 2).interpolate({}).empty());
    EXPECT_THROW(InterpolationCoefficients(0, 4), std::invalid_argument);
    EXPECT_THROW(InterpolationCoefficients(4, 2).interpolate({1, 2}), std::invalid_argument);
}

TEST_F(OfflineEmbeddingFrontEndTest, WarmUpAndEmbeddingRunOnTheGeneratedModels) {
    const auto extractor = make(fbank, embedding);
    EXPECT_NO_THROW(extractor.performEmbeddingWarmup());
    const auto tone = testsupport::makeSpeakerTurns({{1, 10.0}});
    const auto features = extractor.runFbankModel(extractor.prepareFbankInput(tone.data(), 160000));
    EXPECT_EQ(features->shape(), (std::vector<int64_t>{1, 1, 4, 998}));
    const auto vector =
        extractor.runEmbeddingModel(features, extractor.prepareWeightsInput(std::vector<float>(589, 1.0f)));
    EXPECT_EQ(vector.size(), 256u);
    EXPECT_TRUE(extractor.runFbankBatch({}, {}, {}).empty());
}

} // namespace
