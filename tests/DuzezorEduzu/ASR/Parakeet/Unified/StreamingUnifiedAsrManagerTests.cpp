#include "DuzezorEduzu/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelKit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/SoundCardBuffers.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <functional>
#include <future>
#include <mutex>

namespace {

using DuzezorEduzu::ASRError;
using DuzezorEduzu::StreamingUnifiedAsrManager;
using DuzezorEduzu::TokenTiming;
using DuzezorEduzu::UnifiedConfig;
using DuzezorEduzu::UnifiedEncoderPrecision;

const std::string encoderStem = "parakeet_unified_encoder_streaming_70_7_7_int8";
const std::string jointFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
// Codes 3...7 as w10 p11 w12 p13 w14: three words per cycle of five bursts.
const std::map<int, int> streamingPieces{{3, 10}, {4, 11}, {5, 12}, {6, 13}, {7, 14}};

std::string streamingPiece(int code) {
    const int token = streamingPieces.at(code);
    return token % 2 == 0 ? " w" + std::to_string(token) : "p" + std::to_string(token);
}

class StreamingRescorer : public DuzezorEduzu::TranscriptRescoring {
public:
    struct Call {
        std::string text;
        std::vector<TokenTiming> timings;
        std::size_t samples = 0;
    };
    std::optional<DuzezorEduzu::VocabularyRescorer::RescoreOutput>
    rescore(const std::string &text, const std::vector<TokenTiming> &timings,
            std::span<const float> audio) const override {
        std::lock_guard lock(mutex_);
        calls_.push_back({text, timings, audio.size()});
        DuzezorEduzu::VocabularyRescorer::RescoreOutput output;
        output.text = "R" + std::to_string(calls_.size());
        return output;
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
};

class StreamingUnifiedTest : public testing::Test {
protected:
    test_support::TempFolder folder{"unified-streaming"};

    std::unique_ptr<StreamingUnifiedAsrManager> loaded() {
        if (models_.empty())
            models_ = unifiedkit::writeFolder(folder.path() / "m", {{encoderStem, 107520}},
                                              {.joint = {.codeToToken = streamingPieces}});
        auto manager = std::make_unique<StreamingUnifiedAsrManager>(
            std::nullopt, UnifiedConfig::withContext(70, 7, 7), UnifiedEncoderPrecision::int8);
        manager->loadModels(models_);
        return manager;
    }

    struct Stream {
        std::vector<float> samples;
        std::vector<std::string> pieces;
        std::string text;
    };
    // Bursts every `spacing` frames from frame 2 with the given codes in turn, over `seconds`.
    static Stream stream(double seconds, const std::vector<int> &codes, int spacing = 5) {
        const auto total = static_cast<std::int64_t>(seconds * 16000);
        std::vector<unifiedkit::Burst> bursts;
        Stream result;
        for (std::int64_t frame = 2; (frame + 1) * 1280 <= total; frame += spacing) {
            const int code = codes[bursts.size() % codes.size()];
            bursts.push_back({frame, code - 2});
            result.pieces.push_back(streamingPiece(code));
        }
        result.samples = unifiedkit::burstSamples(total, bursts);
        result.text = joinedPieces(result.pieces, 0, result.pieces.size());
        return result;
    }

    static std::string joinedPieces(const std::vector<std::string> &pieces, std::size_t from,
                                    std::size_t to) {
        std::string text;
        for (std::size_t i = from; i < to; ++i)
            text += pieces[i];
        return text.empty() || text[0] != ' ' ? text : text.substr(1);
    }

    // Appends [from, to) in buffers of 4000 samples, processing after each.
    static void feed(StreamingUnifiedAsrManager &manager, const std::vector<float> &samples, std::size_t from,
                     std::size_t to) {
        for (std::size_t at = from; at < to; at += 4000) {
            const std::size_t end = std::min(to, at + 4000);
            manager.appendAudio(
                streamingkit::mono16kBuffer(std::vector<float>(samples.begin() + at, samples.begin() + end)));
            manager.processBufferedAudio();
        }
    }

private:
    std::filesystem::path models_;
};

const std::vector<int> allCodes{3, 4, 5, 6, 7};

TEST_F(StreamingUnifiedTest, AStreamComesBackWhole) {
    auto manager = loaded();
    // A burst every 12 frames: some windows of 7 new frames hear nothing.
    const auto input = stream(12, allCodes, 12);
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string &t) { partials.push_back(t); });
    streamingkit::PredictionCounter counter;
    feed(*manager, input.samples, 0, input.samples.size());
    EXPECT_EQ(manager->finish(), input.text);
    EXPECT_EQ(manager->getPartialTranscript(), input.text);
    // A callback only after a window that emitted, with the text so far.
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), input.text);
    for (std::size_t i = 1; i < partials.size(); ++i)
        EXPECT_NE(partials[i], partials[i - 1]);
    EXPECT_LT(static_cast<int>(partials.size()), counter.count(encoderStem + ".mlmodelc"));

    const auto timings = manager->consumeTokenTimings();
    ASSERT_EQ(timings.size(), input.pieces.size());
    for (std::size_t i = 0; i < timings.size(); ++i) {
        EXPECT_EQ(timings[i].token, input.pieces[i]);
        EXPECT_NEAR(timings[i].startTime, static_cast<double>(2 + 12 * i) * 0.08, 1e-9);
        EXPECT_NEAR(timings[i].endTime, timings[i].startTime + 0.08, 1e-9);
    }
    EXPECT_TRUE(manager->consumeTokenTimings().empty());
    EXPECT_EQ(manager->displayName(), "Parakeet Unified 0.6B (1120ms)");
}

TEST_F(StreamingUnifiedTest, SmallBuffersGiveWhatTheWholeStreamsConversionGives) {
    const auto buffers = testsupport::soundCardBuffers(44100 * 4 + 31, 882); // 20 ms each
    const std::vector<float> whole =
        DuzezorEduzu::AudioConverter().resampleBuffer(testsupport::joinedBuffers(buffers));
    // What the encoder is given, window by window, for one stream.
    const auto encoderInputs = [&](const std::function<void(StreamingUnifiedAsrManager &)> &feedStream) {
        auto manager = loaded();
        test_support::PredictionRecorder recorder;
        feedStream(*manager);
        manager->finish();
        std::vector<std::vector<float>> mels;
        for (const auto &call : recorder.callsOf(encoderStem))
            mels.push_back(call.inputs.at("mel")->toFloatVector());
        return mels;
    };
    const auto streamed = encoderInputs([&](StreamingUnifiedAsrManager &manager) {
        // A reset stream leaves nothing behind, its resampler's tail included.
        manager.appendAudio(buffers[0]);
        manager.reset();
        for (const auto &buffer : buffers)
            manager.appendAudio(buffer);
    });
    const auto converted = encoderInputs([&](StreamingUnifiedAsrManager &manager) {
        manager.appendAudio(streamingkit::mono16kBuffer(whole));
    });
    ASSERT_GE(converted.size(), 2u);
    EXPECT_EQ(streamed, converted);
}

TEST_F(StreamingUnifiedTest, WordTimingsAreBuiltFromTheConsumedTokens) {
    auto manager = loaded();
    const auto input = stream(3, allCodes);
    feed(*manager, input.samples, 0, input.samples.size());
    manager->finish();
    const auto words = manager->consumeWordTimings();
    ASSERT_GE(words.size(), 3u);
    EXPECT_EQ(words[0].word, "w10p11");
    EXPECT_DOUBLE_EQ(words[0].startTime, 0.16);
    EXPECT_EQ(words[1].word, "w12p13");
    EXPECT_TRUE(manager->consumeWordTimings().empty());
}

TEST_F(StreamingUnifiedTest, FinishPlansTheLastLookAheadAndThenNothing) {
    auto manager = loaded();
    streamingkit::PredictionCounter counter;
    EXPECT_EQ(manager->finish(), ""); // no audio: no window
    EXPECT_EQ(counter.count(encoderStem + ".mlmodelc"), 0);

    auto second = loaded();
    // Frame 2 is in the first window's chunk, frame 10 in its look-ahead.
    const auto samples = unifiedkit::burstSamples(17920, {{2, 1}, {10, 3}});
    feed(*second, samples, 0, samples.size());
    EXPECT_EQ(counter.count(encoderStem + ".mlmodelc"), 1);
    EXPECT_EQ(second->getPartialTranscript(), "w10");
    EXPECT_EQ(second->finish(), "w10 w12");
    EXPECT_EQ(counter.count(encoderStem + ".mlmodelc"), 2);
    // Finished until reset: more audio is not decoded, the text stays, and the audio is not kept but
    // dropped with one warning, so the caller learns why nothing came of it.
    {
        test_support::LogCapture log("UnifiedStreaming");
        for (int i = 0; i < 3; ++i)
            second->appendAudio(streamingkit::mono16kBuffer(unifiedkit::burstSamples(40000, {{5, 5}})));
        EXPECT_EQ(log.containing("Audio after finish() is dropped").size(), 1u);
    }
    second->processBufferedAudio();
    EXPECT_EQ(second->finish(), "w10 w12");
    EXPECT_EQ(counter.count(encoderStem + ".mlmodelc"), 2);
    second->reset();
    EXPECT_EQ(second->getPartialTranscript(), "");
    feed(*second, samples, 0, samples.size());
    EXPECT_EQ(second->finish(), "w10 w12");
}

TEST_F(StreamingUnifiedTest, FramesOfAWindowWhoseDecodingFailedAreDecodedByTheNext) {
    auto manager = loaded();
    // Frames 2 and 9: the first in window 1's chunk, the second in window 2's.
    const auto samples = unifiedkit::burstSamples(40000, {{2, 1}, {9, 3}});
    std::atomic<bool> failing{false};
    streamingkit::PredictionCounter counter(
        [&](const std::string &model, int) { return failing && model == jointFile; });
    feed(*manager, samples, 0, 17920);
    EXPECT_EQ(manager->getPartialTranscript(), "w10");
    failing = true;
    manager->appendAudio(
        streamingkit::mono16kBuffer(std::vector<float>(samples.begin() + 17920, samples.begin() + 26880)));
    EXPECT_ANY_THROW(manager->processBufferedAudio());
    failing = false;
    feed(*manager, samples, 26880, samples.size());
    EXPECT_EQ(manager->finish(), "w10 w12");
}

// The last window has no window after it to take its frames from its left context: when it fails,
// finish() reports the failure and the next finish() plans it again, rather than returning the text
// without its frames as a success.
TEST_F(StreamingUnifiedTest, AFinishWhoseLastWindowFailedPlansItAgain) {
    const auto samples = unifiedkit::burstSamples(17920, {{2, 1}, {10, 3}});
    for (const std::string &failingModel : {jointFile, encoderStem + ".mlmodelc"}) {
        SCOPED_TRACE(failingModel);
        auto manager = loaded();
        std::atomic<bool> failing{false};
        streamingkit::PredictionCounter counter(
            [&](const std::string &model, int) { return failing && model == failingModel; });
        feed(*manager, samples, 0, samples.size());
        EXPECT_EQ(manager->getPartialTranscript(), "w10");
        failing = true;
        EXPECT_ANY_THROW(manager->finish());
        failing = false;
        EXPECT_EQ(manager->finish(), "w10 w12");
        EXPECT_EQ(manager->finish(), "w10 w12");
    }
}

// Windows keep failing until the frames they left undecoded pass out of the left context (after eleven
// windows at 70/7/7): those frames are lost, said in a warning, and decoding goes on from the next
// window's first frame instead of stopping for good while every later call reports success.
TEST_F(StreamingUnifiedTest, FramesLostToFailedWindowsDoNotStopTheStream) {
    auto manager = loaded();
    const auto input = stream(30, allCodes); // bursts at frames 2, 7, 12, ...
    std::atomic<bool> failing{false};
    streamingkit::PredictionCounter counter(
        [&](const std::string &model, int) { return failing && model == jointFile; });
    feed(*manager, input.samples, 0, 17920); // decodes frames 0 to 6
    failing = true;
    constexpr std::size_t failedWindows = 12;
    for (std::size_t w = 0; w < failedWindows; ++w) {
        const std::size_t from = 17920 + w * 8960;
        manager->appendAudio(streamingkit::mono16kBuffer(
            std::vector<float>(input.samples.begin() + from, input.samples.begin() + from + 8960)));
        EXPECT_ANY_THROW(manager->processBufferedAudio()) << w;
    }
    failing = false;
    test_support::LogCapture log("UnifiedStreaming");
    feed(*manager, input.samples, 17920 + failedWindows * 8960, input.samples.size());
    // The first window after the failures starts at frame (17920 + 13 x 8960 - 107520) / 1280 = 21.
    EXPECT_EQ(log.containing("Encoder frames 7 to 20 left the context after failed windows").size(), 1u);
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < input.pieces.size(); ++i)
        if (const std::size_t frame = 2 + 5 * i; frame < 7 || frame >= 21)
            kept.push_back(input.pieces[i]);
    EXPECT_EQ(manager->finish(), joinedPieces(kept, 0, kept.size()));
}

// Rescoring ended with a null session keeps the text decoded so far, committed or pending, and the
// stream goes on as plain text; without a session before, nothing changes.
TEST_F(StreamingUnifiedTest, EndingRescoringKeepsTheTextSoFar) {
    const auto input = stream(8, allCodes);
    for (const bool sessionBefore : {true, false}) {
        SCOPED_TRACE(sessionBefore ? "session before" : "no session before");
        auto manager = loaded();
        feed(*manager, input.samples, 0, 17920 * 2);
        if (sessionBefore)
            manager->configureVocabularyBoosting(std::make_shared<StreamingRescorer>(), 1);
        feed(*manager, input.samples, 17920 * 2, 17920 * 4);
        const std::string before = manager->getPartialTranscript();
        ASSERT_FALSE(before.empty());
        manager->configureVocabularyBoosting(std::shared_ptr<const DuzezorEduzu::TranscriptRescoring>(), 0);
        EXPECT_EQ(manager->getPartialTranscript(), before);
        feed(*manager, input.samples, 17920 * 4, input.samples.size());
        EXPECT_EQ(manager->finish(), input.text);
    }
}

TEST_F(StreamingUnifiedTest, SegmentsOfFifteenSecondsAreRescoredUpToTheLastWord) {
    auto manager = loaded();
    auto session = std::make_shared<StreamingRescorer>();
    manager->configureVocabularyBoosting(session, 2);
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string &t) { partials.push_back(t); });
    const auto input = stream(16, allCodes);
    ASSERT_EQ(input.pieces.size(), 40u);
    feed(*manager, input.samples, 0, 14 * 16000);
    EXPECT_TRUE(session->calls().empty());
    feed(*manager, input.samples, 14 * 16000, input.samples.size());
    const auto calls = session->calls();
    ASSERT_EQ(calls.size(), 1u);
    // At 15 s, frames up to 174 are decoded: pieces 0...34, whose last word start (34, " w14") stays.
    EXPECT_EQ(calls[0].text, " " + joinedPieces(input.pieces, 0, 34));
    EXPECT_EQ(calls[0].samples, 240000u);
    ASSERT_EQ(calls[0].timings.size(), 34u);
    EXPECT_NEAR(calls[0].timings.front().startTime, 0.16, 1e-9);
    const auto pending = manager->getPartialTranscript();
    EXPECT_EQ(pending.rfind("R1 w14", 0), 0u) << pending;
    EXPECT_EQ(partials.back(), pending);
    EXPECT_NE(std::find(partials.begin(), partials.end(), "R1 w14"), partials.end());

    // finish() commits the rest, with the audio from one second before the word left over.
    EXPECT_EQ(manager->finish(), "R1 R2");
    const auto all = session->calls();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].text, " " + joinedPieces(input.pieces, 34, 40));
    EXPECT_EQ(all[1].samples, 256000u - 204160u); // 13.76 s - 1 s
    EXPECT_NEAR(all[1].timings.front().startTime, 1.0, 1e-9);
}

TEST_F(StreamingUnifiedTest, ASegmentIsNeverCutInsideAWord) {
    auto manager = loaded();
    auto session = std::make_shared<StreamingRescorer>();
    manager->configureVocabularyBoosting(session, 1);
    // One word start, then continuations only.
    std::vector<int> codes{3};
    for (int i = 0; i < 200; ++i)
        codes.push_back(i % 2 == 0 ? 4 : 6);
    const auto input = stream(17, codes);
    feed(*manager, input.samples, 0, input.samples.size());
    EXPECT_TRUE(session->calls().empty());
    // Pending, unrescored: everything decoded so far (the last look-ahead waits for finish()).
    const auto pending = manager->getPartialTranscript();
    EXPECT_GT(pending.size(), 100u); // some forty pieces
    EXPECT_EQ(input.text.rfind(pending, 0), 0u) << pending;
    EXPECT_EQ(manager->finish(), "R1");
    EXPECT_EQ(session->calls().size(), 1u);
}

TEST_F(StreamingUnifiedTest, ASessionCommitsTheTextSoFarAndSkipsSegmentsWhoseAudioIsGone) {
    auto manager = loaded();
    // Frame 2 is decoded before the session starts; frame 9 lies in audio that came before it.
    const auto samples = unifiedkit::burstSamples(60000, {{2, 1}, {9, 3}, {30, 5}});
    feed(*manager, samples, 0, 17920);
    auto session = std::make_shared<StreamingRescorer>();
    test_support::LogCapture log("UnifiedStreaming");
    manager->configureVocabularyBoosting(session, 7);
    EXPECT_TRUE(log.has("Vocabulary boosting configured with 7 terms"));
    feed(*manager, samples, 17920, samples.size());
    EXPECT_EQ(manager->finish(), "w10 w12 w14");
    EXPECT_TRUE(session->calls().empty());
}

TEST_F(StreamingUnifiedTest, AppendsAndGettersDoNotWaitForAModel) {
    auto manager = loaded();
    const auto samples = unifiedkit::burstSamples(17920, {{2, 1}});
    manager->appendAudio(streamingkit::mono16kBuffer(samples));
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    platform::coreml::setPredictionHookForTesting(
        [&, released, once = std::make_shared<std::once_flag>()](
            const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &) {
            if (model.url().filename() == encoderStem + ".mlmodelc")
                std::call_once(*once, [&] {
                    entered.set_value();
                    released.wait();
                });
        });
    auto processing = std::async(std::launch::async, [&] { manager->processBufferedAudio(); });
    entered.get_future().wait();
    // The encoder is held: the immediate operations still answer.
    manager->appendAudio(streamingkit::mono16kBuffer(std::vector<float>(8960, 0.0f)));
    EXPECT_EQ(manager->getPartialTranscript(), "");
    EXPECT_TRUE(manager->consumeTokenTimings().empty());
    release.set_value();
    processing.get();
    platform::coreml::setPredictionHookForTesting({});
    EXPECT_EQ(manager->getPartialTranscript(), "w10");
}

TEST_F(StreamingUnifiedTest, ProcessingNeedsLoadedModels) {
    StreamingUnifiedAsrManager manager(std::nullopt, UnifiedConfig::withContext(70, 7, 7),
                                       UnifiedEncoderPrecision::int8);
    for (const auto &call : std::vector<std::function<void()>>{[&] { manager.processBufferedAudio(); },
                                                               [&] { manager.finish(); }}) {
        try {
            call();
            ADD_FAILURE();
        } catch (const ASRError &error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
        }
    }
    auto loadedManager = loaded();
    loadedManager->cleanup();
    EXPECT_THROW(loadedManager->processBufferedAudio(), ASRError);
}

} // namespace

namespace {

// The encoder's "encoder_length" is a frame count within its own output: +inf used to decode nothing and
// call "" a success, 1e30 every frame, 3.5 three frames. Each is refused, naming the value.
TEST(StreamingUnifiedEncoderLengthTest, ALengthThatIsNoWholeCountWithinTheOutputIsRefusedByName) {
    test_support::TempFolder folder("unified-encoder-length");
    struct Case {
        double reported;
        std::string shown;
    };
    const std::vector<Case> cases{{std::numeric_limits<double>::infinity(), "inf"},
                                  {1e30, "1e+30"},
                                  {3.5, "3.5"},
                                  {std::nan(""), "nan"}};
    const std::vector<float> audio =
        unifiedkit::burstSamples(8 * 1280 * 4, {{2, 1}, {7, 2}, {12, 3}, {17, 1}, {22, 2}});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].shown);
        const auto models =
            unifiedkit::writeFolder(folder.path() / std::to_string(i), {{encoderStem, 107520}},
                                    {.joint = {.codeToToken = streamingPieces}, .reportedLength = cases[i].reported});
        StreamingUnifiedAsrManager manager(std::nullopt, UnifiedConfig::withContext(70, 7, 7),
                                           UnifiedEncoderPrecision::int8);
        manager.loadModels(models);
        manager.appendAudio(streamingkit::mono16kBuffer(audio));
        try {
            manager.processBufferedAudio();
            manager.finish();
            ADD_FAILURE() << "accepted";
        } catch (const ASRError &error) {
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: Unified encoder output `encoder_length` holds " +
                                                     cases[i].shown + ": no whole frame count within the 84 frames of `encoder`");
        }
    }
}

} // namespace
