#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"

#include <gtest/gtest.h>

#include <cmath>

namespace slidingconfig_test {

using namespace DuzezorEduzu;

SlidingWindowAsrConfig geometry(double chunk, double left, double right) {
    return SlidingWindowAsrConfig(chunk, 1.0, left, right, 10.0, 0.85, std::nullopt, std::nullopt);
}

TEST(SlidingWindowAsrConfig, PresetsHoldTheirValuesAndFillTheModelWindow) {
    const auto &preset = SlidingWindowAsrConfig::defaultPreset();
    const auto &streaming = SlidingWindowAsrConfig::streaming();
    for (const auto *config : {&preset, &streaming}) {
        EXPECT_EQ(config->windowSamples(), 240000);
        EXPECT_NO_THROW(config->validate());
        EXPECT_EQ(config->chunkSeconds(), 11.0);
        EXPECT_EQ(config->leftContextSeconds(), 2.0);
        EXPECT_EQ(config->rightContextSeconds(), 2.0);
        EXPECT_EQ(config->minContextForConfirmation(), 10.0);
        EXPECT_FALSE(config->tdtConfig());
        EXPECT_FALSE(config->language());
    }
    EXPECT_EQ(preset.hypothesisChunkSeconds(), 2.0);
    EXPECT_EQ(preset.confirmationThreshold(), 0.85);
    EXPECT_EQ(streaming.hypothesisChunkSeconds(), 1.0);
    EXPECT_EQ(streaming.confirmationThreshold(), 0.8);
}

TEST(SlidingWindowAsrConfig, WindowSamplesTruncateEachPartBeforeTheSum) {
    struct Case {
        double chunk, left, right;
        long long samples;
        bool valid;
    };
    const Case cases[] = {
        {11.0, 2.0, 2.00001, 240000, true}, // 32000.16 truncates to 32000
        {11.0, 2.0, 2.0001, 240001, false}, // 32001.6 truncates to 32001
        // Three parts of 0.99999 samples each add up to nothing, not to two samples.
        {0.0000624, 0.0000624, 0.0000624, 0, true},
        {12.0, 2.0, 2.0, 256000, false},
        {0.0, -1.0, 2.0, 16000, true}, // negative and zero parts are not checked
        {NAN, 2.0, 2.0, 64000, true},
    };
    for (const Case &c : cases) {
        const auto config = geometry(c.chunk, c.left, c.right);
        EXPECT_EQ(config.windowSamples(), c.samples) << c.chunk << " " << c.left << " " << c.right;
        if (c.valid)
            EXPECT_NO_THROW(config.validate());
        else
            EXPECT_THROW(config.validate(), SlidingWindowAsrError);
    }
}

TEST(SlidingWindowAsrConfig, ValidateMessageWritesShortestSecondsAndTheSampleCount) {
    struct Case {
        double chunk, left, right;
        std::string message;
    };
    const Case cases[] = {
        {12.0, 2.0, 2.0,
         "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 16.0s (256000 "
         "samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)"},
        {11.5, 2.0, 2.0,
         "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 15.5s (248000 "
         "samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)"},
        {11.25, 0.25, 4.0,
         "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 15.5s (248000 "
         "samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)"},
    };
    for (const Case &c : cases) {
        try {
            geometry(c.chunk, c.left, c.right).validate();
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const SlidingWindowAsrError &error) {
            EXPECT_EQ(error.errorCase(), SlidingWindowAsrError::Case::invalidConfiguration);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(SlidingWindowAsrConfig, ChunkDurationConstructorsDeriveTheHypothesisChunk) {
    struct Case {
        double chunkDuration, hypothesis;
    };
    const Case cases[] = {{1.5, 0.75}, {4.0, 1.0}, {2.0, 1.0}, {NAN, 1.0}};
    for (const Case &c : cases) {
        const SlidingWindowAsrConfig made(0.7, c.chunkDuration);
        const auto custom = SlidingWindowAsrConfig::custom(c.chunkDuration, 0.7);
        EXPECT_EQ(made.hypothesisChunkSeconds(), c.hypothesis) << c.chunkDuration;
        EXPECT_EQ(custom.hypothesisChunkSeconds(), c.hypothesis);
        EXPECT_EQ(made.confirmationThreshold(), 0.7);
        EXPECT_EQ(made.leftContextSeconds(), 2.0);
        EXPECT_EQ(made.rightContextSeconds(), 2.0);
        EXPECT_EQ(made.minContextForConfirmation(), 10.0);
        if (!std::isnan(c.chunkDuration)) {
            EXPECT_EQ(made.chunkSeconds(), c.chunkDuration);
            EXPECT_EQ(custom, made);
        }
    }
}

TEST(SlidingWindowAsrConfig, ApplyingReplacesOneFieldAndKeepsTheRest) {
    const auto withLanguage = SlidingWindowAsrConfig::streaming().applying(Language::italian);
    EXPECT_EQ(withLanguage.language(), Language::italian);
    const auto cleared = withLanguage.applying(std::optional<Language>());
    EXPECT_FALSE(cleared.language());
    EXPECT_EQ(cleared, SlidingWindowAsrConfig::streaming());

    TdtConfig tdt;
    tdt.maxSymbolsPerStep = 3;
    const auto withTdt = withLanguage.applying(tdt);
    EXPECT_EQ(withTdt.tdtConfig(), tdt);
    EXPECT_EQ(withTdt.language(), Language::italian);
    EXPECT_EQ(withTdt.chunkSeconds(), 11.0);
}

TEST(SlidingWindowAsrConfig, AsrConfigIsTheDefaultWithOnlyTheDecoderSettingsChanged) {
    EXPECT_EQ(SlidingWindowAsrConfig::defaultPreset().asrConfig(), ASRConfig::defaults());
    TdtConfig tdt;
    tdt.consecutiveBlankLimit = 9;
    ASRConfig expected = ASRConfig::defaults();
    expected.tdtConfig = tdt;
    EXPECT_EQ(SlidingWindowAsrConfig::defaultPreset().applying(tdt).asrConfig(), expected);
}

TEST(SlidingWindowAsrError, DescriptionsAreExactAndWrapTheUnderlyingDescription) {
    const auto inner = std::make_exception_ptr(ASRError::processingFailed("boom"));
    struct Case {
        SlidingWindowAsrError error;
        SlidingWindowAsrError::Case errorCase;
        std::string description;
    };
    const Case cases[] = {
        {SlidingWindowAsrError::streamAlreadyExists(AudioSource::system),
         SlidingWindowAsrError::Case::streamAlreadyExists, "A stream already exists for source: system"},
        {SlidingWindowAsrError::audioBufferProcessingFailed(inner),
         SlidingWindowAsrError::Case::audioBufferProcessingFailed,
         "Audio buffer processing failed: ASR processing failed: boom"},
        {SlidingWindowAsrError::audioConversionFailed(inner), SlidingWindowAsrError::Case::audioConversionFailed,
         "Audio conversion failed: ASR processing failed: boom"},
        {SlidingWindowAsrError::modelProcessingFailed(inner), SlidingWindowAsrError::Case::modelProcessingFailed,
         "Model processing failed: ASR processing failed: boom"},
        {SlidingWindowAsrError::invalidConfiguration("as given "),
         SlidingWindowAsrError::Case::invalidConfiguration, "Invalid configuration: as given "},
        {SlidingWindowAsrError::modelsNotLoaded(), SlidingWindowAsrError::Case::modelsNotLoaded,
         "ASR models have not been loaded"},
        {SlidingWindowAsrError::bufferOverflow(), SlidingWindowAsrError::Case::bufferOverflow,
         "Audio buffer overflow occurred"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(std::string(c.error.what()), c.description);
        EXPECT_EQ(c.error.errorCase(), c.errorCase);
    }
    EXPECT_EQ(std::string(SlidingWindowAsrError::streamAlreadyExists(AudioSource::microphone).what()),
              "A stream already exists for source: microphone");
}

TEST(SlidingWindowTranscriptionUpdate, TokensAreTheTimingTextsInOrder) {
    SlidingWindowTranscriptionUpdate update;
    EXPECT_TRUE(update.tokens().empty());
    update.tokenTimings = {{" he", 1, 0.0, 0.08, 0.9f}, {"llo", 2, 0.08, 0.16, 0.9f}};
    EXPECT_EQ(update.tokens(), (std::vector<std::string>{" he", "llo"}));
}

} // namespace slidingconfig_test
