#include "DuzezorEduzu/Diarizer/Diarizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDDiarizer.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDError.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerError.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "tests/support/LSEENDModelFixture.h"
#include "tests/support/SortformerModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFixture.h"

namespace {

using DuzezorEduzu::CancellationError;
using DuzezorEduzu::Diarizer;
using DuzezorEduzu::DiarizerTimeline;
using DuzezorEduzu::DiarizerTimelineConfig;
using DuzezorEduzu::DiarizerTimelineUpdate;

// A one-slot stand-in model: every 4 samples make one frame whose probability is their mean
// magnitude; a chunk is 8 samples. It checks the stop token before each "model call".
class InterfaceEchoDiarizer : public Diarizer {
public:
    bool isAvailable() const override { return true; }
    std::int64_t numFramesProcessed() const override { return timeline_.numFinalizedFrames(); }
    std::optional<int> targetSampleRate() const override { return 16000; }
    std::optional<double> modelFrameHz() const override { return 4000.0; }
    std::optional<int> numSpeakers() const override { return 1; }
    DiarizerTimeline &timeline() override { return timeline_; }

    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override {
        if (sourceSampleRate && *sourceSampleRate != 16000.0)
            throw std::invalid_argument("no resampling here");
        buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    }
    std::optional<DiarizerTimelineUpdate> process(std::stop_token stopToken) override {
        if (buffer_.size() < 8)
            return std::nullopt;
        if (stopToken.stop_requested())
            throw CancellationError();
        std::vector<float> frames;
        for (int f = 0; f < 2; ++f)
            frames.push_back((std::abs(buffer_[f * 4]) + std::abs(buffer_[f * 4 + 1]) +
                              std::abs(buffer_[f * 4 + 2]) + std::abs(buffer_[f * 4 + 3])) /
                             4.0f);
        buffer_.erase(buffer_.begin(), buffer_.begin() + 8);
        return timeline_.addPredictions(frames, {});
    }
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples, std::optional<double> rate,
                                                  std::stop_token stopToken) override {
        addAudio(samples, rate);
        return process(stopToken);
    }
    DiarizerTimeline &processComplete(std::span<const float> samples, std::optional<double> rate,
                                      std::optional<bool>, bool finalizeOnCompletion,
                                      ProgressCallback progress, std::stop_token stopToken) override {
        reset();
        addAudio(samples, rate);
        std::int64_t chunks = 0;
        while (process(stopToken)) {
            ++chunks;
            if (progress)
                progress(chunks * 8, static_cast<std::int64_t>(samples.size()), chunks);
        }
        if (finalizeOnCompletion)
            timeline_.finalize();
        return timeline_;
    }
    DiarizerTimeline &processComplete(const std::filesystem::path &, std::optional<bool>, bool,
                                      ProgressCallback, std::stop_token) override {
        throw std::runtime_error("no files here");
    }
    void reset() override {
        buffer_.clear();
        timeline_.reset(false);
    }
    void cleanup() override { reset(); }
    std::shared_ptr<DuzezorEduzu::DiarizerSpeaker> enrollSpeaker(std::span<const float>,
                                                                 std::optional<double>,
                                                                 std::optional<std::string> named, bool,
                                                                 std::stop_token) override {
        return timeline_.upsertSpeaker(std::move(named), 0);
    }
    std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stopToken) override {
        auto update = process(stopToken);
        timeline_.finalize();
        return update;
    }

private:
    std::vector<float> buffer_;
    DiarizerTimeline timeline_{DiarizerTimelineConfig(1, 0.00025f)};
};

// Written against the interface only: streams the audio in pieces and returns the segments.
std::size_t interfaceStreamedSegments(Diarizer &diarizer, const std::vector<float> &audio,
                                      std::size_t piece) {
    for (std::size_t at = 0; at < audio.size(); at += piece) {
        const std::size_t count = std::min(piece, audio.size() - at);
        diarizer.process(std::span<const float>(audio.data() + at, count), std::nullopt, {});
    }
    diarizer.finalizeSession({});
    std::size_t segments = 0;
    for (const auto &[slot, speaker] : diarizer.timeline().speakers())
        segments += speaker->segmentCount();
    return segments;
}

TEST(DiarizerInterfaceTest, StreamingAndWholeRecordingReadTheSameTimeline) {
    std::vector<float> audio(64, 0.0f);
    std::fill(audio.begin() + 8, audio.begin() + 24, 0.9f);
    std::fill(audio.begin() + 40, audio.begin() + 48, -0.8f);
    InterfaceEchoDiarizer streamed;
    EXPECT_EQ(interfaceStreamedSegments(streamed, audio, 8), 2u);

    InterfaceEchoDiarizer whole;
    Diarizer &diarizer = whole;
    std::vector<std::int64_t> chunks;
    DiarizerTimeline &timeline = diarizer.processComplete(
        audio, std::nullopt, std::nullopt, true,
        [&](std::int64_t, std::int64_t, std::int64_t chunk) { chunks.push_back(chunk); }, {});
    EXPECT_EQ(chunks.size(), 8u);
    EXPECT_EQ(timeline.numFinalizedFrames(), streamed.timeline().numFinalizedFrames());
    EXPECT_EQ(diarizer.enrollSpeaker(audio, std::nullopt, std::string("Ann"), false, {})->name(), "Ann");
}

TEST(DiarizerInterfaceTest, ARequestedStopEndsTheRunBeforeTheNextModelCall) {
    InterfaceEchoDiarizer diarizer;
    std::stop_source stop;
    stop.request_stop();
    const std::vector<float> audio(16, 0.9f);
    EXPECT_THROW(diarizer.processComplete(audio, std::nullopt, false, true, nullptr, stop.get_token()),
                 CancellationError);
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
}

namespace fs = std::filesystem;
using DuzezorEduzu::LSEENDDiarizer;
using DuzezorEduzu::LSEENDError;
using DuzezorEduzu::LSEENDModel;
using DuzezorEduzu::SortformerDiarizer;
using DuzezorEduzu::SortformerError;

// One of the diarizers behind the common interface, with speech its test model hears.
struct NonFiniteDiarizerKind {
    const char *name;
    std::function<std::unique_ptr<Diarizer>()> make;
    std::vector<float> speech;
    std::function<bool(const std::exception &)> isRefusal;
};

// An entry point that takes samples; `file` is a scratch path for the ones that read a recording.
struct NonFiniteEntry {
    const char *name;
    std::function<void(Diarizer &, const std::vector<float> &, const fs::path &file)> call;
    bool keepsSession = true; // a whole recording starts a new session whatever comes of it
};

std::vector<float> nonFiniteTone(float hz, double seconds) {
    std::vector<float> audio(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.5f * std::sin(2.0f * 3.14159265f * hz * static_cast<float>(i) / 16000.0f);
    return audio;
}

class DiarizerNonFiniteSamplesTest : public testing::Test {
protected:
    test_support::TempFolder folder{"diarizer-nonfinite"};
    fs::path sortformerModel = test_support::sortformerTestModel(folder.path());
    std::shared_ptr<LSEENDModel> lseendModel =
        std::make_shared<LSEENDModel>(test_support::lseendTestModel(folder.path()));

    std::vector<NonFiniteDiarizerKind> kinds() const {
        return {
            {"Sortformer",
             [this] {
                 auto diarizer = std::make_unique<SortformerDiarizer>();
                 diarizer->initialize(sortformerModel, platform::coreml::MLComputeUnits::cpuOnly);
                 return std::unique_ptr<Diarizer>(std::move(diarizer));
             },
             nonFiniteTone(1550.0f, 4.0),
             [](const std::exception &error) {
                 const auto *sortformer = dynamic_cast<const SortformerError *>(&error);
                 return sortformer && sortformer->errorCase() == SortformerError::Case::invalidAudioData;
             }},
            {"LS-EEND",
             [this] { return std::unique_ptr<Diarizer>(std::make_unique<LSEENDDiarizer>(lseendModel)); },
             nonFiniteTone(test_support::lseendTestToneHz(1), 4.0),
             [](const std::exception &error) {
                 return dynamic_cast<const LSEENDError *>(&error) != nullptr;
             }},
        };
    }

    // The kind's speech in two halves, and what a session that takes both untouched predicts.
    struct Halves {
        std::vector<float> first, second;
        std::decay_t<decltype(std::declval<Diarizer &>().timeline().finalizedPredictions())> expected;
    };
    static Halves halvesAndReference(const NonFiniteDiarizerKind &kind) {
        const auto half = static_cast<std::ptrdiff_t>(kind.speech.size() / 2);
        Halves halves{{kind.speech.begin(), kind.speech.begin() + half},
                      {kind.speech.begin() + half, kind.speech.end()},
                      {}};
        auto reference = kind.make();
        reference->process(halves.first, std::nullopt, {});
        reference->process(halves.second, std::nullopt, {});
        reference->finalizeSession({});
        halves.expected = reference->timeline().finalizedPredictions();
        return halves;
    }
};

TEST_F(DiarizerNonFiniteSamplesTest, AreRefusedAndLeaveTheSessionAsItWas) {
    const std::vector<NonFiniteEntry> entries = {
        {"addAudio",
         [](Diarizer &d, const std::vector<float> &a, const fs::path &) { d.addAudio(a, std::nullopt); }},
        {"addAudio at 8 kHz",
         [](Diarizer &d, const std::vector<float> &a, const fs::path &) { d.addAudio(a, 8000.0); }},
        {"process",
         [](Diarizer &d, const std::vector<float> &a, const fs::path &) { d.process(a, std::nullopt, {}); }},
        {"processComplete",
         [](Diarizer &d, const std::vector<float> &a, const fs::path &) {
             d.processComplete(a, std::nullopt, std::nullopt, true, nullptr, {});
         },
         false},
        {"processComplete of a file",
         [](Diarizer &d, const std::vector<float> &a, const fs::path &file) {
             testsupport::writeFloatWav(file, a);
             d.processComplete(file, std::nullopt, true, nullptr, {});
         },
         false},
        {"enrollSpeaker", [](Diarizer &d, const std::vector<float> &a,
                             const fs::path &) { d.enrollSpeaker(a, std::nullopt, "ada", true, {}); }},
    };
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    for (const auto &kind : kinds()) {
        const auto [first, second, expected] = halvesAndReference(kind);
        ASSERT_FALSE(expected.empty()) << kind.name;

        for (const float value : values)
            for (const auto &entry : entries) {
                SCOPED_TRACE(std::string(kind.name) + ", " + entry.name + ", " + std::to_string(value));
                auto diarizer = kind.make();
                diarizer->process(first, std::nullopt, {});
                std::vector<float> bad(first.begin(), first.begin() + 16000);
                bad[1000] = value;
                try {
                    entry.call(*diarizer, bad, folder.path() / "bad.wav");
                    ADD_FAILURE() << "accepted";
                } catch (const std::exception &error) {
                    EXPECT_TRUE(kind.isRefusal(error)) << error.what();
                }
                if (!entry.keepsSession)
                    continue;
                diarizer->process(second, std::nullopt, {});
                diarizer->finalizeSession({});
                EXPECT_EQ(diarizer->timeline().finalizedPredictions(), expected);
            }
    }
}

// Finite samples far beyond full scale overflow the mel features of every window that holds them. A
// streaming diarizer that kept them failed every later call; the buffer is now refused at the append and
// the session goes on with the next as if it never came.
TEST_F(DiarizerNonFiniteSamplesTest, FarFiniteSamplesAreRefusedAndLeaveTheSessionAsItWas) {
    const std::vector<NonFiniteEntry> entries = {
        {"addAudio",
         [](Diarizer &d, const std::vector<float> &a, const fs::path &) { d.addAudio(a, std::nullopt); }},
        {"addAudio at 8 kHz",
         [](Diarizer &d, const std::vector<float> &a, const fs::path &) { d.addAudio(a, 8000.0); }},
        {"process",
         [](Diarizer &d, const std::vector<float> &a, const fs::path &) { d.process(a, std::nullopt, {}); }},
    };
    // One second of silence holding the far samples, or a whole second at ±1e30.
    const auto far = [](std::vector<std::pair<std::size_t, float>> samples, float whole = 0.0f) {
        std::vector<float> bad(16000, whole);
        for (const auto &[index, value] : samples)
            bad[index] = value;
        return bad;
    };
    constexpr float most = std::numeric_limits<float>::max();
    const std::vector<std::pair<std::string, std::vector<float>>> rows = {
        {"1e19", far({{1000, 1e19f}})},
        {"FLT_MAX", far({{1000, most}})},
        {"+FLT_MAX then -FLT_MAX", far({{1000, most}, {1001, -most}})},
        {"a buffer at +1e30", far({}, 1e30f)},
        {"a buffer at -1e30", far({}, -1e30f)},
    };
    for (const auto &kind : kinds()) {
        const auto [first, second, expected] = halvesAndReference(kind);
        ASSERT_FALSE(expected.empty()) << kind.name;

        for (const auto &[row, bad] : rows)
            for (const auto &entry : entries) {
                SCOPED_TRACE(std::string(kind.name) + ", " + entry.name + ", " + row);
                auto diarizer = kind.make();
                diarizer->process(first, std::nullopt, {});
                try {
                    entry.call(*diarizer, bad, folder.path() / "bad.wav");
                    ADD_FAILURE() << "accepted";
                } catch (const std::exception &error) {
                    EXPECT_TRUE(kind.isRefusal(error)) << error.what();
                    EXPECT_NE(std::string(error.what()).find("beyond"), std::string::npos) << error.what();
                }
                try {
                    diarizer->process(second, std::nullopt, {});
                    diarizer->finalizeSession({});
                } catch (const std::exception &error) {
                    ADD_FAILURE() << "the session did not go on: " << error.what();
                }
                EXPECT_EQ(diarizer->timeline().finalizedPredictions(), expected);
            }
    }
}

} // namespace
