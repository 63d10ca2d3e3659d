#include "DuzezorEduzu/VAD/VadConfig.h"
#include "DuzezorEduzu/VAD/VadError.h"
#include "DuzezorEduzu/VAD/VadSegment.h"
#include "DuzezorEduzu/VAD/VadSegmentationConfig.h"
#include "DuzezorEduzu/VAD/VadStreamEvent.h"
#include "DuzezorEduzu/VAD/VadStreamState.h"
#include "platform/sys/NumberCheck.h"

#include <cmath>
#include <gtest/gtest.h>
#include <type_traits>
#include <limits>
#include <string>

using namespace DuzezorEduzu;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nanValue = std::numeric_limits<double>::quiet_NaN();

VadSegmentationConfig withNegative(std::optional<float> negative, float offset = 0.15f) {
    return VadSegmentationConfig(0.15, 0.75, 14.0, 0.1, 0.3f, negative, offset, 0.098, true);
}

} // namespace

TEST(VadTypesTest, Defaults) {
    const VadConfig &config = VadConfig::defaults();
    EXPECT_EQ(config.defaultThreshold, 0.85f);
    EXPECT_FALSE(config.debugMode);
    EXPECT_EQ(config.computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);

    const VadSegmentationConfig &seg = VadSegmentationConfig::defaults();
    EXPECT_EQ(&seg, &VadSegmentationConfig::defaults());
    EXPECT_EQ(seg, VadSegmentationConfig(0.15, 0.75, 14.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true));

    const VadState state = VadState::initial();
    EXPECT_EQ(state.hiddenState, std::vector<float>(128, 0.0f));
    EXPECT_EQ(state.cellState, std::vector<float>(128, 0.0f));
    EXPECT_EQ(state.context, std::vector<float>(64, 0.0f));

    const VadStreamState stream = VadStreamState::initial();
    EXPECT_EQ(stream.modelState, VadState::initial());
    EXPECT_FALSE(stream.triggered);
    EXPECT_FALSE(stream.tempEndSample.has_value());
    EXPECT_EQ(stream.processedSamples, 0);

    EXPECT_TRUE(VadStreamEvent(VadStreamEvent::Kind::speechStart, 0, std::nullopt).isStart());
    EXPECT_TRUE(VadStreamEvent(VadStreamEvent::Kind::speechEnd, 0, 1.0).isEnd());
}

TEST(VadTypesTest, ThresholdPair) {
    struct Case {
        std::optional<float> negative;
        float base;
        float silence;
        float speech;
    } cases[] = {
        {std::nullopt, 0.5f, 0.5f - 0.15f, 0.5f}, {std::nullopt, 0.1f, 0.01f, 0.1f}, // floor
        {std::nullopt, 0.16f, 0.01f, 0.16f}, // a difference at or below 0.01
        {0.4f, 0.85f, 0.4f, 0.4f + 0.15f},   // the detector's threshold plays no part
        {0.4f, 0.1f, 0.4f, 0.4f + 0.15f},         {0.9f, 0.5f, 0.9f, 1.0f}, // speech threshold capped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base);
        const VadSegmentationConfig config = withNegative(c.negative);
        EXPECT_EQ(config.effectiveNegativeThreshold(c.base), c.silence);
        EXPECT_EQ(config.thresholds(c.base).silence, c.silence);
        EXPECT_EQ(config.thresholds(c.base).speech, c.speech);
    }
    EXPECT_FLOAT_EQ(withNegative(std::nullopt).effectiveNegativeThreshold(0.5f), 0.35f);
}

TEST(VadTypesTest, SegmentationConfigRequirements) {
    struct Case {
        const char *what;
        double minSpeech, minSilence, maxSpeech, padding;
        float split;
        std::optional<float> negative;
        float offset;
        double minSplitPause;
        bool accepted;
    } cases[] = {
        {"default", 0.15, 0.75, 14.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true},
        {"unlimited", 0.15, 0.75, inf, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true},
        {"all zero", 0, 0, 1e-9, 0, 0, 0.0f, 0, 0, true},
        {"bounds", 0.15, 0.75, 14.0, 0.1, 1.0f, 1.0f, 0.15f, 0.098, true},
        {"max speech 0", 0.15, 0.75, 0.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, false},
        {"split 1.5", 0.15, 0.75, 14.0, 0.1, 1.5f, std::nullopt, 0.15f, 0.098, false},
        {"split < 0", 0.15, 0.75, 14.0, 0.1, -0.1f, std::nullopt, 0.15f, 0.098, false},
        {"min speech < 0", -0.1, 0.75, 14.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, false},
        {"min silence < 0", 0.15, -1, 14.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, false},
        {"padding < 0", 0.15, 0.75, 14.0, -0.1, 0.3f, std::nullopt, 0.15f, 0.098, false},
        {"split pause < 0", 0.15, 0.75, 14.0, 0.1, 0.3f, std::nullopt, 0.15f, -0.1, false},
        {"offset < 0", 0.15, 0.75, 14.0, 0.1, 0.3f, std::nullopt, -0.15f, 0.098, false},
        {"negative > 1", 0.15, 0.75, 14.0, 0.1, 0.3f, 1.2f, 0.15f, 0.098, false},
        {"negative < 0", 0.15, 0.75, 14.0, 0.1, 0.3f, -0.2f, 0.15f, 0.098, false},
        {"NaN min speech", nanValue, 0.75, 14.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, false},
        {"NaN max speech", 0.15, 0.75, nanValue, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, false},
        {"NaN split", 0.15, 0.75, 14.0, 0.1, float(nanValue), std::nullopt, 0.15f, 0.098, false},
        {"NaN negative", 0.15, 0.75, 14.0, 0.1, 0.3f, float(nanValue), 0.15f, 0.098, false},
        {"NaN offset", 0.15, 0.75, 14.0, 0.1, 0.3f, std::nullopt, float(nanValue), 0.098, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto make = [&] {
            return VadSegmentationConfig(c.minSpeech, c.minSilence, c.maxSpeech, c.padding, c.split,
                                         c.negative, c.offset, c.minSplitPause, false);
        };
        if (c.accepted) {
            const VadSegmentationConfig config = make();
            EXPECT_EQ(config.maxSpeechDuration(), c.maxSpeech);
            EXPECT_EQ(config.negativeThreshold(), c.negative);
            EXPECT_FALSE(config.useMaxPossibleSilenceAtMaxSpeech());
        } else {
            EXPECT_THROW(make(), std::invalid_argument);
        }
    }
}

// The fields could once be set after the constructor's check, and segmentation never checked them again:
// a padding of -0.1 s shifted every segment, a NaN minimum silence made one segment of everything, and a
// padding of -1e300 s reached a conversion without meaning. They are read-only now.
template <typename C>
concept vadSettingsAssignable = requires(C c) { c.speechPadding = -0.1; } ||
                                requires(C c) { c.minSilenceDuration = 0.5; } ||
                                requires(C c) { c.negativeThreshold = std::optional<float>(0.4f); };
static_assert(!vadSettingsAssignable<VadSegmentationConfig>);
static_assert(std::is_copy_assignable_v<VadSegmentationConfig>); // a whole checked value replaces another

TEST(VadTypesTest, SegmentSampleArithmetic) {
    const VadSegment segment(1.00003, 2.0);
    EXPECT_EQ(segment.startSample(16000), 16000);
    EXPECT_EQ(segment.endSample(16000), 32000);
    EXPECT_EQ(segment.sampleCount(16000), 16000);
    EXPECT_DOUBLE_EQ(segment.duration(), 2.0 - 1.00003);
    // Each end truncated on its own: 0.99997 s x 16000 would truncate to 15999.
    EXPECT_EQ(static_cast<int64_t>(segment.duration() * 16000), 15999);
    EXPECT_EQ(VadSegment(-0.00005, 0.5).startSample(16000), 0); // toward zero, not down
}

// Each end fits 64 bits, their distance does not: refused naming the time, never a wrapped count.
TEST(VadTypesTest, SampleCountWhoseDistancePassesSixtyFourBitsIsRefused) {
    const VadSegment wide(-5.0e14, 5.0e14);
    EXPECT_EQ(wide.startSample(16000), -8'000'000'000'000'000'000);
    EXPECT_EQ(wide.endSample(16000), 8'000'000'000'000'000'000);
    try {
        (void)wide.sampleCount(16000);
        ADD_FAILURE() << "a count past 64 bits was returned";
    } catch (const platform::sys::NumberError &e) {
        EXPECT_NE(std::string(e.what()).find("endTime"), std::string::npos) << e.what();
    }
    EXPECT_EQ(VadSegment(-5.0e14, 0).sampleCount(16000), 8'000'000'000'000'000'000);
}

TEST(VadTypesTest, ErrorDescriptions) {
    EXPECT_STREQ(VadError::modelProcessingFailed("No VAD output").what(),
                 "Model processing failed: No VAD output");
    EXPECT_EQ(VadError::modelProcessingFailed("No VAD output").message(), "No VAD output");
    EXPECT_EQ(VadError::notInitialized().errorDescription(), "VAD system not initialized");
    EXPECT_EQ(VadError::modelLoadingFailed().errorDescription(), "Failed to load VAD model");
    EXPECT_EQ(VadError::modelLoadingFailed().errorCase(), VadError::Case::modelLoadingFailed);
}
