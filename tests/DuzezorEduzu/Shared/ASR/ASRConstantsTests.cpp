#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

using namespace DuzezorEduzu;

TEST(ASRConstants, EncoderFramesAndMinimumSamples) {
    struct Case {
        std::int64_t samples;
        std::int64_t frames;
    };
    for (const auto &c : {Case{0, 0}, Case{1, 1}, Case{1280, 1}, Case{1281, 2}, Case{240000, 188}}) {
        EXPECT_EQ(ASRConstants::calculateEncoderFrames(c.samples), c.frames) << c.samples;
    }
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(8000), 2400);
    EXPECT_EQ(ASRConstants::samplesPerEncoderFrame,
              ASRConstants::melHopSize * ASRConstants::encoderSubsampling);
}

TEST(ASRConstants, PunctuationTokenIdsStripOnePrefixOnly) {
    const Vocabulary vocabulary{
        {5, "\xE2\x96\x81."}, // marker + full stop
        {6, "?"},             // bare mark
        {7, "\xE2\x96\x81"
            "a"},                         // a word
        {8, "\xE2\x96\x81\xE2\x96\x81."}, // two markers: only one is removed
        {9, " !"},                        // space prefix
        {10, "\xEF\xBC\x9F"},             // full-width question mark
        {11, " \xE2\x96\x81."},           // space then marker: only the space goes
        {12, ".."},
    };
    EXPECT_EQ(ASRConstants::punctuationTokenIds(vocabulary), (std::set<int>{5, 6, 9, 10}));
    EXPECT_TRUE(ASRConstants::punctuationTokenIds({}).empty());
}

TEST(ASRConfig, DefaultsAndClamping) {
    const ASRConfig &config = ASRConfig::defaults();
    EXPECT_EQ(config.sampleRate, 16000);
    EXPECT_EQ(config.tdtConfig.durationBins, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(config.tdtConfig.blankId, 8192);
    EXPECT_EQ(config.tdtConfig.maxSymbolsPerStep, 10);
    EXPECT_EQ(config.tdtConfig.maxTokensPerChunk, 150);
    EXPECT_EQ(config.tdtConfig.consecutiveBlankLimit, 5);
    EXPECT_EQ(config.encoderHiddenSize, 1024);
    EXPECT_EQ(config.parallelChunkConcurrency, 4);
    EXPECT_EQ(config.streamingThreshold, 480000);
    EXPECT_FALSE(config.melChunkContextOverride.has_value());
    EXPECT_TRUE(config.melChunkContext());
    EXPECT_DOUBLE_EQ(config.seamGapRepairMinGapSeconds, 1.5);
    EXPECT_EQ(&ASRConfig::defaults(), &config);

    const ASRConfig clamped(16000, TdtConfig::defaults(), 1024, 0, true, 480000, false, false, true, 0.2);
    EXPECT_EQ(clamped.parallelChunkConcurrency, 1);
    EXPECT_DOUBLE_EQ(clamped.seamGapRepairMinGapSeconds, 0.5);
    EXPECT_FALSE(clamped.melChunkContext());

    const ASRConfig kept(8000, TdtConfig(false, 3, {0, 2}, 1024, 7, 20, 2), 512, 6, false, 100, true, true,
                         false, 2.0);
    EXPECT_EQ(kept.parallelChunkConcurrency, 6);
    EXPECT_DOUBLE_EQ(kept.seamGapRepairMinGapSeconds, 2.0);
    EXPECT_EQ(kept.tdtConfig.durationBins, (std::vector<int>{0, 2}));
    EXPECT_EQ(kept.tdtConfig.boundarySearchFrames, 7);
}

TEST(ASRError, Messages) {
    struct Case {
        ASRError error;
        ASRError::Case errorCase;
        const char *text;
    };
    const std::exception_ptr underlying = std::make_exception_ptr(std::runtime_error("disk gone"));
    const Case cases[] = {
        {ASRError::processingFailed("bad"), ASRError::Case::processingFailed, "ASR processing failed: bad"},
        {ASRError::unsupportedPlatform("no"), ASRError::Case::unsupportedPlatform, "no"},
        {ASRError::streamingConversionFailed(underlying), ASRError::Case::streamingConversionFailed,
         "Streaming audio conversion failed: disk gone"},
        {ASRError::fileAccessFailed("/tmp/a b.wav", underlying), ASRError::Case::fileAccessFailed,
         "Failed to access audio file at /tmp/a b.wav: disk gone"},
        {ASRError::encoderInstantiationFailed("x"), ASRError::Case::encoderInstantiationFailed,
         "Encoder ANE program failed to instantiate: x"},
        {ASRError::notInitialized(), ASRError::Case::notInitialized,
         "AsrManager not initialized. Call initialize() first."},
        {ASRError::invalidAudioData(), ASRError::Case::invalidAudioData,
         "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
        {ASRError::modelLoadFailed(), ASRError::Case::modelLoadFailed,
         "Failed to load Parakeet CoreML models."},
        {ASRError::modelCompilationFailed(), ASRError::Case::modelCompilationFailed,
         "CoreML model compilation failed after recovery attempts."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.errorCase(), c.errorCase);
        EXPECT_STREQ(c.error.what(), c.text);
        EXPECT_EQ(c.error.errorDescription(), c.text);
    }
    EXPECT_EQ(cases[0].error.message(), "bad");
    EXPECT_EQ(cases[3].error.url(), std::filesystem::path("/tmp/a b.wav"));
    EXPECT_EQ(cases[3].error.underlying(), underlying);
}
