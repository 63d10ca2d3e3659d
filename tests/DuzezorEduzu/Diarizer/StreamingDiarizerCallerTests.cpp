#include "DuzezorEduzu/Diarizer/Diarizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDDiarizer.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h"
#include "tests/support/LSEENDModelFixture.h"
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
            diarizer.processComplete(subject.speech, std::nullopt, std::nullopt, true, nullptr);
        ASSERT_TRUE(held.hasSegments());
        const int capacity = held.speakerCapacity();

        diarizer.cleanup();
        subject.initializeAgain();

        EXPECT_EQ(&diarizer.timeline(), &held);
        EXPECT_FALSE(held.hasSegments());
        EXPECT_EQ(held.numFrames(), 0);
        EXPECT_EQ(held.speakerCapacity(), capacity);
        diarizer.process(subject.speech, std::nullopt);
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
            diarizer.processComplete(subject.speech, std::nullopt, std::nullopt, true, progress);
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
