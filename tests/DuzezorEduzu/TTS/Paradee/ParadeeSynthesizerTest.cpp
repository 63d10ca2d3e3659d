#include "DuzezorEduzu/TTS/Paradee/Pipeline/ParadeeSynthesizer.h"

#include "DuzezorEduzu/TTS/Paradee/ParadeeError.h"
#include "DuzezorEduzu/TTS/Shared/SeededNormalStream.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/support/ParadeeModelFixture.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace models = test_support::paradee;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Ids = std::vector<int32_t>;

class ParadeeSynthesizerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"paradeesynth"};
    int count_ = 0;

    std::shared_ptr<MLModel> text(const models::TextOptions &options = {}) {
        return MLModel::load(models::writeTextModel(folder.path() / std::to_string(count_++), options));
    }
    std::shared_ptr<MLModel> acoustic(const models::AcousticOptions &options = {}) {
        return MLModel::load(models::writeAcousticModel(folder.path() / std::to_string(count_++), options));
    }

    static void expectError(const std::function<void()> &call, ParadeeError::Case expectedCase,
                            const std::string &message) {
        try {
            call();
            ADD_FAILURE() << "no error, expected: " << message;
        } catch (const ParadeeError &error) {
            EXPECT_EQ(error.errorCase(), expectedCase);
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
};

TEST_F(ParadeeSynthesizerTest, FeaturesAreRepeatedOverFramesAndNoiseComesFromTheSeed) {
    models::TextOptions options;
    options.durations = {1.0f, 0.4f, 2.6f}; // ids 0, 1, 2
    const auto textModel = text(options);
    const auto acousticModel = acoustic();
    test_support::PredictionRecorder recorder;
    const auto audio = ParadeeSynthesizer::synthesize(Ids{0, 2, 1, 0}, 1.0f, 77, *textModel, *acousticModel);

    // Frames 1, 3, 1, 1.
    const std::vector<float> perFrameId = {0, 2, 2, 2, 1, 0};
    const auto call = recorder.callsOf("ParadeeAcoustic").at(0);
    const auto &en = *call.inputs.at("en");
    const auto &asr = *call.inputs.at("asr");
    ASSERT_EQ(en.shape(), (std::vector<int64_t>{1, 224, 6}));
    ASSERT_EQ(asr.shape(), (std::vector<int64_t>{1, 512, 6}));
    EXPECT_EQ(call.inputs.at("noise")->shape(), (std::vector<int64_t>{1, 1, 3600}));
    for (int c = 0; c < 224; ++c)
        for (int t = 0; t < 6; ++t)
            ASSERT_EQ(en.value({0, c, t}), perFrameId[static_cast<std::size_t>(t)] + 1000.0 * c)
                << c << " " << t;
    for (int c = 0; c < 512; ++c)
        for (int t = 0; t < 6; ++t)
            ASSERT_EQ(asr.value({0, c, t}), perFrameId[static_cast<std::size_t>(t)] - c) << c << " " << t;

    std::vector<float> noise(3600);
    SeededNormalStream(77).fill(noise.data(), noise.size());
    EXPECT_EQ(audio, noise);
    EXPECT_EQ(ParadeeSynthesizer::synthesize(Ids{0, 2, 1, 0}, 1.0f, 0, *textModel, *acousticModel),
              ParadeeSynthesizer::synthesize(Ids{0, 2, 1, 0}, 1.0f, SeededNormalStream::gamma, *textModel,
                                             *acousticModel));
}

TEST_F(ParadeeSynthesizerTest, FrameCountsRoundHalvesToEvenWithOneAtLeast) {
    struct Row {
        float duration;
        float speed;
        int64_t frames;
    };
    const Row rows[] = {{0.4f, 1.0f, 1}, {2.5f, 1.0f, 2},  {3.5f, 1.0f, 4}, {5.0f, 2.0f, 2},
                        {0.0f, 1.0f, 1}, {-3.0f, 1.0f, 1}, {1.4f, 1.0f, 1}, {7.0f, 0.5f, 14}};
    for (const auto &row : rows)
        EXPECT_EQ(ParadeeSynthesizer::frameCounts(std::vector<float>{row.duration}, row.speed),
                  std::vector<int64_t>{row.frames})
            << row.duration << " at " << row.speed;
    EXPECT_TRUE(ParadeeSynthesizer::frameCounts({}, 1.0f).empty());
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        expectError(
            [&] {
                ParadeeSynthesizer::frameCounts(std::vector<float>{1.0f, bad}, 1.0f);
            },
            ParadeeError::Case::predictionFailed,
            "Paradee CoreML prediction failed: output 'duration' holds a value that is not finite");

    // A duration beyond 64 bits saturates at any speed, below 0 it takes one frame; only a vanishing
    // speed is the speed's fault.
    const float most = std::numeric_limits<float>::max();
    EXPECT_EQ(ParadeeSynthesizer::frameCounts(std::vector<float>{most, -most, 1e19f}, 0.5f),
              (std::vector<int64_t>{std::numeric_limits<int64_t>::max(), 1, std::numeric_limits<int64_t>::max()}));
    try {
        ParadeeSynthesizer::frameCounts(std::vector<float>{5.0f}, 1e-40f);
        ADD_FAILURE() << "a vanishing speed gave frame counts";
    } catch (const ParadeeError &error) {
        EXPECT_EQ(error.errorCase(), ParadeeError::Case::inputProcessingFailed);
        EXPECT_NE(std::string(error.what()).find("gives no finite duration"), std::string::npos) << error.what();
    }
}

TEST_F(ParadeeSynthesizerTest, InputsAreCheckedBeforeAnyPrediction) {
    const auto textModel = text();
    const auto acousticModel = acoustic();
    test_support::PredictionRecorder recorder;
    expectError(
        [&] {
            ParadeeSynthesizer::synthesize(Ids{0, 0}, 1.0f, 1, *textModel, *acousticModel);
        },
        ParadeeError::Case::inputProcessingFailed,
        "Paradee input processing failed: token count 2 out of range (3...512)");
    expectError([&] { ParadeeSynthesizer::synthesize(Ids(513, 0), 1.0f, 1, *textModel, *acousticModel); },
                ParadeeError::Case::inputProcessingFailed,
                "Paradee input processing failed: token count 513 out of range (3...512)");
    struct Row {
        float speed;
        const char *text;
    };
    for (const Row row :
         {Row{0.0f, "0.0"}, Row{-1.0f, "-1.0"}, Row{std::numeric_limits<float>::quiet_NaN(), "nan"}})
        expectError(
            [&] {
                ParadeeSynthesizer::synthesize(Ids{0, 1, 0}, row.speed, 1, *textModel, *acousticModel);
            },
            ParadeeError::Case::inputProcessingFailed,
            std::string("Paradee input processing failed: speed must be > 0, got ") + row.text);
    expectError(
        [&] {
            ParadeeSynthesizer::synthesize(Ids{0, 1, 0}, std::numeric_limits<float>::infinity(), 1,
                                           *textModel, *acousticModel);
        },
        ParadeeError::Case::inputProcessingFailed,
        "Paradee input processing failed: ParadeeSynthesizer: speed is inf; it must be a finite number");
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_EQ(ParadeeSynthesizer::synthesize(Ids{0, 1, 0}, 1.0f, 1, *textModel, *acousticModel).size(),
              1800u);
}

TEST_F(ParadeeSynthesizerTest, FourThousandFramesAreTheLimit) {
    models::TextOptions options;
    options.durations = {1.0f, 3998.0f, 3999.0f};
    const auto textModel = text(options);
    const auto acousticModel = acoustic();
    EXPECT_EQ(ParadeeSynthesizer::synthesize(Ids{0, 1, 0}, 1.0f, 1, *textModel, *acousticModel).size(),
              2400000u);
    expectError(
        [&] {
            ParadeeSynthesizer::synthesize(Ids{0, 2, 0}, 1.0f, 1, *textModel, *acousticModel);
        },
        ParadeeError::Case::durationOverflow,
        "Predicted duration 4001 frames exceeds the model limit (4000); shorten the input.");
}

TEST_F(ParadeeSynthesizerTest, OutputShapesMustEndInTheTimeAxis) {
    const auto acousticModel = acoustic();
    models::TextOptions rank2;
    rank2.prosodyLayout = models::TextOptions::Layout::rank2;
    EXPECT_EQ(ParadeeSynthesizer::synthesize(Ids{0, 1, 0}, 1.0f, 1, *text(rank2), *acousticModel).size(),
              1800u);

    models::TextOptions transposed;
    transposed.prosodyLayout = models::TextOptions::Layout::transposed;
    const auto transposedModel = text(transposed);
    expectError(
        [&] {
            ParadeeSynthesizer::synthesize(Ids{0, 1, 0}, 1.0f, 1, *transposedModel, *acousticModel);
        },
        ParadeeError::Case::predictionFailed,
        "Paradee CoreML prediction failed: output 'd' has shape [1, 3, 224], expected 224\u00D73");
    // With as many ids as channels the shape cannot tell: it is read as channels by time.
    EXPECT_EQ(ParadeeSynthesizer::synthesize(Ids(224, 1), 1.0f, 1, *transposedModel, *acousticModel).size(),
              224u * 600u);

    models::AcousticOptions wrong;
    wrong.wrongLength = true;
    const auto wrongModel = acoustic(wrong);
    expectError(
        [&] {
            ParadeeSynthesizer::synthesize(Ids{0, 1, 0}, 1.0f, 1, *text(), *wrongModel);
        },
        ParadeeError::Case::predictionFailed,
        "Paradee CoreML prediction failed: output 'audio' has shape [1800, 1], expected 1\u00D71800");
}

TEST(ParadeeSynthesizerHelpersTest, OutputsAreReadThroughTheirStrides) {
    using platform::coreml::MLDictionaryFeatureProvider;
    using platform::coreml::MLFeatureValue;
    // [1, 2, 3] with rows of 4 (one padding element each) and [2, 3] read with a time stride of 2.
    static float padded[] = {1, 2, 3, -99, 4, 5, 6, -99};
    static float spaced[] = {1, -99, 2, -99, 3, -99, 4, -99, 5, -99, 6, -99};
    auto rows = std::make_shared<MLMultiArray>(padded, std::vector<int64_t>{1, 2, 3},
                                               MLMultiArrayDataType::Float32, std::vector<int64_t>{8, 4, 1});
    auto steps = std::make_shared<MLMultiArray>(spaced, std::vector<int64_t>{2, 3},
                                                MLMultiArrayDataType::Float32, std::vector<int64_t>{6, 2});
    auto halves = std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 3}, MLMultiArrayDataType::Float16);
    MLDictionaryFeatureProvider output(
        std::map<std::string, MLFeatureValue>{{"rows", MLFeatureValue::withMultiArray(rows)},
                                              {"steps", MLFeatureValue::withMultiArray(steps)},
                                              {"halves", MLFeatureValue::withMultiArray(halves)}});
    const std::vector<float> expected = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(ParadeeSynthesizer::readChannelsByTime(output, "rows", 2, 3), expected);
    EXPECT_EQ(ParadeeSynthesizer::readChannelsByTime(output, "steps", 2, 3), expected);

    struct Row {
        const char *name;
        int channels;
        int64_t time;
        const char *text;
    };
    const Row failures[] = {
        {"halves", 2, 3, "Paradee CoreML prediction failed: output 'halves' is not float32"},
        {"absent", 2, 3, "Paradee CoreML prediction failed: missing output 'absent'"},
        {"rows", 3, 2,
         "Paradee CoreML prediction failed: output 'rows' has shape [1, 2, 3], expected 3\u00D72"},
        {"rows", 1, 3,
         "Paradee CoreML prediction failed: output 'rows' has shape [1, 2, 3], expected 1\u00D73"},
    };
    for (const auto &row : failures) {
        try {
            ParadeeSynthesizer::readChannelsByTime(output, row.name, row.channels, row.time);
            ADD_FAILURE() << row.name;
        } catch (const ParadeeError &error) {
            EXPECT_EQ(std::string(error.what()), row.text);
        }
    }
}

TEST(ParadeeSynthesizerHelpersTest, ExpandRepeatsEachIdOverItsFrames) {
    const std::vector<float> values = {1, 2, 3, 10, 20, 30}; // two channels, three ids
    EXPECT_EQ(ParadeeSynthesizer::expand(values, 2, std::vector<int64_t>{2, 1, 3}),
              (std::vector<float>{1, 1, 2, 3, 3, 3, 10, 10, 20, 30, 30, 30}));
}

TEST(ParadeeSynthesizerHelpersTest, ExpandRefusesValuesAndCountsThatDisagree) {
    // Each would read or write past a buffer's end.
    const struct {
        std::vector<float> values;
        int channels;
        std::vector<int64_t> counts;
    } rows[] = {
        {{1}, 4, {1, 1}},                                      // fewer values than channels × ids
        {{1, 2, 3}, 1, {1, 1}},                                // more
        {{1, 2}, 2, {3, -2}},                                  // a negative count
        {{1, 2}, -2, {1}},                                     // negative channels
        {{1, 2}, 1, {std::numeric_limits<int64_t>::max(), 1}}, // a sum past 64 bits
    };
    for (const auto &row : rows) {
        try {
            ParadeeSynthesizer::expand(row.values, row.channels, row.counts);
            ADD_FAILURE() << row.values.size() << " values, " << row.channels << " channels: accepted";
        } catch (const ParadeeError &error) {
            EXPECT_EQ(error.errorCase(), ParadeeError::Case::inputProcessingFailed) << error.what();
        }
    }
}

} // namespace
} // namespace DuzezorEduzu
