// Long audio end to end: token-coded speech through the real (generated) models, as a sample array and as
// a file, on one and on four workers.

#include "tests/support/AudioFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/WavFixture.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrTranscription.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <random>

using namespace DuzezorEduzu;
using namespace tokencoded;

namespace {

constexpr int kLeadingFrames = 8;

// Symbols 1...5 drawn with a fixed seed. A symbol never repeats one of the two before it: the seam merge
// pairs equal tokens up to 1 s apart, and speech does not say one syllable three times in a second.
std::vector<int> seededSymbols(int count) {
    std::mt19937 rng(25);
    std::vector<int> symbols;
    while (static_cast<int>(symbols.size()) < count) {
        const int symbol = std::uniform_int_distribution<int>(1, kSymbols)(rng);
        const size_t n = symbols.size();
        if ((n >= 1 && symbols[n - 1] == symbol) || (n >= 2 && symbols[n - 2] == symbol))
            continue;
        symbols.push_back(symbol);
    }
    return symbols;
}

bool holdsTemporarySampleFile(const std::filesystem::path &folder) {
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("duzezoreduzu-streaming-"))
            return true;
    return false;
}

class ChunkedTranscriptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("TDT_EMISSION_DELAY_FRAMES");
        std::filesystem::create_directories(temporary_);
    }

    std::unique_ptr<AsrManager> manager(int workers) {
        ASRConfig config = ASRConfig::defaults();
        config.parallelChunkConcurrency = workers;
        return std::make_unique<AsrManager>(config, buildModelSet(folder_ / "models", {}));
    }

    testsupport::AudioFixtureFolder folder_;
    std::filesystem::path temporary_ = folder_ / "tmp";
    test_support::ScopedEnv tmpdir_{"TMPDIR", temporary_.c_str()};
};

// Every symbol once, in order, each at its onset frame counted from the start of the recording.
void expectEverySymbolOnceInOrder(const ASRResult &result, const std::vector<int> &symbols,
                                  const std::string &label) {
    ASSERT_TRUE(result.tokenTimings.has_value()) << label;
    const std::vector<TokenTiming> &timings = *result.tokenTimings;
    ASSERT_EQ(timings.size(), symbols.size()) << label;
    for (size_t i = 0; i < symbols.size(); ++i) {
        ASSERT_EQ(timings[i].tokenId, symbols[i]) << label << " token " << i;
        // The default emission delay moves each start one frame earlier.
        const int onset = kLeadingFrames + 6 * static_cast<int>(i);
        ASSERT_NEAR(timings[i].startTime, (onset - 1) * 0.08, 1e-9) << label << " token " << i;
    }
    std::vector<int> ids(symbols.begin(), symbols.end());
    EXPECT_EQ(result.text, TokenPostProcessing::convertTokensToText(vocabulary(), ids)) << label;
    EXPECT_NEAR(result.confidence, 0.9f, 1e-5) << label; // a mean over hundreds of tokens
}

} // namespace

TEST_F(ChunkedTranscriptionTest, HundredSecondsAsArrayAndAsFileOnOneAndFourWorkers) {
    const std::vector<int> symbols = seededSymbols(206);
    const std::vector<float> audio = speak(symbols, 0.5f, kLeadingFrames);
    ASSERT_EQ(audio.size(), 1250u * kFrame); // 100 s
    const auto wav = folder_ / "speech.wav";
    testsupport::writeBytes(wav, testsupport::wavBytes16({audio}, 16000));

    for (int workers : {1, 4}) {
        auto asr = manager(workers);
        const std::string label = std::to_string(workers) + " workers";

        auto stream = asr->transcriptionProgressStream();
        TdtDecoderState state = TdtDecoderState::make(2);
        const ASRResult fromArray = AsrTranscription::transcribe(*asr, audio, state, std::nullopt, {});
        expectEverySymbolOnceInOrder(fromArray, symbols, label + ", array");
        EXPECT_DOUBLE_EQ(fromArray.duration, 100.0);
        // The stream rises from 0.0 to the closing 1.0 and then ends.
        std::vector<double> fractions;
        while (std::optional<double> value = stream.next({}))
            fractions.push_back(*value);
        ASSERT_GE(fractions.size(), 3u) << label;
        EXPECT_EQ(fractions.front(), 0.0);
        EXPECT_EQ(fractions.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << label;

        const ASRResult fromFile = AsrTranscription::transcribe(*asr, wav, state, std::nullopt, {});
        expectEverySymbolOnceInOrder(fromFile, symbols, label + ", file");
        EXPECT_DOUBLE_EQ(fromFile.duration, 100.0);
        EXPECT_FALSE(holdsTemporarySampleFile(temporary_)) << label;
    }
}

// A progress stream opened before a transcription of one window or less never ended: a reader waited
// until some later long job closed it. Every job now ends the stream open when it is over.
TEST_F(ChunkedTranscriptionTest, EveryJobEndsTheProgressStreamOpenBeforeIt) {
    const std::vector<int> symbols{1, 2, 3, 4, 5};
    const std::vector<float> audio = speak(symbols, 0.5f, kLeadingFrames);
    ASSERT_LE(audio.size(), 240000u);
    const auto wav = folder_ / "short-job.wav";
    testsupport::writeBytes(wav, testsupport::wavBytes16({audio}, 16000));
    struct Job {
        const char *name;
        std::function<void(AsrManager &, TdtDecoderState &)> run;
        bool fails;
    };
    const Job jobs[] = {
        {"short array", [&](AsrManager &m, TdtDecoderState &s) { AsrTranscription::transcribe(m, audio, s, std::nullopt, {}); }, false},
        {"short file", [&](AsrManager &m, TdtDecoderState &s) { AsrTranscription::transcribe(m, wav, s, std::nullopt, {}); }, false},
        {"short file on the disk-backed road",
         [&](AsrManager &m, TdtDecoderState &s) { AsrTranscription::transcribeDiskBacked(m, wav, s, std::nullopt, {}); }, false},
        {"too short to transcribe",
         [&](AsrManager &m, TdtDecoderState &s) {
             AsrTranscription::transcribe(m, std::vector<float>(100, 0.0f), s, std::nullopt, {});
         },
         true},
        {"missing file",
         [&](AsrManager &m, TdtDecoderState &s) { AsrTranscription::transcribe(m, folder_ / "none.wav", s, std::nullopt, {}); },
         true},
    };
    for (const Job &job : jobs) {
        SCOPED_TRACE(job.name);
        auto asr = manager(1);
        auto stream = asr->transcriptionProgressStream();
        TdtDecoderState state = TdtDecoderState::make(2);
        if (job.fails)
            EXPECT_ANY_THROW(job.run(*asr, state));
        else
            job.run(*asr, state);
        // Read to the end on a reader of its own; a stream that never ends is stopped after a long wait.
        std::stop_source giveUp;
        auto reader = std::async(std::launch::async, [&stream, token = giveUp.get_token()] {
            std::vector<double> values;
            bool failed = false;
            try {
                while (std::optional<double> value = stream.next(token))
                    values.push_back(*value);
            } catch (...) {
                failed = true;
            }
            return std::pair{values, failed};
        });
        const bool ended = reader.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        giveUp.request_stop();
        const auto [values, failed] = reader.get();
        EXPECT_TRUE(ended) << "the stream outlived the job";
        EXPECT_EQ(failed, job.fails);
        EXPECT_EQ(values, job.fails ? std::vector<double>{0.0} : (std::vector<double>{0.0, 1.0}));
    }
}

TEST_F(ChunkedTranscriptionTest, AShortFileOnTheDiskBackedRoadIsOneChunk) {
    const std::vector<int> symbols{1, 2, 3, 4, 5, 3, 4};
    const std::vector<float> audio = speak(symbols, 0.5f, kLeadingFrames);
    const auto wav = folder_ / "short.wav";
    testsupport::writeBytes(wav, testsupport::wavBytes16({audio}, 16000));
    auto asr = manager(4);
    TdtDecoderState state = TdtDecoderState::make(2);
    const ASRResult result = AsrTranscription::transcribeDiskBacked(*asr, wav, state, std::nullopt, {});
    expectEverySymbolOnceInOrder(result, symbols, "short file");
    EXPECT_FALSE(holdsTemporarySampleFile(temporary_));
}

TEST_F(ChunkedTranscriptionTest, DiskBackedRunsThatFailLeaveNoTemporaryFile) {
    std::vector<float> audio = speak(seededSymbols(80), 0.5f, kLeadingFrames); // about 40 s
    auto asr = manager(4);
    TdtDecoderState state = TdtDecoderState::make(2);

    // One sample that is not a number, deep inside the third chunk.
    std::vector<float> poisoned = audio;
    poisoned[500'000] = std::numeric_limits<float>::quiet_NaN();
    const auto nanFile = folder_ / "nan.wav";
    testsupport::writeFloatWav(nanFile, poisoned);
    try {
        AsrTranscription::transcribe(*asr, nanFile, state, std::nullopt, {});
        FAIL() << "a file holding NaN was transcribed";
    } catch (const ASRError &error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
        EXPECT_EQ(error.message(), "Audio samples must be finite numbers");
    }
    EXPECT_FALSE(holdsTemporarySampleFile(temporary_));

    // A caller that has already given up.
    const auto cleanFile = folder_ / "clean.wav";
    testsupport::writeFloatWav(cleanFile, audio);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(AsrTranscription::transcribe(*asr, cleanFile, state, std::nullopt, stop.get_token()),
                 CancellationError);
    EXPECT_FALSE(holdsTemporarySampleFile(temporary_));

    // The same file goes through once nothing stands in the way.
    EXPECT_EQ(AsrTranscription::transcribe(*asr, cleanFile, state, std::nullopt, {}).tokenTimings->size(), 80u);
}
