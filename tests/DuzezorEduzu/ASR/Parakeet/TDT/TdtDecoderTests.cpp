#include "tests/support/TdtTestModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"

#include "platform/coreml/MLModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <unistd.h>

using namespace DuzezorEduzu;
using namespace tdttest;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
namespace fs = std::filesystem;

namespace {

const std::string decoderMarker = "\xE2\x96\x81";

JointRow blank(int durationClass = 1) {
    return JointRow{kBlank, 0.3f, durationClass, {}, {}};
}

JointRow token(int id, float probability, int durationClass) {
    return JointRow{id, probability, durationClass, {}, {}};
}

// Rows 0..n-1 emit token 1000 + row with duration class 1 (one token per frame).
std::vector<JointRow> ramp(int n) {
    std::vector<JointRow> rows;
    for (int r = 0; r < n; ++r) {
        rows.push_back(token(1000 + r, 0.5f, 1));
    }
    return rows;
}

std::vector<float> codes(int frames, int first = 0) {
    std::vector<float> values;
    for (int f = 0; f < frames; ++f) {
        values.push_back(static_cast<float>(first + f));
    }
    return values;
}

class TdtDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("tdt-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        decoder_ = MLModel::load(writeDecoder(dir_, "Decoder", true));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::shared_ptr<MLModel> joint(const std::vector<JointRow> &rows,
                                   JointFlavor flavor = JointFlavor::plain) {
        return MLModel::load(writeJoint(dir_, "Joint" + std::to_string(counter_++), rows, flavor));
    }

    struct Call {
        int sequenceLength = -1; // default: the encoder's frame count
        int audioFrames = -1;
        int contextFrameAdjustment = 0;
        bool isLastChunk = false;
        int globalFrameOffset = 0;
        std::optional<Language> language;
        const Vocabulary *vocabulary = nullptr;
        const std::set<int> *punctuation = nullptr;
        std::optional<int> emitAfter;
        std::optional<int> startOverride;
        std::stop_token stop;
    };

    TdtHypothesis decode(const std::shared_ptr<MLMultiArray> &encoder, const MLModel &jointModel,
                         TdtDecoderState &state, const Call &call,
                         const ASRConfig &config = ASRConfig::defaults(),
                         const MLModel *decoderModel = nullptr) {
        const auto &shape = encoder->shape();
        const int frames = static_cast<int>(shape[1] == kEncoderWidth ? shape[2] : shape[1]);
        TdtDecoderV3 decoder(config);
        return decoder.decodeWithTimings(
            encoder, call.sequenceLength < 0 ? frames : call.sequenceLength,
            call.audioFrames < 0 ? frames : call.audioFrames, decoderModel ? *decoderModel : *decoder_,
            jointModel, state, call.contextFrameAdjustment, call.isLastChunk, call.globalFrameOffset,
            call.language, call.vocabulary, call.punctuation, call.emitAfter, call.startOverride, call.stop);
    }

    std::string failure(const std::function<void()> &action) {
        try {
            action();
        } catch (const ASRError &error) {
            return error.message();
        } catch (const std::exception &error) {
            return std::string("other: ") + error.what();
        }
        return "<no error>";
    }

    fs::path dir_;
    std::shared_ptr<MLModel> decoder_;
    int counter_ = 0;
};

// Frames 0..11: token at 0 (duration 2), blanks at 2-3, two zero-duration tokens at 4, a long blank jump
// from 5 to 9, a token at 9 whose probability is clamped, and a blank at 10 that runs past the end.
std::vector<JointRow> scriptedRows() {
    return {token(100, 0.9f, 2),
            blank(),
            blank(1),
            blank(0),
            token(200, 0.8f, 0),
            blank(4),
            blank(),
            blank(),
            blank(),
            token(300, 1.5f, 1),
            blank(2),
            token(400, 0.9f, 1)};
}

} // namespace

TEST_F(TdtDecoderTest, DecodesBothEncoderAndProjectionLayouts) {
    const auto jointModel = joint(scriptedRows());
    const auto columnDecoder = MLModel::load(writeDecoder(dir_, "DecoderColumns", false));
    for (bool hiddenFirst : {true, false}) {
        for (const MLModel *decoderModel : {decoder_.get(), columnDecoder.get()}) {
            TdtDecoderState state(kLayers);
            const auto hidden = state.hiddenState;
            Call call;
            call.globalFrameOffset = 40;
            const auto hypothesis = decode(encoderOutput(codes(12), hiddenFirst), *jointModel, state, call,
                                           ASRConfig::defaults(), decoderModel);
            EXPECT_EQ(hypothesis.ySequence, (std::vector<int>{100, 200, 200, 300}));
            EXPECT_EQ(hypothesis.timestamps, (std::vector<int>{40, 44, 44, 49}));
            EXPECT_EQ(hypothesis.tokenDurations, (std::vector<int>{2, 0, 1, 1}));
            EXPECT_EQ(hypothesis.tokenConfidences, (std::vector<float>{0.9f, 0.8f, 0.8f, 1.0f}));
            EXPECT_FLOAT_EQ(hypothesis.score, 0.9f + 0.8f + 0.8f + 1.0f);
            EXPECT_TRUE(hypothesis.suppressedTokens.empty());
            EXPECT_EQ(hypothesis.lastToken, 300);
            EXPECT_EQ(state.lastToken, 300);
            EXPECT_EQ(state.timeJump, 0);
            ASSERT_NE(state.predictorOutput, nullptr);
            // The LSTM state was written in place through backings that alias the inputs: priming plus
            // four emissions is five runs; the cell sums the tokens fed (blank first).
            EXPECT_EQ(state.hiddenState, hidden);
            EXPECT_TRUE(allEqual(*state.hiddenState, 5.0));
            EXPECT_TRUE(allEqual(*state.cellState, 8192.0 + 100 + 200 + 200 + 300));
            ASSERT_TRUE(hypothesis.decState.has_value());
            EXPECT_EQ(hypothesis.decState->hiddenState, state.hiddenState);
        }
    }
}

TEST_F(TdtDecoderTest, CarriesStateAcrossChunks) {
    std::vector<JointRow> rows = scriptedRows(); // rows 0..11: chunk 1
    rows.resize(60, blank());                    // rows 20..49: chunk 2, rows 50..57: chunk 3
    rows[45] = token(7883, 0.7f, 1);             // chunk 2, frame 25: sentence-final punctuation
    rows[46] = blank(4);                         // frame 26 jumps to the end (30)
    rows[55] = token(500, 0.6f, 1);              // chunk 3, frame 5
    const auto jointModel = joint(rows);
    TdtDecoderState state(kLayers);

    Call first;
    decode(encoderOutput(codes(12), true), *jointModel, state, first);
    ASSERT_EQ(state.timeJump, 0);

    // A carried time jump of 0 with no adjustment restarts at frame 25.
    Call second;
    second.globalFrameOffset = 100;
    const auto two = decode(encoderOutput(codes(30, 20), true), *jointModel, state, second);
    EXPECT_EQ(two.ySequence, std::vector<int>{7883});
    EXPECT_EQ(two.timestamps, std::vector<int>{125});
    EXPECT_EQ(state.timeJump, 0);
    EXPECT_EQ(state.predictorOutput, nullptr);      // cleared after punctuation
    EXPECT_TRUE(allEqual(*state.hiddenState, 6.0)); // the cached projection served the first step

    // The next chunk runs the prediction network for 7883 again, then decodes from 0 + 5.
    Call third;
    third.contextFrameAdjustment = 5;
    third.globalFrameOffset = 200;
    third.isLastChunk = true;
    const auto three = decode(encoderOutput(codes(8, 50), false), *jointModel, state, third);
    EXPECT_EQ(three.ySequence, std::vector<int>{500});
    EXPECT_EQ(three.timestamps, std::vector<int>{205});
    EXPECT_TRUE(allEqual(*state.hiddenState, 8.0));
    EXPECT_TRUE(allEqual(*state.cellState, 8192.0 + 800 + 7883 + 7883 + 500));
    EXPECT_FALSE(state.timeJump.has_value());
    EXPECT_EQ(state.predictorOutput, nullptr);
    EXPECT_EQ(state.lastToken, 500);
}

TEST_F(TdtDecoderTest, StartFrameRules) {
    const auto jointModel = joint(ramp(30));
    struct Case {
        std::optional<int> timeJump;
        int adjustment;
        std::optional<int> startOverride;
        int expectedStart;
    };
    const Case cases[] = {
        {0, 0, std::nullopt, 25}, {3, -10, std::nullopt, 0}, {std::nullopt, 7, std::nullopt, 7},
        {0, 0, 12, 12},           {3, 4, std::nullopt, 7},
    };
    for (const auto &c : cases) {
        TdtDecoderState state(kLayers);
        state.timeJump = c.timeJump;
        Call call;
        call.contextFrameAdjustment = c.adjustment;
        call.startOverride = c.startOverride;
        const auto hypothesis = decode(encoderOutput(codes(30), true), *jointModel, state, call);
        ASSERT_FALSE(hypothesis.timestamps.empty());
        EXPECT_EQ(hypothesis.timestamps.front(), c.expectedStart);
        EXPECT_EQ(hypothesis.ySequence.front(), 1000 + c.expectedStart);
    }
}

TEST_F(TdtDecoderTest, EmptyHypothesesLeaveTheStateAlone) {
    const auto jointModel = joint(ramp(30));
    TdtDecoderState state(kLayers);
    state.timeJump = 3;
    Call tooShort;
    tooShort.sequenceLength = 1;
    auto hypothesis = decode(encoderOutput(codes(30), true), *jointModel, state, tooShort);
    EXPECT_TRUE(hypothesis.ySequence.empty());
    EXPECT_EQ(state.timeJump, 3);
    ASSERT_TRUE(hypothesis.decState.has_value());

    // Start at or beyond the usable frames: nothing runs, not even priming.
    state.timeJump = 40;
    hypothesis = decode(encoderOutput(codes(30), true), *jointModel, state, Call{});
    EXPECT_TRUE(hypothesis.ySequence.empty());
    EXPECT_EQ(state.timeJump, 40);
    EXPECT_EQ(state.predictorOutput, nullptr);
    EXPECT_TRUE(allEqual(*state.hiddenState, 0.0));

    Call shortAudio;
    shortAudio.audioFrames = 10;
    shortAudio.startOverride = 10;
    hypothesis = decode(encoderOutput(codes(30), true), *jointModel, state, shortAudio);
    EXPECT_TRUE(hypothesis.ySequence.empty());
}

TEST_F(TdtDecoderTest, LastFrameEmitsOnlyWithZeroDuration) {
    for (int durationClass : {0, 1, 3}) {
        std::vector<JointRow> rows{blank(4), blank(), blank(), blank(), token(77, 0.5f, durationClass)};
        const auto jointModel = joint(rows);
        TdtDecoderState state(kLayers);
        const auto hypothesis = decode(encoderOutput(codes(5), true), *jointModel, state, Call{});
        if (durationClass == 0) {
            EXPECT_EQ(hypothesis.ySequence, std::vector<int>{77});
            EXPECT_EQ(hypothesis.timestamps, std::vector<int>{4});
        } else {
            EXPECT_TRUE(hypothesis.ySequence.empty()) << durationClass;
        }
    }
}

TEST_F(TdtDecoderTest, PerFrameSymbolCap) {
    // Frame 4 emits with duration 0, frames 5 and 6 emit with duration 1, the rest are long blanks.
    std::vector<JointRow> rows{
        blank(),  blank(),  blank(), blank(), token(200, 0.5f, 0), token(300, 0.5f, 1), token(400, 0.5f, 1),
        blank(4), blank(4), blank(4)};
    const auto jointModel = joint(rows);
    struct Case {
        int maxSymbolsPerStep;
        std::vector<int> tokens;
        std::vector<int> frames;
        std::vector<int> durations;
    };
    const Case cases[] = {
        {10, {200, 200, 300, 400}, {4, 4, 5, 6}, {0, 1, 1, 1}},
        {2, {200, 200, 400}, {4, 4, 6}, {0, 1, 1}}, // the second symbol at frame 4 forces a skip past 5
        {1, {200, 300}, {4, 5}, {0, 1}},            // every emission forces an advance
    };
    for (const auto &c : cases) {
        ASRConfig config = ASRConfig::defaults();
        config.tdtConfig.maxSymbolsPerStep = c.maxSymbolsPerStep;
        TdtDecoderState state(kLayers);
        const auto hypothesis = decode(encoderOutput(codes(10), false), *jointModel, state, Call{}, config);
        EXPECT_EQ(hypothesis.ySequence, c.tokens) << c.maxSymbolsPerStep;
        EXPECT_EQ(hypothesis.timestamps, c.frames) << c.maxSymbolsPerStep;
        EXPECT_EQ(hypothesis.tokenDurations, c.durations) << c.maxSymbolsPerStep;
    }
}

TEST_F(TdtDecoderTest, TokenCapAndLastChunkSteps) {
    const auto jointModel = joint(ramp(30));
    ASRConfig config = ASRConfig::defaults();
    config.tdtConfig.maxTokensPerChunk = 5;

    TdtDecoderState state(kLayers);
    auto hypothesis = decode(encoderOutput(codes(30), true), *jointModel, state, Call{}, config);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<int>{1000, 1001, 1002, 1003, 1004}));
    EXPECT_EQ(state.timeJump, 6 - 30); // the sixth decision reached frame 6 and was not recorded
    EXPECT_EQ(state.lastToken, 1004);

    // On a last chunk the tail steps still run after the cap: frames idx, lastFrame, end - 2 in turn.
    TdtDecoderState last(kLayers);
    Call call;
    call.isLastChunk = true;
    hypothesis = decode(encoderOutput(codes(30), true), *jointModel, last, call, config);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<int>{1000, 1001, 1002, 1003, 1004, 1006, 1029, 1028, 1009,
                                                      1029, 1028, 1012, 1029, 1028, 1015}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_FALSE(last.timeJump.has_value());
    EXPECT_EQ(last.predictorOutput, nullptr);
    EXPECT_EQ(last.lastToken, 1015);

    // With the default cap of 150 a long run of one-frame tokens records exactly 150 in the main loop.
    const auto longJoint = joint(ramp(200));
    TdtDecoderState capped(kLayers);
    hypothesis = decode(encoderOutput(codes(200), false), *longJoint, capped, Call{});
    EXPECT_EQ(hypothesis.ySequence.size(), 150u);
}

TEST_F(TdtDecoderTest, LastChunkStepsStopAfterConsecutiveBlanks) {
    // Main loop: token at 0, then blanks to the end (8). Tail frames: 7, 7, 6, 7, 7, 6, ...
    std::vector<JointRow> rows{token(10, 0.5f, 1), blank(), blank(), blank(), blank(), blank(),
                               token(66, 0.4f, 2), blank(0)};
    const auto jointModel = joint(rows);
    struct Case {
        int blankLimit;
        std::vector<int> tokens;
        std::vector<int> durations;
    };
    const Case cases[] = {
        {2, {10}, {1}},        // two blanks stop the tail before frame 6 is asked
        {3, {10, 66}, {1, 2}}, // the tail token keeps its mapped duration
    };
    for (const auto &c : cases) {
        ASRConfig config = ASRConfig::defaults();
        config.tdtConfig.consecutiveBlankLimit = c.blankLimit;
        config.tdtConfig.maxSymbolsPerStep = 3;
        TdtDecoderState state(kLayers);
        Call call;
        call.isLastChunk = true;
        call.globalFrameOffset = 50;
        const auto hypothesis = decode(encoderOutput(codes(8), true), *jointModel, state, call, config);
        EXPECT_EQ(hypothesis.ySequence, c.tokens) << c.blankLimit;
        EXPECT_EQ(hypothesis.tokenDurations, c.durations) << c.blankLimit;
        if (c.tokens.size() == 2) {
            EXPECT_EQ(hypothesis.timestamps, (std::vector<int>{50, 57})); // min(lastFrame, idx)
        }
    }
}

TEST_F(TdtDecoderTest, SuppressedTokensStillCountAndFeedBack) {
    const auto jointModel = joint(ramp(10));
    ASRConfig config = ASRConfig::defaults();
    config.tdtConfig.maxTokensPerChunk = 5;
    TdtDecoderState state(kLayers);
    Call call;
    call.globalFrameOffset = 100;
    call.emitAfter = 103;
    const auto hypothesis = decode(encoderOutput(codes(10), true), *jointModel, state, call, config);
    EXPECT_EQ(hypothesis.suppressedTokens, (std::vector<int>{1000, 1001, 1002}));
    EXPECT_EQ(hypothesis.suppressedTimestamps, (std::vector<int>{100, 101, 102}));
    EXPECT_EQ(hypothesis.ySequence, (std::vector<int>{1003, 1004}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<int>{103, 104}));
    EXPECT_FLOAT_EQ(hypothesis.score, 1.0f);
    EXPECT_EQ(state.lastToken, 1004);
    EXPECT_TRUE(allEqual(*state.hiddenState, 6.0)); // priming plus five emissions
}

TEST_F(TdtDecoderTest, LanguageFilterWithScriptedTopK) {
    const std::string cyrillicPri = "\xD0\xBF\xD1\x80\xD0\xB8";
    const Vocabulary vocabulary{{10, decoderMarker + "the"},
                                {11, decoderMarker + cyrillicPri},
                                {12, decoderMarker + "\xD0\xB8"},
                                {13, decoderMarker + "et"},
                                {14, decoderMarker + "\xC3\xBC"
                                                     "ber"},
                                {506, decoderMarker + "and"}};
    std::vector<JointRow> rows{
        {10, 0.9f, 1, {10, 11, 12}, {3.0f, 2.0f, 1.0f}},
        {10, 0.9f, 1, {10, 13, 14}, {3.0f, 2.0f, 1.0f}},
        {506, 0.95f, 1, {506, 13, 14}, {5.0f, 1.0f, 2.0f}},
        blank(),
    };
    const auto topKJoint = joint(rows, JointFlavor::withTopK);
    const auto plainJoint = joint(rows);
    const double e = std::exp(1.0);

    struct Case {
        const char *name;
        const MLModel *model;
        std::optional<Language> language;
        std::vector<int> tokens;
        std::vector<float> confidences;
    };
    const Case cases[] = {
        {"none", topKJoint.get(), std::nullopt, {10, 10, 506}, {0.9f, 0.9f, 0.95f}},
        {"russian",
         topKJoint.get(),
         Language::russian,
         {11, 10, 506},
         {static_cast<float>((1 / e) / (1 + 1 / e + 1 / (e * e))), 0.9f, 0.95f}},
        {"french",
         topKJoint.get(),
         Language::french,
         {10, 10, 14},
         {0.9f, 0.9f, static_cast<float>(std::exp(-3.0) / (1 + std::exp(-4.0) + std::exp(-3.0)))}},
        {"russian without top-K outputs",
         plainJoint.get(),
         Language::russian,
         {10, 10, 506},
         {0.9f, 0.9f, 0.95f}},
    };
    for (const auto &c : cases) {
        TdtDecoderState state(kLayers);
        Call call;
        call.language = c.language;
        call.vocabulary = &vocabulary;
        const auto hypothesis = decode(encoderOutput(codes(4), true), *c.model, state, call);
        EXPECT_EQ(hypothesis.ySequence, c.tokens) << c.name;
        ASSERT_EQ(hypothesis.tokenConfidences.size(), c.confidences.size()) << c.name;
        for (std::size_t i = 0; i < c.confidences.size(); ++i) {
            EXPECT_NEAR(hypothesis.tokenConfidences[i], c.confidences[i], 1e-6) << c.name << " " << i;
        }
    }
}

TEST_F(TdtDecoderTest, BadModelsAndInputsFailWithTheirMessages) {
    const std::vector<JointRow> rows = ramp(8);
    std::vector<JointRow> badDuration = rows;
    badDuration[2].durationClass = 7;
    struct Case {
        const char *name;
        std::shared_ptr<MLModel> model;
        std::optional<Language> language;
        std::string message;
    };
    const Case cases[] = {
        {"missing token_prob", joint(rows, JointFlavor::missingTokenProb), std::nullopt,
         "Joint decision output missing token_prob"},
        {"missing duration", joint(rows, JointFlavor::missingDuration), std::nullopt,
         "Joint decision output missing duration"},
        {"top-K ids alone", joint(rows, JointFlavor::onlyTopKIds), Language::english,
         "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"},
        {"top-K ids alone, not requested", joint(rows, JointFlavor::onlyTopKIds), std::nullopt, "<no error>"},
        {"duration class out of range", joint(badDuration), std::nullopt,
         "Joint decision output \"duration\" holds 7, outside the duration bins (0-4)"},
    };
    for (const auto &c : cases) {
        TdtDecoderState state(kLayers);
        state.lastToken = 5;
        state.timeJump = -2;
        Call call;
        call.language = c.language;
        call.startOverride = 0;
        EXPECT_EQ(failure([&] { decode(encoderOutput(codes(8), true), *c.model, state, call); }), c.message)
            << c.name;
        if (c.message != "<no error>") {
            // A failed call keeps the caller's last token and time jump.
            EXPECT_EQ(state.lastToken, 5) << c.name;
            EXPECT_EQ(state.timeJump, -2) << c.name;
        }
    }

    // A token_prob of two elements cannot land in its one-element backing: some error, never a read past it.
    {
        const auto wide = joint(rows, JointFlavor::wideTokenProb);
        TdtDecoderState state(kLayers);
        EXPECT_NE(failure([&] { decode(encoderOutput(codes(8), true), *wide, state, Call{}); }),
                  "<no error>");
    }

    const auto jointModel = joint(rows);
    TdtDecoderState state(kLayers);
    // The encoder claims more frames than its array holds: the copy refuses the frame past the array.
    Call overlong;
    overlong.sequenceLength = 20;
    overlong.audioFrames = 20;
    EXPECT_EQ(failure([&] { decode(encoderOutput(codes(6), true), *jointModel, state, overlong); }),
              "Encoder frame index out of range: 6");

    Call eightFrames;
    eightFrames.sequenceLength = 8;
    eightFrames.audioFrames = 8;
    const auto narrow = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 512, 8},
                                                       platform::coreml::MLMultiArrayDataType::Float32);
    EXPECT_EQ(failure([&] { decode(narrow, *jointModel, state, eightFrames); }),
              "Encoder hidden size mismatch: [1, 512, 8], expected 1024");
    const auto flat = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1024, 8},
                                                     platform::coreml::MLMultiArrayDataType::Float32);
    EXPECT_EQ(failure([&] { decode(flat, *jointModel, state, eightFrames); }),
              "Invalid encoder output shape: [1024, 8]");

    Call negativeStart;
    negativeStart.startOverride = -3;
    EXPECT_EQ(failure([&] { decode(encoderOutput(codes(8), true), *jointModel, state, negativeStart); }),
              "Encoder frame index out of range: -3");
}

TEST_F(TdtDecoderTest, CancellationStopsTheCall) {
    const auto jointModel = joint(ramp(8));
    TdtDecoderState state(kLayers);
    std::stop_source source;
    source.request_stop();
    Call call;
    call.stop = source.get_token();
    EXPECT_THROW(decode(encoderOutput(codes(8), true), *jointModel, state, call), CancellationError);
    EXPECT_FALSE(state.lastToken.has_value());
}

TEST(TdtDecoderV2, AdaptsTheConfigurationToBlank1024) {
    const ASRConfig given(16000, TdtConfig::defaults(), 1024, 3, true, 480000, std::nullopt, false, false,
                          3.0);
    const TdtDecoderV2 adapted(given);
    EXPECT_EQ(adapted.config.tdtConfig.blankId, 1024);
    EXPECT_TRUE(adapted.config.seamGapRepair);
    EXPECT_DOUBLE_EQ(adapted.config.seamGapRepairMinGapSeconds, 1.5);
    EXPECT_EQ(adapted.config.parallelChunkConcurrency, 3);

    ASRConfig already = given;
    already.tdtConfig.blankId = 1024;
    EXPECT_EQ(TdtDecoderV2(already).config, already);
}

TEST(TdtDecoderV3, EnglishBlocklistRules) {
    const Vocabulary vocabulary{{506, decoderMarker + "and"},
                                {13, decoderMarker + "et"},
                                {14, decoderMarker + "\xC3\xBC"
                                                     "ber"},
                                {15, "\xD0\xB8"},
                                {1502, decoderMarker + "the"}};
    struct Case {
        const char *name;
        int label;
        std::vector<int> ids;
        std::vector<float> logits;
        int expectedLabel;
        float expectedScore;
    };
    const Case cases[] = {
        {"not blocklisted", 13, {13, 14}, {1, 2}, 13, 0.5f},
        {"blank stays", 8192, {506, 13}, {1, 2}, 8192, 0.5f},
        {"no candidates", 506, {506, 1502, 15, 8192, 99}, {5, 4, 3, 2, 1}, 506, 0.5f},
        {"tie keeps the earlier",
         506,
         {506, 13, 14},
         {2, 1, 1},
         13,
         static_cast<float>(std::exp(-1.0) / (1 + 2 * std::exp(-1.0)))},
        {"shorter list bounds",
         506,
         {506, 13, 14},
         {2, 1},
         13,
         static_cast<float>(std::exp(-1.0) / (1 + std::exp(-1.0)))},
    };
    for (const auto &c : cases) {
        int label = c.label;
        float score = 0.5f;
        TdtDecoderV3::applyEnglishBlocklist(label, score, c.ids, c.logits, vocabulary, 8192);
        EXPECT_EQ(label, c.expectedLabel) << c.name;
        EXPECT_NEAR(score, c.expectedScore, 1e-6) << c.name;
    }
    EXPECT_EQ(englishBlocklistIds().size(), 44u);
}

TEST_F(TdtDecoderTest, JointStepRefusesADestinationThatCannotHoldAFrame) {
    const auto jointModel = joint(ramp(4));
    const EncoderFrameView frames(encoderOutput(codes(4), true), 4, kEncoderWidth);
    auto small = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 16, 1},
                                                platform::coreml::MLMultiArrayDataType::Float32);
    auto decoderStep = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, kDecoderWidth, 1},
                                                      platform::coreml::MLMultiArrayDataType::Float32);
    const ReusableJointInputProvider provider(small, decoderStep);
    auto scalar = [](platform::coreml::MLMultiArrayDataType type) {
        return std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1}, type);
    };
    TdtModelInference inference;
    EXPECT_EQ(failure([&] {
                  inference.runJointPrepared(frames, 0, *decoderStep, *jointModel, *small,
                                             small->dataPointer<float>(), 1, provider,
                                             scalar(platform::coreml::MLMultiArrayDataType::Int32),
                                             scalar(platform::coreml::MLMultiArrayDataType::Float32),
                                             scalar(platform::coreml::MLMultiArrayDataType::Int32), false);
              }),
              "Encoder step buffer cannot hold one encoder frame");
}
