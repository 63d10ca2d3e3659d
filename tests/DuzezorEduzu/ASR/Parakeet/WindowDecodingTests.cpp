// Sliding-window decoding over token-coded audio: each syllable's onset frame carries one token.
#include "tests/support/AudioFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/TokenCodedModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"

#include <gtest/gtest.h>

#include <latch>
#include <limits>
#include <thread>

namespace window_decoding_test {

using namespace DuzezorEduzu;
using namespace tokencoded;

const std::string M = "\xE2\x96\x81";

// Window audio with one 4-frame syllable per (onset frame, symbol), silence elsewhere.
std::vector<float> windowWith(std::initializer_list<std::pair<int, int>> onsets, int frames = 60) {
    std::vector<float> audio;
    int at = 0;
    for (const auto &[frame, symbol] : onsets) {
        appendSilence(audio, frame - at);
        appendSyllable(audio, symbol, 4, 0.5f);
        at = frame + 4;
    }
    appendSilence(audio, frames - at);
    return audio;
}

class WindowDecodingTest : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("TDT_EMISSION_DELAY_FRAMES"); }

    std::unique_ptr<AsrManager> manager(Vocabulary vocabulary) {
        ModelSetOptions options;
        options.vocabulary = std::move(vocabulary);
        return std::make_unique<AsrManager>(ASRConfig::defaults(), buildModelSet(folder_.path(), options));
    }

    // ▁the ▁cat ▁sat ▁on .
    std::unique_ptr<AsrManager> catManager() {
        return manager({{1, M + "the"}, {2, M + "cat"}, {3, M + "sat"}, {4, M + "on"}, {5, "."}});
    }

    testsupport::AudioFixtureFolder folder_;
};

TEST_F(WindowDecodingTest, FirstWindowIsAlignedPaddedAndTakenWhole) {
    auto asr = catManager();
    std::vector<float> audio = speak({1, 2, 3, 4, 5}, 0.5f);
    audio.resize(audio.size() - 320); // not a whole number of frames
    TdtDecoderState state = TdtDecoderState::make(2);
    const auto result = asr->transcribeChunk(audio, state, {}, std::nullopt, 0, true, std::nullopt, {});
    EXPECT_EQ(result.tokens, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(result.timestamps, (std::vector<int>{8, 14, 20, 26, 32}));
    EXPECT_EQ(result.confidences, std::vector<float>(5, 0.9f));
    EXPECT_EQ(result.encoderSequenceLength, 44);
    EXPECT_EQ(result.droppedPreviousTokens, 0);
}

TEST_F(WindowDecodingTest, CopyOfTheKeptTrailingWordIsRemoved) {
    auto asr = catManager();
    // ▁the at window frame 5 lies before the emit-after frame (120 - 100 - 5 = 15) and is held back.
    const auto audio = windowWith({{5, 1}, {20, 3}, {30, 4}});
    TdtDecoderState state = TdtDecoderState::make(2);
    test_support::LogCapture log("ASR");
    const auto result =
        asr->transcribeChunk(audio, state, {1, 2, 3}, std::vector<int>{100, 110, 120}, 100, false, std::nullopt, {});
    EXPECT_EQ(result.tokens, std::vector<int>{4});
    EXPECT_EQ(result.timestamps, std::vector<int>{30});
    EXPECT_EQ(result.confidences, std::vector<float>{0.9f});
    EXPECT_EQ(result.droppedPreviousTokens, 0);
    EXPECT_TRUE(log.has("Window seam: dropped 0 trailing previous token(s), 1 leading current token(s)"));
}

TEST_F(WindowDecodingTest, LongerWordReplacesTheTrailingWord) {
    auto asr = manager({{1, M + "we"}, {2, M + "under"}, {3, "stand"}, {4, M + "it"}, {5, "."}});
    const auto audio = windowWith({{20, 2}, {24, 3}, {35, 4}});
    TdtDecoderState state = TdtDecoderState::make(2);
    test_support::LogCapture log("ASR");
    const auto result = asr->transcribeChunk(audio, state, {1, 2}, std::vector<int>{200, 210}, 190, false, std::nullopt, {});
    EXPECT_EQ(result.tokens, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(result.timestamps, (std::vector<int>{20, 24, 35}));
    EXPECT_EQ(result.droppedPreviousTokens, 1);
    EXPECT_TRUE(log.has("Window seam: dropped 1 trailing previous token(s), 0 leading current token(s)"));
}

TEST_F(WindowDecodingTest, PreviousTokensWithoutFramesKeepTheStateAndCompareTokensOnly) {
    auto asr = catManager();
    // Past the two seconds a carried-on decode skips at the start of its window.
    const auto audio = windowWith({{30, 1}, {36, 2}, {42, 3}});
    TdtDecoderState first = TdtDecoderState::make(2);
    ASSERT_EQ(asr->transcribeChunk(audio, first, {}, std::nullopt, 0, false, std::nullopt, {}).tokens,
              (std::vector<int>{1, 2, 3}));
    const double afterFirst = first.hiddenState->value(int64_t{0});

    // Carried on: the prediction network's run count goes on from the first window's.
    TdtDecoderState carried = TdtDecoderState::from(first);
    const auto withoutFrames = asr->transcribeChunk(audio, carried, {1, 2}, std::nullopt, 0, false, std::nullopt, {});
    EXPECT_EQ(withoutFrames.tokens, std::vector<int>{3});
    EXPECT_EQ(withoutFrames.timestamps, std::vector<int>{42});
    EXPECT_GT(carried.hiddenState->value(int64_t{0}), afterFirst);

    // With frames the window starts from a zero state instead.
    TdtDecoderState replaced = TdtDecoderState::from(first);
    asr->transcribeChunk(audio, replaced, {1, 2}, std::vector<int>{30, 36}, 0, false, std::nullopt, {});
    EXPECT_LE(replaced.hiddenState->value(int64_t{0}), afterFirst);
}

TEST_F(WindowDecodingTest, RepeatedPunctuationIsRemoved) {
    auto asr = catManager();
    const auto audio = windowWith({{8, 5}, {14, 4}});
    TdtDecoderState state = TdtDecoderState::make(2);
    const auto result = asr->transcribeChunk(audio, state, {3, 5}, std::nullopt, 0, false, std::nullopt, {});
    EXPECT_EQ(result.tokens, std::vector<int>{4});
    EXPECT_EQ(result.timestamps, std::vector<int>{14});
    EXPECT_EQ(result.confidences, std::vector<float>{0.9f});
}

TEST_F(WindowDecodingTest, StopRequestCancelsTheDecode) {
    auto asr = catManager();
    std::stop_source stop;
    stop.request_stop();
    TdtDecoderState state = TdtDecoderState::make(2);
    EXPECT_THROW(asr->transcribeChunk(windowWith({{8, 1}}), state, {}, std::nullopt, 0, false, std::nullopt,
                                      stop.get_token()),
                 CancellationError);
}

// A window that is not numbers would decode to whatever the models make of NaN, and the stream would
// carry it on as if it had been heard.
TEST_F(WindowDecodingTest, SamplesThatAreNotFiniteNumbersAreRefused) {
    auto asr = catManager();
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    for (const float value : values) {
        SCOPED_TRACE(value);
        std::vector<float> audio = windowWith({{8, 1}, {20, 2}});
        audio[8 * tokencoded::kFrame + 100] = value;
        TdtDecoderState state = TdtDecoderState::make(2);
        try {
            asr->transcribeChunk(audio, state, {1}, std::vector<int>{90}, 100, false, std::nullopt, {});
            ADD_FAILURE() << "no error";
        } catch (const ASRError &e) {
            EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
            EXPECT_EQ(e.message(), "Audio samples must be finite numbers");
        }
    }
}

TEST_F(WindowDecodingTest, TwoCallersOnOneManagerDecodeOneWindowAtATime) {
    auto asr = catManager();
    const std::vector<float> audio = speak({1, 2, 3, 4, 5}, 0.5f);
    auto decodeOne = [&] {
        TdtDecoderState state = TdtDecoderState::make(2);
        return asr->transcribeChunk(audio, state, {}, std::nullopt, 0, false, std::nullopt, {});
    };
    test_support::PredictionRecorder recorder;
    const auto solo = decodeOne();
    const std::size_t perWindow = recorder.count();
    ASSERT_GT(perWindow, 1u);
    recorder.clear();

    // Both callers start together and decode the same window three times.
    constexpr int windowsEach = 3;
    std::latch start(2);
    auto caller = [&](std::vector<AsrManager::WindowTranscription> &mine) {
        start.arrive_and_wait();
        for (int w = 0; w < windowsEach; ++w)
            mine.push_back(decodeOne());
    };
    std::vector<AsrManager::WindowTranscription> results[2];
    {
        std::jthread first(caller, std::ref(results[0]));
        std::jthread second(caller, std::ref(results[1]));
    }
    for (const auto &mine : results) {
        ASSERT_EQ(mine.size(), static_cast<std::size_t>(windowsEach));
        for (const auto &result : mine)
            EXPECT_EQ(result.tokens, solo.tokens);
    }
    // Serialised windows make every run of one caller's predictions whole windows long.
    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 2 * windowsEach * perWindow);
    std::size_t run = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        ++run;
        if (i + 1 == calls.size() || calls[i + 1].thread != calls[i].thread) {
            EXPECT_EQ(run % perWindow, 0u) << "predictions of two windows interleaved before call " << i + 1;
            run = 0;
        }
    }
}

} // namespace window_decoding_test
