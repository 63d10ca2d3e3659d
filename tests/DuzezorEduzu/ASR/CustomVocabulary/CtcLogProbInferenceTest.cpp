#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcKeywordSpotter.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "platform/coreml/MLModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "tests/support/CtcModelFixture.h"
#include "tests/support/TempFolder.h"

namespace DuzezorEduzu {

// The inference steps the public calls do not show on their own.
struct CtcKeywordSpotterInternals {
    static std::vector<std::pair<std::size_t, std::size_t>> ranges(const CtcKeywordSpotter &spotter,
                                                                   std::size_t n) {
        return spotter.chunkRanges(n);
    }
    static float average(float a, float b) { return CtcKeywordSpotter::averagedLogProb(a, b); }
};

namespace {

namespace fs = std::filesystem;
using test_support::CtcInferenceModelOptions;

constexpr int inferenceBlank = 2;

CtcKeywordSpotter inferenceSpotter(const fs::path &folder, const CtcInferenceModelOptions &options = {}) {
    test_support::writeCtcInferenceModels(folder, options);
    CtcModels models{platform::coreml::MLModel::load(folder / "MelSpectrogram.mlmodelc"),
                     platform::coreml::MLModel::load(folder / "AudioEncoder.mlmodelc"),
                     CtcModels::defaultConfiguration(),
                     {},
                     CtcModelVariant::ctc110m};
    return CtcKeywordSpotter(std::move(models), inferenceBlank);
}

CustomVocabularyContext inferenceVocabulary() {
    return CustomVocabularyContext({}, 0.5f, -12.0f, 0.52f, 0.54f, 0);
}

// Sample i holds i / 480000, so a frame's mean tells where in the audio it lies.
std::vector<float> inferenceRamp(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(static_cast<double>(i) / 480000.0);
    return samples;
}

// The encoder's first score: the frame's mean sample. Its third: the mel length / 1000.
float inferenceFrameMean(const std::vector<float> &row) {
    return row[0] - row[1];
}
float inferenceMelLength(const std::vector<float> &row) {
    return (row[2] - row[1]) * 1000.0f;
}

std::string inferenceErrorText(const CtcKeywordSpotter &spotter, const std::vector<float> &audio) {
    try {
        spotter.spotKeywordsWithLogProbs(audio, inferenceVocabulary(), std::nullopt);
    } catch (const ASRError &error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
        return error.what();
    }
    return "no error";
}

class CtcLogProbInferenceTest : public testing::Test {
protected:
    test_support::TempFolder dir{"ctcinference"};
    int folders = 0;
    fs::path nextFolder() { return dir.path() / ("models" + std::to_string(folders++)); }
};

TEST_F(CtcLogProbInferenceTest, ShortAudioKeepsTheRowsOfRealSamples) {
    using MelLength = CtcInferenceModelOptions::MelLength;
    struct InferenceShapeCase {
        const char *name;
        CtcInferenceModelOptions options;
        float melLength;
    };
    const std::vector<InferenceShapeCase> cases = {
        {"32-bit rank-2 audio", {2, false}, 100},
        {"32-bit rank-1 audio", {1, false}, 100},
        {"16-bit rank-2 audio", {2, true}, 100},
        {"16-bit rank-1 audio", {1, true}, 100},
        {"no mel_length output: the features' last dimension", {2, false, MelLength::absent}, 188},
        {"four-dimensional features: their third dimension", {2, false, MelLength::audioLength, true}, 188},
        {"rank-4 scores", {2, false, MelLength::audioLength, false, 4}, 100},
        {"fallback scores", {2, false, MelLength::audioLength, false, 3, "ctc_head_output"}, 100},
        {"fallback rank-4 scores", {2, false, MelLength::audioLength, false, 4, "ctc_head_output"}, 100},
    };
    const std::vector<float> audio(100, 0.5f);
    for (const auto &shapeCase : cases) {
        SCOPED_TRACE(shapeCase.name);
        const auto spotter = inferenceSpotter(nextFolder(), shapeCase.options);
        const auto result = spotter.spotKeywordsWithLogProbs(audio, inferenceVocabulary(), std::nullopt);
        // 1276.6 samples per frame: one row covers the 100 samples; a row is one 80 ms encoder step.
        ASSERT_EQ(result.totalFrames, 1);
        ASSERT_EQ(result.logProbs.size(), 1u);
        EXPECT_DOUBLE_EQ(result.frameDuration, 0.08);
        EXPECT_NEAR(inferenceFrameMean(result.logProbs[0]), 0.5f * 100 / 1276, 1e-5f);
        EXPECT_NEAR(inferenceMelLength(result.logProbs[0]), shapeCase.melLength, 1e-3f);
        float total = 0;
        for (float value : result.logProbs[0])
            total += std::exp(value);
        EXPECT_NEAR(total, 1.0f, 1e-5f);
    }
}

TEST_F(CtcLogProbInferenceTest, UnusableModelOutputs) {
    using MelLength = CtcInferenceModelOptions::MelLength;
    struct InferenceFailureCase {
        CtcInferenceModelOptions options;
        std::string message;
    };
    const std::vector<InferenceFailureCase> cases = {
        {{2, false, MelLength::audioLength, false, 3, "logits"},
         "ASR processing failed: Missing CTC head output from encoder model (expected ctc_head_raw_output or "
         "ctc_head_output)"},
        {{2, false, MelLength::audioLength, false, 2},
         "ASR processing failed: CTC encoder output `ctc_head_raw_output` has shape [188, 3], expected [1, "
         "any, any]"},
        {{2, false, MelLength::zero}, "ASR processing failed: Invalid mel_length for CTC encoder input"},
        // 3e9 frames would reach the encoder's 32-bit input wrapped to a negative length.
        {{2, false, MelLength::beyondInt32},
         "ASR processing failed: Invalid mel_length for CTC encoder input"},
        {{2, false, MelLength::notANumber},
         "ASR processing failed: Invalid mel_length for CTC encoder input"},
    };
    for (const auto &failureCase : cases)
        EXPECT_EQ(inferenceErrorText(inferenceSpotter(nextFolder(), failureCase.options),
                                     std::vector<float>(100, 0.5f)),
                  failureCase.message);
}

TEST_F(CtcLogProbInferenceTest, NonFiniteSamplesAreRefused) {
    // A NaN or infinite sample would turn its rows into NaN, and every term heard there would go unseen.
    const auto spotter = inferenceSpotter(nextFolder());
    for (const std::size_t length : {std::size_t{100}, std::size_t{300000}})
        for (const float value :
             {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
              -std::numeric_limits<float>::infinity()}) {
            std::vector<float> audio = inferenceRamp(length);
            audio[length - 10] = value;
            EXPECT_EQ(inferenceErrorText(spotter, audio),
                      "ASR processing failed: Audio samples must be finite numbers")
                << length << " " << value;
        }
}

TEST_F(CtcLogProbInferenceTest, EmptyAudioRunsNoModel) {
    // Without models any model call would fail.
    const CtcKeywordSpotter spotter(CtcModels{}, inferenceBlank);
    const auto result = spotter.spotKeywordsWithLogProbs({}, inferenceVocabulary(), std::nullopt);
    EXPECT_TRUE(result.logProbs.empty());
    EXPECT_EQ(result.totalFrames, 0);
    EXPECT_EQ(result.frameDuration, 0.0);
}

TEST_F(CtcLogProbInferenceTest, WindowPlans) {
    const auto spotter = inferenceSpotter(nextFolder());
    using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(CtcKeywordSpotterInternals::ranges(spotter, 480000),
              (Ranges{{0, 240000}, {208000, 448000}, {416000, 480000}}));
    EXPECT_EQ(CtcKeywordSpotterInternals::ranges(spotter, 250000), (Ranges{{0, 240000}, {208000, 250000}}));
    EXPECT_EQ(CtcKeywordSpotterInternals::ranges(spotter, 240001), (Ranges{{0, 240000}, {208000, 240001}}));
    EXPECT_EQ(CtcKeywordSpotterInternals::ranges(spotter, 448000), (Ranges{{0, 240000}, {208000, 448000}}));

    // Rows: a full window keeps 188; a later one's rows start at its first sample's step (163 from 162.5),
    // so it adds what lies past its first 25.
    struct InferenceRowsCase {
        std::size_t samples;
        int rows;
    };
    for (const auto &rowsCase : std::vector<InferenceRowsCase>{{240000, 188}, {240001, 189}, {250000, 196}}) {
        const auto result =
            spotter.spotKeywordsWithLogProbs(inferenceRamp(rowsCase.samples), inferenceVocabulary());
        EXPECT_EQ(result.totalFrames, rowsCase.rows) << rowsCase.samples;
        EXPECT_DOUBLE_EQ(result.frameDuration, 0.08);
    }
}

TEST_F(CtcLogProbInferenceTest, OverlapAveraging) {
    EXPECT_NEAR(CtcKeywordSpotterInternals::average(-1.0f, -3.0f),
                std::log((std::exp(-1.0f) + std::exp(-3.0f)) / 2), 1e-6f);
    EXPECT_NEAR(CtcKeywordSpotterInternals::average(-1.0f, -3.0f), -1.566f, 1e-3f);
    const float minusInfinity = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(CtcKeywordSpotterInternals::average(minusInfinity, minusInfinity), minusInfinity);
    EXPECT_NEAR(CtcKeywordSpotterInternals::average(minusInfinity, -1.0f), -1.0f - std::log(2.0f), 1e-6f);
}

TEST_F(CtcLogProbInferenceTest, LongAudioJoinsWindowsInOrder) {
    const auto spotter = inferenceSpotter(nextFolder());
    const auto audio = inferenceRamp(480000);
    const auto joined = spotter.spotKeywordsWithLogProbs(audio, inferenceVocabulary());
    // Each window on its own, as a single pass sees it.
    auto alone = [&](std::size_t start, std::size_t end) {
        return spotter
            .spotKeywordsWithLogProbs(std::vector<float>(audio.begin() + start, audio.begin() + end),
                                      inferenceVocabulary())
            .logProbs;
    };
    const auto first = alone(0, 240000);
    const auto second = alone(208000, 448000);
    const auto third = alone(416000, 480000);
    ASSERT_EQ(first.size(), 188u);
    ASSERT_EQ(second.size(), 188u);
    ASSERT_EQ(third.size(), 51u);
    // Windows start at steps 162.5 (rows from 163) and 325: they share 25 and 26 rows with what is before.
    ASSERT_EQ(joined.totalFrames, 188 + 163 + 25);
    const auto &rows = joined.logProbs;

    auto averaged = [](const std::vector<float> &a, const std::vector<float> &b) {
        std::vector<float> row(a.size());
        for (std::size_t v = 0; v < a.size(); ++v) {
            const float mx = std::max(a[v], b[v]);
            row[v] = mx + std::log(std::exp(a[v] - mx) + std::exp(b[v] - mx)) - std::log(2.0f);
        }
        return row;
    };
    for (std::size_t r = 0; r < 163; ++r)
        ASSERT_EQ(rows[r], first[r]) << r;
    for (std::size_t q = 0; q < 25; ++q) {
        const auto expected = averaged(first[163 + q], second[q]);
        for (std::size_t v = 0; v < expected.size(); ++v)
            ASSERT_NEAR(rows[163 + q][v], expected[v], 1e-4f) << q;
    }
    for (std::size_t q = 0; q < 137; ++q)
        ASSERT_EQ(rows[188 + q], second[25 + q]) << q;
    for (std::size_t q = 0; q < 26; ++q) {
        const auto expected = averaged(second[162 + q], third[q]);
        for (std::size_t v = 0; v < expected.size(); ++v)
            ASSERT_NEAR(rows[325 + q][v], expected[v], 1e-4f) << q;
    }
    for (std::size_t q = 0; q < 25; ++q)
        ASSERT_EQ(rows[351 + q], third[26 + q]) << q;

    // The rows are the windows' own: frame means of the samples each window saw.
    EXPECT_NEAR(inferenceFrameMean(rows[10]), (1276.0 * 10 + 637.5) / 480000, 1e-4);
    EXPECT_NEAR(inferenceFrameMean(rows[188]), (208000 + 1276.0 * 25 + 637.5) / 480000, 1e-4);
    EXPECT_NEAR(inferenceFrameMean(rows[374]), (416000 + 1276.0 * 49 + 637.5) / 480000, 1e-4);
    EXPECT_DOUBLE_EQ(joined.frameDuration, 0.08);
}

TEST_F(CtcLogProbInferenceTest, OneSpotterServesSeveralThreads) {
    const auto spotter = inferenceSpotter(nextFolder());
    const auto audio = inferenceRamp(250000);
    const auto expected = spotter.spotKeywordsWithLogProbs(audio, inferenceVocabulary()).logProbs;
    std::vector<CtcKeywordSpotter::LogProbMatrix> results(4);
    {
        std::vector<std::jthread> threads;
        for (auto &result : results)
            threads.emplace_back(
                [&] { result = spotter.spotKeywordsWithLogProbs(audio, inferenceVocabulary()).logProbs; });
    }
    for (const auto &result : results)
        EXPECT_EQ(result, expected);
}

} // namespace
} // namespace DuzezorEduzu
