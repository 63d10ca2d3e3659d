// The sliding-window recogniser over the real batch recogniser and the generated token-coded model set,
// fed as a microphone would: 48 kHz stereo buffers of 20 ms.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/support/InterruptionTableCheck.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TokenCodedModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>

namespace slidinge2e_test {

using namespace DuzezorEduzu;

constexpr int kSourceRate = 48000;
constexpr int kSourceFrame = tokencoded::kFrame * kSourceRate / 16000; // one encoder frame at 48 kHz
const std::string kMarker = tokencoded::kMarker;

// Every window starts on a whole encoder frame (chunk 64 frames, left 32, right 16), as the token-coded
// preprocessor reads a syllable's code per frame of its own window.
SlidingWindowAsrConfig alignedConfig() {
    return SlidingWindowAsrConfig(5.12, 1.0, 2.56, 1.28, 10.0, 0.85, std::nullopt, std::nullopt);
}

Vocabulary wordVocabulary() {
    return {{1, kMarker + "one"}, {2, kMarker + "two"}, {3, kMarker + "three"}, {4, kMarker + "four"},
            {5, kMarker + "five"}};
}

std::string wordsOf(const std::vector<int> &symbols) {
    static const char *names[] = {"", "one", "two", "three", "four", "five"};
    std::string text;
    for (int s : symbols)
        text += (text.empty() ? "" : " ") + std::string(names[s]);
    return text;
}

// A fixed pseudo-random sequence of symbols 1...5, no symbol twice in a row.
std::vector<int> symbolSequence(int count, unsigned seed) {
    std::vector<int> symbols;
    unsigned state = seed;
    while (static_cast<int>(symbols.size()) < count) {
        state = state * 1103515245u + 12345u;
        const int symbol = static_cast<int>((state >> 16) % 5) + 1;
        if (symbols.empty() || symbols.back() != symbol)
            symbols.push_back(symbol);
    }
    return symbols;
}

// The token-coded speech of tokencoded::speak, drawn at 48 kHz: `leading` silent frames, then each
// symbol as 4 frames of tone and 2 silent frames, then `trailing` silent frames. Tones are sines, not
// square waves, and silence sits a hair above zero: the stream is resampled as a whole, and the band
// limit's ringing would otherwise flip signs in the silence the preprocessor counts crossings in.
std::vector<float> speak48k(const std::vector<int> &symbols, int leading, int trailing, float gain = 0.5f) {
    constexpr float silence = 1e-3f;
    std::vector<float> audio(static_cast<std::size_t>(leading * kSourceFrame), silence);
    for (int symbol : symbols) {
        const double frequency = 100.0 * symbol;
        for (int n = 0; n < 4 * kSourceFrame; ++n)
            audio.push_back(gain *
                            static_cast<float>(std::sin(2.0 * M_PI * frequency * (n + 0.5) / kSourceRate)));
        audio.insert(audio.end(), static_cast<std::size_t>(2 * kSourceFrame), silence);
    }
    audio.insert(audio.end(), static_cast<std::size_t>(trailing * kSourceFrame), silence);
    return audio;
}

constexpr std::size_t kSourceBuffer = kSourceRate / 50;

// The 20 ms stereo float buffer at `at` (both channels the same).
platform::audio::PCMBuffer stereoBuffer(const std::vector<float> &audio, std::size_t at, std::size_t to) {
    const auto frames = static_cast<std::uint32_t>(std::min(kSourceBuffer, to - at));
    auto buffer = platform::audio::PCMBuffer::make(
        {kSourceRate, 2, platform::audio::SampleFormat::float32, false}, frames);
    buffer->setFrameLength(frames);
    for (std::uint32_t c = 0; c < 2; ++c)
        std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(at), frames, buffer->floatChannelData(c));
    return *buffer;
}

// Streams the audio as 20 ms stereo buffers from `from` to `to`.
void streamStereo(SlidingWindowAsrManager &manager, const std::vector<float> &audio, std::size_t from,
                  std::size_t to) {
    for (std::size_t at = from; at < to; at += kSourceBuffer)
        manager.streamAudio(stereoBuffer(audio, at, to));
}

// Where the buffers of streamStereo from the start must stop so that the recogniser holds at least
// `samples` converted samples: the resampler holds part of the audio back until later buffers.
std::size_t sourceEndHolding(const std::vector<float> &audio, long long samples) {
    AudioConverter::Stream reference{AudioConverter()};
    long long converted = 0;
    for (std::size_t at = 0; at < audio.size(); at += kSourceBuffer) {
        converted += static_cast<long long>(reference.convert(stereoBuffer(audio, at, audio.size())).size());
        if (converted >= samples)
            return std::min(audio.size(), at + kSourceBuffer);
    }
    return audio.size();
}

class SlidingWindowEndToEnd : public testing::Test {
protected:
    test_support::TempFolder folder{"sliding-e2e"};
    AsrModels models = tokencoded::buildModelSet(folder.path(), {.vocabulary = wordVocabulary()});
};

TEST_F(SlidingWindowEndToEnd, FinalTextIsTheSpokenSequenceWithEachTokenOnce) {
    const std::vector<int> symbols = symbolSequence(80, 7);
    const std::vector<float> audio = speak48k(symbols, 8, 12); // 500 frames: 40 s
    SlidingWindowAsrManager manager(alignedConfig());
    manager.loadModels(models);
    auto updates = manager.transcriptionUpdates();
    manager.startStreaming(AudioSource::microphone);
    streamStereo(manager, audio, 0, audio.size());
    const std::string text = manager.finish();
    EXPECT_EQ(text, wordsOf(symbols));
    EXPECT_EQ(manager.failedWindowCount(), 0);

    std::vector<SlidingWindowTranscriptionUpdate> received;
    while (auto update = updates.tryNext())
        received.push_back(std::move(*update));
    ASSERT_GE(received.size(), 7u);
    // The first window ends at 6.4 s: it has text but may not confirm; the next, at 11.52 s, may.
    EXPECT_FALSE(received[0].text.empty());
    EXPECT_FALSE(received[0].isConfirmed);
    EXPECT_TRUE(received[1].isConfirmed);
    EXPECT_EQ(manager.appendingVolatile(manager.confirmedTranscript(), manager.volatileTranscript()), text);
}

TEST_F(SlidingWindowEndToEnd, ResetDuringABlockedWindowLetsNothingOfTheOldStreamThrough) {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false, blocked = false, released = false;
    platform::coreml::setPredictionHookForTesting(
        [&](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &) {
            if (model.url().filename() != "Preprocessor.mlmodelc")
                return;
            std::unique_lock lock(mutex);
            if (!armed)
                return;
            armed = false;
            blocked = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        });
    struct Unhook {
        ~Unhook() { platform::coreml::setPredictionHookForTesting({}); }
    } unhook;

    const std::vector<int> oldSymbols{1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5};
    const std::vector<int> newSymbols{5, 3, 1, 4, 2};
    // Old stream: the two first windows (11.52 s = 144 frames), the second one held. Its last buffer is
    // the one that completes the second window, so nothing of it waits in the queue behind the reset: the
    // resampler holds part of the audio back until later buffers, so a few silent frames follow.
    const std::vector<float> oldAudio = speak48k(oldSymbols, 8, 144 - 8 - 6 * 20 + 3);
    const std::size_t oldEnd = sourceEndHolding(oldAudio, 144 * tokencoded::kFrame);
    SlidingWindowAsrManager manager(alignedConfig());
    manager.loadModels(models);
    auto updates = manager.transcriptionUpdates();
    manager.startStreaming(AudioSource::microphone);
    const std::size_t firstWindowEnd = sourceEndHolding(oldAudio, 80 * tokencoded::kFrame);
    streamStereo(manager, oldAudio, 0, firstWindowEnd);
    ASSERT_TRUE(updates.next({})) << "the first window never came";
    {
        std::lock_guard lock(mutex);
        armed = true;
    }
    streamStereo(manager, oldAudio, firstWindowEnd, oldEnd);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return blocked; }));
    }
    auto reset = std::async(std::launch::async, [&] { manager.reset(); });
    EXPECT_EQ(reset.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "reset() did not wait for the window in progress";
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    reset.get();
    EXPECT_EQ(manager.volatileTranscript(), "");
    EXPECT_EQ(manager.confirmedTranscript(), "");
    EXPECT_TRUE(manager.accumulatedTokens().empty());

    const std::vector<float> newAudio = speak48k(newSymbols, 8, 6);
    streamStereo(manager, newAudio, 0, newAudio.size());
    EXPECT_EQ(manager.finish(), wordsOf(newSymbols));
}

// Each model call of a short stream (two windows) failing in turn, on the recognition thread: finish()
// must give the uninterrupted text, or refuse saying what was lost and to reset(). The recogniser takes
// no stop, so only the failure rows run.
TEST_F(SlidingWindowEndToEnd, EveryFailedModelCallKeepsTheTextOrIsRefused) {
    const std::vector<int> symbols{1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1, 2, 3};
    const std::vector<float> audio = speak48k(symbols, 8, 12);
    test_support::expectEveryInterruptionKeepsTheStream([&] {
        auto manager = std::make_shared<SlidingWindowAsrManager>(alignedConfig());
        manager->loadModels(models);
        auto text = std::make_shared<std::string>();
        test_support::InterruptionScript script;
        script.steps.push_back({"stream",
                                [manager, &audio](std::stop_token) {
                                    manager->startStreaming(AudioSource::microphone);
                                    streamStereo(*manager, audio, 0, audio.size());
                                },
                                [] {}});
        script.steps.push_back({"finish", [manager, text](std::stop_token) { *text = manager->finish(); }, {}});
        script.result = [text] { return *text; };
        return script;
    }, false);
}

// A caller's rescorer that throws after the decode (so might the frame-range check of the window's
// absolute frames): the window counts as failed, as a failed decode does, and the stream goes on; before,
// the error left the recognition thread and ended the process.
class ThrowingRescorer : public TranscriptRescoring {
public:
    explicit ThrowingRescorer(int throwOnCall) : throwOnCall_(throwOnCall) {}
    std::optional<VocabularyRescorer::RescoreOutput>
    rescore(const std::string &, const std::vector<TokenTiming> &, std::span<const float>) const override {
        if (++calls_ == throwOnCall_)
            throw std::runtime_error("rescorer broke on call " + std::to_string(calls_));
        return std::nullopt;
    }
    int calls() const { return calls_; }

private:
    int throwOnCall_;
    mutable int calls_ = 0;
};

TEST_F(SlidingWindowEndToEnd, AnErrorAfterTheDecodeFailsItsWindowAndTheStreamGoesOn) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const std::vector<int> symbols = symbolSequence(40 + static_cast<int>(seed) * 17, seed);
        const std::vector<float> audio = speak48k(symbols, 8, 12);
        const auto run = [&](int throwOnCall) {
            auto manager = std::make_unique<SlidingWindowAsrManager>(alignedConfig());
            manager->loadModels(models);
            auto rescorer = std::make_shared<ThrowingRescorer>(throwOnCall);
            manager->configureVocabularyBoosting(rescorer, 1);
            manager->startStreaming(AudioSource::microphone);
            streamStereo(*manager, audio, 0, audio.size());
            return std::pair{std::move(manager), rescorer};
        };
        const auto [clean, cleanRescorer] = run(0);
        const std::string cleanText = clean->finish();
        const int windows = cleanRescorer->calls();
        ASSERT_GE(windows, 3) << "seed " << seed;
        EXPECT_EQ(clean->processedChunks(), windows);

        const int failing = 1 + static_cast<int>(seed * 7919) % windows;
        const auto [manager, rescorer] = run(failing);
        try {
            manager->finish();
            ADD_FAILURE() << "seed " << seed << ": a text with window " << failing
                          << " missing was handed out";
        } catch (const SlidingWindowAsrError &error) {
            EXPECT_NE(std::string(error.what()).find("rescorer broke on call " + std::to_string(failing)),
                      std::string::npos)
                << error.what();
        }
        EXPECT_EQ(rescorer->calls(), windows) << "seed " << seed << ": every window after the failed one ran";
        EXPECT_EQ(manager->failedWindowCount(), 1) << "seed " << seed;
        EXPECT_EQ(manager->processedChunks(), windows - 1) << "seed " << seed;
        ASSERT_TRUE(manager->lastWindowError()) << "seed " << seed;
        EXPECT_FALSE(cleanText.empty());
    }
}

} // namespace slidinge2e_test
