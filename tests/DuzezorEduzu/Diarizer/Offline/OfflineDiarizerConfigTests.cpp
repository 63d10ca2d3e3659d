#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using DuzezorEduzu::EmbeddingSkipStrategy;
using DuzezorEduzu::OfflineDiarizationError;
using DuzezorEduzu::OfflineDiarizerConfig;
using ErrorCase = OfflineDiarizationError::Case;

struct ValidationCase {
    std::string name;
    std::function<void(OfflineDiarizerConfig &)> change;
    std::optional<ErrorCase> errorCase; // none: passes
    std::string description;
};

TEST(OfflineDiarizerConfigTest, ValidateReportsTheFirstBrokenRuleWithItsText) {
    const double nan = std::nan("");
    const std::vector<ValidationCase> cases = {
        {"default", [](auto &) {}, std::nullopt, ""},
        {"threshold 2", [](auto &c) { c.clusteringThreshold() = 2.0; }, std::nullopt, ""},
        {"threshold above 2", [](auto &c) { c.clusteringThreshold() = 2.0000001; },
         ErrorCase::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 2.0000001"},
        {"threshold 0", [](auto &c) { c.clusteringThreshold() = 0; }, ErrorCase::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0"},
        {"threshold nan", [&](auto &c) { c.clusteringThreshold() = nan; }, ErrorCase::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got nan"},
        {"rule order: threshold before Fa",
         [](auto &c) {
             c.clusteringThreshold() = 0;
             c.Fa() = 0;
         },
         ErrorCase::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0"},
        {"Fa 0", [](auto &c) { c.Fa() = 0; }, ErrorCase::invalidConfiguration,
         "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.0, Fb=0.8)"},
        {"window negative", [](auto &c) { c.windowDuration() = -1; }, ErrorCase::invalidConfiguration,
         "Invalid configuration: segmentation.windowDurationSeconds must be positive, got -1.0"},
        {"sample rate 0", [](auto &c) { c.sampleRate() = 0; }, ErrorCase::invalidConfiguration,
         "Invalid configuration: sampleRate must be positive"},
        {"step ratio 1", [](auto &c) { c.segmentationStepRatio() = 1.0; }, std::nullopt, ""},
        {"step ratio tiny", [](auto &c) { c.segmentationStepRatio() = 1e-9; }, std::nullopt, ""},
        {"step ratio 2.5", [](auto &c) { c.segmentationStepRatio() = 2.5; }, ErrorCase::invalidConfiguration,
         "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 2.5"},
        {"batch 0", [](auto &c) { c.embeddingBatchSize() = 0; }, ErrorCase::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be > 0"},
        {"batch 33", [](auto &c) { c.embeddingBatchSize() = 33; }, ErrorCase::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {"iterations 0", [](auto &c) { c.maxVBxIterations() = 0; }, ErrorCase::invalidConfiguration,
         "Invalid configuration: maxVBxIterations must be > 0, got 0"},
        {"tolerance nan", [&](auto &c) { c.convergenceTolerance() = nan; }, ErrorCase::invalidConfiguration,
         "Invalid configuration: convergenceTolerance must be positive"},
        {"min segment negative", [](auto &c) { c.minSegmentDuration() = -0.1; },
         ErrorCase::invalidConfiguration, "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
        {"min gap negative", [](auto &c) { c.minGapDuration() = -0.1; }, ErrorCase::invalidConfiguration,
         "Invalid configuration: minGapDuration must be >= 0"},
        {"zero-vote minimum negative", [](auto &c) { c.zeroVoteReembed.minDurationSeconds = -1; },
         ErrorCase::invalidConfiguration,
         "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -1.0"},
        {"min duration on negative", [](auto &c) { c.segmentationMinDurationOn() = -1; },
         ErrorCase::invalidConfiguration, "Invalid configuration: segmentation.minDurationOn must be >= 0"},
        {"min duration off negative", [](auto &c) { c.segmentationMinDurationOff() = -1; },
         ErrorCase::invalidConfiguration, "Invalid configuration: segmentation.minDurationOff must be >= 0"},
        {"onset infinite", [](auto &c) { c.speechOnsetThreshold() = std::numeric_limits<float>::infinity(); },
         ErrorCase::invalidConfiguration,
         "Invalid configuration: speechOnsetThreshold must be within [0, 1], got inf"},
        {"offset above onset", [](auto &c) { c.speechOffsetThreshold() = 0.6f; },
         ErrorCase::invalidConfiguration,
         "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
        {"offset equals onset",
         [](auto &c) {
             c.speechOnsetThreshold() = 0.3f;
             c.speechOffsetThreshold() = 0.3f;
         },
         std::nullopt, ""},
        // Past the rules: the numbers the stages compute with, each named.
        {"window beyond a countable window", [](auto &c) { c.windowDuration() = 1e16; },
         ErrorCase::invalidConfiguration,
         "Invalid configuration: OfflineDiarizerConfig: segmentation.windowDurationSeconds is 1e+16; it must "
         "be "
         "at most 134217.7279375 seconds"},
        {"infinite window", [](auto &c) { c.windowDuration() = std::numeric_limits<double>::infinity(); },
         ErrorCase::invalidConfiguration,
         "Invalid configuration: OfflineDiarizerConfig: segmentation.windowDurationSeconds is inf; it must "
         "be a "
         "finite number of seconds of at least 0"},
        {"largest window that fits", [](auto &c) { c.windowDuration() = 134217; }, std::nullopt, ""},
        {"window shorter than one sample", [](auto &c) { c.windowDuration() = 1e-5; },
         ErrorCase::invalidConfiguration,
         "Invalid configuration: OfflineDiarizerConfig: segmentation.windowDurationSeconds is 1e-05; it must "
         "be "
         "at least one sample long (6.25e-05 seconds at sampleRate 16000)"},
        {"window of a sample and a half", [](auto &c) { c.windowDuration() = 1e-4; }, std::nullopt, ""},
        {"Fa infinite", [](auto &c) { c.Fa() = std::numeric_limits<double>::infinity(); },
         ErrorCase::invalidConfiguration,
         "Invalid configuration: OfflineDiarizerConfig: clustering.warmStartFa is inf; it must be a finite "
         "number"},
        {"Fb infinite", [](auto &c) { c.Fb() = std::numeric_limits<double>::infinity(); },
         ErrorCase::invalidConfiguration,
         "Invalid configuration: OfflineDiarizerConfig: clustering.warmStartFb is inf; it must be a finite "
         "number"},
        {"tolerance infinite",
         [](auto &c) { c.convergenceTolerance() = std::numeric_limits<double>::infinity(); },
         ErrorCase::invalidConfiguration,
         "Invalid configuration: OfflineDiarizerConfig: vbx.convergenceTolerance is inf; it must be a finite "
         "number"},
        {"min segment infinite",
         [](auto &c) { c.minSegmentDuration() = std::numeric_limits<double>::infinity(); },
         ErrorCase::invalidConfiguration,
         "Invalid configuration: OfflineDiarizerConfig: embedding.minSegmentDurationSeconds is inf; it must "
         "be a "
         "finite number"},
        {"min gap infinite", [](auto &c) { c.minGapDuration() = std::numeric_limits<double>::infinity(); },
         ErrorCase::invalidConfiguration,
         "Invalid configuration: OfflineDiarizerConfig: postProcessing.minGapDurationSeconds is inf; it must "
         "be "
         "a finite number"},
        {"zero-vote minimum infinite",
         [](auto &c) { c.zeroVoteReembed.minDurationSeconds = std::numeric_limits<double>::infinity(); },
         ErrorCase::invalidConfiguration,
         "Invalid configuration: OfflineDiarizerConfig: zeroVoteReembed.minDurationSeconds is inf; it must "
         "be a "
         "finite number"},
        {"min duration on infinite",
         [](auto &c) { c.segmentationMinDurationOn() = std::numeric_limits<double>::infinity(); },
         ErrorCase::invalidConfiguration,
         "Invalid configuration: OfflineDiarizerConfig: segmentation.minDurationOn is inf; it must be a "
         "finite "
         "number"},
        {"min duration off infinite",
         [](auto &c) { c.segmentationMinDurationOff() = std::numeric_limits<double>::infinity(); },
         ErrorCase::invalidConfiguration,
         "Invalid configuration: OfflineDiarizerConfig: segmentation.minDurationOff is inf; it must be a "
         "finite "
         "number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
        c.change(config);
        if (!c.errorCase) {
            EXPECT_NO_THROW(config.validate());
            continue;
        }
        try {
            config.validate();
            ADD_FAILURE() << "expected a failure";
        } catch (const OfflineDiarizationError &error) {
            EXPECT_EQ(error.errorCase(), *c.errorCase);
            EXPECT_EQ(std::string(error.what()), c.description);
        }
    }
}

TEST(OfflineDiarizerConfigTest, SampleCountsOfWindowAndStep) {
    struct Case {
        double window;
        int rate;
        double ratio;
        int64_t samplesPerWindow;
        int64_t samplesPerStep;
    };
    const double nan = std::nan("");
    const std::vector<Case> cases = {
        {10.0, 16000, 0.2, 160000, 32000},
        {10.0, 16000, 1.0, 160000, 160000},
        {10.0, 16000, 1e-9, 160000, 1},
        {0.00001, 16000, 0.2, 0, 1},                        // truncated toward zero, the step never below 1
        {1e16, 16000, 0.2, INT64_MAX, 1844674407370955264}, // saturated, then stepped
        {-1e16, 16000, 0.2, INT64_MIN, 1},
        {nan, 16000, 0.2, 0, 1},
        {10.0, 16000, nan, 160000, 1},
    };
    for (const auto &c : cases) {
        OfflineDiarizerConfig config;
        config.windowDuration() = c.window;
        config.sampleRate() = c.rate;
        config.segmentationStepRatio() = c.ratio;
        EXPECT_EQ(config.samplesPerWindow(), c.samplesPerWindow) << c.window << " " << c.ratio;
        EXPECT_EQ(config.samplesPerStep(), c.samplesPerStep) << c.window << " " << c.ratio;
    }
}

TEST(OfflineDiarizerConfigTest, PresetsAndTheFlatInitialiser) {
    const OfflineDiarizerConfig preset = OfflineDiarizerConfig::defaultConfig();
    EXPECT_EQ(preset.segmentation.windowDurationSeconds,
              OfflineDiarizerConfig::Segmentation::community.windowDurationSeconds);
    EXPECT_EQ(preset.clustering.threshold, 0.6);
    EXPECT_EQ(preset.clustering.warmStartFa, 0.07);
    EXPECT_EQ(preset.clustering.warmStartFb, 0.8);
    EXPECT_EQ(preset.vbx.maxIterations, 20);
    EXPECT_EQ(preset.vbx.convergenceTolerance, 0.0001);
    EXPECT_EQ(preset.postProcessing.minGapDurationSeconds, 0.1);
    EXPECT_FALSE(preset.zeroVoteReembed.enabled);
    EXPECT_EQ(preset.zeroVoteReembed.minDurationSeconds, 0.4);
    EXPECT_FALSE(preset.export_.embeddingsPath.has_value());
    EXPECT_EQ(preset.embedding.skipStrategy, EmbeddingSkipStrategy::none());
    EXPECT_FALSE(preset.exposeChunkEmbeddings);

    // The flat form lands every argument in its accessor's field and fixes the rest.
    const OfflineDiarizerConfig flat(0.5, 0.1, 0.9, 8.0, 8000, 0.5, 16, false,
                                     EmbeddingSkipStrategy::maskSimilarity(0.95f), 0.5, 0.2, false, 0.6f,
                                     0.4f, 0.05, 0.07, 5, 0.001, std::string("/tmp/embeddings.json"));
    EXPECT_EQ(flat.clusteringThreshold(), 0.5);
    EXPECT_EQ(flat.Fa(), 0.1);
    EXPECT_EQ(flat.Fb(), 0.9);
    EXPECT_EQ(flat.windowDuration(), 8.0);
    EXPECT_EQ(flat.sampleRate(), 8000);
    EXPECT_EQ(flat.segmentationStepRatio(), 0.5);
    EXPECT_EQ(flat.embeddingBatchSize(), 16);
    EXPECT_FALSE(flat.embeddingExcludeOverlap());
    EXPECT_EQ(flat.embeddingSkipStrategy(), EmbeddingSkipStrategy::maskSimilarity(0.95f));
    EXPECT_EQ(flat.minSegmentDuration(), 0.5);
    EXPECT_EQ(flat.minGapDuration(), 0.2);
    EXPECT_FALSE(flat.exclusiveSegments());
    EXPECT_EQ(flat.speechOnsetThreshold(), 0.6f);
    EXPECT_EQ(flat.speechOffsetThreshold(), 0.4f);
    EXPECT_EQ(flat.segmentationMinDurationOn(), 0.05);
    EXPECT_EQ(flat.segmentationMinDurationOff(), 0.07);
    EXPECT_EQ(flat.maxVBxIterations(), 5);
    EXPECT_EQ(flat.convergenceTolerance(), 0.001);
    EXPECT_EQ(flat.embeddingExportPath(), std::optional<std::string>("/tmp/embeddings.json"));
    EXPECT_FALSE(flat.zeroVoteReembed.enabled);
    EXPECT_EQ(flat.zeroVoteReembed.minDurationSeconds, 0.4);
    EXPECT_TRUE(flat.clustering.constrainedAssignment);
    EXPECT_FALSE(flat.clustering.numSpeakers || flat.clustering.minSpeakers || flat.clustering.maxSpeakers);
    EXPECT_FALSE(flat.exposeChunkEmbeddings);

    // Writing through an accessor changes the nested field.
    OfflineDiarizerConfig edited;
    edited.Fb() = 1.5;
    edited.embeddingExportPath() = "out.json";
    EXPECT_EQ(edited.clustering.warmStartFb, 1.5);
    EXPECT_EQ(edited.export_.embeddingsPath, std::optional<std::string>("out.json"));
}

TEST(OfflineDiarizerConfigTest, WithSpeakersReplacesTheCountsAndKeepsTheRest) {
    OfflineDiarizerConfig base;
    base.clustering.constrainedAssignment = false;
    base.clusteringThreshold() = 0.9;
    const auto bounded = base.withSpeakers(std::optional<int>(2), std::optional<int>(5));
    const auto exact = bounded.withSpeakers(3);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    EXPECT_FALSE(exact.clustering.minSpeakers.has_value());
    EXPECT_FALSE(exact.clustering.maxSpeakers.has_value());
    EXPECT_FALSE(exact.clustering.constrainedAssignment);
    EXPECT_EQ(exact.clusteringThreshold(), 0.9);

    const auto reopened = exact.withSpeakers(std::optional<int>(2), std::nullopt);
    EXPECT_EQ(reopened.clustering.minSpeakers, 2);
    EXPECT_FALSE(reopened.clustering.maxSpeakers.has_value());
    EXPECT_FALSE(reopened.clustering.numSpeakers.has_value());
    EXPECT_FALSE(reopened.clustering.constrainedAssignment);
    EXPECT_EQ(base.clustering.minSpeakers, std::nullopt); // the original is untouched
}

TEST(OfflineDiarizationErrorTest, EveryCaseHasItsFixedText) {
    EXPECT_STREQ(OfflineDiarizationError::modelNotLoaded("PldaRho").what(), "Model not loaded: PldaRho");
    EXPECT_STREQ(OfflineDiarizationError::processingFailed("x").what(), "Processing failed: x");
    EXPECT_STREQ(OfflineDiarizationError::exportFailed("disk full").what(),
                 "Failed to export data: disk full");
    EXPECT_STREQ(OfflineDiarizationError::noSpeechDetected().what(), "No speech detected in audio");
    EXPECT_EQ(OfflineDiarizationError::noSpeechDetected().message(), "");
}

} // namespace
