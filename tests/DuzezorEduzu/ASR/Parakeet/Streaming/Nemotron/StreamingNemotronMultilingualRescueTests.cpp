#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineFixture.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualIntakeTestAccess.h"

#include "tests/support/LogCapture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

using Manager = DuzezorEduzu::StreamingNemotronMultilingualAsrManager;
using Access = DuzezorEduzu::StreamingNemotronMultilingualAsrManagerTestAccess;
using Intake = DuzezorEduzu::StreamingNemotronMultilingualIntakeTestAccess;
using DuzezorEduzu::TokenTiming;
using pipelinefixture::FolderSpec;
using pipelinefixture::kChunkSamples;
using pipelinefixture::multilingualLoudChunk;
using pipelinefixture::MultilingualPipelineTest;
using pipelinefixture::startTimes;
using pipelinefixture::timedIds;
using scriptkit::Code;
using streamingkit::PredictionCounter;

constexpr std::size_t kWindow = 1280;

const scriptkit::Script rescueScript{
    {1, Code{{10}}},
    {2, Code{{12, 13}}},
    {5, Code{{scriptkit::kTagEn, 40}}},
    {9,
     Code{{scriptkit::kTagEn, 200}}}, // a tag and a piece of punctuation only (see rescuePunctuationFolder)
};

// The rescue decodes from fresh caches, so its first chunk takes row 0 of the code table.
FolderSpec rescueFolder(std::vector<std::vector<int>> codes) {
    return {{std::move(codes)}, rescueScript, {"decoder_joint"}};
}

// One window per letter: 'L' a loud tone, 's' silence, 'q' a tone the energy gate of 0.01 calls quiet
// while the rescue's 0.0025 calls it speech.
std::vector<float> rescueWindows(const std::string &pattern) {
    std::vector<float> out;
    for (const char w : pattern) {
        if (w == 'L') {
            const auto loud = multilingualLoudChunk(kWindow);
            out.insert(out.end(), loud.begin(), loud.end());
        } else if (w == 'q') {
            for (std::size_t i = 0; i < kWindow; ++i)
                out.push_back(0.007f * static_cast<float>(
                                           std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 16000.0)));
        } else {
            out.insert(out.end(), kWindow, 0.0f);
        }
    }
    return out;
}

TokenTiming rescueTiming(int id, const std::string &token, double start) {
    return {token, id, start, start + 0.08, 1.0f};
}

TEST(MultilingualRescueSettingsTest, ParseTables) {
    struct Threshold {
        std::optional<std::string> text;
        float want;
    };
    for (const Threshold &c : {Threshold{std::nullopt, 0.0025f},
                               {"0.01", 0.01f},
                               {"0", 0.0f},
                               {"-1", -1.0f},
                               {" 0.01", 0.0025f},
                               {"\t0.01", 0.0025f},
                               {"0.01 ", 0.0025f},
                               {"loud", 0.0025f},
                               {"", 0.0025f},
                               {"1e-3", 0.001f}})
        EXPECT_EQ(Manager::parseRescueRmsThreshold(c.text), c.want) << c.text.value_or("(unset)");
    EXPECT_TRUE(std::isnan(Manager::parseRescueRmsThreshold(std::string("nan"))));

    struct Switch {
        std::optional<std::string> text;
        bool enabled;
    };
    for (const Switch &c : {Switch{std::nullopt, true},
                            {"0", true},
                            {"false", true},
                            {"FALSE", true},
                            {"No", true},
                            {"nO", true},
                            {"1", false},
                            {"yes", false},
                            {"", false},
                            {"true", false},
                            {" no", false}})
        EXPECT_EQ(Manager::parseBlankRescueEnabled(c.text), c.enabled) << c.text.value_or("(unset)");
}

TEST(MultilingualRescueSettingsTest, LexicalContentIsALetterMarkOrNumber) {
    struct Row {
        const char *text;
        bool lexical;
    };
    for (const Row r : {Row{"", false},
                        {",", false},
                        {"▁", false},
                        {" .!?", false},
                        {"€+", false},
                        {"a", true},
                        {"▁w10", true},
                        {"7", true},
                        {"\u0301", true},
                        {"字", true},
                        {"٣", true}})
        EXPECT_EQ(Manager::containsLexicalContent(r.text), r.lexical) << r.text;
}

#define RESCUE_CHILD_CHECK(condition)                                                                        \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "failed: %s\n", #condition);                                                \
            std::exit(1);                                                                                    \
        }                                                                                                    \
    } while (0)

// A threshold of zero switches tracking off, and both values are read once per process.
void rescueSettingsChild(std::unique_ptr<Manager> manager) {
    ::setenv("DUZEZOREDUZU_RESCUE_RMS_THRESHOLD", "0", 1);
    ::setenv("DUZEZOREDUZU_DISABLE_BLANK_RESCUE", "No", 1);
    manager->process(rescueWindows("LLLss"));
    manager->process(multilingualLoudChunk());
    // The frame origin is the stream's and moves on; the tracker's own state stays untouched.
    Intake::Tracker untouched = Intake::tracker(*manager);
    untouched.cursor = 0;
    RESCUE_CHILD_CHECK(untouched == Intake::Tracker{});
    ::setenv("DUZEZOREDUZU_RESCUE_RMS_THRESHOLD", "0.5", 1);
    ::setenv("DUZEZOREDUZU_DISABLE_BLANK_RESCUE", "yes", 1);
    RESCUE_CHILD_CHECK(Manager::rescueRmsThreshold() == 0.0f);
    RESCUE_CHILD_CHECK(Manager::blankRescueEnabled());
    std::exit(0);
}

void rescueSwitchChild() {
    ::setenv("DUZEZOREDUZU_DISABLE_BLANK_RESCUE", "", 1);
    RESCUE_CHILD_CHECK(!Manager::blankRescueEnabled());
    ::unsetenv("DUZEZOREDUZU_DISABLE_BLANK_RESCUE");
    RESCUE_CHILD_CHECK(!Manager::blankRescueEnabled());
    std::exit(0);
}

class MultilingualRescueChildTest : public MultilingualPipelineTest {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    test_support::ScopedEnv threshold{"DUZEZOREDUZU_RESCUE_RMS_THRESHOLD"};
    test_support::ScopedEnv disable{"DUZEZOREDUZU_DISABLE_BLANK_RESCUE"};
    test_support::ScopedEnv gate{"DUZEZOREDUZU_VAD_RMS_THRESHOLD", nullptr};
    test_support::ScopedEnv hangover{"DUZEZOREDUZU_VAD_HANGOVER_CHUNKS", nullptr};
};

TEST_F(MultilingualRescueChildTest, SettingsAreReadOncePerProcess) {
    ::setenv("DUZEZOREDUZU_RESCUE_RMS_THRESHOLD", "0", 1);
    EXPECT_EXIT(rescueSettingsChild(load(rescueFolder({{0}}))), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(rescueSwitchChild(), testing::ExitedWithCode(0), "");
}

TEST(MultilingualRescueTrackingTest, WindowsSpansAndPreRoll) {
    struct Step {
        std::string windows;
        std::size_t extraSamples;
        Intake::Tracker want;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases{
        {"less than a window", {{"", 1000, {}}}},
        {"two windows and 440 samples", {{"LL", 440, {0, true, 0, 1, 2, 0, 0, 2 * kWindow, false, 0}}}},
        {"pre-roll keeps three windows", {{"sssss", 0, {0, false, 0, 0, 0, 0, 0, 0, false, 3 * kWindow}}}},
        {"a span takes the pre-roll and keeps collecting silence",
         {{"ssssL", 0, {0, true, 4, 4, 1, 3, 0, 4 * kWindow, false, 3 * kWindow}},
          {"sL", 0, {0, true, 4, 6, 2, 3, 0, 6 * kWindow, false, 3 * kWindow}}}},
        // One speech window is closed without an examination: pre-roll and span audio go.
        {"one speech window", {{"Lss", 0, {0, false, 0, 0, 0, 0, 0, 0, false, 0}}}},
        {"a new span in the same chunk", {{"LssL", 0, {0, true, 3, 3, 1, 0, 0, kWindow, false, 0}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Manager m;
        std::int64_t frame = 0;
        for (const Step &step : c.steps) {
            std::vector<float> chunk = rescueWindows(step.windows);
            chunk.resize(chunk.size() + step.extraSamples, 0.5f);
            Intake::updateRescueSpans(m, chunk, frame);
            frame += static_cast<std::int64_t>(step.windows.size());
            EXPECT_EQ(Intake::tracker(m), step.want);
        }
        EXPECT_EQ(m.detectedBlankSpanCount(), 0);
    }
}

TEST(MultilingualRescueTrackingTest, ASpanPastFifteenSecondsIsNeverExamined) {
    // The span's audio holds its silent windows too: 185 speech windows and the two closing silent ones
    // fit in 240,000 samples, 186 and two do not. Without models a blank span is only counted.
    for (const auto &[speech, examined] : {std::pair{185, 1}, std::pair{186, 0}}) {
        SCOPED_TRACE(speech);
        Manager m;
        Intake::updateRescueSpans(m, rescueWindows(std::string(static_cast<std::size_t>(speech), 'L') + "s"),
                                  0);
        EXPECT_FALSE(Intake::tracker(m).overflowed);
        Intake::updateRescueSpans(m, rescueWindows("s"), speech + 1);
        EXPECT_EQ(m.detectedBlankSpanCount(), examined);
        EXPECT_EQ(Intake::tracker(m).spanSamples, 0u);
        EXPECT_FALSE(Intake::tracker(m).overflowed);
    }
    // Past the cap the span keeps going but collects nothing more.
    Manager m;
    Intake::updateRescueSpans(m, rescueWindows(std::string(188, 'L')), 0);
    const auto tracker = Intake::tracker(m);
    EXPECT_TRUE(tracker.open);
    EXPECT_TRUE(tracker.overflowed);
    EXPECT_EQ(tracker.spanSamples, 0u);
    EXPECT_EQ(tracker.speechWindows, 188);
}

// Speech at frames 40 to 42 after three silent windows; tokens starting from 3.12 s to 3.76 s decide.
TEST(MultilingualRescueTrackingTest, TheSearchRegionDecidesWhetherASpanIsBlank) {
    struct Row {
        std::string token;
        double start;
        bool blank;
    };
    const std::vector<Row> rows{
        {"▁w10", 39 * 0.08, false}, {"▁w10", 47 * 0.08, false},   {"▁w10", 3.1199, true},
        {"▁w10", 3.7601, true},     {",", 40 * 0.08, true},       {"", 40 * 0.08, true},
        {"7", 41 * 0.08, false},    {"\u0301", 41 * 0.08, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.token + " at " + std::to_string(row.start));
        Manager m;
        Intake::plantResults(m, {10}, {rescueTiming(10, row.token, row.start)});
        Intake::updateRescueSpans(m, rescueWindows("sssLLLss"), 37);
        EXPECT_EQ(m.detectedBlankSpanCount(), row.blank ? 1 : 0);
        const auto tracker = Intake::tracker(m);
        EXPECT_FALSE(tracker.open);
        EXPECT_EQ(tracker.startFrame, 40);
        EXPECT_EQ(tracker.lastSpeechFrame, 42);
        EXPECT_EQ(tracker.preRollFrames, 3);
    }
}

TEST_F(MultilingualPipelineTest, RescueOfTheFrames40To42Example) {
    // Rescue chunk 0 has tokens at its frames 2 (10) and 10 (12, 13): stream frames 39 and 47, the second
    // after the span's last speech window.
    auto m = load(rescueFolder({{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2}, {0}}));
    // A live chunk first, with a look-ahead: the rescue must leave its prefetched results alone.
    const auto live = multilingualLoudChunk();
    Access::processChunk(*m, live, live);
    ASSERT_NE(Access::prefetchedEncoded(*m), nullptr);
    int partials = 0;
    std::string partialText;
    m->setPartialCallback([&](const std::string &text) {
        ++partials;
        partialText = text;
    });
    const auto before = Intake::liveState(*m);
    const auto liveTimings = Access::tokenTimings(*m); // frames 2 and 10 of the live chunk
    ASSERT_EQ(startTimes(liveTimings), (std::vector<double>{2 * 0.08, 10 * 0.08, 10 * 0.08}));

    test_support::LogCapture log("NemotronMultilingualStreaming");
    PredictionCounter counter;
    Intake::updateRescueSpans(*m, rescueWindows("sssLLLss"), 37);

    EXPECT_EQ(counter.count("encoder.mlmodelc"), 2); // 10,240 samples padded to one chunk, one chunk of zeros
    EXPECT_TRUE(log.has("Blank-span rescue recovered 3 token(s) from a 0.64s span at frame 37"));
    EXPECT_EQ(m->detectedBlankSpanCount(), 1);
    EXPECT_EQ(m->blankRescueCount(), 1);
    const auto timings = Access::tokenTimings(*m);
    EXPECT_EQ(startTimes(timings),
              (std::vector<double>{2 * 0.08, 10 * 0.08, 10 * 0.08, 39 * 0.08, 43 * 0.08, 43 * 0.08}));
    EXPECT_DOUBLE_EQ(timings.back().endTime, 43 * 0.08 + 0.08);
    EXPECT_EQ(Access::tokenIds(*m), (std::vector<int>{10, 12, 13, 10, 12, 13}));
    EXPECT_EQ(partials, 1);
    EXPECT_EQ(partialText, "w10 w12p13 w10 w12p13");
    EXPECT_EQ(Intake::liveState(*m), before);
    EXPECT_FALSE(Intake::inBlankRescue(*m));
}

TEST_F(MultilingualPipelineTest, RescuedTagsAndPunctuationAreNoContent) {
    const std::filesystem::path folder =
        pipelinefixture::writeFolder(root.path() / "punctuation", rescueFolder({{0, 0, 9}, {0}}));
    scriptkit::writeTokenizer(folder, {{200, ","}});
    Manager m;
    m.loadModels(folder);
    Intake::plantResults(m, {12}, {rescueTiming(12, "▁w12", 1.0)});
    test_support::LogCapture log("NemotronMultilingualStreaming");
    Intake::updateRescueSpans(m, rescueWindows("sssLLLss"), 37);
    EXPECT_TRUE(log.has("Blank-span rescue found no lexical content in a 0.64s span at frame 37"));
    EXPECT_EQ(m.detectedBlankSpanCount(), 1);
    EXPECT_EQ(m.blankRescueCount(), 0);
    EXPECT_EQ(Access::tokenIds(m), (std::vector<int>{12}));
    EXPECT_EQ(startTimes(Access::tokenTimings(m)), (std::vector<double>{1.0}));
}

// Rescued tokens at 2.48 s (10) and 2.56 s (a tag, then 40): the tag is left out, the rest goes in at its
// time, past a tag that follows the earlier token.
TEST_F(MultilingualPipelineTest, RescuedTokensAreMergedInTimeOrder) {
    using scriptkit::kTagDe;
    using scriptkit::kTagEn;
    struct Case {
        const char *name;
        std::vector<int> ids;
        std::vector<TokenTiming> timings;
        std::vector<int> wantIds;
        std::vector<double> wantStarts;
    };
    const std::vector<Case> cases{
        {"between 1.0 s and 4.0 s",
         {10, kTagDe, 12},
         {rescueTiming(10, "▁w10", 1.0), rescueTiming(12, "▁w12", 4.0)},
         {10, kTagDe, 10, 40, 12},
         {1.0, 2.48, 2.56, 4.0}},
        {"before everything, after a leading tag",
         {kTagDe, 12},
         {rescueTiming(12, "▁w12", 4.0)},
         {kTagDe, 10, 40, 12},
         {2.48, 2.56, 4.0}},
        {"after everything", {12}, {rescueTiming(12, "▁w12", 1.0)}, {12, 10, 40}, {1.0, 2.48, 2.56}},
        {"into nothing", {}, {}, {10, 40}, {2.48, 2.56}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto m = load(rescueFolder({{0, 1, 5}, {0}}));
        Intake::plantResults(*m, c.ids, c.timings);
        Intake::rescueDecode(*m, rescueWindows("LLLLL"), 30, 35);
        EXPECT_EQ(Access::tokenIds(*m), c.wantIds);
        const auto timings = Access::tokenTimings(*m);
        ASSERT_EQ(timings.size(), c.wantStarts.size());
        for (std::size_t i = 0; i < timings.size(); ++i)
            EXPECT_NEAR(timings[i].startTime, c.wantStarts[i], 1e-9) << i;
        // Still aligned: the n-th timing belongs to the n-th id that is not a tag.
        std::vector<int> untagged;
        for (const int id : Access::tokenIds(*m))
            if (id != kTagDe && id != kTagEn)
                untagged.push_back(id);
        EXPECT_EQ(timedIds(timings), untagged);
        EXPECT_EQ(m->blankRescueCount(), 1);
    }
}

TEST_F(MultilingualPipelineTest, ASpanStillOpenAtFinishIsRescued) {
    // Live chunk 0 is silent and emits a token at 0 s (row 0); live chunk 1 is loud and emits nothing.
    // The rescue of chunk 1's span (pre-roll from frame 11) takes row 0 again: a token at frame 11.
    auto m = load(rescueFolder({{1}, {0}}));
    int partials = 0;
    m->setPartialCallback([&](const std::string &) { ++partials; });
    std::vector<float> audio(kChunkSamples, 0.0f);
    const auto loud = multilingualLoudChunk();
    audio.insert(audio.end(), loud.begin(), loud.end());
    m->process(audio);
    EXPECT_TRUE(Intake::tracker(*m).open);
    EXPECT_EQ(partials, 1);
    PredictionCounter counter;
    const auto result = m->finishWithTokenTimings();
    EXPECT_EQ(result.text, "w10 w10");
    EXPECT_EQ(startTimes(result.timings), (std::vector<double>{0.0, 11 * 0.08}));
    EXPECT_EQ(counter.count("encoder.mlmodelc"), 3); // 17 windows: two chunks and one of zeros
    EXPECT_EQ(m->blankRescueCount(), 1);
    EXPECT_EQ(partials, 2);
    EXPECT_FALSE(Intake::tracker(*m).open);
}

TEST_F(MultilingualPipelineTest, AFailedRescueLeavesTheResultsAsTheyWere) {
    struct Case {
        const char *name;
        const char *model;
        int call;
    };
    for (const Case &c : {Case{"encoder of the zero chunk", "encoder.mlmodelc", 2},
                          Case{"decoder right after the first rescued token", "decoder_joint.mlmodelc", 3}}) {
        SCOPED_TRACE(c.name);
        auto m = load(rescueFolder({{0, 1, 2}, {1}}));
        m->setPartialCallback([](const std::string &) {});
        Intake::plantResults(*m, {12}, {rescueTiming(12, "▁w12", 4.0)});
        const auto before = Intake::liveState(*m);
        PredictionCounter counter(
            [&](const std::string &model, int call) { return model == c.model && call == c.call; });
        EXPECT_THROW(Intake::rescueDecode(*m, rescueWindows("LLLLL"), 30, 35), std::exception);
        EXPECT_EQ(Access::tokenIds(*m), (std::vector<int>{12}));
        EXPECT_EQ(startTimes(Access::tokenTimings(*m)), (std::vector<double>{4.0}));
        EXPECT_EQ(Intake::liveState(*m), before);
        EXPECT_FALSE(Intake::inBlankRescue(*m));
        EXPECT_EQ(m->blankRescueCount(), 0);
    }
}

// A rescue chunk that fails after its encoder ran loses the rescue's words, never the live stream's: the
// stream goes on, where every later process() and finish() used to fail with "its words are lost".
TEST_F(MultilingualPipelineTest, AFailedRescueChunkLeavesTheLiveStreamGoing) {
    auto m = load(rescueFolder({{0, 1, 2}, {1}}));
    Intake::plantResults(*m, {12}, {rescueTiming(12, "▁w12", 4.0)});
    {
        PredictionCounter counter(
            [](const std::string &model, int call) { return model == "decoder_joint.mlmodelc" && call == 3; });
        EXPECT_THROW(Intake::rescueDecode(*m, rescueWindows("LLLLL"), 30, 35), std::exception);
    }
    EXPECT_NO_THROW(m->process(std::vector<float>(kChunkSamples, 0.0f)));
    std::string text;
    EXPECT_NO_THROW(text = m->finish());
    EXPECT_EQ(text.rfind("w12", 0), 0u) << text; // the live word stays first
}

// One time origin per stream: a reload between utterances keeps the stream's frame count, and the
// blank-span tracker counts from it too. It used to start again from 0, so the next utterance's words
// lay outside every span's search region, each span looked blank and its words were decoded twice.
TEST_F(MultilingualPipelineTest, AReloadAfterFinishDecodesTheNextUtteranceOnce) {
    struct Case {
        const char *name;
        std::function<void(Manager &, const std::filesystem::path &)> reload;
    };
    const std::vector<Case> cases{
        {"loadModels", [](Manager &m, const std::filesystem::path &folder) { m.loadModels(folder); }},
        {"loadFromShared",
         [](Manager &m, const std::filesystem::path &folder) { m.loadFromShared(*Manager::preloadShared(folder)); }},
        {"reset", [](Manager &m, const std::filesystem::path &) { m.reset(); }},
    };
    // A stream's first chunk emits w10 at its frame 0 and w12p13 at its frame 2.
    const std::filesystem::path folder =
        pipelinefixture::writeFolder(root.path() / "reload", rescueFolder({{1, 0, 2}}));
    const std::vector<float> loud = multilingualLoudChunk();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Manager m;
        m.loadModels(folder);
        for (int i = 0; i < 4; ++i)
            m.process(loud);
        EXPECT_EQ(m.finish(), "w10 w12p13"); // 56 frames: the next utterance starts far from frame 0
        c.reload(m, folder);
        m.process(loud);
        EXPECT_EQ(m.finish(), "w10 w12p13");
        EXPECT_EQ(m.blankRescueCount(), 0);
    }
}

// A caller may set or drop the partial callback while a rescue waits for a model (the setter does not
// wait for the chunk): the rescue must neither put the old callback back nor call it afterwards.
TEST_F(MultilingualPipelineTest, ACallbackChangedDuringARescueIsTheOneThatStays) {
    struct Case {
        const char *name;
        bool replace; // a new callback, else none
    };
    for (const Case &c : {Case{"replaced", true}, Case{"dropped", false}}) {
        SCOPED_TRACE(c.name);
        auto m = load(rescueFolder({{0, 1, 5}, {1}}));
        int oldCalls = 0;
        std::vector<std::string> newTexts;
        m->setPartialCallback([&](const std::string &) { ++oldCalls; });
        PredictionCounter counter([&](const std::string &model, int call) {
            if (model == "encoder.mlmodelc" && call == 1)
                m->setPartialCallback(
                    c.replace ? Manager::Callback([&](const std::string &text) { newTexts.push_back(text); })
                              : Manager::Callback());
            return false;
        });
        Intake::rescueDecode(*m, rescueWindows("LLLLL"), 30, 35);
        ASSERT_EQ(m->blankRescueCount(), 1);
        // The span's chunk gives 10, a tag and 40, the chunk of zeros 10 again: one text, after the merge.
        EXPECT_EQ(oldCalls, 0);
        EXPECT_EQ(newTexts, c.replace ? std::vector<std::string>{"w10 w40 w10"} : std::vector<std::string>{});
        // The live stream's next chunk with tokens reaches the callback in force, and only it.
        Access::processChunk(*m, multilingualLoudChunk(), std::nullopt);
        EXPECT_EQ(oldCalls, 0);
        EXPECT_EQ(newTexts.size(), c.replace ? 2u : 0u);
    }
}

// The live stream's run of quiet chunks does not carry into the rescue: a span the gate calls quiet is
// still decoded.
void rescueGateChild(std::unique_ptr<Manager> manager) {
    ::setenv("DUZEZOREDUZU_VAD_RMS_THRESHOLD", "0.01", 1);
    ::unsetenv("DUZEZOREDUZU_VAD_HANGOVER_CHUNKS");
    Intake::setLowChunks(*manager, 5);
    PredictionCounter counter;
    Intake::rescueDecode(*manager, rescueWindows("sssqqqss"), 37, 43);
    RESCUE_CHILD_CHECK(counter.count("encoder.mlmodelc") ==
                       1); // the span's chunk; then two quiet: the zeros skip
    RESCUE_CHILD_CHECK(Access::tokenIds(*manager) == std::vector<int>{10});
    RESCUE_CHILD_CHECK(manager->blankRescueCount() == 1);
    RESCUE_CHILD_CHECK(Access::vadConsecutiveLowChunks(*manager) == 5);
    std::exit(0);
}

TEST_F(MultilingualRescueChildTest, TheGateStartsTheRescueAfresh) {
    // Set before the child loads anything, so its first reading sees it.
    ::setenv("DUZEZOREDUZU_VAD_RMS_THRESHOLD", "0.01", 1);
    EXPECT_EXIT(rescueGateChild(load(rescueFolder({{1}, {0}}))), testing::ExitedWithCode(0), "");
}

#undef RESCUE_CHILD_CHECK

TEST(MultilingualRescueTrackingTest, ResetClearsTheRescue) {
    Manager m;
    Intake::updateRescueSpans(m, rescueWindows("LLssLL"), 0);
    ASSERT_EQ(m.detectedBlankSpanCount(), 1);
    ASSERT_TRUE(Intake::tracker(m).open);
    m.reset();
    EXPECT_EQ(Intake::tracker(m), Intake::Tracker{});
    EXPECT_EQ(m.detectedBlankSpanCount(), 0);
}

} // namespace
