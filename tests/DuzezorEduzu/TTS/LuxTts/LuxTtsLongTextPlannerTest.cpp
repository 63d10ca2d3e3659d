#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsLongTextPlanner.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsTokenizer.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsContinuation.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsMelExtractor.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LuxTtsModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tone.h"
#include "tests/support/WavFixture.h"
#include "platform/sys/NumberCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <limits>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;

// 48 kHz audio with `pauses` + 1 bursts of 200 ms, 100 ms apart, in 100 ms of silence on each side.
std::vector<float> luxSpeechWithPauses(int pauses) {
    std::vector<float> samples(4800, 0.0f);
    for (int burst = 0; burst <= pauses; ++burst) {
        if (burst > 0)
            samples.insert(samples.end(), 4800, 0.0f);
        for (int i = 0; i < 9600; ++i)
            samples.push_back(i % 2 == 0 ? 0.4f : -0.4f);
    }
    samples.insert(samples.end(), 4800, 0.0f);
    return samples;
}

struct LuxPassCall {
    std::vector<int> promptIds;
    std::vector<int> textIds;
    std::size_t promptSamples = 0;
    float speed = 0;
    std::uint64_t seed = 0;
};

// Passes that answer from a script: the n-th pass holds pauses[n] inner pauses (0 past the end) and
// reports 10 generated frames per text token.
struct LuxScriptedPasses {
    std::vector<int> pauses;
    std::vector<LuxPassCall> calls;
    std::function<void()> onPass;
};

class LuxTtsPlannerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"luxplanner"};
    std::shared_ptr<LuxScriptedPasses> script = std::make_shared<LuxScriptedPasses>();
    std::shared_ptr<const LuxTtsTokenizer> tokenizer;

    void SetUp() override {
        // 0 "_", 1 " ", 2 ",", 3 ".", 4 "(", 5 ")" and letters from 6.
        std::vector<std::string> tokens{"_", " ", ",", ".", "(", ")"};
        for (char c = 'a'; c <= 'z'; ++c)
            tokens.emplace_back(1, c);
        test_support::writeLuxTtsTokens(folder.path() / "tokens.txt", tokens);
        tokenizer = std::make_shared<const LuxTtsTokenizer>(folder.path() / "tokens.txt");
    }

    LuxTtsLongTextPlanner planner() {
        auto passes = script;
        return LuxTtsLongTextPlanner([this] { return tokenizer; },
                                     [passes](std::span<const int> promptIds, std::span<const int> textIds,
                                              std::span<const float> promptAudio, float speed, std::uint64_t seed) {
                                         if (passes->onPass)
                                             passes->onPass();
                                         const std::size_t n = passes->calls.size();
                                         passes->calls.push_back({{promptIds.begin(), promptIds.end()},
                                                                  {textIds.begin(), textIds.end()},
                                                                  promptAudio.size(), speed, seed});
                                         LuxTtsSynthesisResult result;
                                         result.samples = luxSpeechWithPauses(n < passes->pauses.size() ? passes->pauses[n] : 0);
                                         result.promptFrames = LuxTtsMelExtractor::frameCount(
                                             static_cast<int>(std::min<std::size_t>(promptAudio.size(), 120000)));
                                         result.generatedFrames = 10 * static_cast<int>(textIds.size()) + static_cast<int>(n);
                                         result.featuresLength = result.promptFrames + result.generatedFrames;
                                         return result;
                                     });
    }

    // A 24 kHz prompt file giving `frames` estimated frames.
    fs::path prompt(int frames) {
        const fs::path file = folder.path() / ("prompt" + std::to_string(frames) + ".wav");
        const std::size_t samples = static_cast<std::size_t>(frames) * 256 - 128;
        testsupport::writeBytes(file, testsupport::wavBytes16({testsupport::makeTone(300.0, 24000.0, samples, 0.3f)}, 24000));
        return file;
    }

    static std::vector<int> letters(int count) {
        std::vector<int> ids;
        for (int i = 0; i < count; ++i)
            ids.push_back(6 + i % 26);
        return ids;
    }

    LuxTtsLongTextPlanner::Request request(int textTokens, int promptFrames, int promptTokens, float speed = 1.0f,
                                           int maxRedraws = 3) {
        LuxTtsLongTextPlanner::Request r;
        r.textTokenIds = letters(textTokens);
        r.promptAudio = prompt(promptFrames);
        r.promptTokenIds = letters(promptTokens);
        r.speed = speed;
        r.seed = 1000;
        r.maxRedraws = maxRedraws;
        return r;
    }

    std::vector<std::size_t> textLengths() const {
        std::vector<std::size_t> lengths;
        for (const auto &call : script->calls)
            lengths.push_back(call.textIds.size());
        return lengths;
    }
};

TEST_F(LuxTtsPlannerTest, TextThatFitsRunsInOnePassAndLongerTextInSpans) {
    test_support::LogCapture log("LuxTtsManager");
    const auto single = planner().synthesize(request(102, 100, 40), {});
    EXPECT_EQ(textLengths(), std::vector<std::size_t>{102});
    EXPECT_EQ(script->calls[0].promptSamples, 100u * 256 - 128);
    EXPECT_EQ(single.samples, luxSpeechWithPauses(0));
    EXPECT_EQ(single.generatedFrames, 1020);
    EXPECT_TRUE(log.startingWith("LuxTTS continuation synthesis").empty());

    script->calls.clear();
    planner().synthesize(request(103, 100, 40), {});
    EXPECT_EQ(textLengths(), (std::vector<std::size_t>{52, 51}));
    EXPECT_TRUE(log.has("LuxTTS continuation synthesis: 103 target tokens in 2 balanced spans (\u2264 102 tokens each)"));

    // 100 tokens that would need 1000 generated frames: three balanced spans within a budget of 46.
    script->calls.clear();
    planner().synthesize(request(100, 400, 40), {});
    EXPECT_EQ(textLengths(), (std::vector<std::size_t>{33, 34, 33}));
}

TEST_F(LuxTtsPlannerTest, ImplausiblePromptRatesAreRefused) {
    try {
        planner().synthesize(request(103, 400, 25), {});
        FAIL() << "no error";
    } catch (const LuxTtsError &error) {
        EXPECT_EQ(std::string(error.what()),
                  "LuxTTS input exceeds the fixed CoreML shape bucket: prompt yields 16.0 mel frames per token "
                  "(plausible \u2264 12.0) at speed 1.0, leaving spans of 29 tokens (minimum 8); trim prompt silence "
                  "or check that the transcript matches the clip");
    }
    EXPECT_TRUE(script->calls.empty());
}

TEST_F(LuxTtsPlannerTest, RedrawRules) {
    struct Case {
        int maxRedraws;
        std::vector<int> pauses;
        int passes, redraws, residual, acceptedPass;
        std::vector<std::string> infoLines;
        std::string warning;
    };
    const std::string redraw = "LuxTTS span 1/1: ";
    const Case cases[] = {
        {0, {2}, 1, 0, 2, 0, {}, ""},
        {3, {0}, 1, 0, 0, 0, {}, ""},
        {3, {2, 0}, 2, 1, 0, 1, {redraw + "2 spurious pause(s) beyond the 0 the text allows; re-drawing (attempt 1)"}, ""},
        {3,
         {2, 1, 1, 1},
         4,
         3,
         1,
         1,
         {redraw + "2 spurious pause(s) beyond the 0 the text allows; re-drawing (attempt 1)",
          redraw + "1 spurious pause(s) beyond the 0 the text allows; re-drawing (attempt 2)",
          redraw + "1 spurious pause(s) beyond the 0 the text allows; re-drawing (attempt 3)"},
         redraw + "1 spurious pause(s) remain after 3 re-draws; keeping the cleanest pass"},
        // Ties keep the earlier pass; the attempts count every re-draw made.
        {2, {3, 3, 3}, 3, 2, 3, 0, {}, redraw + "3 spurious pause(s) remain after 2 re-draws; keeping the cleanest pass"},
        {2, {3, 4, 1}, 3, 2, 1, 2, {}, redraw + "1 spurious pause(s) remain after 2 re-draws; keeping the cleanest pass"},
    };
    for (const auto &c : cases) {
        script->calls.clear();
        script->pauses = c.pauses;
        test_support::LogCapture log("LuxTtsManager");
        const auto result = planner().synthesize(request(20, 100, 20, 1.0f, c.maxRedraws), {});
        ASSERT_EQ(static_cast<int>(script->calls.size()), c.passes) << c.pauses.front();
        EXPECT_EQ(result.redraws, c.redraws);
        EXPECT_EQ(result.residualPauses, c.residual);
        EXPECT_EQ(result.generatedFrames, 200 + c.acceptedPass);
        EXPECT_EQ(result.samples, luxSpeechWithPauses(c.pauses[static_cast<std::size_t>(c.acceptedPass)]));
        for (int k = 0; k < c.passes; ++k)
            EXPECT_EQ(script->calls[static_cast<std::size_t>(k)].seed, 1000u + static_cast<unsigned>(k));
        if (!c.infoLines.empty()) {
            EXPECT_EQ(log.containing("re-drawing"), c.infoLines);
        }
        const auto warnings = log.containing("remain after");
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty());
        } else {
            EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
        }
    }
}

TEST_F(LuxTtsPlannerTest, LaterSpansContinueFromTheEarlierOnes) {
    // Budget min(102, floor(1.3 * 468 / 10)) = 60: two spans of 50.
    script->pauses = {0, 1, 1, 1, 1};
    auto r = request(100, 400, 40, 1.3f);
    r.seed = std::numeric_limits<std::uint64_t>::max() - 10;
    const auto result = planner().synthesize(r, {});
    ASSERT_EQ(script->calls.size(), 5u);
    const auto &first = script->calls[0];
    EXPECT_EQ(first.speed, 1.3f);
    EXPECT_EQ(first.seed, r.seed);
    EXPECT_EQ(first.promptIds, r.promptTokenIds);
    for (std::size_t k = 1; k < 5; ++k) {
        const auto &call = script->calls[k];
        EXPECT_EQ(call.speed, 1.0f);
        // seed + 64 + attempt, wrapping past the top.
        EXPECT_EQ(call.seed, 53u + (k - 1)) << k;
        EXPECT_EQ(call.promptIds, first.textIds);
        // The first span's audio, at 24 kHz, fitted to its 500 generated frames.
        EXPECT_EQ(call.promptSamples, 500u * 256);
        EXPECT_EQ(call.textIds, std::vector<int>(r.textTokenIds.begin() + 50, r.textTokenIds.end()));
    }
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.promptFrames, 400);
    EXPECT_EQ(result.generatedFrames, 500 + 501);
    EXPECT_EQ(result.featuresLength, 400 + 500 + 501);
    EXPECT_EQ(result.redraws, 3);
    EXPECT_EQ(result.residualPauses, 1);
}

TEST_F(LuxTtsPlannerTest, SpansAreJoinedWithTrimmedSilences) {
    const auto result = planner().synthesize(request(103, 100, 20, 1.0f, 0), {});
    // Budget min(102, floor(468 / 5)) = 93: spans of 52 and 51; no punctuation, so the first span's
    // trailing silence goes down to 30 ms and the second span's leading silence too.
    ASSERT_EQ(textLengths(), (std::vector<std::size_t>{52, 51}));
    const std::size_t full = luxSpeechWithPauses(0).size();
    const std::size_t first = full - 4800 + 1440;
    const std::size_t second = full - 4800 + 1440;
    EXPECT_EQ(result.samples.size(), first + second - 1440);
}

TEST_F(LuxTtsPlannerTest, PausesTheTextAllowsAreNotSpurious) {
    script->pauses = {2};
    auto r = request(20, 100, 20);
    r.extraPausePositions = LuxTtsContinuation::textPausePositions("say (this) twice");
    ASSERT_EQ(r.extraPausePositions.size(), 2u);
    const auto result = planner().synthesize(r, {});
    EXPECT_EQ(script->calls.size(), 1u);
    EXPECT_EQ(result.residualPauses, 0);

    // Punctuation inside the span counts too; a full stop at its end does not.
    script->calls.clear();
    script->pauses = {1};
    r = request(20, 100, 20);
    r.textTokenIds[5] = 2;
    r.textTokenIds.back() = 3;
    planner().synthesize(r, {});
    EXPECT_EQ(script->calls.size(), 1u);
}

// Passes that always pause too often: a span is re-drawn as often as it is allowed. Up to 63 re-draws keep
// to the seeds of their own span; more would take the next span's seeds, and are refused before any pass.
TEST_F(LuxTtsPlannerTest, ARedrawCountPastTheSpansSeedsIsRefusedBeforeAnyPass) {
    for (const int maxRedraws : {63, 64, 1000, INT_MAX}) {
        script->calls.clear();
        script->pauses.assign(200, 2);
        if (maxRedraws <= 63) {
            const auto result = planner().synthesize(request(20, 100, 20, 1.0f, maxRedraws), {});
            EXPECT_EQ(result.redraws, maxRedraws);
            ASSERT_EQ(script->calls.size(), static_cast<std::size_t>(maxRedraws) + 1);
            EXPECT_EQ(script->calls.back().seed, 1000u + 63u);
            continue;
        }
        try {
            planner().synthesize(request(20, 100, 20, 1.0f, maxRedraws), {});
            ADD_FAILURE() << maxRedraws << " re-draws accepted after " << script->calls.size() << " passes";
        } catch (const platform::sys::NumberError &error) {
            EXPECT_NE(std::string(error.what()).find("maxRedraws"), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("63"), std::string::npos) << error.what();
        }
        EXPECT_TRUE(script->calls.empty()) << maxRedraws;
    }
}

TEST_F(LuxTtsPlannerTest, CancellationIsSeenBeforeEveryPass) {
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(planner().synthesize(request(20, 100, 20), source.get_token()), CancellationError);
    EXPECT_TRUE(script->calls.empty());

    std::stop_source later;
    script->pauses = {2, 2, 2};
    script->onPass = [&later] { later.request_stop(); };
    EXPECT_THROW(planner().synthesize(request(20, 100, 20), later.get_token()), CancellationError);
    EXPECT_EQ(script->calls.size(), 1u);
}

TEST_F(LuxTtsPlannerTest, PromptProblems) {
    auto r = request(20, 100, 20);
    r.promptAudio = folder.path() / "missing.wav";
    try {
        planner().synthesize(r, {});
        FAIL() << "no error";
    } catch (const LuxTtsError &error) {
        EXPECT_EQ(std::string(error.what()).rfind("LuxTTS prompt audio invalid: cannot load " + r.promptAudio.string() + ": ", 0), 0u)
            << error.what();
    }

    test_support::LogCapture log("LuxTtsManager");
    const auto result = planner().synthesize(request(10, 509, 10), {});
    EXPECT_EQ(script->calls.at(0).promptSamples, 509u * 256 - 128);
    EXPECT_EQ(result.promptFrames, 469);
    EXPECT_EQ(log.startingWith("LuxTTS prompt is "),
              std::vector<std::string>{"LuxTTS prompt is 5.4 s; only the first 5.0 s condition the model while the "
                                       "whole transcript sets the duration ratio \u2014 trim the clip and transcript to "
                                       "match"});

    const LuxTtsLongTextPlanner unloaded([]() -> std::shared_ptr<const LuxTtsTokenizer> { throw LuxTtsError::notInitialized(); },
                                         {});
    EXPECT_THROW(unloaded.synthesize(request(10, 100, 10), {}), LuxTtsError);
}

} // namespace
} // namespace DuzezorEduzu
