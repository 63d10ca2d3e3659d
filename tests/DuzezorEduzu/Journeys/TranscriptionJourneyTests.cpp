// A transcription caller's whole day on the public headers, over the generated token-coded model set:
// the same recording transcribed in one batch call, streamed in pieces of several sizes, and cut by the
// voice detector into segments transcribed one by one. All three must give the same words at the same
// times; then a stream is cancelled and started over, the manager is reset and reused, the models are
// dropped and loaded again, and a timing setting is changed on both paths at once.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/VAD/VadManager.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SileroModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace transcription_journey {

using namespace DuzezorEduzu;

constexpr double kFrameSeconds = 0.08;
// Every path must place each word on the same encoder frame: half a frame of slack covers rounding only.
constexpr double kTimeTolerance = kFrameSeconds / 2;
// Voice-detector chunks (4096 samples) and encoder frames (1280) share an edge every 20480 samples.
constexpr int kSharedEdgeFrames = 16;

const std::string kMarker = tokencoded::kMarker;

Vocabulary wordVocabulary() {
    return {{1, kMarker + "one"}, {2, kMarker + "two"}, {3, kMarker + "three"}, {4, kMarker + "four"},
            {5, kMarker + "five"}};
}

struct Word {
    int token = 0;
    double start = 0; // seconds from the start of the recording
};

std::string textOf(const std::vector<int> &tokens) {
    static const char *names[] = {"", "one", "two", "three", "four", "five"};
    std::string text;
    for (int t : tokens)
        text += (text.empty() ? "" : " ") + std::string(names[t]);
    return text;
}

std::vector<int> tokensOf(const std::vector<Word> &words) {
    std::vector<int> tokens;
    for (const Word &w : words)
        tokens.push_back(w.token);
    return tokens;
}

// Utterances of token-coded speech, each starting on a shared edge and followed by silence long enough
// (1.44 s) for the detector to close a segment.
std::vector<float> recording(const std::vector<std::vector<int>> &utterances) {
    std::vector<float> audio;
    tokencoded::appendSilence(audio, kSharedEdgeFrames);
    for (const auto &utterance : utterances) {
        for (int symbol : utterance) {
            tokencoded::appendSyllable(audio, symbol, 4, 0.3f);
            tokencoded::appendSilence(audio, 2);
        }
        const auto frames = static_cast<int>(audio.size()) / tokencoded::kFrame;
        tokencoded::appendSilence(audio, (frames / kSharedEdgeFrames + 2) * kSharedEdgeFrames - frames);
    }
    return audio;
}

std::vector<Word> wordsOf(const ASRResult &result, double offsetSeconds) {
    std::vector<Word> words;
    if (result.tokenTimings)
        for (const TokenTiming &t : *result.tokenTimings)
            words.push_back({t.tokenId, offsetSeconds + t.startTime});
    return words;
}

platform::audio::PCMBuffer monoBuffer(const std::vector<float> &audio, std::size_t at, std::size_t count) {
    auto buffer = platform::audio::PCMBuffer::make({}, static_cast<std::uint64_t>(count));
    buffer->setFrameLength(static_cast<std::uint32_t>(count));
    std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(at), count, buffer->floatChannelData(0));
    return *buffer;
}

struct Streamed {
    std::string text;
    std::vector<Word> words; // from the updates a caller receives, window by window
};

// Streams the whole recording in 16 kHz mono pieces of `piece` samples and finishes.
Streamed streamInPieces(SlidingWindowAsrManager &manager, const std::vector<float> &audio, std::size_t piece) {
    auto updates = manager.transcriptionUpdates();
    manager.startStreaming(AudioSource::microphone);
    for (std::size_t at = 0; at < audio.size(); at += piece)
        manager.streamAudio(monoBuffer(audio, at, std::min(piece, audio.size() - at)));
    Streamed streamed;
    streamed.text = manager.finish();
    while (auto update = updates.tryNext())
        for (const TokenTiming &t : update->tokenTimings)
            streamed.words.push_back({t.tokenId, t.startTime});
    return streamed;
}

void expectSameWords(const std::vector<Word> &reference, const std::vector<Word> &got, const std::string &path) {
    SCOPED_TRACE(path);
    ASSERT_EQ(tokensOf(got), tokensOf(reference)) << textOf(tokensOf(got));
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i].start, reference[i].start, kTimeTolerance) << "word " << i;
}

// Every window starts on a whole encoder frame (chunk 64 frames, left 32, right 16), as the generated
// preprocessor reads one code per frame of its own window.
SlidingWindowAsrConfig alignedConfig() {
    return SlidingWindowAsrConfig(5.12, 1.0, 2.56, 1.28, 10.0, 0.85, std::nullopt, std::nullopt);
}

class TranscriptionJourney : public testing::Test {
protected:
    void SetUp() override { unsetenv("TDT_EMISSION_DELAY_FRAMES"); }

    test_support::TempFolder folder{"transcription-journey"};
    AsrModels models = tokencoded::buildModelSet(folder.path(), {.vocabulary = wordVocabulary()});
};

TEST_F(TranscriptionJourney, BatchStreamedAndSegmentedPathsAgreeThroughResetAndReload) {
    const std::vector<std::vector<int>> utterances{{1, 3, 5, 2, 4}, {2, 5, 1, 4, 3}, {4, 1, 2, 5, 3}};
    const std::vector<float> audio = recording(utterances); // 12.8 s: one batch window
    ASSERT_LE(audio.size(), static_cast<std::size_t>(tokencoded::kWindow));
    std::vector<int> spoken;
    for (const auto &u : utterances)
        spoken.insert(spoken.end(), u.begin(), u.end());

    // Batch, twice on the same manager: the second call must not lean on the first one's state.
    AsrManager batch(ASRConfig::defaults(), models);
    std::vector<Word> reference;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("batch round " + std::to_string(round));
        TdtDecoderState state = TdtDecoderState::make(2);
        const ASRResult result = batch.transcribe(audio, state, std::nullopt, {});
        EXPECT_EQ(result.text, textOf(spoken));
        const std::vector<Word> words = wordsOf(result, 0.0);
        ASSERT_EQ(tokensOf(words), spoken);
        if (round == 0)
            reference = words;
        else
            expectSameWords(reference, words, "second batch call");
    }
    // Each word starts one frame before its syllable's onset (the default emission delay).
    for (std::size_t u = 0, i = 0; u < utterances.size(); ++u) {
        const int firstFrame = kSharedEdgeFrames * (1 + 3 * static_cast<int>(u));
        for (std::size_t s = 0; s < utterances[u].size(); ++s, ++i)
            EXPECT_NEAR(reference[i].start, (firstFrame + 6 * static_cast<int>(s) - 1) * kFrameSeconds,
                        kTimeTolerance)
                << "word " << i;
    }

    // Streamed, in pieces from 10 ms to 3 s, on one manager reset between streams.
    SlidingWindowAsrManager streaming(alignedConfig());
    streaming.loadModels(models);
    for (std::size_t piece : {160u, 1600u, 16000u, 48000u}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const Streamed streamed = streamInPieces(streaming, audio, piece);
        EXPECT_EQ(streamed.text, textOf(spoken));
        EXPECT_EQ(streaming.failedWindowCount(), 0);
        EXPECT_EQ(streaming.accumulatedTokens(), spoken);
        expectSameWords(reference, streamed.words, "streamed");
        streaming.reset();
        EXPECT_EQ(streaming.confirmedTranscript(), "");
        EXPECT_EQ(streaming.volatileTranscript(), "");
        EXPECT_TRUE(streaming.accumulatedTokens().empty());
    }

    // Interrupted: the caller cancels once the first window's words arrive, waits for the recogniser to
    // stop, and starts the recording over on the same manager.
    {
        auto updates = streaming.transcriptionUpdates();
        streaming.startStreaming(AudioSource::microphone);
        for (std::size_t at = 0; at < audio.size() / 2; at += 16000)
            streaming.streamAudio(monoBuffer(audio, at, 16000));
        ASSERT_TRUE(updates.next({})) << "the first window never came";
        streaming.cancel();
        ASSERT_TRUE(test_support::waitUntil([&] { return !streaming.isRecognitionRunning(); }))
            << "the recognition thread never returned after cancel()";
        streaming.reset();
        EXPECT_TRUE(streaming.accumulatedTokens().empty());
        const Streamed resumed = streamInPieces(streaming, audio, 1600);
        EXPECT_EQ(resumed.text, textOf(spoken));
        expectSameWords(reference, resumed.words, "started over after cancel()");
        streaming.reset();
    }

    // Segmented: the detector's segments, each transcribed alone and placed back at its own start.
    vadtest::SileroModelDescription loud;
    loud.probability = vadtest::Probability::chunkEnergy;
    VadManager vad(VadConfig(0.5f, false, platform::coreml::MLComputeUnits::cpuAndNeuralEngine),
                   platform::coreml::MLModel::load(vadtest::writeSileroModel(folder.path(), loud)));
    const std::vector<VadSegment> segments = vad.segmentSpeech(audio, VadSegmentationConfig::defaults());
    ASSERT_EQ(segments.size(), utterances.size());
    std::vector<Word> segmented;
    for (std::size_t u = 0; u < segments.size(); ++u) {
        SCOPED_TRACE("segment " + std::to_string(u));
        // The generated recogniser hears whole frames only, so each segment is widened back to a frame
        // edge, into the silence its padding already holds.
        const long long start = segments[u].startSample(16000) / tokencoded::kFrame * tokencoded::kFrame;
        const long long end = std::min<long long>(segments[u].endSample(16000), static_cast<long long>(audio.size()));
        ASSERT_LT(start, end);
        TdtDecoderState state = TdtDecoderState::make(2);
        const ASRResult result = batch.transcribe(
            std::span<const float>(audio).subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)),
            state, std::nullopt, {});
        EXPECT_EQ(result.text, textOf(utterances[u]));
        for (const Word &w : wordsOf(result, static_cast<double>(start) / 16000.0))
            segmented.push_back(w);
    }
    expectSameWords(reference, segmented, "segmented");

    // A second, different stream on the reset manager: nothing of the first comes back.
    const std::vector<std::vector<int>> other{{5, 4, 3}};
    const std::vector<float> otherAudio = recording(other);
    const Streamed second = streamInPieces(streaming, otherAudio, 1600);
    EXPECT_EQ(second.text, textOf(other[0]));
    EXPECT_EQ(tokensOf(second.words), other[0]);
    EXPECT_EQ(streaming.accumulatedTokens(), other[0]);

    // Dropped models refuse work; loaded again, both managers give the first answers.
    streaming.cleanup();
    batch.cleanup();
    EXPECT_FALSE(batch.isAvailable());
    {
        TdtDecoderState state = TdtDecoderState::make(2);
        EXPECT_THROW(batch.transcribe(audio, state, std::nullopt, {}), ASRError);
    }
    batch.loadModels(models);
    streaming.loadModels(models);
    {
        TdtDecoderState state = TdtDecoderState::make(2);
        expectSameWords(reference, wordsOf(batch.transcribe(audio, state, std::nullopt, {}), 0.0), "batch after reload");
    }
    streaming.reset();
    const Streamed again = streamInPieces(streaming, audio, 16000);
    EXPECT_EQ(again.text, textOf(spoken));
    expectSameWords(reference, again.words, "streamed after reload");

    // A setting changed late in the day: without the emission delay every word sits on its onset frame,
    // one frame later, on both paths alike.
    {
        test_support::ScopedEnv noDelay("TDT_EMISSION_DELAY_FRAMES", "0");
        std::vector<Word> later = reference;
        for (Word &w : later)
            w.start += kFrameSeconds;
        TdtDecoderState state = TdtDecoderState::make(2);
        expectSameWords(later, wordsOf(batch.transcribe(audio, state, std::nullopt, {}), 0.0), "batch without delay");
        streaming.reset();
        expectSameWords(later, streamInPieces(streaming, audio, 48000).words, "streamed without delay");
    }
}

} // namespace transcription_journey
