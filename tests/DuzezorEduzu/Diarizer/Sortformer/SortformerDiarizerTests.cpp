#include "DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DuzezorEduzu/Diarizer/Sortformer/SortformerError.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/sys/SystemLog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OnExit.h"
#include "tests/support/SortformerModelFixture.h"
#include "tests/support/TempFolder.h"

namespace {

using DuzezorEduzu::SortformerConfig;
using DuzezorEduzu::SortformerDiarizer;
using DuzezorEduzu::SortformerError;
using platform::coreml::MLComputeUnits;

// A 1.55 kHz tone (loud in the mel bands the test model reads as speech) with pauses.
std::vector<float> diarizerTestAudio(std::size_t samples) {
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const bool on = (i / 8000) % 3 != 2;
        audio[i] =
            on ? 0.8f * std::sin(2.0f * 3.14159265f * 1550.0f * static_cast<float>(i) / 16000.0f) : 0.0f;
    }
    return audio;
}

class SortformerDiarizerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"sortformer-diarizer"};
    std::filesystem::path model = test_support::sortformerTestModel(folder.path());

    std::unique_ptr<SortformerDiarizer> ready() {
        auto diarizer = std::make_unique<SortformerDiarizer>();
        diarizer->initialize(model, MLComputeUnits::cpuOnly);
        return diarizer;
    }
};

TEST_F(SortformerDiarizerTest, ChunksRunOnceTheirRightContextIsHeard) {
    SortformerDiarizer fresh;
    EXPECT_EQ(fresh.targetSampleRate(), 16000);
    EXPECT_NEAR(*fresh.modelFrameHz(), 12.5, 1e-6);
    EXPECT_FALSE(fresh.isAvailable());

    auto diarizer = ready();
    EXPECT_TRUE(diarizer->isAvailable());
    const auto audio = diarizerTestAudio(16680 + 3 * 7680);
    EXPECT_FALSE(diarizer->process(std::span<const float>(audio.data(), 16679), std::nullopt, {}));
    const auto first = diarizer->process(std::span<const float>(audio.data() + 16679, 1), std::nullopt, {});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunkResult.finalizedFrameCount, 6);
    EXPECT_EQ(first->chunkResult.tentativeFrameCount, 7);
    EXPECT_EQ(first->chunkResult.startFrame, 0);
    for (int chunk = 0; chunk < 3; ++chunk) {
        const auto offset = static_cast<std::ptrdiff_t>(16680 + chunk * 7680);
        EXPECT_FALSE(diarizer->process(std::span<const float>(audio.data() + offset, 7679), std::nullopt, {}));
        const auto next =
            diarizer->process(std::span<const float>(audio.data() + offset + 7679, 1), std::nullopt, {});
        ASSERT_TRUE(next) << chunk;
        EXPECT_EQ(next->chunkResult.startFrame, 6 * (chunk + 1));
        EXPECT_EQ(next->chunkResult.finalizedFrameCount, 6);
    }
    EXPECT_EQ(diarizer->numFramesProcessed(), 24);
}

TEST_F(SortformerDiarizerTest, StreamingInAnyPiecesMatchesTheWholeRecording) {
    const auto audio = diarizerTestAudio(16000 * 6 + 123);
    auto streamed = ready();
    std::mt19937 random(9);
    std::size_t at = 0;
    while (at < audio.size()) {
        const std::size_t piece = random() % 4 == 0 ? 1 : 1 + random() % 3000;
        const std::size_t count = std::min(piece, audio.size() - at);
        streamed->addAudio(std::span<const float>(audio.data() + at, count));
        streamed->process({});
        at += count;
    }
    auto whole = ready();
    std::vector<std::int64_t> progress;
    whole->processComplete(audio, std::nullopt, false, false,
                           [&](std::int64_t covered, std::int64_t total, std::int64_t chunks) {
                               EXPECT_EQ(total, static_cast<std::int64_t>(audio.size()));
                               EXPECT_EQ(chunks, static_cast<std::int64_t>(progress.size()) + 1);
                               progress.push_back(covered);
                           }, {});
    const auto streamedPredictions = streamed->timeline().finalizedPredictions();
    ASSERT_FALSE(streamedPredictions.empty());
    EXPECT_EQ(whole->timeline().finalizedPredictions(), streamedPredictions);
    EXPECT_EQ(whole->timeline().tentativePredictions(), streamed->timeline().tentativePredictions());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 48 * 160);
}

TEST_F(SortformerDiarizerTest, FinalizeSessionPadsTheEndOnce) {
    auto diarizer = ready();
    const auto audio = diarizerTestAudio(16368);
    EXPECT_FALSE(diarizer->process(audio, std::nullopt, {}));
    const auto update = diarizer->finalizeSession({});
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 13);
    EXPECT_EQ(diarizer->numFramesProcessed(), 13);
    EXPECT_EQ(diarizer->timeline().numFinalizedFrames(), 13);
    EXPECT_FALSE(diarizer->finalizeSession({}));

    test_support::LogCapture log("SortformerDiarizerPipeline");
    for (int i = 0; i < 3; ++i)
        diarizer->addAudio(audio);
    EXPECT_FALSE(diarizer->process(audio, std::nullopt, {}));
    EXPECT_EQ(log.containing("Audio added after finalizeSession is ignored").size(), 1u);
    EXPECT_EQ(diarizer->timeline().numFinalizedFrames(), 13);
}

// A caller's timeline of 0.1 s frames was kept over the model's 0.08 s: every segment came late.
TEST_F(SortformerDiarizerTest, TheFrameDurationIsTheModels) {
    const auto audio = diarizerTestAudio(16000 * 6);
    auto expected = ready();
    expected->processComplete(audio, std::nullopt, false, true, nullptr, {});
    SortformerDiarizer diarizer(SortformerConfig::defaultConfig(),
                                DuzezorEduzu::DiarizerTimelineConfig::defaultConfig(4, 0.1f));
    diarizer.initialize(model, MLComputeUnits::cpuOnly);
    diarizer.processComplete(audio, std::nullopt, false, true, nullptr, {});
    EXPECT_EQ(diarizer.timeline().config().frameDurationSeconds(), SortformerConfig::frameDurationSeconds());
    EXPECT_EQ(diarizer.timeline().duration(), expected->timeline().duration());
    const auto want = expected->timeline().speakers();
    ASSERT_FALSE(want.empty());
    for (const auto &[slot, speaker] : want) {
        ASSERT_TRUE(diarizer.timeline().speakers().contains(slot));
        const auto got = diarizer.timeline().speakers().at(slot)->finalizedSegments();
        ASSERT_EQ(got.size(), speaker->finalizedSegments().size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].endTime(), speaker->finalizedSegments()[i].endTime());
    }
}

TEST_F(SortformerDiarizerTest, EnrolmentNamesTheSlotItsVoiceTakes) {
    auto diarizer = ready();
    test_support::LogCapture log("SortformerDiarizerPipeline");
    EXPECT_FALSE(diarizer->enrollSpeaker(diarizerTestAudio(8000), std::nullopt, std::string("Ann"), false, {}));
    EXPECT_TRUE(
        log.contains("Failed to enroll speaker named 'Ann': not enough audio was provided. Please provide at "
                     "least 1.04 seconds of speech."));
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);

    const auto voice = diarizerTestAudio(32000);
    const auto ann = diarizer->enrollSpeaker(voice, std::nullopt, std::string("Ann"), false, {});
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->name(), "Ann");
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_FALSE(diarizer->timeline().hasSegments());
    EXPECT_GT(diarizer->state().fifoLength + diarizer->state().spkcacheLength, 0); // the voice stays primed

    // The same voice again lands on Ann's slot, which keeps her name.
    EXPECT_FALSE(diarizer->enrollSpeaker(voice, std::nullopt, std::string("Bob"), false, {}));
    EXPECT_EQ(ann->name(), "Ann");
    EXPECT_TRUE(log.contains("diarizer matched existing speaker 'Ann'"));

    // Right after an enrolment a whole recording keeps her; after streamed audio it does not.
    diarizer->processComplete(voice, std::nullopt, std::nullopt, true, nullptr, {});
    EXPECT_EQ(diarizer->timeline().speakers().at(ann->index())->name(), "Ann");
    diarizer->process(std::span<const float>(voice.data(), 1000), std::nullopt, {});
    diarizer->processComplete(voice, std::nullopt, std::nullopt, true, nullptr, {});
    for (const auto &[slot, speaker] : diarizer->timeline().speakers())
        EXPECT_NE(speaker->name(), "Ann");
}

TEST_F(SortformerDiarizerTest, ResetCleanupCancellationAndRates) {
    auto diarizer = ready();
    const auto audio = diarizerTestAudio(20000);
    diarizer->process(audio, std::nullopt, {});
    diarizer->reset();
    EXPECT_TRUE(diarizer->isAvailable());
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);

    // 1.2 s at 44.1 kHz is about 19,200 samples at 16 kHz: enough for one chunk.
    std::vector<float> fast(52920);
    for (std::size_t i = 0; i < fast.size(); ++i)
        fast[i] = 0.5f * std::sin(2.0f * 3.14159265f * 60.0f * static_cast<float>(i) / 44100.0f);
    const auto resampled = diarizer->process(fast, 44100.0, {});
    ASSERT_TRUE(resampled);
    EXPECT_EQ(resampled->chunkResult.finalizedFrameCount, 6);

    std::stop_source stop;
    stop.request_stop();
    diarizer->reset();
    diarizer->addAudio(audio);
    EXPECT_THROW(diarizer->process(stop.get_token()), DuzezorEduzu::CancellationError);
    EXPECT_THROW(diarizer->processComplete(audio, std::nullopt, false, true, nullptr, stop.get_token()),
                 DuzezorEduzu::CancellationError);

    diarizer->cleanup();
    EXPECT_FALSE(diarizer->isAvailable());
    try {
        diarizer->process(audio, std::nullopt, {});
        ADD_FAILURE() << "ran without models";
    } catch (const SortformerError &e) {
        EXPECT_EQ(e.errorCase(), SortformerError::Case::notInitialized);
    }
}

// A stopped process() or finalizeSession() loses no window: the next call runs it, and the session
// ends with the frames, numbering and predictions of one that was never stopped.
TEST_F(SortformerDiarizerTest, ACancelledRunLeavesItsWindowForTheNextCall) {
    struct Case {
        const char *name;
        std::size_t samples;
        bool stopFinalize; // else the stop reaches process()
    };
    const Case cases[] = {
        {"process() stopped", 16680 + 7680, false},
        {"finalizeSession() stopped", 16368, true},
    };
    std::stop_source stopped;
    stopped.request_stop();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto audio = diarizerTestAudio(c.samples);
        auto reference = ready();
        reference->process(audio, std::nullopt, {});
        const auto referenceFinal = reference->finalizeSession({});
        ASSERT_TRUE(referenceFinal);

        auto diarizer = ready();
        diarizer->addAudio(audio);
        if (!c.stopFinalize) {
            EXPECT_THROW(diarizer->process(stopped.get_token()), DuzezorEduzu::CancellationError);
            EXPECT_EQ(diarizer->numFramesProcessed(), 0);
            const auto resumed = diarizer->process({});
            ASSERT_TRUE(resumed) << "the stopped call took the window with it";
            EXPECT_EQ(resumed->chunkResult.startFrame, 0);
        }
        if (c.stopFinalize) {
            EXPECT_THROW(diarizer->finalizeSession(stopped.get_token()), DuzezorEduzu::CancellationError);
        }
        const auto final = diarizer->finalizeSession({});
        ASSERT_TRUE(final) << "a retried finalizeSession() returned nothing";
        EXPECT_EQ(diarizer->numFramesProcessed(), reference->numFramesProcessed());
        EXPECT_EQ(diarizer->timeline().numFinalizedFrames(), reference->timeline().numFinalizedFrames());
        EXPECT_EQ(diarizer->timeline().finalizedPredictions(), reference->timeline().finalizedPredictions());
    }
}

// An enrolment empties the session, so a finalized one is open again: its next session finalizes.
TEST_F(SortformerDiarizerTest, AnEnrolmentAfterFinalizeSessionOpensTheNextSession) {
    auto diarizer = ready();
    const auto audio = diarizerTestAudio(16368);
    diarizer->process(audio, std::nullopt, {});
    ASSERT_TRUE(diarizer->finalizeSession({}));
    ASSERT_TRUE(diarizer->enrollSpeaker(diarizerTestAudio(32000), std::nullopt, std::string("Ann"), false, {}));

    diarizer->process(audio, std::nullopt, {});
    const auto next = diarizer->finalizeSession({});
    ASSERT_TRUE(next) << "the session after the enrolment stayed finalized";
    EXPECT_EQ(next->chunkResult.finalizedFrameCount, 13);
}

// A cleanup() that returns while initialize() is still loading wins: the load it overtook is dropped
// instead of installing its models afterwards.
TEST_F(SortformerDiarizerTest, ACleanupDuringTheLoadIsNotUndoneWhenTheLoadEnds) {
    using DuzezorEduzu::AppLogger;
    auto diarizer = ready();
    const AppLogger::Level level = AppLogger::minimumLevel();
    test_support::OnExit restore{[level] {
        platform::sys::SystemLog::setSinkForTesting({});
        AppLogger::setMinimumLevel(level);
    }};
    bool cleanedUp = false;
    // The sink runs on the loading thread, in the middle of the load. It holds the log's lock, so the
    // cleanup's own lines are kept out of the log by the level.
    platform::sys::SystemLog::setSinkForTesting([&](const platform::sys::SystemLogRecord &record) {
        if (cleanedUp || record.message != "Compiling main model...")
            return;
        cleanedUp = true;
        AppLogger::setMinimumLevel(AppLogger::Level::fault);
        std::thread([&] { diarizer->cleanup(); }).join();
    });
    try {
        diarizer->initialize(model, MLComputeUnits::cpuOnly);
        ADD_FAILURE() << "the overtaken load was installed";
    } catch (const SortformerError &e) {
        EXPECT_EQ(e.errorCase(), SortformerError::Case::notInitialized);
        EXPECT_EQ(std::string(e.what()), "The Sortformer diarizer was cleaned up while initialize() was loading; "
                                         "nothing it loaded was kept. Call initialize() again to use it.");
    }
    ASSERT_TRUE(cleanedUp);
    EXPECT_FALSE(diarizer->isAvailable());
    try {
        diarizer->process(diarizerTestAudio(20000), std::nullopt, {});
        ADD_FAILURE() << "ran with the models of the overtaken load";
    } catch (const SortformerError &e) {
        EXPECT_EQ(e.errorCase(), SortformerError::Case::notInitialized);
    }

    // Nothing lingers: the next initialize() loads as usual.
    diarizer->initialize(model, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(diarizer->isAvailable());
}

TEST_F(SortformerDiarizerTest, ASettableGeometryThatCannotWorkIsRefused) {
    struct GeometryCase {
        const char *refusal; // how the message starts
        void (*apply)(SortformerConfig &);
    };
    // A chunk of no frames diarized every recording as empty; the others failed later, unnamed.
    const std::vector<GeometryCase> refused = {
        {"SortformerConfig: chunkLen is 0; it must be at least 1",
         [](SortformerConfig &c) { c.chunkLen = 0; }},
        {"SortformerConfig: chunkLen is -2; it must be at least 1",
         [](SortformerConfig &c) { c.chunkLen = -2; }},
        {"SortformerConfig: fifoLen is -1; it must be at least 0",
         [](SortformerConfig &c) { c.fifoLen = -1; }},
        {"SortformerConfig: spkcacheSilFramesPerSpk is -1; it must be at least 0",
         [](SortformerConfig &c) { c.spkcacheSilFramesPerSpk = -1; }},
        {"SortformerConfig: spkcacheLen is 15; it must be at least 16",
         [](SortformerConfig &c) { c.spkcacheLen = 15; }},
        {"SortformerConfig: spkcacheLen is -5; it must be at least 16",
         [](SortformerConfig &c) { c.spkcacheLen = -5; }},
        {"SortformerConfig: chunkLeftContext is -1; it must be at least 0",
         [](SortformerConfig &c) { c.chunkLeftContext = -1; }},
        {"SortformerConfig: chunkRightContext is -3; it must be at least 0",
         [](SortformerConfig &c) { c.chunkRightContext = -3; }},
        {"SortformerConfig: spkcacheUpdatePeriod is -2147483648; it must be at least 0",
         [](SortformerConfig &c) { c.spkcacheUpdatePeriod = std::numeric_limits<int>::min(); }},
        {"SortformerConfig: chunkLen is 2147483647; it must be at most 99999",
         [](SortformerConfig &c) { c.chunkLen = std::numeric_limits<int>::max(); }},
        {"SortformerConfig: fifoLen is 2147483647; it must be at most 99999",
         [](SortformerConfig &c) { c.fifoLen = std::numeric_limits<int>::max(); }},
        {"SortformerConfig: spkcacheLen + fifoLen + chunkLen + spkcacheSilFramesPerSpk is 30049; it must be "
         "below maxIndex / numSpeakers (99999 / 4)",
         [](SortformerConfig &c) { c.spkcacheLen = 30000; }},
        {"SortformerConfig: predScoreThreshold is nan; it must be a finite number",
         [](SortformerConfig &c) { c.predScoreThreshold = std::numeric_limits<float>::quiet_NaN(); }},
        {"SortformerConfig: strongBoostRate is inf; it must be a finite number",
         [](SortformerConfig &c) { c.strongBoostRate = std::numeric_limits<float>::infinity(); }},
        {"SortformerConfig: silenceThreshold is -inf; it must be a finite number",
         [](SortformerConfig &c) { c.silenceThreshold = -std::numeric_limits<float>::infinity(); }},
    };
    for (const auto &geometry : refused) {
        SortformerConfig config;
        geometry.apply(config);
        try {
            SortformerDiarizer diarizer(config);
            ADD_FAILURE() << geometry.refusal << " accepted";
        } catch (const SortformerError &error) {
            EXPECT_EQ(error.errorCase(), SortformerError::Case::configurationError);
            EXPECT_TRUE(error.message().starts_with(geometry.refusal)) << error.message();
        }
    }
    // The smallest cache the clamping constructor would give is accepted, and so is no FIFO.
    SortformerConfig smallest;
    smallest.spkcacheLen = 16;
    smallest.fifoLen = 0;
    EXPECT_NO_THROW(SortformerDiarizer{smallest});
}

TEST_F(SortformerDiarizerTest, AMismatchedConfigurationIsLoggedAndAccepted) {
    test_support::TempFolder other("sortformer-mismatch");
    const auto mismatched = test_support::sortformerTestModel(other.path(), {true,
                                                                             false,
                                                                             {{"chunk_len", "6"},
                                                                              {"chunk_left_context", "1"},
                                                                              {"chunk_right_context", "7"},
                                                                              {"fifo_len", "188"},
                                                                              {"spkcache_len", "188"}}});
    test_support::LogCapture log("SortformerDiarizerPipeline");
    SortformerDiarizer diarizer;
    diarizer.initialize(mismatched, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_TRUE(log.contains("diarizer(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=188) vs "
                             "model(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=188, spkcacheLen=188)"));
}

} // namespace
