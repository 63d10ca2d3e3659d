// The end-of-utterance and English Nemotron recognisers against tone-coded speech whose words and onsets
// are known, fed in pieces of random sizes: finish() hears the last word wherever it ends, a stream that
// goes on after finish() keeps the timeline of its samples, and a load between two chunks of one call
// decodes no chunk with the other model set.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"

#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::ASRError;
using DuzezorEduzu::StreamingChunkSize;
using DuzezorEduzu::StreamingEouAsrManager;
using DuzezorEduzu::StreamingNemotronAsrManager;
using streamingkit::ToneSegment;

// Bands (= token ids, all word starts) far enough apart that a tone lights only its own, and high enough
// that a band's neighbours lie a whole FFT bin away: a tone cut by a frame's edge at any point is still
// loudest in its own band. Two halves, so that an utterance that follows another on one stream never
// starts with the word the decoder last emitted (the generated joint gives a held code once).
const std::vector<int> toneBands{68, 80, 92, 104, 74, 86, 98, 110};
const std::vector<int> firstHalf(toneBands.begin(), toneBands.begin() + 4);
const std::vector<int> secondHalf(toneBands.begin() + 4, toneBands.end());

// Words said in order: the band, where its tone begins and how long it lasts (milliseconds).
struct SaidWord {
    int band = 0;
    int onsetMs = 0;
    int durationMs = 0;
};

struct Speech {
    std::vector<SaidWord> words;
    int lengthMs = 0;

    // Tones with 20 ms raised-cosine edges: a frame that holds only the start or end of a tone hears
    // too little of it to light any band, whatever the frames' alignment.
    std::vector<float> samples() const {
        std::vector<float> out(static_cast<std::size_t>(lengthMs) * 16, 0.0f);
        for (const SaidWord &word : words) {
            const double frequency = streamingkit::bandFrequency(word.band);
            const int count = word.durationMs * 16;
            const double ramp = 20.0 * 16;
            for (int i = 0; i < count; ++i) {
                const double edge = std::min(i, count - 1 - i);
                const double gain = edge >= ramp ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge / ramp);
                out[static_cast<std::size_t>(word.onsetMs * 16 + i)] =
                    0.3f *
                    static_cast<float>(gain * std::sin(2 * std::numbers::pi * frequency * i / 16000.0));
            }
        }
        return out;
    }
    std::string text() const {
        std::string joined;
        for (const SaidWord &word : words)
            joined += (joined.empty() ? "w" : " w") + std::to_string(word.band);
        return joined;
    }
};

// `count` words of distinct bands of `pool` after `leadMs` of silence, pauses of 200 to 600 ms between
// them; the speech ends `trailMs` after the last word.
Speech randomSpeech(std::mt19937 &rng, int count, int leadMs, int trailMs,
                    const std::vector<int> &pool = toneBands) {
    std::vector<int> bands = pool;
    std::shuffle(bands.begin(), bands.end(), rng);
    Speech speech;
    int at = leadMs;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            at += std::uniform_int_distribution<int>(200, 600)(rng);
        const int duration = std::uniform_int_distribution<int>(120, 300)(rng);
        speech.words.push_back({bands[static_cast<std::size_t>(i)], at, duration});
        at += duration;
    }
    speech.lengthMs = at + trailMs;
    return speech;
}

// Pieces of 1 to 6000 samples, each given to `feed`.
void feedInPieces(std::mt19937 &rng, const std::vector<float> &samples,
                  const std::function<void(const std::vector<float> &)> &feed) {
    for (std::size_t at = 0; at < samples.size();) {
        const auto piece = std::min<std::size_t>(
            samples.size() - at, static_cast<std::size_t>(std::uniform_int_distribution<int>(1, 6000)(rng)));
        feed(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                samples.begin() + static_cast<std::ptrdiff_t>(at + piece)));
        at += piece;
    }
}

// Each time against its word's onset, `offsetMs` after the stream's start; empty when all are within
// `toleranceMs`.
std::string timesOff(const std::vector<double> &timesMs, const Speech &speech, int offsetMs,
                     double toleranceMs) {
    if (timesMs.size() != speech.words.size())
        return std::to_string(timesMs.size()) + " times for " + std::to_string(speech.words.size()) +
               " words";
    std::string off;
    for (std::size_t i = 0; i < timesMs.size(); ++i) {
        const double onset = offsetMs + speech.words[i].onsetMs;
        if (std::abs(timesMs[i] - onset) > toleranceMs)
            off += " w" + std::to_string(speech.words[i].band) + " at " + std::to_string(timesMs[i]) +
                   " ms, said at " + std::to_string(onset) + " ms;";
    }
    return off;
}

class StreamingFinishTimeline : public testing::Test {
protected:
    test_support::TempFolder temp{"finish-timeline"};
    test_support::ScopedEnv fusedSwitch{"VOXTANE_EOU_FUSED", nullptr};

    fs::path eouModels(StreamingChunkSize size) {
        return streamingkit::writeEouModelFolder(
            temp.path() / ("eou-" + std::string(DuzezorEduzu::modelSubdirectory(size))),
            {.chunkSize = size, .encoder = streamingkit::EncoderKind::toneCoded});
    }
    fs::path nemotronModels(int chunkMs) {
        return nemotronkit::writeNemotronModelFolder(
            temp.path() / ("nemotron-" + std::to_string(chunkMs)),
            {.chunkMs = chunkMs, .encoder = nemotronkit::EncoderKind::toneCoded});
    }
};

const std::vector<StreamingChunkSize> eouSizes{StreamingChunkSize::ms160, StreamingChunkSize::ms320,
                                               StreamingChunkSize::ms1280};

// The last word ends with the audio, at every 10 ms of one chunk's span: the chunk loop leaves up to a
// chunk less one sample, of which one padded chunk decoded only its first shift (a short last word in
// the last 310 ms of a 320 ms model, or 80 ms of a 160 ms model, was never heard).
TEST_F(StreamingFinishTimeline, EndOfUtteranceFinishHearsTheLastWordWhereverItEnds) {
    for (const StreamingChunkSize size : eouSizes) {
        StreamingEouAsrManager manager({}, size, 1280, false);
        manager.loadModels(eouModels(size));
        const int chunkMs = DuzezorEduzu::chunkSamples(size) / 16;
        int failures = 0;
        const int stepMs = chunkMs < 1000 ? 10 : 40;
        for (int endMs = 0; endMs < chunkMs && failures < 3; endMs += stepMs) {
            std::mt19937 rng(static_cast<std::uint32_t>(endMs + 1));
            manager.reset();
            Speech speech = randomSpeech(rng, std::uniform_int_distribution<int>(1, 4)(rng),
                                         std::uniform_int_distribution<int>(100, 500)(rng), 0);
            // Lengthened in front so the audio ends `endMs` into a chunk-long span.
            const int shiftBy = (chunkMs - speech.lengthMs % chunkMs + endMs) % chunkMs;
            for (SaidWord &word : speech.words)
                word.onsetMs += shiftBy;
            speech.lengthMs += shiftBy;
            feedInPieces(rng, speech.samples(), [&](const std::vector<float> &piece) {
                manager.process(streamingkit::mono16kBuffer(piece));
            });
            const std::string text = manager.finish();
            if (text != speech.text()) {
                ++failures;
                ADD_FAILURE() << DuzezorEduzu::modelSubdirectory(size) << ", audio of " << speech.lengthMs
                              << " ms: '" << text << "' for '" << speech.text() << "'";
            }
        }
    }
}

// After finish(), the next utterance continues the stream: its times count from the stream's first
// sample, whatever finish() padded (the padding moved every later time by up to a chunk: -0.32 s with
// the 320 ms model, +0.64 s with 1120 and 2240 ms chunks).
TEST_F(StreamingFinishTimeline, EndOfUtteranceStreamGoesOnAfterFinishOnItsTimeline) {
    for (const StreamingChunkSize size : eouSizes) {
        StreamingEouAsrManager manager({}, size, 1280, false);
        manager.loadModels(eouModels(size));
        for (std::uint32_t seed = 1; seed <= 6; ++seed) {
            std::mt19937 rng(seed);
            manager.reset();
            // The first utterance ends at a random point, its last word possibly cut by the end.
            const Speech first = randomSpeech(rng, std::uniform_int_distribution<int>(1, 3)(rng),
                                              std::uniform_int_distribution<int>(50, 900)(rng),
                                              std::uniform_int_distribution<int>(0, 400)(rng), firstHalf);
            // The second ends in silence, so its words are decoded before its own finish().
            const Speech second =
                randomSpeech(rng, std::uniform_int_distribution<int>(1, 4)(rng),
                             std::uniform_int_distribution<int>(0, 700)(rng), 1500, secondHalf);
            const auto feed = [&](const std::vector<float> &piece) {
                manager.process(streamingkit::mono16kBuffer(piece));
            };
            feedInPieces(rng, first.samples(), feed);
            const std::string firstText = manager.finish();
            feedInPieces(rng, second.samples(), feed);
            std::vector<double> times;
            for (const std::int64_t ms : manager.getTokenTimestampsMs())
                times.push_back(static_cast<double>(ms));
            const std::string secondText = manager.finish();
            const std::string label =
                std::string(DuzezorEduzu::modelSubdirectory(size)) + ", seed " + std::to_string(seed);
            EXPECT_EQ(firstText, first.text()) << label;
            EXPECT_EQ(secondText, second.text()) << label;
            const std::string off =
                timesOff(times, second, first.lengthMs, 2.0 * manager.frameDurationMs() + 1.0);
            EXPECT_TRUE(off.empty()) << label << ":" << off;
        }
    }
}

TEST_F(StreamingFinishTimeline, EnglishNemotronStreamGoesOnAfterFinishOnItsTimeline) {
    for (const int chunkMs : {560, 1120, 2240}) {
        StreamingNemotronAsrManager manager;
        manager.loadModels(nemotronModels(chunkMs));
        for (std::uint32_t seed = 1; seed <= 5; ++seed) {
            std::mt19937 rng(seed);
            manager.reset();
            const Speech first = randomSpeech(rng, std::uniform_int_distribution<int>(1, 3)(rng),
                                              std::uniform_int_distribution<int>(50, 900)(rng),
                                              std::uniform_int_distribution<int>(0, 400)(rng), firstHalf);
            const Speech second = randomSpeech(rng, std::uniform_int_distribution<int>(1, 4)(rng),
                                               std::uniform_int_distribution<int>(0, 700)(rng),
                                               std::uniform_int_distribution<int>(0, 400)(rng), secondHalf);
            const auto feed = [&](const std::vector<float> &piece) {
                manager.process(streamingkit::mono16kBuffer(piece));
            };
            feedInPieces(rng, first.samples(), feed);
            const auto [firstText, firstTimings] = manager.finishWithTokenTimings();
            feedInPieces(rng, second.samples(), feed);
            const auto [secondText, secondTimings] = manager.finishWithTokenTimings();
            const std::string label = std::to_string(chunkMs) + " ms, seed " + std::to_string(seed);
            EXPECT_EQ(firstText, first.text()) << label;
            EXPECT_EQ(secondText, second.text()) << label;
            std::vector<double> firstTimes, secondTimes;
            for (const auto &timing : firstTimings)
                firstTimes.push_back(timing.startTime * 1000.0);
            for (const auto &timing : secondTimings)
                secondTimes.push_back(timing.startTime * 1000.0);
            const std::string firstOff = timesOff(firstTimes, first, 0, 170.0);
            const std::string secondOff = timesOff(secondTimes, second, first.lengthMs, 170.0);
            EXPECT_TRUE(firstOff.empty()) << label << ", first:" << firstOff;
            EXPECT_TRUE(secondOff.empty()) << label << ", second:" << secondOff;
        }
    }
}

// A reload to a folder of another chunk length, made by the partial callback between two chunks of one
// call: the call stops with an error naming the load, and the next call decodes the rest at the new
// length. Before, the call went on cutting chunks of the old length for the new model, which decoded
// half of each ("w10 w12 w14 w18 w22" for eight words).
TEST_F(StreamingFinishTimeline, EnglishNemotronReloadBetweenChunksAppliesToTheNextCall) {
    struct Switch {
        int fromMs;
        int toMs;
    };
    for (const Switch change : {Switch{1120, 560}, Switch{560, 1120}, Switch{2240, 1120}}) {
        const fs::path from = nemotronModels(change.fromMs);
        const fs::path to = nemotronModels(change.toMs);
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            std::mt19937 rng(seed);
            // One word inside each chunk of the first length, clear of its edges: the reload resets the
            // decoder between two such chunks, where no word runs on.
            Speech speech;
            for (std::size_t i = 0; i < toneBands.size(); ++i) {
                const int duration = std::uniform_int_distribution<int>(120, 300)(rng);
                const int onset = std::uniform_int_distribution<int>(60, change.fromMs - 60 - duration)(rng);
                speech.words.push_back({toneBands[i], static_cast<int>(i) * change.fromMs + onset, duration});
            }
            speech.lengthMs = static_cast<int>(toneBands.size() + 1) * change.fromMs;

            StreamingNemotronAsrManager manager;
            manager.loadModels(from);
            const int reloadAfter = std::uniform_int_distribution<int>(1, 6)(rng);
            int partials = 0;
            manager.setPartialTranscriptCallback([&](const std::string &) {
                if (++partials == reloadAfter)
                    manager.loadModels(to);
            });
            manager.appendAudio(streamingkit::mono16kBuffer(speech.samples()));
            const std::string label = std::to_string(change.fromMs) + " ms to " +
                                      std::to_string(change.toMs) + " ms, seed " + std::to_string(seed);
            try {
                manager.processBufferedAudio();
                ADD_FAILURE() << label << ": the call went on with the other model set";
            } catch (const ASRError &error) {
                const std::string what = error.what();
                EXPECT_NE(what.find("loaded again"), std::string::npos) << label << ": " << what;
                EXPECT_NE(what.find("(" + std::to_string(change.toMs) + "ms)"), std::string::npos)
                    << label << ": " << what;
            }
            EXPECT_EQ(manager.config().chunkMs, change.toMs) << label;
            manager.processBufferedAudio();
            const auto [text, timings] = manager.finishWithTokenTimings();
            EXPECT_EQ(text, speech.text()) << label;
            std::vector<double> times;
            for (const auto &timing : timings)
                times.push_back(timing.startTime * 1000.0);
            const std::string off = timesOff(times, speech, 0, 170.0);
            EXPECT_TRUE(off.empty()) << label << ":" << off;
        }
    }
}

} // namespace
