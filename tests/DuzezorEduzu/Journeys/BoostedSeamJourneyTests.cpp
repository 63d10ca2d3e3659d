// A transcription caller with vocabulary boosting on: the same recording transcribed in one batch call
// and rescored whole, and streamed through the sliding window in pieces of several sizes, while a
// boosted term slides across a window seam frame by frame. Every path must give the term once, in
// place of the word it was heard over, and keep the next word.
//
// The audio speaks to both generated model sets at once: each 80 ms frame holds a steady level that
// the CTC keyword model reads as a token (the blank's level where nothing is said), plus, while a
// syllable sounds, a square wave whose zero crossings the token-coded recogniser reads as its code.
// The square wave spends as long above as below zero in every frame, so it leaves the level alone.
// The voice detector of the segmented path hears the swing, not the level: speech where a syllable
// sounds, silence in the gaps whatever level the keyword model is given there.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcTokenizer.h"
#include "DuzezorEduzu/VAD/VadManager.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/CtcModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SileroModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TokenCodedModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace boosted_seam_journey {

using namespace DuzezorEduzu;

constexpr int kFrame = tokencoded::kFrame;
// Above the highest token level, so the square wave still crosses zero on every level.
constexpr float kSyllableGain = 40.0f;
// The aligned sliding window's chunk (64 frames): its seams fall on whole multiples.
constexpr int kChunkFrames = 64;

const std::string kMarker = tokencoded::kMarker;

// "echo" 1, "kaf" 2, "ker" 3 (ending a word), "delta" 4, "fox" 5.
Vocabulary wordVocabulary() {
    return {{1, kMarker + "echo"},
            {2, kMarker + "kaf"},
            {3, "ker"},
            {4, kMarker + "delta"},
            {5, kMarker + "fox"}};
}

// Per frame: the CTC token it holds and the syllable (0: none) sounding in it.
struct Recording {
    std::vector<int> ctcToken;
    std::vector<int> symbol;

    explicit Recording(int frames)
        : ctcToken(static_cast<std::size_t>(frames), test_support::ctcTokenAudioBlank),
          symbol(static_cast<std::size_t>(frames), 0) {}

    void say(int frame, int code) {
        for (int f = frame; f < frame + 4; ++f)
            symbol.at(static_cast<std::size_t>(f)) = code;
    }
    void hear(int frame, const std::vector<int> &tokens) {
        for (std::size_t i = 0; i < tokens.size(); ++i)
            ctcToken.at(static_cast<std::size_t>(frame) + i) = tokens[i];
    }
    std::vector<float> samples() const {
        std::vector<float> audio;
        audio.reserve(symbol.size() * kFrame);
        for (std::size_t f = 0; f < symbol.size(); ++f)
            for (int n = 0; n < kFrame; ++n) {
                float sample = static_cast<float>(ctcToken[f]);
                if (symbol[f] != 0) {
                    const double phase = 2.0 * M_PI * 100.0 * symbol[f] * (n + 0.5) / 16000.0;
                    sample += std::sin(phase) >= 0 ? kSyllableGain : -kSyllableGain;
                }
                audio.push_back(sample);
            }
        return audio;
    }
};

platform::audio::PCMBuffer monoBuffer(const std::vector<float> &audio, std::size_t at, std::size_t count) {
    auto buffer = platform::audio::PCMBuffer::make({}, static_cast<std::uint64_t>(count));
    buffer->setFrameLength(static_cast<std::uint32_t>(count));
    std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(at), count, buffer->floatChannelData(0));
    return *buffer;
}

// The streamed transcript of `audio` fed in pieces of `piece` samples, on a reset manager.
std::string streamInPieces(SlidingWindowAsrManager &streaming, const std::vector<float> &audio, std::size_t piece) {
    streaming.reset();
    streaming.startStreaming(AudioSource::microphone);
    for (std::size_t at = 0; at < audio.size(); at += piece)
        streaming.streamAudio(monoBuffer(audio, at, std::min(piece, audio.size() - at)));
    return streaming.finish();
}

// Every window starts on a whole encoder frame (chunk 64 frames, left 32, right 16).
SlidingWindowAsrConfig alignedConfig() {
    return SlidingWindowAsrConfig(5.12, 1.0, 2.56, 1.28, 10.0, 0.85, std::nullopt, std::nullopt);
}

class BoostedSeamJourney : public testing::Test {
protected:
    void SetUp() override { unsetenv("TDT_EMISSION_DELAY_FRAMES"); }

    test_support::TempFolder folder{"boosted-seam-journey"};
    // The session tokenizes its terms with the tokenizer of the CTC model's default folder.
    std::string home = (folder.path() / "data").string();
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", home.c_str()};
    std::filesystem::path ctcFolder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    AsrModels models = tokencoded::buildModelSet(folder.path() / "tdt", {.vocabulary = wordVocabulary()});

    CtcModels ctcModels() const {
        test_support::writeCtcTokenAudioModelFolder(ctcFolder);
        return CtcModels::loadDirect(ctcFolder, CtcModelVariant::ctc110m);
    }
    static CustomVocabularyContext vocabulary() {
        return CustomVocabularyContext({CustomVocabularyTerm("Kafka")}, 0.5f, -12.0f, 0.52f, 0.54f, 3);
    }
    // The term's CTC tokens with a blank between each two.
    std::vector<int> spokenTerm() const {
        std::vector<int> tokens;
        for (int token : CtcTokenizer::load(ctcFolder)->encode("Kafka")) {
            if (!tokens.empty())
                tokens.push_back(test_support::ctcTokenAudioBlank);
            tokens.push_back(token);
        }
        return tokens;
    }
};

TEST_F(BoostedSeamJourney, ATermNearAWindowSeamIsBoostedOnceOnEveryPath) {
    const CtcModels ctc = ctcModels();
    const std::vector<int> term = spokenTerm();
    AsrManager batch(ASRConfig::defaults(), models);
    SlidingWindowAsrManager streaming(alignedConfig());
    streaming.loadModels(models);
    // With the spotter's rescue on and off: the rescue gives a heard term to the nearest word.
    for (const bool rescue : {false, true}) {
        SCOPED_TRACE(rescue ? "rescue on" : "rescue off");
        VocabularyRescorer::Config config = VocabularyRescorer::Config::defaultConfig();
        config.spotterRescueEnabled = rescue;
        const auto session = std::make_shared<VocabularyBoostingSession>(vocabulary(), ctc, config);
        streaming.configureVocabularyBoosting(session, 1);

        // "echo kafker delta echo", one syllable every 6 frames, the term heard over "kafker": the phrase
        // starts from 30 frames before the first seam to past it, so the seam falls before, inside and
        // after each word in turn, and the term lies in the left context of the window after it.
        for (int start = kChunkFrames - 30; start <= kChunkFrames + 2; start += 2) {
            SCOPED_TRACE("phrase from frame " + std::to_string(start));
            Recording recording(start + 30 + 60); // within one batch window (187 frames)
            const int syllables[] = {1, 2, 3, 4, 1};
            for (int i = 0; i < 5; ++i)
                recording.say(start + 6 * i, syllables[i]);
            recording.hear(start + 5, term);
            const std::vector<float> audio = recording.samples();

            // Batch: the whole recording rescored at once, with the recogniser's one-frame token times.
            TdtDecoderState state = TdtDecoderState::make(2);
            const ASRResult result = batch.transcribe(audio, state, std::nullopt, {});
            ASSERT_EQ(result.text, "echo kafker delta echo");
            ASSERT_TRUE(result.tokenTimings);
            const auto rescored = session->rescore(result.text, *result.tokenTimings, audio);
            ASSERT_TRUE(rescored) << "nothing rescored";
            EXPECT_EQ(rescored->text, "echo Kafka delta echo") << "batch";

            for (std::size_t piece : {160u, 16000u, 48000u}) {
                SCOPED_TRACE("pieces of " + std::to_string(piece));
                EXPECT_EQ(streamInPieces(streaming, audio, piece), "echo Kafka delta echo");
                EXPECT_EQ(streaming.failedWindowCount(), 0);
            }
        }
    }
}

// The voice detector cuts a recording of three utterances into segments, each transcribed and rescored
// alone, as a caller without a streaming recogniser does: the segments together must give what the whole
// recording rescored at once and the boosted stream give. The term is heard over the first and last
// utterances only, the last one across the second seam; the middle one keeps its plain words.
TEST_F(BoostedSeamJourney, SegmentedBatchAndStreamedBoostingAgree) {
    const CtcModels ctc = ctcModels();
    const std::vector<int> term = spokenTerm();
    const int starts[] = {16, 64, 112};
    const bool heard[] = {true, false, true};
    Recording recording(160); // 12.8 s, one batch window; 1.44 s of silence between utterances
    for (int u = 0; u < 3; ++u) {
        const int syllables[] = {1, 2, 3, 4, 1};
        for (int i = 0; i < 5; ++i)
            recording.say(starts[u] + 6 * i, syllables[i]);
        if (heard[u])
            recording.hear(starts[u] + 5, term);
    }
    const std::vector<float> audio = recording.samples();
    const std::vector<std::string> expected{"echo Kafka delta echo", "echo kafker delta echo",
                                            "echo Kafka delta echo"};
    const std::string whole = expected[0] + " " + expected[1] + " " + expected[2];

    AsrManager batch(ASRConfig::defaults(), models);
    SlidingWindowAsrManager streaming(alignedConfig());
    streaming.loadModels(models);
    vadtest::SileroModelDescription swing;
    swing.probability = vadtest::Probability::chunkSwing;
    VadManager vad(VadConfig(0.5f, false, platform::coreml::MLComputeUnits::cpuAndNeuralEngine),
                   platform::coreml::MLModel::load(vadtest::writeSileroModel(folder.path(), swing)));
    const std::vector<VadSegment> segments = vad.segmentSpeech(audio, VadSegmentationConfig::defaults());
    ASSERT_EQ(segments.size(), 3u) << "the detector must hear the syllables and not the levels";

    for (const bool rescue : {false, true}) {
        SCOPED_TRACE(rescue ? "rescue on" : "rescue off");
        VocabularyRescorer::Config config = VocabularyRescorer::Config::defaultConfig();
        config.spotterRescueEnabled = rescue;
        const auto session = std::make_shared<VocabularyBoostingSession>(vocabulary(), ctc, config);
        streaming.configureVocabularyBoosting(session, 1);
        const auto boosted = [&](std::span<const float> samples) {
            TdtDecoderState state = TdtDecoderState::make(2);
            const ASRResult result = batch.transcribe(samples, state, std::nullopt, {});
            EXPECT_TRUE(result.tokenTimings);
            if (!result.tokenTimings)
                return result.text;
            const auto rescored = session->rescore(result.text, *result.tokenTimings, samples);
            return rescored ? rescored->text : result.text;
        };

        EXPECT_EQ(boosted(audio), whole) << "batch";
        for (std::size_t piece : {160u, 16000u, 48000u}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            EXPECT_EQ(streamInPieces(streaming, audio, piece), whole);
            EXPECT_EQ(streaming.failedWindowCount(), 0);
        }
        std::string segmented;
        for (std::size_t u = 0; u < segments.size(); ++u) {
            SCOPED_TRACE("segment " + std::to_string(u));
            // Widened to whole frames, into the silence its padding already holds: both generated
            // models read one value per frame of their own input.
            const std::size_t start = static_cast<std::size_t>(segments[u].startSample(16000)) / kFrame * kFrame;
            const std::size_t end = std::min(
                (static_cast<std::size_t>(segments[u].endSample(16000)) + kFrame - 1) / kFrame * kFrame, audio.size());
            ASSERT_LT(start, end);
            ASSERT_LE(start, static_cast<std::size_t>(starts[u] * kFrame)) << "the segment cuts into its utterance";
            const std::string text = boosted(std::span<const float>(audio).subspan(start, end - start));
            EXPECT_EQ(text, expected[u]);
            segmented += (segmented.empty() ? "" : " ") + text;
        }
        EXPECT_EQ(segmented, whole) << "segmented";
    }
}

} // namespace boosted_seam_journey
