#include "DuzezorEduzu/Diarizer/Diarizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDDiarizer.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Diarizer.h"
#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "tests/support/InterruptionTableCheck.h"
#include "tests/support/LSEENDModelFixture.h"
#include "tests/support/Nemotron3ModelFixture.h"
#include "tests/support/SortformerModelFixture.h"
#include "tests/support/TempFolder.h"

namespace {

using DuzezorEduzu::Diarizer;
using DuzezorEduzu::DiarizerTimeline;

// One diarizer behind the interface, its way to take its model again, and audio it hears speech in.
struct LifetimeSubject {
    std::string name;
    std::unique_ptr<Diarizer> diarizer;
    std::function<void()> initializeAgain;
    std::vector<float> speech;
};

LifetimeSubject lifetimeSortformer(const std::filesystem::path &folder) {
    const auto model = test_support::sortformerTestModel(folder);
    auto diarizer = std::make_unique<DuzezorEduzu::SortformerDiarizer>();
    diarizer->initialize(model, platform::coreml::MLComputeUnits::cpuOnly);
    auto *raw = diarizer.get();
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.8f * std::sin(2.0f * 3.14159265f * 1550.0f * static_cast<float>(i) / 16000.0f);
    return {"Sortformer", std::move(diarizer),
            [raw, model] { raw->initialize(model, platform::coreml::MLComputeUnits::cpuOnly); }, tone};
}

LifetimeSubject lifetimeLSEEND(const std::filesystem::path &folder) {
    auto model = std::make_shared<DuzezorEduzu::LSEENDModel>(test_support::lseendTestModel(folder));
    auto diarizer = std::make_unique<DuzezorEduzu::LSEENDDiarizer>(model);
    auto *raw = diarizer.get();
    auto speech = test_support::lseendTestTone(0.0f, 1.0);
    const auto voice = test_support::lseendTestTone(test_support::lseendTestToneHz(1), 2.0);
    speech.insert(speech.end(), voice.begin(), voice.end());
    return {"LS-EEND", std::move(diarizer), [raw, model] { raw->initialize(model); }, speech};
}

// A caller keeps the timeline a whole-recording run handed out, then the diarizer is cleaned up and
// takes its model again: the reference still names the diarizer's one timeline, started over, and
// follows what the diarizer does next.
TEST(StreamingDiarizerCallerTest, AHeldTimelineOutlivesCleanupAndInitialize) {
    test_support::TempFolder folder("streaming-diarizer-caller");
    std::vector<LifetimeSubject> subjects;
    subjects.push_back(lifetimeSortformer(folder.path() / "sortformer"));
    subjects.push_back(lifetimeLSEEND(folder.path() / "lseend"));
    for (auto &subject : subjects) {
        SCOPED_TRACE(subject.name);
        Diarizer &diarizer = *subject.diarizer;
        DiarizerTimeline &held =
            diarizer.processComplete(subject.speech, std::nullopt, std::nullopt, true, nullptr, {});
        ASSERT_TRUE(held.hasSegments());
        const int capacity = held.speakerCapacity();

        diarizer.cleanup();
        subject.initializeAgain();

        EXPECT_EQ(&diarizer.timeline(), &held);
        EXPECT_FALSE(held.hasSegments());
        EXPECT_EQ(held.numFrames(), 0);
        EXPECT_EQ(held.speakerCapacity(), capacity);
        diarizer.process(subject.speech, std::nullopt, {});
        EXPECT_GT(held.numFinalizedFrames(), 0);
        EXPECT_EQ(held.numFinalizedFrames(), diarizer.numFramesProcessed());
    }
}

// A progress callback reads the diarizer it listens to and tries to start it over: the reads answer at
// once, the operation is refused instead of waiting for (or pulling the session from under) the run
// that called it, and the run ends whole, one call per chunk in order.
TEST(StreamingDiarizerCallerTest, AProgressCallbackMayReadButNotRestartItsDiarizer) {
    test_support::TempFolder folder("streaming-diarizer-caller");
    std::vector<LifetimeSubject> subjects;
    subjects.push_back(lifetimeSortformer(folder.path() / "sortformer"));
    subjects.push_back(lifetimeLSEEND(folder.path() / "lseend"));
    for (auto &subject : subjects) {
        SCOPED_TRACE(subject.name);
        Diarizer &diarizer = *subject.diarizer;
        std::vector<std::int64_t> chunks;
        const auto progress = [&](std::int64_t done, std::int64_t total, std::int64_t chunk) {
            chunks.push_back(chunk);
            EXPECT_LE(done, total);
            EXPECT_TRUE(diarizer.isAvailable());
            EXPECT_GE(diarizer.numFramesProcessed(), 0);
            EXPECT_GE(diarizer.timeline().numFrames(), 0);
            EXPECT_ANY_THROW(diarizer.cleanup());
            EXPECT_ANY_THROW(diarizer.reset());
        };
        DiarizerTimeline &timeline =
            diarizer.processComplete(subject.speech, std::nullopt, std::nullopt, true, progress, {});
        ASSERT_GE(chunks.size(), 2u);
        for (std::size_t i = 0; i < chunks.size(); ++i)
            EXPECT_EQ(chunks[i], static_cast<std::int64_t>(i + 1));
        EXPECT_TRUE(diarizer.isAvailable());
        EXPECT_TRUE(timeline.hasSegments());
        // Outside the callback the same operations run.
        EXPECT_NO_THROW(diarizer.reset());
    }
}

} // namespace

namespace {

using test_support::InterruptionScript;
using test_support::InterruptionStep;

std::vector<float> interruptionJoined(std::initializer_list<std::vector<float>> pieces) {
    std::vector<float> all;
    for (const auto &piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

// The timeline as the caller reads it at the end: every prediction and every speaker's name and
// segments.
std::string interruptionTimelineResult(DuzezorEduzu::Diarizer &diarizer) {
    auto &timeline = diarizer.timeline();
    std::string result = test_support::floatBytes(timeline.finalizedPredictions());
    result += "|" + std::to_string(diarizer.numFramesProcessed());
    for (const auto &[slot, speaker] : timeline.speakers()) {
        result += "|" + std::to_string(slot) + ":" + speaker->name().value_or("-");
        for (const auto &segment : speaker->finalizedSegments())
            result += " " + std::to_string(segment.startFrame) + "-" + std::to_string(segment.endFrame);
    }
    return result;
}

// A streaming caller of the interface: audio in pieces, each processed; a speaker enrolled midway;
// then the session finished. After a stop or a failure the caller calls the same operation again
// (without the audio it already gave).
InterruptionScript interruptionDiarizerScript(std::shared_ptr<DuzezorEduzu::Diarizer> diarizer,
                                              const std::vector<std::vector<float>> &before,
                                              const std::vector<float> &voice,
                                              const std::vector<std::vector<float>> &after) {
    InterruptionScript script;
    const auto pieceStep = [&](const std::vector<float> &piece, std::size_t index) {
        return InterruptionStep{"process piece " + std::to_string(index),
                                [diarizer, piece](std::stop_token stop) {
                                    diarizer->addAudio(piece, std::nullopt);
                                    diarizer->process(stop);
                                },
                                [diarizer] { diarizer->process({}); }};
    };
    for (std::size_t i = 0; i < before.size(); ++i)
        script.steps.push_back(pieceStep(before[i], i));
    script.steps.push_back({"enrol",
                            [diarizer, voice](std::stop_token stop) {
                                diarizer->enrollSpeaker(voice, std::nullopt, "alice", false, stop);
                            },
                            {}});
    for (std::size_t i = 0; i < after.size(); ++i)
        script.steps.push_back(pieceStep(after[i], before.size() + i));
    script.steps.push_back(
        {"finalize", [diarizer](std::stop_token stop) { diarizer->finalizeSession(stop); }, {}});
    script.result = [diarizer] { return interruptionTimelineResult(*diarizer); };
    return script;
}

TEST(DiarizerInterruptionTableTest, LSEEND) {
    test_support::TempFolder folder("lseend-interruptions");
    const auto model =
        std::make_shared<DuzezorEduzu::LSEENDModel>(test_support::lseendTestModel(folder.path()));
    using test_support::lseendTestTone;
    using test_support::lseendTestToneHz;
    const auto speech =
        interruptionJoined({lseendTestTone(0.0f, 0.6), lseendTestTone(lseendTestToneHz(2), 1.0)});
    const auto voice =
        interruptionJoined({lseendTestTone(0.0f, 1.0), lseendTestTone(lseendTestToneHz(1), 1.0)});
    const std::vector<std::vector<float>> before{std::vector<float>(speech.begin(), speech.begin() + 9000),
                                                 std::vector<float>(speech.begin() + 9000, speech.end())};
    const std::vector<std::vector<float>> after{lseendTestTone(lseendTestToneHz(1), 1.3)};
    test_support::expectEveryInterruptionKeepsTheStream([&] {
        return interruptionDiarizerScript(std::make_shared<DuzezorEduzu::LSEENDDiarizer>(model), before,
                                          voice, after);
    });
}

std::vector<float> interruptionSortformerTone(std::size_t count, float hz) {
    std::vector<float> tone(count);
    for (std::size_t i = 0; i < count; ++i)
        tone[i] = 0.8f * std::sin(2.0f * 3.14159265f * hz * static_cast<float>(i) / 16000.0f);
    return tone;
}

TEST(DiarizerInterruptionTableTest, StreamingSortformer) {
    test_support::TempFolder folder("sortformer-interruptions");
    const auto model = test_support::sortformerTestModel(folder.path());
    const auto speech = interruptionSortformerTone(40000, 1550.0f);
    const std::vector<std::vector<float>> before{std::vector<float>(speech.begin(), speech.begin() + 21000),
                                                 std::vector<float>(speech.begin() + 21000, speech.end())};
    const auto voice = interruptionSortformerTone(24000, 1550.0f);
    const std::vector<std::vector<float>> after{interruptionSortformerTone(30000, 1550.0f)};
    test_support::expectEveryInterruptionKeepsTheStream([&] {
        auto diarizer = std::make_shared<DuzezorEduzu::SortformerDiarizer>();
        diarizer->initialize(model, platform::coreml::MLComputeUnits::cpuOnly);
        return interruptionDiarizerScript(diarizer, before, voice, after);
    });
}

std::vector<float> interruptionNemotron3Audio(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(0.3 * std::sin(static_cast<double>(i) * 0.07) +
                                        0.2 * std::sin(static_cast<double>(i) * 0.0031));
    return samples;
}

// The Nemotron-3 diarizer has no stop: each failed model call, then the caller calls again.
TEST(DiarizerInterruptionTableTest, Nemotron3) {
    test_support::TempFolder folder("nemotron3-interruptions");
    const auto config = DuzezorEduzu::Nemotron3Config::fast();
    test_support::nemotron3MonolithicTestModel(folder.path(), {}, "Nemotron3Diarizer_fast");
    test_support::writeNemotron3Assets(folder.path());
    const auto models =
        DuzezorEduzu::Nemotron3Models::load(config, folder.path(), platform::coreml::MLComputeUnits::cpuOnly);
    const auto audio = interruptionNemotron3Audio(16000 * 3 + 777);
    test_support::expectEveryInterruptionKeepsTheStream([&] {
        auto diarizer = std::make_shared<DuzezorEduzu::Nemotron3Diarizer>(config, models);
        auto collected = std::make_shared<std::vector<float>>();
        const auto collect = [diarizer,
                              collected](const std::vector<DuzezorEduzu::Nemotron3ChunkResult> &results) {
            for (const auto &r : results)
                collected->insert(collected->end(), r.probabilities.begin(), r.probabilities.end());
        };
        InterruptionScript script;
        for (std::size_t at = 0; at < audio.size(); at += 16000) {
            std::vector<float> piece(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                     audio.begin() +
                                         static_cast<std::ptrdiff_t>(std::min(at + 16000, audio.size())));
            script.steps.push_back({"piece",
                                    [=](std::stop_token) {
                                        diarizer->appendAudio(piece);
                                        collect(diarizer->processBufferedAudio());
                                    },
                                    [=] { collect(diarizer->processBufferedAudio()); }});
        }
        script.steps.push_back({"finish", [=](std::stop_token) { collect(diarizer->finishStream()); }, {}});
        script.result = [collected] { return test_support::floatBytes(*collected); };
        return script;
    });
}

// The offline Sortformer diarizer takes a recording whole: a failed call is made again.
TEST(DiarizerInterruptionTableTest, OfflineSortformer) {
    test_support::TempFolder folder("offline-sortformer-interruptions");
    auto diarizer = std::make_shared<DuzezorEduzu::OfflineSortformerDiarizer>();
    diarizer->initialize(test_support::sortformerOfflineTestModel(folder.path()),
                         platform::coreml::MLComputeUnits::cpuOnly);
    const auto audio = interruptionSortformerTone(16000 * 70, 1550.0f);
    test_support::expectEveryInterruptionKeepsTheStream([&] {
        auto predictions = std::make_shared<std::vector<float>>();
        InterruptionScript script;
        script.steps.push_back({"whole recording",
                                [diarizer, predictions, &audio](std::stop_token) {
                                    *predictions = diarizer->processComplete(audio)->finalizedPredictions();
                                },
                                {}});
        script.result = [predictions] { return test_support::floatBytes(*predictions); };
        return script;
    });
}

// A live stream at a sound card's rate, in buffers of the sizes cards hand over, must land on the
// timeline where the same recording converted at once lands: one frame apart at most, however long.
// And a whole recording stopped half way leaves the session as it started it, in every diarizer.

struct CardRateSubject {
    std::string name;
    std::function<std::unique_ptr<Diarizer>()> make;
    float voiceHz; // a tone the generated model hears as a speaker
};

// Voice and pause at random lengths (0.3-4 s each) at `rate`, `seconds` long.
std::vector<float> cardRateRecording(double rate, double seconds, float hz, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> span(0.3, 4.0);
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate), 0.0f);
    bool voice = false;
    for (std::size_t at = 0; at < samples.size();) {
        const auto end = std::min(samples.size(), at + static_cast<std::size_t>(span(random) * rate));
        if (voice)
            for (std::size_t i = at; i < end; ++i)
                samples[i] =
                    0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
        voice = !voice;
        at = end;
    }
    return samples;
}

// Buffer sizes a card hands over, changing within the stream, and now and then an odd one.
std::vector<std::size_t> cardRateBufferSizes(std::size_t total, std::uint32_t seed) {
    static const std::size_t usual[] = {64, 128, 256, 441, 480, 512, 940, 1024, 2048, 4096};
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(usual));
    std::uniform_int_distribution<std::size_t> odd(1, 9000);
    std::vector<std::size_t> sizes;
    for (std::size_t at = 0; at < total;) {
        const std::size_t index = pick(random);
        const std::size_t size = std::min(total - at, index < std::size(usual) ? usual[index] : odd(random));
        sizes.push_back(size);
        at += size;
    }
    return sizes;
}

struct CardRateSegment {
    int speaker;
    std::int64_t start, end;
};

std::vector<CardRateSegment> cardRateSegmentsOf(Diarizer &diarizer) {
    std::vector<CardRateSegment> all;
    for (const auto &[slot, speaker] : diarizer.timeline().speakers())
        for (const auto &segment : speaker->finalizedSegments())
            all.push_back({segment.speakerIndex, segment.startFrame, segment.endFrame});
    std::sort(all.begin(), all.end(), [](const CardRateSegment &a, const CardRateSegment &b) {
        return a.speaker != b.speaker ? a.speaker < b.speaker : a.start < b.start;
    });
    return all;
}

TEST(StreamingDiarizerCallerTest, CardBuffersLandWhereTheWholeRecordingLands) {
    test_support::TempFolder folder("diarizer-source-rate");
    const auto sortformerModel = test_support::sortformerTestModel(folder.path() / "sortformer");
    const auto lseendModel =
        std::make_shared<DuzezorEduzu::LSEENDModel>(test_support::lseendTestModel(folder.path() / "lseend"));
    const std::vector<CardRateSubject> subjects = {
        {"Sortformer",
         [&] {
             auto diarizer = std::make_unique<DuzezorEduzu::SortformerDiarizer>();
             diarizer->initialize(sortformerModel, platform::coreml::MLComputeUnits::cpuOnly);
             return std::unique_ptr<Diarizer>(std::move(diarizer));
         },
         1550.0f},
        {"LS-EEND",
         [&] {
             return std::unique_ptr<Diarizer>(std::make_unique<DuzezorEduzu::LSEENDDiarizer>(lseendModel));
         },
         test_support::lseendTestToneHz(1)},
    };
    const double seconds = 240.0;
    for (const auto &subject : subjects)
        for (const double rate : {44100.0, 48000.0})
            for (const std::uint32_t seed : {3u, 11u}) {
                SCOPED_TRACE(subject.name + " at " + std::to_string(rate) + " Hz, seed " +
                             std::to_string(seed));
                const auto audio = cardRateRecording(rate, seconds, subject.voiceHz, seed);

                const auto whole = subject.make();
                const DuzezorEduzu::AudioConverter converter(16000.0);
                whole->process(converter.resample(audio, rate), std::nullopt, {});
                whole->finalizeSession({});

                const auto streamed = subject.make();
                std::size_t at = 0;
                for (const std::size_t size : cardRateBufferSizes(audio.size(), seed * 7 + 1)) {
                    streamed->process(std::span<const float>(audio).subspan(at, size), rate, {});
                    at += size;
                }
                streamed->finalizeSession({});

                const auto expected = cardRateSegmentsOf(*whole);
                const auto got = cardRateSegmentsOf(*streamed);
                ASSERT_GT(expected.size(), 20u);
                EXPECT_NEAR(static_cast<double>(streamed->timeline().numFrames()),
                            static_cast<double>(whole->timeline().numFrames()), 1.0);
                ASSERT_EQ(got.size(), expected.size());
                for (std::size_t i = 0; i < got.size(); ++i) {
                    SCOPED_TRACE("segment " + std::to_string(i));
                    EXPECT_EQ(got[i].speaker, expected[i].speaker);
                    EXPECT_NEAR(static_cast<double>(got[i].start), static_cast<double>(expected[i].start),
                                1.0);
                    EXPECT_NEAR(static_cast<double>(got[i].end), static_cast<double>(expected[i].end), 1.0);
                }
            }
}

// An enrolled voice, then a whole recording of it stopped after its first chunk: nothing of it stays
// (no segments, no frames counted), the enrolled name stays, and a rerun with the default keeps it.
TEST(StreamingDiarizerCallerTest, AStoppedRecordingLeavesTheSessionAsItStarted) {
    test_support::TempFolder folder("diarizer-stopped-recording");
    const auto sortformerModel = test_support::sortformerTestModel(folder.path() / "sortformer");
    const auto lseendModel =
        std::make_shared<DuzezorEduzu::LSEENDModel>(test_support::lseendTestModel(folder.path() / "lseend"));
    const std::vector<CardRateSubject> subjects = {
        {"Sortformer",
         [&] {
             auto diarizer = std::make_unique<DuzezorEduzu::SortformerDiarizer>();
             diarizer->initialize(sortformerModel, platform::coreml::MLComputeUnits::cpuOnly);
             return std::unique_ptr<Diarizer>(std::move(diarizer));
         },
         1550.0f},
        {"LS-EEND",
         [&] {
             return std::unique_ptr<Diarizer>(std::make_unique<DuzezorEduzu::LSEENDDiarizer>(lseendModel));
         },
         test_support::lseendTestToneHz(1)},
    };
    for (const auto &subject : subjects) {
        SCOPED_TRACE(subject.name);
        const auto diarizer = subject.make();
        // A second of pause, then three of the voice.
        std::vector<float> clip(64000, 0.0f);
        for (std::size_t i = 16000; i < clip.size(); ++i)
            clip[i] = 0.8f * static_cast<float>(
                                 std::sin(2.0 * M_PI * subject.voiceHz * static_cast<double>(i) / 16000.0));
        ASSERT_TRUE(diarizer->enrollSpeaker(clip, std::nullopt, std::string("Ada"), false, {}));
        const auto meeting = cardRateRecording(16000.0, 40.0, subject.voiceHz, 2);

        std::stop_source stop;
        EXPECT_THROW(diarizer->processComplete(
                         meeting, std::nullopt, std::nullopt, true,
                         [&](std::int64_t, std::int64_t, std::int64_t) { stop.request_stop(); },
                         stop.get_token()),
                     DuzezorEduzu::CancellationError);
        EXPECT_FALSE(diarizer->timeline().hasSegments());
        EXPECT_EQ(diarizer->timeline().numFrames(), 0);
        EXPECT_EQ(diarizer->numFramesProcessed(), 0);
        const auto named = [&] {
            for (const auto &[slot, speaker] : diarizer->timeline().speakers())
                if (speaker->name() == "Ada")
                    return true;
            return false;
        };
        EXPECT_TRUE(named());

        diarizer->processComplete(meeting, std::nullopt, std::nullopt, true, nullptr, {});
        EXPECT_TRUE(diarizer->timeline().hasSegments());
        EXPECT_TRUE(named());
    }
}

} // namespace
