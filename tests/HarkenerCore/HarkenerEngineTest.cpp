// The engine over generated model folders: the token-coded recogniser, where each syllable of symbol
// 1 is heWords as the word "he", and a Silero detector that follows the audio's energy.
#include "HarkenerCore/HarkenerEngine.h"
#include "HarkenerCore/AudioPrep.h"
#include "HarkenerCore/HarkenerError.h"
#include "HarkenerCore/ModelLocation.h"

#include "tests/support/AudioFixture.h"
#include "tests/support/EngineFolder.h"
#include "tests/support/TokenCodedModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "platform/audio/AudioError.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <thread>

namespace HarkenerCore {
using DuzezorEduzu::ASRError;

namespace {

constexpr int kSyllablesPerSentence = 5;

// Sentences of five "he" syllables (0.48 s each, the last 0.16 s silent), 1.6 s apart, after 0.5 s of
// silence. `starts` receives where each syllable begins.
std::vector<float> heSentences(int count, std::vector<int64_t> *starts = nullptr) {
    std::vector<float> audio(8000, 0.0f);
    for (int s = 0; s < count; ++s) {
        for (int k = 0; k < kSyllablesPerSentence; ++k) {
            if (starts)
                starts->push_back(static_cast<int64_t>(audio.size()));
            tokencoded::appendSyllable(audio, 1, 4, 0.3f);
            tokencoded::appendSilence(audio, 2);
        }
        tokencoded::appendSilence(audio, 20);
    }
    return audio;
}

std::string heWords(int words) {
    std::string text;
    for (int i = 0; i < words; ++i)
        text += i ? " he" : "he";
    return text;
}

// Loud 20 ms frames alternatingFrames with silent ones; the two silent frames at samples 231360 to 232000
// are the longest quiet stretch of the energy segmenter's first window, so it cuts at 231680.
std::vector<float> alternatingFrames(int64_t count) {
    std::vector<float> audio(static_cast<std::size_t>(count), 0.0f);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t frame = i / 320;
        if (frame % 2 == 0 && frame != 724)
            audio[static_cast<std::size_t>(i)] = (i / 40) % 2 ? 0.3f : -0.3f;
    }
    return audio;
}

class HarkenerEngineTest : public ::testing::Test {
protected:
    std::filesystem::path models() { return testsupport::writeEngineFolder(folder_ / "models"); }
    std::filesystem::path detector() { return testsupport::writeEngineDetector(folder_.path()); }

    std::unique_ptr<HarkenerEngine> engine(bool withDetector) {
        const std::filesystem::path vad = withDetector ? detector() : folder_ / "no-detector.mlmodelc";
        auto made = std::make_unique<HarkenerEngine>(models(), vad);
        made->load();
        EXPECT_EQ(made->hasVoiceDetector(), withDetector);
        return made;
    }

    testsupport::AudioFixtureFolder folder_;
};

} // namespace

TEST_F(HarkenerEngineTest, FortySecondsWithPausesAreCutAndJoinedWithAndWithoutADetector) {
    const std::vector<float> recording = heSentences(10);
    ASSERT_GT(recording.size(), 40u * 16000);
    for (const bool withDetector : {true, false}) {
        auto asr = engine(withDetector);
        const Transcript transcript = asr->transcribe(recording);
        EXPECT_EQ(transcript.text, heWords(50)) << withDetector;
        EXPECT_DOUBLE_EQ(transcript.audioSeconds, static_cast<double>(recording.size()) / 16000);
        EXPECT_GT(transcript.processingSeconds, 0);
    }
}

TEST_F(HarkenerEngineTest, ShortInputAndSilence) {
    auto asr = engine(true);
    const Transcript tooShort = asr->transcribe(std::vector<float>(1599, 0.3f));
    EXPECT_EQ(tooShort.text, "");
    EXPECT_DOUBLE_EQ(tooShort.audioSeconds, 1599 / 16000.0);
    EXPECT_EQ(tooShort.processingSeconds, 0);

    // The detector finds no speech: no piece is made, but the work was done.
    const Transcript silence = asr->transcribe(std::vector<float>(64000, 0.0f));
    EXPECT_EQ(silence.text, "");
    EXPECT_GT(silence.processingSeconds, 0);
    const TimedTranscript timed = asr->transcribeTimed(std::vector<float>(64000, 0.0f));
    EXPECT_TRUE(timed.pieces.empty());
    EXPECT_TRUE(timed.timelineVerified);
}

TEST_F(HarkenerEngineTest, AnIncompleteFolderFailsLoadAndEveryTranscription) {
    for (const std::string_view name : ModelLocation::requiredFiles) {
        const std::filesystem::path folder =
            testsupport::writeEngineFolder(folder_ / ("without-" + std::string(name)), std::string(name));
        EXPECT_FALSE(ModelLocation::isComplete(folder));
        HarkenerEngine asr(folder, detector());
        const std::string expected =
            "speech model not found in " + folder.string() + ": " + std::string(name) + " is missing";
        const std::vector<std::function<void()>> calls = {
            [&] { asr.load(); },
            [&] { asr.transcribe(std::vector<float>(100, 0.0f)); },
            [&] { asr.transcribe(std::vector<float>(32000, 0.0f)); },
            [&] { asr.transcribeTimed(std::vector<float>(32000, 0.0f)); },
        };
        for (const auto &call : calls) {
            try {
                call();
                ADD_FAILURE() << "no failure without " << name;
            } catch (const HarkenerError &error) {
                EXPECT_EQ(error.errorCase(), HarkenerError::Case::modelMissing);
                EXPECT_EQ(std::string(error.what()), expected);
            }
        }
        EXPECT_FALSE(asr.isLoaded());
    }
    EXPECT_TRUE(ModelLocation::isComplete(models()));
}

TEST_F(HarkenerEngineTest, FilesAreConvertedFirst) {
    const std::filesystem::path undecodable = folder_ / "broken.wav";
    std::ofstream(undecodable) << "not audio at all";
    HarkenerEngine missing(folder_ / "nowhere", folder_ / "nowhere.mlmodelc");
    EXPECT_THROW(missing.transcribe(undecodable), platform::audio::AudioError);
    EXPECT_THROW(missing.transcribeTimed(undecodable), platform::audio::AudioError);

    const std::filesystem::path wav = folder_ / "speech.wav";
    testsupport::encodeAudioFile(wav, {heSentences(2)}, 16000, testsupport::AudioEncoding::wav16);
    auto asr = engine(true);
    EXPECT_EQ(asr->transcribe(wav).text, heWords(10));
    EXPECT_EQ(asr->transcribeTimed(wav).transcript.text, heWords(10));
}

TEST_F(HarkenerEngineTest, TimedWordsLandWhereTheSyllablesAreInTheFullAudio) {
    std::vector<int64_t> starts;
    const std::vector<float> recording = heSentences(10, &starts);
    for (const bool withDetector : {true, false}) {
        auto asr = engine(withDetector);
        std::vector<std::pair<int, int>> calls;
        const TimedTranscript timed = asr->transcribeTimed(recording, [&](int done, int total) {
            calls.emplace_back(done, total);
            return true;
        });
        EXPECT_TRUE(timed.timelineVerified);
        EXPECT_EQ(timed.transcript.text, heWords(50));
        ASSERT_GE(timed.pieces.size(), 3u);
        ASSERT_EQ(calls.size(), timed.pieces.size());
        EXPECT_EQ(calls.back(),
                  std::make_pair(static_cast<int>(calls.size()), static_cast<int>(calls.size())));
        std::size_t word = 0;
        for (const TimedPiece &piece : timed.pieces) {
            EXPECT_TRUE(piece.tokenTimed);
            for (const TimedWord &w : piece.words) {
                ASSERT_LT(word, starts.size());
                const double truth = static_cast<double>(starts[word++]) / 16000;
                EXPECT_EQ(w.word, "he");
                // The recogniser reports a syllable up to two encoder frames early.
                EXPECT_NEAR(w.start, truth - 0.08, 0.1) << withDetector;
                EXPECT_GE(w.start, piece.start);
                EXPECT_LE(w.end, piece.end);
            }
        }
        EXPECT_EQ(word, starts.size());
    }
}

TEST_F(HarkenerEngineTest, AProgressAnswerOfFalseCancelsAfterThatPiece) {
    auto asr = engine(true);
    int calls = 0;
    EXPECT_THROW(asr->transcribeTimed(heSentences(10),
                                      [&](int done, int total) {
                                          ++calls;
                                          EXPECT_EQ(done, 1);
                                          EXPECT_GT(total, 1);
                                          return false;
                                      }),
                 DuzezorEduzu::CancellationError);
    EXPECT_EQ(calls, 1);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(asr->transcribe(heSentences(1), stop.get_token()), DuzezorEduzu::CancellationError);
}

TEST_F(HarkenerEngineTest, PiecesUnderAtenthOfASecondAreSkippedWithoutProgress) {
    auto asr = engine(false);
    std::vector<std::pair<int, int>> calls;
    asr->transcribeTimed(alternatingFrames(231680 + 1000), [&](int done, int total) {
        calls.emplace_back(done, total);
        return true;
    });
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 2}}));
}

TEST_F(HarkenerEngineTest, AShortFinalPieceJoinsThePieceBeforeIt) {
    auto asr = engine(false);
    // Alone, 0.2 s is too short for the recogniser.
    try {
        asr->transcribe(alternatingFrames(3200));
        ADD_FAILURE() << "0.2 s went to the recogniser";
    } catch (const ASRError &error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::invalidAudioData);
    }

    // 3000 samples after the cut at 231680 would be refused on their own.
    std::vector<std::pair<int, int>> calls;
    const TimedTranscript timed =
        asr->transcribeTimed(alternatingFrames(231680 + 3000), [&](int done, int total) {
            calls.emplace_back(done, total);
            return true;
        });
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_TRUE(timed.timelineVerified);
    EXPECT_NO_THROW(asr->transcribe(alternatingFrames(231680 + 4799)));
}

TEST_F(HarkenerEngineTest, ThePieceRangesAreThePiecesTheEngineRecognises) {
    auto asr = engine(false);
    struct Case {
        int64_t tail;
        std::vector<int64_t> pieces;
    };
    // A tail of 0.1 s to 0.3 s joins the piece before it; a shorter one is cut but not recognised.
    const Case cases[] = {{1000, {231680, 1000}}, {3000, {234680}}, {4799, {236479}}, {4800, {231680, 4800}}};
    for (const Case &c : cases) {
        const std::vector<float> samples = alternatingFrames(231680 + c.tail);
        std::vector<int64_t> lengths;
        for (const SampleRange &piece : HarkenerEngine::pieceRanges(
                 AudioPrep::levelVolume(samples, HarkenerEngine::sampleRate), std::nullopt))
            lengths.push_back(piece.count());
        EXPECT_EQ(lengths, c.pieces) << c.tail;
        int total = 0;
        asr->transcribeTimed(samples, [&](int, int all) {
            total = all;
            return true;
        });
        EXPECT_EQ(total, static_cast<int>(c.pieces.size())) << c.tail;
    }
}

TEST_F(HarkenerEngineTest, NonFiniteSamplesAreRefusedWithTheRecognisersError) {
    auto asr = engine(true);
    std::vector<float> recording = heSentences(1);
    recording[1000] = std::numeric_limits<float>::quiet_NaN();
    try {
        asr->transcribe(recording);
        FAIL() << "NaN was accepted";
    } catch (const ASRError &error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
        EXPECT_EQ(error.message(), "Audio samples must be finite numbers");
    }
    recording[1000] = std::numeric_limits<float>::infinity();
    EXPECT_THROW(asr->transcribeTimed(recording), ASRError);
}

TEST_F(HarkenerEngineTest, WithoutCuttingTheWholeInputIsOnePiece) {
    auto asr = engine(true);
    asr->setCutAtPauses(false);
    EXPECT_FALSE(asr->cutAtPauses());
    const std::vector<float> recording = heSentences(3);
    ASSERT_LE(recording.size(), 240000u);
    std::vector<std::pair<int, int>> calls;
    const TimedTranscript timed = asr->transcribeTimed(recording, [&](int done, int total) {
        calls.emplace_back(done, total);
        return true;
    });
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(timed.transcript.text, heWords(15));
    ASSERT_EQ(timed.pieces.size(), 1u);
    EXPECT_DOUBLE_EQ(timed.pieces[0].start, 0);
    EXPECT_DOUBLE_EQ(timed.pieces[0].end, static_cast<double>(recording.size()) / 16000);

    asr->setLevelVolume(false);
    EXPECT_EQ(asr->transcribe(recording).text, heWords(15));
}

TEST_F(HarkenerEngineTest, WithoutCuttingFortySecondsGoThroughTheChunkProcessor) {
    auto asr = engine(true);
    asr->setCutAtPauses(false);
    EXPECT_EQ(asr->transcribe(heSentences(10)).text, heWords(50));
}

TEST_F(HarkenerEngineTest, OverlappingTranscriptionsEachGetTheirOwnText) {
    auto asr = engine(true);
    const std::vector<float> longer = heSentences(10);
    const std::vector<float> shorter = heSentences(4);
    std::string first, second;
    std::optional<std::vector<SampleRange>> ranges;
    {
        std::jthread a([&] { first = asr->transcribe(longer).text; });
        std::jthread b([&] { second = asr->transcribeTimed(shorter).transcript.text; });
        std::jthread c([&] { ranges = asr->speechRanges(longer); });
    }
    EXPECT_EQ(first, heWords(50));
    EXPECT_EQ(second, heWords(20));
    ASSERT_TRUE(ranges);
    EXPECT_EQ(ranges->size(), 10u);
}

TEST_F(HarkenerEngineTest, SpeechRangesAndLivePauseThroughTheDetector) {
    auto without = engine(false);
    EXPECT_FALSE(without->speechRanges(heSentences(1)));

    auto asr = engine(true);
    // Loud from the start, a 1 s pause at 5 s, loud again up to 16 s.
    std::vector<float> live(16000 * 16);
    for (std::size_t i = 0; i < live.size(); ++i)
        live[i] = (i / 20) % 2 ? 0.5f : -0.5f;
    std::fill(live.begin() + 80000, live.begin() + 96000, 0.0f);
    const auto ranges = asr->speechRanges(live);
    ASSERT_TRUE(ranges);
    ASSERT_EQ(ranges->size(), 2u);
    EXPECT_EQ(ranges->front().lower, 0);
    EXPECT_EQ(ranges->back().upper, static_cast<int64_t>(live.size()));
    const std::optional<int64_t> cut = asr->livePause(live);
    ASSERT_TRUE(cut);
    EXPECT_GT(*cut, 80000);
    EXPECT_LT(*cut, 96000);
}

} // namespace HarkenerCore
