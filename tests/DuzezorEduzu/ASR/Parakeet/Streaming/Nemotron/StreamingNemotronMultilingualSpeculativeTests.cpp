#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineFixture.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <numeric>

namespace {

using Manager = DuzezorEduzu::StreamingNemotronMultilingualAsrManager;
using Access = DuzezorEduzu::StreamingNemotronMultilingualAsrManagerTestAccess;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using pipelinefixture::FolderSpec;
using pipelinefixture::InputRecorder;
using pipelinefixture::kChunkSamples;
using pipelinefixture::multilingualLoudChunk;
using pipelinefixture::MultilingualPipelineTest;
using pipelinefixture::outcomeOf;
using DuzezorEduzu::CustomVocabularyTerm;
using scriptkit::Code;

// Codes 11 to 31 are not scripted: blank frames that still carry a code into the batch rows.
const scriptkit::Script speculativeScript{
    {1, Code{{10}}},
    {2, Code{{12, 13}}},
    {3, Code{{20, 21}, true}},
    {4, Code{{30, 31, 32, 33, 34, 35, 36, 37, 38}}},
    {5, Code{{scriptkit::kTagEn, 40}}},
    {6, Code{{scriptkit::kTagDe}}},
    {7, Code{{scriptkit::kNoPiece}}},
    {8, Code{{scriptkit::kTagBare}}},
    {10, Code{{}, false, 2.0}},
};

// Frame f carries the blank code 11 + f, except where `hits` puts another code.
std::vector<int> speculativeBlankCodes(const std::map<int, int> &hits = {}) {
    std::vector<int> codes(14);
    for (int f = 0; f < 14; ++f)
        codes[static_cast<std::size_t>(f)] = hits.count(f) ? hits.at(f) : 11 + f;
    return codes;
}

FolderSpec speculativeFolder(std::vector<std::vector<int>> codes) {
    return {{std::move(codes)}, speculativeScript, {"decoder", "joint_noencproj_batched", "decoder_joint_noencproj"}};
}

struct SpeculativeCounters {
    std::int64_t total, allBlank, hits;
    bool operator==(const SpeculativeCounters &) const = default;
};
SpeculativeCounters speculativeCounters(const Manager &m) {
    return {m.specWindowsTotal(), m.specWindowsAllBlank(), m.specWindowsHitNonBlank()};
}

// Channel 0 of every row of each batch the joint saw, and whether the rest of the row is zero.
std::vector<std::vector<float>> speculativeBatchCodes(const InputRecorder &recorder) {
    std::vector<std::vector<float>> out;
    for (const auto &call : recorder.calls("joint_noencproj_batched.mlmodelc")) {
        const auto &rows = call.inputs.at("encoder_proj");
        std::vector<float> codes;
        for (std::size_t r = 0; r * 640 < rows.size(); ++r) {
            codes.push_back(rows[r * 640]);
            for (std::size_t c = 1; c < 640; ++c)
                EXPECT_EQ(rows[r * 640 + c], 0.0f);
        }
        out.push_back(codes);
    }
    return out;
}

std::vector<int> speculativeFrames(const Manager &m) {
    std::vector<int> out;
    for (const auto &timing : Access::tokenTimings(m))
        out.push_back(static_cast<int>(std::lround(timing.startTime / 0.08)));
    return out;
}

TEST_F(MultilingualPipelineTest, SpeculativeWindows) {
    struct Case {
        const char *name;
        std::map<int, int> hits;
        std::vector<std::vector<float>> batches;
        SpeculativeCounters windows;
        std::vector<int> ids;
        std::vector<int> speculativeFrames;
        int drainSteps;
    };
    const std::vector<Case> cases{
        {"all blank: two windows, the second with zero rows 6 and 7",
         {},
         {{11, 12, 13, 14, 15, 16, 17, 18}, {19, 20, 21, 22, 23, 24, 0, 0}},
         {2, 2, 0},
         {},
         {},
         0},
        {"a hit at frame 3: the next window starts at frame 4",
         {{3, 1}},
         {{11, 12, 13, 1, 15, 16, 17, 18}, {15, 16, 17, 18, 19, 20, 21, 22}, {23, 24, 0, 0, 0, 0, 0, 0}},
         {3, 2, 1},
         {10},
         {3},
         1},
        {"a hit at the last frame",
         {{13, 1}},
         {{11, 12, 13, 14, 15, 16, 17, 18}, {19, 20, 21, 22, 23, 1, 0, 0}},
         {2, 1, 1},
         {10},
         {13},
         1},
        {"ten tokens at one frame: one from the window, nine from the drain",
         {{2, 3}},
         {{11, 12, 3, 14, 15, 16, 17, 18}, {14, 15, 16, 17, 18, 19, 20, 21}, {22, 23, 24, 0, 0, 0, 0, 0}},
         {3, 2, 1},
         {20, 21, 20, 21, 20, 21, 20, 21, 20, 21},
         std::vector<int>(10, 2),
         9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = load(speculativeFolder({speculativeBlankCodes(c.hits)}));
        const auto stateBefore = outcomeOf(*manager);
        InputRecorder recorder({"encoder_proj"});
        feed(*manager, 1);
        EXPECT_EQ(speculativeBatchCodes(recorder), c.batches);
        EXPECT_EQ(recorder.calls("decoder.mlmodelc").size(), c.batches.size()); // one decoder step per window
        EXPECT_EQ(recorder.calls("decoder_joint_noencproj.mlmodelc").size(), static_cast<std::size_t>(c.drainSteps));
        EXPECT_EQ(speculativeCounters(*manager), c.windows);
        EXPECT_EQ(Access::tokenIds(*manager), c.ids);
        EXPECT_EQ(speculativeFrames(*manager), c.speculativeFrames);
        if (c.ids.empty()) {
            EXPECT_EQ(outcomeOf(*manager), stateBefore);
        }
    }
}

TEST_F(MultilingualPipelineTest, ChunkWithoutFramesRunsNoWindow) {
    auto manager = load(speculativeFolder({speculativeBlankCodes()}));
    Access::plantPrefetched(*manager,
                            std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1024, 0},
                                                           platform::coreml::MLMultiArrayDataType::Float32),
                            std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 0, 640},
                                                           platform::coreml::MLMultiArrayDataType::Float32));
    streamingkit::PredictionCounter counter;
    feed(*manager, 1);
    EXPECT_EQ(counter.total(), 0);
    EXPECT_EQ(speculativeCounters(*manager), (SpeculativeCounters{0, 0, 0}));
    EXPECT_EQ(Access::processedChunks(*manager), 1);
}

// A blank that the bias turns into a term piece counts as a hit.
void speculativeBiasFlipRun(std::unique_ptr<Manager> manager) {
    ::setenv("DUZEZOREDUZU_BIAS_LOG", "1", 1);
    manager->setCustomVocabulary({CustomVocabularyTerm("w10")});
    Access::processChunk(*manager, multilingualLoudChunk());
    const bool hit = manager->specWindowsHitNonBlank() == 1 && Access::tokenIds(*manager).size() == 10 &&
                     speculativeFrames(*manager) == std::vector<int>(10, 4);
    std::exit(hit ? 0 : 1);
}

TEST_F(MultilingualPipelineTest, ABiasFlipIsAHitAndIsTraced) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(speculativeBiasFlipRun(load(speculativeFolder({speculativeBlankCodes({{4, 10}})}))), testing::ExitedWithCode(0),
                testing::HasSubstr("bias-flip: '<blank>' (2.0) -> '" + streamingkit::kMarker + "w10' (0.0)\n"));
}

TEST_F(MultilingualPipelineTest, HalfPrecisionProjectionAndLogitsScoreAsTheirConversion) {
    const std::vector<std::vector<int>> codes{speculativeBlankCodes({{1, 1}, {5, 3}, {9, 2}}), speculativeBlankCodes({{0, 4}, {13, 5}})};
    auto reference = load(speculativeFolder(codes));
    feed(*reference, 2);
    ASSERT_FALSE(Access::tokenIds(*reference).empty());
    FolderSpec halfProjection = speculativeFolder(codes);
    halfProjection.encoder.projectionType = "fp16";
    FolderSpec halfLogits = speculativeFolder(codes);
    halfLogits.batchedLogits = "fp16";
    for (const FolderSpec &spec : {halfProjection, halfLogits}) {
        auto manager = load(spec);
        feed(*manager, 2);
        EXPECT_EQ(outcomeOf(*manager), outcomeOf(*reference));
        EXPECT_EQ(speculativeCounters(*manager), speculativeCounters(*reference));
    }
}

TEST_F(MultilingualPipelineTest, ANewWindowSizeReplacesTheBatchArray) {
    const FolderSpec spec = speculativeFolder({speculativeBlankCodes(), speculativeBlankCodes({{6, 1}})});
    auto manager = load(spec);
    feed(*manager, 1);
    const auto eight = Access::encProjBatchReusable(*manager);
    ASSERT_NE(eight, nullptr);
    EXPECT_EQ(eight->shape(), (std::vector<std::int64_t>{1, 8, 640}));
    FolderSpec four = spec;
    four.k = 4;
    Access::setStepModels(*manager, {nullptr, Access::decoder(*manager), nullptr, nullptr, nullptr,
                                     model(four, "joint_noencproj_batched")},
                          Access::decoderJointNoEncProj(*manager));
    Access::dropBatchedOptions(*manager);
    Access::setBatchedK(*manager, 4);
    InputRecorder recorder({"encoder_proj"});
    feed(*manager, 1);
    const auto replaced = Access::encProjBatchReusable(*manager);
    EXPECT_EQ(replaced->shape(), (std::vector<std::int64_t>{1, 4, 640}));
    EXPECT_NE(replaced, eight);
    EXPECT_EQ(speculativeBatchCodes(recorder), (std::vector<std::vector<float>>{{11, 12, 13, 14}, {15, 16, 1, 18}, {18, 19, 20, 21}, {22, 23, 24, 0}}));
    EXPECT_EQ(speculativeFrames(*manager), (std::vector<int>{20}));
}

// The speculative decode and the per-frame decode agree token for token, frame for frame and on the
// final state, over every per-frame arrangement the drain can use.
TEST_F(MultilingualPipelineTest, SpeculativeAndPerFrameDecodesAgree) {
    const std::vector<std::vector<int>> codes{
        {1, 11, 3, 12, 4, 0, 2, 5, 13, 6, 0, 7, 14, 1},
        {8, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3},
        speculativeBlankCodes(),
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4},
    };
    for (const std::string perFrame : {"decoder_joint_noencproj", "decoder_joint", "joint", "decoder_joint_argmax"}) {
        SCOPED_TRACE(perFrame);
        const FolderSpec spec{{codes}, speculativeScript, {"decoder", "joint_noencproj_batched", perFrame}};
        auto speculative = load(spec);
        feed(*speculative, 4);
        EXPECT_GT(speculative->specWindowsTotal(), 0);
        auto frameByFrame = load(spec);
        {
            test_support::ScopedEnv off{"DUZEZOREDUZU_ENABLE_SMART_SPECULATIVE", "No"};
            feed(*frameByFrame, 4);
        }
        EXPECT_EQ(frameByFrame->specWindowsTotal(), 0);
        EXPECT_EQ(outcomeOf(*speculative), outcomeOf(*frameByFrame));
        EXPECT_EQ(speculativeFrames(*speculative), speculativeFrames(*frameByFrame));
    }
}

// The one stated difference: with a bias and B2 as the only per-frame model, the window scan applies the
// bias to the batched logits while the per-frame decode cannot.
TEST_F(MultilingualPipelineTest, WithOnlyTheArgmaxModelOnlyTheWindowScanIsBiased) {
    const FolderSpec spec{{{speculativeBlankCodes({{3, 10}})}}, speculativeScript, {"decoder", "joint_noencproj_batched", "decoder_joint_argmax"}};
    const auto logitsModel = model(spec, "decoder_joint");
    const auto run = [&](const char *speculativeSwitch) {
        auto manager = load(spec);
        const auto argmax = Access::decoderJointArgmax(*manager);
        const auto batched = Access::jointNoEncProjBatched(*manager);
        const auto decoder = Access::decoder(*manager);
        Access::setStepModels(*manager, {nullptr, decoder, nullptr, logitsModel, argmax, batched}, nullptr);
        manager->setCustomVocabulary({CustomVocabularyTerm("w10")});
        Access::setStepModels(*manager, {nullptr, decoder, nullptr, nullptr, argmax, batched}, nullptr);
        test_support::ScopedEnv choice{"DUZEZOREDUZU_ENABLE_SMART_SPECULATIVE", speculativeSwitch};
        feed(*manager, 1);
        return Access::tokenIds(*manager);
    };
    EXPECT_EQ(run(nullptr), (std::vector<int>{10})); // the window's pick; the drain's B2 then ends the frame
    EXPECT_EQ(run("0"), (std::vector<int>{}));
}

} // namespace
