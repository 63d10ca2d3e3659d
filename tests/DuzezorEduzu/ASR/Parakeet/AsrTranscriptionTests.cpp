#include "tests/support/AudioFixture.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/WavFixture.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrTranscription.h"

#include "platform/audio/AudioError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace DuzezorEduzu;
using namespace tokencoded;

namespace {

class AsrTranscriptionTest : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("TDT_EMISSION_DELAY_FRAMES"); }

    std::unique_ptr<AsrManager> manager(const ModelSetOptions &options = {}) {
        return std::make_unique<AsrManager>(ASRConfig::defaults(), buildModelSet(folder_.path(), options));
    }

    testsupport::AudioFixtureFolder folder_;
};

ASRError::Case errorCaseOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const ASRError &error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no ASRError";
    return ASRError::Case::modelLoadFailed;
}

} // namespace

TEST_F(AsrTranscriptionTest, TokenCodedSpeechComesOutAsTextWithTimingsAtAnyGain) {
    auto asr = manager();
    for (float gain : {0.8f, 0.05f, 0.004f}) {
        const std::vector<float> audio = speak({1, 2, 3, 4, 5}, gain);
        TdtDecoderState state = TdtDecoderState::make(2);
        ASRResult result = AsrTranscription::transcribe(*asr, audio, state, std::nullopt, {});
        EXPECT_EQ(result.text, "hello world.") << gain;
        EXPECT_FLOAT_EQ(result.confidence, 0.9f);
        EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(audio.size()) / 16000.0);
        ASSERT_TRUE(result.tokenTimings.has_value());
        ASSERT_EQ(result.tokenTimings->size(), 5u);
        // Onsets at frames 8, 14, 20, 26, 32; the default emission delay moves each one frame earlier.
        const std::vector<std::string> pieces{" he", "llo", " wor", "ld", "."};
        for (size_t i = 0; i < 5; ++i) {
            const TokenTiming &t = (*result.tokenTimings)[i];
            EXPECT_EQ(t.token, pieces[i]);
            EXPECT_EQ(t.tokenId, static_cast<int>(i) + 1);
            EXPECT_NEAR(t.startTime, (7 + 6 * static_cast<int>(i)) * 0.08, 1e-9);
            EXPECT_NEAR(t.endTime, t.startTime + 0.08, 1e-9);
            EXPECT_FLOAT_EQ(t.confidence, 0.9f);
        }
        // The decoder's state carries the last token out.
        EXPECT_EQ(state.lastToken, 5);
    }
}

TEST_F(AsrTranscriptionTest, RealFeatureSizes) {
    // "mel" [1, 128, 1501] and "encoder" [1, 1024, 188], as the published models have them.
    auto asr = manager({.realSizes = true});
    TdtDecoderState state = TdtDecoderState::make(2);
    EXPECT_EQ(asr->transcribe(speak({3, 4, 5}, 0.3f), state, std::nullopt, {}).text, "world.");
}

TEST_F(AsrTranscriptionTest, SilenceGivesAnEmptyResultOfFullDuration) {
    auto asr = manager();
    TdtDecoderState state = TdtDecoderState::make(2);
    ASRResult result = AsrTranscription::transcribe(*asr, std::vector<float>(48000, 0.0f), state, std::nullopt, {});
    EXPECT_EQ(result.text, "");
    EXPECT_FLOAT_EQ(result.confidence, 0.1f);
    ASSERT_TRUE(result.tokenTimings.has_value());
    EXPECT_TRUE(result.tokenTimings->empty());
    EXPECT_DOUBLE_EQ(result.duration, 3.0);
}

TEST_F(AsrTranscriptionTest, LengthLimits) {
    auto asr = manager();
    TdtDecoderState state = TdtDecoderState::make(2);
    EXPECT_EQ(errorCaseOf([&] { AsrTranscription::transcribe(*asr, std::vector<float>(4799, 0.1f), state, std::nullopt, {}); }),
              ASRError::Case::invalidAudioData);
    EXPECT_EQ(errorCaseOf([&] { AsrTranscription::transcribe(*asr, std::vector<float>{}, state, std::nullopt, {}); }),
              ASRError::Case::invalidAudioData);
    EXPECT_NO_THROW(AsrTranscription::transcribe(*asr, std::vector<float>(4800, 0.0f), state, std::nullopt, {}));
    // A whole window is one pass; the one-pass path pads to the window.
    std::vector<float> window = speak({3, 4}, 0.5f, 8, 0);
    window.resize(kWindow, 0.0f);
    EXPECT_EQ(AsrTranscription::transcribe(*asr, window, state, std::nullopt, {}).text, "world");
}

// A duration bin past the end of any audio ends the walk there: the frame index never wraps round to a
// frame before the start (the last-chunk steps add the bin once more).
TEST_F(AsrTranscriptionTest, ADurationBinPastTheAudioEndsTheWalk) {
    ASRConfig config;
    config.tdtConfig.durationBins = {0, std::numeric_limits<int>::max(), 2, 3, 4};
    AsrManager asr(config, buildModelSet(folder_.path(), {}));
    TdtDecoderState state = TdtDecoderState::make(2);
    const ASRResult result = AsrTranscription::transcribe(asr, speak({1, 2}, 0.5f), state, std::nullopt, {});
    EXPECT_EQ(result.text, "");
    EXPECT_FALSE(state.timeJump.has_value());
}

TEST_F(AsrTranscriptionTest, NonFiniteSamplesAreRefused) {
    auto asr = manager();
    TdtDecoderState state = TdtDecoderState::make(2);
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        std::vector<float> audio = speak({1, 2}, 0.5f);
        audio[audio.size() / 2] = bad;
        EXPECT_EQ(errorCaseOf([&] { AsrTranscription::transcribe(*asr, audio, state, std::nullopt, {}); }),
                  ASRError::Case::processingFailed);
    }
}

TEST_F(AsrTranscriptionTest, ManagerWithoutModelsIsNotInitialized) {
    AsrManager empty;
    TdtDecoderState state = TdtDecoderState::make(2);
    EXPECT_EQ(
        errorCaseOf([&] { AsrTranscription::transcribe(empty, std::vector<float>(16000, 0.0f), state, std::nullopt, {}); }),
        ASRError::Case::notInitialized);
}

// After cleanup() (or before any load) the error told the caller to call initialize(), which the manager
// does not have; it now names loadModels(), on every road in.
TEST_F(AsrTranscriptionTest, AManagerWithoutModelsNamesTheCallThatLoadsThem) {
    const auto wav = folder_.path() / "speech.wav";
    testsupport::writeBytes(wav, testsupport::wavBytes16({speak({1, 2, 3}, 0.5f)}, 16000));
    const std::vector<float> audio(16000, 0.0f);
    const std::pair<const char *, std::function<void(AsrManager &, TdtDecoderState &)>> roads[] = {
        {"samples", [&](AsrManager &m, TdtDecoderState &s) { AsrTranscription::transcribe(m, audio, s, std::nullopt, {}); }},
        {"file", [&](AsrManager &m, TdtDecoderState &s) { AsrTranscription::transcribe(m, wav, s, std::nullopt, {}); }},
        {"disk-backed", [&](AsrManager &m, TdtDecoderState &s) { AsrTranscription::transcribeDiskBacked(m, wav, s, std::nullopt, {}); }},
        {"one pass", [&](AsrManager &m, TdtDecoderState &s) { AsrTranscription::transcribeWithState(m, audio, s, std::nullopt, {}); }},
    };
    for (const bool cleanedUp : {false, true}) {
        for (const auto &[road, call] : roads) {
            SCOPED_TRACE(std::string(road) + (cleanedUp ? ", after cleanup()" : ", never loaded"));
            auto asr = cleanedUp ? manager() : std::make_unique<AsrManager>();
            if (cleanedUp)
                asr->cleanup();
            TdtDecoderState state = TdtDecoderState::make(2);
            try {
                call(*asr, state);
                ADD_FAILURE() << "no error";
            } catch (const ASRError &error) {
                EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
                EXPECT_STREQ(error.what(), "AsrManager has no models loaded (never loaded, or released by "
                                           "cleanup()). Call loadModels() first.");
            }
        }
    }
}

TEST_F(AsrTranscriptionTest, FilesInSeveralFormats) {
    auto asr = manager();
    const std::vector<float> audio16k = speak({1, 2, 3, 4}, 0.5f);
    struct Case {
        testsupport::AudioEncoding encoding;
        int rate;
        int channels;
    };
    const Case cases[] = {{testsupport::AudioEncoding::wav16, 16000, 1},
                          {testsupport::AudioEncoding::flac, 16000, 2},
                          {testsupport::AudioEncoding::wav16, 48000, 2}};
    for (const Case &c : cases) {
        // Resample by repeating samples: square waves keep their zero crossings.
        const int factor = c.rate / 16000;
        std::vector<float> channel;
        for (float s : audio16k)
            channel.insert(channel.end(), static_cast<size_t>(factor), s);
        const auto path = folder_ / ("speech" + std::to_string(c.rate) + std::to_string(c.channels) +
                                     testsupport::extensionFor(c.encoding));
        testsupport::encodeAudioFile(
            path, std::vector<std::vector<float>>(static_cast<size_t>(c.channels), channel), c.rate,
            c.encoding);
        TdtDecoderState state = TdtDecoderState::make(2);
        EXPECT_EQ(AsrTranscription::transcribe(*asr, path, state, std::nullopt, {}).text, "hello world") << path;
    }
}

TEST_F(AsrTranscriptionTest, BuffersInOtherFormats) {
    auto asr = manager();
    const std::vector<float> audio16k = speak({3, 4, 5}, 0.5f);
    // 32 kHz stereo, each sample repeated (square waves keep their zero crossings).
    platform::audio::AudioFormat format{32000, 2};
    auto buffer = platform::audio::PCMBuffer::make(format, audio16k.size() * 2);
    ASSERT_TRUE(buffer.has_value());
    for (uint32_t channel = 0; channel < 2; ++channel) {
        float *data = buffer->floatChannelData(channel);
        for (size_t i = 0; i < audio16k.size(); ++i)
            data[2 * i] = data[2 * i + 1] = audio16k[i];
    }
    buffer->setFrameLength(static_cast<uint32_t>(audio16k.size() * 2));
    TdtDecoderState state = TdtDecoderState::make(2);
    EXPECT_EQ(AsrTranscription::transcribe(*asr, *buffer, state, std::nullopt, {}).text, "world.");
}

TEST_F(AsrTranscriptionTest, BadFilesAndBuffers) {
    auto asr = manager();
    TdtDecoderState state = TdtDecoderState::make(2);
    const auto text = folder_ / "notes.wav";
    testsupport::writeBytes(text, {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    EXPECT_THROW(AsrTranscription::transcribe(*asr, text, state, std::nullopt, {}), platform::audio::AudioError);
    EXPECT_THROW(AsrTranscription::transcribe(*asr, folder_ / "missing.flac", state, std::nullopt, {}),
                 platform::audio::AudioError);
    // A file too short to transcribe.
    const auto tiny = folder_ / "tiny.wav";
    testsupport::writeBytes(tiny, testsupport::wavBytes16({std::vector<float>(1000, 0.1f)}, 16000));
    EXPECT_EQ(errorCaseOf([&] { AsrTranscription::transcribe(*asr, tiny, state, std::nullopt, {}); }),
              ASRError::Case::invalidAudioData);
    // An empty buffer is too short.
    auto empty = platform::audio::PCMBuffer::make(platform::audio::AudioFormat{}, 16);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(errorCaseOf([&] { AsrTranscription::transcribe(*asr, *empty, state, std::nullopt, {}); }),
              ASRError::Case::invalidAudioData);
}
