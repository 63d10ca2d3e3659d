#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineFixture.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "tests/support/InterruptionTableCheck.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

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
using pipelinefixture::startTimes;
using pipelinefixture::timedIds;
using DuzezorEduzu::ASRError;
using DuzezorEduzu::CustomVocabularyTerm;
using DuzezorEduzu::TokenTiming;
using scriptkit::Code;
using streamingkit::PredictionCounter;

// Codes used across the tests.
const scriptkit::Script pipelineScript{
    {1, Code{{10}}},                                   // one token
    {2, Code{{12, 13}}},                               // two
    {3, Code{{20, 21}, true}},                         // a frame of ten
    {4, Code{{30, 31, 32, 33, 34, 35, 36, 37, 38}}},   // nine, then blank
    {5, Code{{scriptkit::kTagEn, 40}}},                // a language tag first
    {6, Code{{scriptkit::kTagDe}}},                    // another tag
    {7, Code{{scriptkit::kNoPiece}}},                  // a token without a piece
    {8, Code{{scriptkit::kTagBare}}},                  // a tag piece without brackets
    {10, Code{{}, false, 2.0}},                        // blank by a small margin
};

FolderSpec pipelineB1Folder(std::vector<std::vector<int>> codes) {
    return {{std::move(codes)}, pipelineScript, {"decoder_joint"}};
}

TEST_F(MultilingualPipelineTest, PerFrameSymbolsStepsAndTimings) {
    auto manager = load(pipelineB1Folder({{0, 1, 3, 4, 0, 2}}));
    PredictionCounter counter;
    feed(*manager, 1);
    std::vector<int> want{10};
    for (int i = 0; i < 5; ++i)
        want.insert(want.end(), {20, 21});
    for (int t = 30; t <= 38; ++t)
        want.push_back(t);
    want.insert(want.end(), {12, 13});
    EXPECT_EQ(Access::tokenIds(*manager), want);
    // Blank first: one step. Ten tokens: ten steps, no eleventh. Nine and a blank: ten steps.
    EXPECT_EQ(counter.count("decoder_joint.mlmodelc"), 1 + 2 + 10 + 10 + 1 + 3 + 8);
    const auto timings = Access::tokenTimings(*manager);
    ASSERT_EQ(timings.size(), want.size());
    EXPECT_EQ(timings[0].startTime, 1 * 0.08);
    EXPECT_EQ(timings[1].startTime, 2 * 0.08);
    EXPECT_EQ(timings[11].startTime, 3 * 0.08);
    EXPECT_EQ(timings.back().startTime, 5 * 0.08);
    EXPECT_EQ(timings[0].token, scriptkit::piece(10));
    EXPECT_EQ(Access::lastToken(*manager), 13);
    EXPECT_EQ(Access::hState(*manager)->toFloatVector()[0], static_cast<float>(want.size())); // one step per token
    EXPECT_EQ(Access::processedChunks(*manager), 1);
    EXPECT_EQ(Access::absoluteFrameBase(*manager), 14);
    EXPECT_EQ(manager->chunkCount(), 1);
    EXPECT_TRUE(Access::lastChunkConsumed(*manager));
}

TEST_F(MultilingualPipelineTest, LanguageTagsAndPieces) {
    auto manager = load(pipelineB1Folder({{5, 6, 1, 8, 7}}));
    feed(*manager, 1);
    using scriptkit::kNoPiece;
    using scriptkit::kTagBare;
    using scriptkit::kTagDe;
    using scriptkit::kTagEn;
    EXPECT_EQ(Access::tokenIds(*manager), (std::vector<int>{kTagEn, 40, kTagDe, 10, kTagBare, kNoPiece}));
    const auto timings = Access::tokenTimings(*manager);
    EXPECT_EQ(timedIds(timings), (std::vector<int>{40, 10, kNoPiece})); // tags get no timing
    EXPECT_EQ(startTimes(timings), (std::vector<double>{0 * 0.08, 2 * 0.08, 4 * 0.08}));
    EXPECT_EQ(timings.back().token, "");
    EXPECT_EQ(manager->detectedLanguage(), "en"); // the later tags leave it
    EXPECT_EQ(Access::tokenizerPiece(*manager, kTagEn), "<en>");
    EXPECT_EQ(Access::tokenizerPiece(*manager, 10), "w10");
    EXPECT_EQ(Access::tokenizerPiece(*manager, kNoPiece), std::nullopt);

    auto bare = load(pipelineB1Folder({{8}}));
    feed(*bare, 1);
    EXPECT_EQ(bare->detectedLanguage(), "fr");
}

TEST_F(MultilingualPipelineTest, TimingsSitOnTheStreamGrid) {
    auto manager = load(pipelineB1Folder({{0, 0, 0, 1}}));
    Access::setAbsoluteFrameBase(*manager, 28);
    feed(*manager, 1);
    const auto timings = Access::tokenTimings(*manager);
    ASSERT_EQ(timings.size(), 1u);
    EXPECT_DOUBLE_EQ(timings[0].startTime, 2.48);
    EXPECT_DOUBLE_EQ(timings[0].endTime, 2.56);
    EXPECT_EQ(timings[0].confidence, 1.0f);
}

TEST_F(MultilingualPipelineTest, PartialCallbackOncePerChunkWithTokens) {
    auto manager = load(pipelineB1Folder({{1}, {0}, {2}}));
    std::vector<std::string> partials;
    manager->setPartialCallback([&](const std::string &text) { partials.push_back(text); });
    feed(*manager, 3);
    EXPECT_EQ(partials, (std::vector<std::string>{"w10", "w10 w12p13"}));
}

// A callback that switches the language and starts over calls straight back into the recogniser on
// the decoding thread, right after its chunk: the call returns, and the chunks after the reset are
// not decoded in the old stream.
TEST_F(MultilingualPipelineTest, APartialCallbackMayCallBackIntoTheRecogniser) {
    auto manager = load(pipelineB1Folder({{1}, {0}, {2}}));
    const auto caller = std::this_thread::get_id();
    std::vector<std::string> partials;
    manager->setPartialCallback([&](const std::string &text) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(manager->getPartialTranscript(), text); // the next chunk waits for the callback
        partials.push_back(text);
        manager->setLanguage("en");
        manager->reset();
    });
    std::vector<float> audio;
    for (int i = 0; i < 3; ++i) {
        const auto chunk = multilingualLoudChunk();
        audio.insert(audio.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(manager->process(std::span<const float>(audio)), "");
    EXPECT_EQ(partials, (std::vector<std::string>{"w10"}));
    EXPECT_EQ(manager->getPartialTranscript(), "");
    EXPECT_EQ(manager->finish(), "");
}

// Which step model decodes, for the models loaded and the bias.
TEST_F(MultilingualPipelineTest, DecodePathTable) {
    const FolderSpec all{{{{1, 10}}}, pipelineScript, {"decoder", "joint", "decoder_joint_argmax", "decoder_joint_noencproj"}};
    FolderSpec noProjection = all;
    noProjection.encoder.projection = false;
    const auto decoderJoint = model(all, "decoder_joint");
    const auto argmax = model(all, "decoder_joint_argmax");
    const auto noEncProj = model(all, "decoder_joint_noencproj");
    const auto decoder = model(all, "decoder");
    const auto joint = model(all, "joint");
    struct Case {
        const char *name;
        bool projection;
        Access::Models models;
        std::shared_ptr<MLModel> noEncProj;
        bool bias;
        std::vector<std::string> ran;
        std::vector<int> ids; // frame 1 is a blank by a margin the bias overcomes
    };
    // The bias turns frame 1's every step into the term piece, up to the ten a frame allows.
    const std::vector<int> biased(11, 10);
    const std::vector<Case> cases{
        {"argmax and B1, no bias: B2", true, {nullptr, nullptr, nullptr, decoderJoint, argmax}, nullptr, false,
         {"decoder_joint_argmax.mlmodelc"}, {10}},
        {"argmax and B1, bias: B1", true, {nullptr, nullptr, nullptr, decoderJoint, argmax}, nullptr, true,
         {"decoder_joint.mlmodelc"}, biased},
        {"argmax alone, bias: B2 without it", true, {nullptr, nullptr, nullptr, nullptr, argmax}, nullptr, true,
         {"decoder_joint_argmax.mlmodelc"}, {10}},
        {"argmax and the bare pair, bias: bare pair", true, {nullptr, decoder, joint, nullptr, argmax}, nullptr, true,
         {"decoder.mlmodelc", "joint.mlmodelc"}, biased},
        {"B3+B1 first", true, {nullptr, decoder, joint, decoderJoint, argmax}, noEncProj, false,
         {"decoder_joint_noencproj.mlmodelc"}, {10}},
        {"B3+B1 without encoder_proj: next row", false, {nullptr, nullptr, nullptr, decoderJoint, nullptr}, noEncProj,
         false, {"decoder_joint.mlmodelc"}, {10}},
        {"bare pair", true, {nullptr, decoder, joint, nullptr, nullptr}, nullptr, false,
         {"decoder.mlmodelc", "joint.mlmodelc"}, {10}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = load(c.projection ? all : noProjection);
        // The bias is built while a logits model is there, then the case's models are planted.
        Access::setStepModels(*manager, {nullptr, decoder, joint, decoderJoint, argmax}, nullptr);
        if (c.bias)
            manager->setCustomVocabulary({CustomVocabularyTerm("w10")});
        ASSERT_EQ(Access::bias(*manager) != nullptr, c.bias);
        Access::setStepModels(*manager, c.models, c.noEncProj);
        PredictionCounter counter;
        feed(*manager, 1);
        EXPECT_EQ(Access::tokenIds(*manager), c.ids);
        int ran = counter.count("encoder.mlmodelc");
        for (const auto &name : c.ran) {
            EXPECT_GT(counter.count(name), 0) << name;
            ran += counter.count(name);
        }
        EXPECT_EQ(counter.total(), ran) << "no other model ran";
    }
}

TEST_F(MultilingualPipelineTest, NoStepModelFailsAtTheFirstStep) {
    auto manager = load(pipelineB1Folder({{1}}));
    Access::setStepModels(*manager, {}, nullptr);
    try {
        feed(*manager, 1);
        FAIL() << "decoded without a step model";
    } catch (const ASRError &error) {
        EXPECT_EQ(error.message(), "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
    }
}

// A floating-point "token_id" is read as a number; one that names no 32-bit id fails the step by name
// rather than being converted (which is undefined) into a stream of made-up tokens, and so does an id
// no token or blank has, which the text would drop without a word.
TEST_F(MultilingualPipelineTest, AFloatTokenIdMustBeAWhole32BitNumber) {
    struct Case {
        const char *name;
        double scale;
        bool decodes;
    };
    for (const Case &c :
         {Case{"whole", 1.0, true}, Case{"beyond 32 bits", 1e12, false}, Case{"a fraction", 0.5, false},
          Case{"below every id", -1.0, false}, Case{"past the blank", 1e4, false}}) {
        SCOPED_TRACE(c.name);
        FolderSpec spec{{{{0, 1}}}, pipelineScript, {"decoder_joint_argmax"}};
        spec.step.floatTokenIdScale = c.scale;
        auto manager = load(spec);
        if (c.decodes) {
            feed(*manager, 1);
            EXPECT_EQ(Access::tokenIds(*manager), (std::vector<int>{10}));
            continue;
        }
        try {
            feed(*manager, 1);
            FAIL() << "decoded a token_id that is no token id";
        } catch (const ASRError &error) {
            EXPECT_NE(error.message().find("\"token_id\" holds"), std::string::npos) << error.message();
        }
        EXPECT_TRUE(Access::tokenIds(*manager).empty());
    }
}

TEST_F(MultilingualPipelineTest, AChunkWithoutFramesDecodesNothing) {
    auto manager = load(pipelineB1Folder({{1}}));
    int callbacks = 0;
    manager->setPartialCallback([&](const std::string &) { ++callbacks; });
    Access::plantPrefetched(*manager,
                            std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1024, 0},
                                                           platform::coreml::MLMultiArrayDataType::Float32),
                            nullptr);
    PredictionCounter counter;
    feed(*manager, 1);
    EXPECT_EQ(counter.total(), 0);
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(Access::processedChunks(*manager), 1);
    EXPECT_EQ(Access::absoluteFrameBase(*manager), 0);
}

TEST_F(MultilingualPipelineTest, TokenPreallocationFollowsThePresenceOfTheSwitch) {
    auto manager = load(pipelineB1Folder({{1, 2}}));
    const void *buffer = Access::stepBuffers(*manager)[2]->dataPointer();
    for (const char *value : {static_cast<const char *>(nullptr), "0", ""}) {
        SCOPED_TRACE(value ? std::string("\"") + value + "\"" : "unset");
        test_support::ScopedEnv prealloc{"DUZEZOREDUZU_DISABLE_TOKEN_PREALLOC", value};
        InputRecorder recorder({"token"});
        feed(*manager, 1);
        const auto calls = recorder.calls("decoder_joint.mlmodelc");
        ASSERT_FALSE(calls.empty());
        for (const auto &call : calls)
            EXPECT_EQ(call.pointers.at("token") == buffer, value == nullptr);
    }
}

// ---- Prefetch ----

TEST_F(MultilingualPipelineTest, APrefetchedChunkSkipsItsEncoderAndDecodesTheSame) {
    const FolderSpec spec = pipelineB1Folder({{1, 0, 2}, {0, 3}, {4}});
    auto plain = load(spec);
    {
        test_support::ScopedEnv off{"DUZEZOREDUZU_DISABLE_TRIPLE_STAGE", "0"}; // presence is what counts
        PredictionCounter counter;
        feed(*plain, 3, true);
        EXPECT_EQ(counter.count("encoder.mlmodelc"), 3);
    }
    auto piped = load(spec);
    PredictionCounter counter;
    const std::vector<float> audio = multilingualLoudChunk();
    Access::processChunk(*piped, audio, audio);
    EXPECT_EQ(counter.count("encoder.mlmodelc"), 2); // its own and the next chunk's
    ASSERT_NE(Access::prefetchedEncoded(*piped), nullptr);
    const std::uint64_t encoding = piped->encNanos();
    Access::processChunk(*piped, audio, audio);
    EXPECT_EQ(counter.count("encoder.mlmodelc"), 3); // only the third chunk's, ahead of time
    EXPECT_EQ(piped->encNanos(), encoding);
    Access::processChunk(*piped, audio);
    EXPECT_EQ(counter.count("encoder.mlmodelc"), 3);
    EXPECT_EQ(Access::prefetchedEncoded(*piped), nullptr);
    EXPECT_EQ(outcomeOf(*piped), outcomeOf(*plain));
}

TEST_F(MultilingualPipelineTest, APromptChangeReachesTheEncoderOneChunkLater) {
    auto manager = load(pipelineB1Folder({{1}}));
    InputRecorder recorder({"prompt_id"});
    const std::vector<float> audio = multilingualLoudChunk();
    Access::processChunk(*manager, audio, audio);
    manager->setPromptId(2);
    Access::processChunk(*manager, audio, audio);
    Access::processChunk(*manager, audio);
    std::vector<float> prompts;
    for (const auto &call : recorder.calls("encoder.mlmodelc"))
        prompts.push_back(call.inputs.at("prompt_id")[0]);
    EXPECT_EQ(prompts, (std::vector<float>{101, 101, 2})); // chunk 2 was encoded before the change
}

TEST_F(MultilingualPipelineTest, StatefulEncodersAreNeverPrefetched) {
    FolderSpec spec = pipelineB1Folder({{1}, {2}});
    spec.encoder.stateful = true;
    auto manager = load(spec);
    ASSERT_TRUE(Access::hasEncoderState(*manager));
    PredictionCounter counter;
    feed(*manager, 2, true);
    EXPECT_EQ(counter.count("encoder.mlmodelc"), 2);
    EXPECT_EQ(Access::tokenIds(*manager), (std::vector<int>{10, 12, 13}));
}

TEST_F(MultilingualPipelineTest, AStatelessEncoderAfterAStatefulOneRunsInCacheMode) {
    FolderSpec stateful = pipelineB1Folder({{1}});
    stateful.encoder.stateful = true;
    auto manager = load(stateful);
    ASSERT_TRUE(Access::hasEncoderState(*manager));
    manager->loadModels(pipelinefixture::writeFolder(root.path() / "stateless", pipelineB1Folder({{2}})));
    EXPECT_FALSE(Access::hasEncoderState(*manager));
    feed(*manager, 1); // a state object would send this encoder the stateful inputs it lacks
    EXPECT_EQ(Access::tokenIds(*manager), (std::vector<int>{12, 13}));
}

TEST_F(MultilingualPipelineTest, WithoutEncoderProjNeitherB3NorTheSpeculativeDecodeRuns) {
    FolderSpec spec{{{{1, 2}}}, pipelineScript, {"decoder", "joint", "decoder_joint_noencproj", "joint_noencproj_batched"}};
    spec.encoder.projection = false;
    auto manager = load(spec);
    PredictionCounter counter;
    feed(*manager, 1);
    EXPECT_EQ(counter.count("decoder_joint_noencproj.mlmodelc"), 0);
    EXPECT_EQ(counter.count("joint_noencproj_batched.mlmodelc"), 0);
    EXPECT_GT(counter.count("joint.mlmodelc"), 0);
    EXPECT_EQ(Access::tokenIds(*manager), (std::vector<int>{10, 12, 13}));
}

// ---- Failures: a chunk is consumed once the encoder has moved on ----

TEST_F(MultilingualPipelineTest, AStepFailureMidChunkKeepsTheStreamOnItsGrid) {
    auto manager = load(pipelineB1Folder({{1, 2, 0, 1}, {0, 2}}));
    {
        // Call 1 emits 10, call 2 ends frame 0, call 3 fails on frame 1.
        PredictionCounter counter([](const std::string &name, int call) {
            return name == "decoder_joint.mlmodelc" && call == 3;
        });
        EXPECT_THROW(feed(*manager, 1), std::runtime_error);
    }
    EXPECT_TRUE(Access::lastChunkConsumed(*manager));
    EXPECT_EQ(Access::tokenIds(*manager), (std::vector<int>{10}));
    EXPECT_EQ(Access::lastToken(*manager), 10); // the state after the last emitted token
    EXPECT_EQ(Access::hState(*manager)->toFloatVector()[0], 1.0f);
    EXPECT_EQ(Access::processedChunks(*manager), 1);
    EXPECT_EQ(Access::absoluteFrameBase(*manager), 14);
    // The caller moves on: the next chunk is the encoder's second, not a replay of the first.
    feed(*manager, 1);
    EXPECT_EQ(Access::tokenIds(*manager), (std::vector<int>{10, 12, 13}));
    EXPECT_EQ(startTimes(Access::tokenTimings(*manager)), (std::vector<double>{0 * 0.08, 15 * 0.08, 15 * 0.08}));
}

TEST_F(MultilingualPipelineTest, AMissingStateOutputFailsTheChunkAfterItsEarlierTokens) {
    FolderSpec broken = pipelineB1Folder({{1}, {2}});
    broken.step.omit = "c_out";
    auto manager = load(broken);
    try {
        feed(*manager, 1);
        FAIL() << "decoded without c_out";
    } catch (const ASRError &error) {
        EXPECT_EQ(error.message(), "Fused decoder_joint failed: `c_out` is missing");
    }
    EXPECT_TRUE(Access::lastChunkConsumed(*manager));
    EXPECT_EQ(Access::absoluteFrameBase(*manager), 14);
    Access::setStepModels(*manager, {nullptr, nullptr, nullptr, model(pipelineB1Folder({}), "decoder_joint")}, nullptr);
    feed(*manager, 1);
    EXPECT_EQ(Access::tokenIds(*manager), (std::vector<int>{12, 13}));
    EXPECT_EQ(startTimes(Access::tokenTimings(*manager)), (std::vector<double>{14 * 0.08, 14 * 0.08}));
}

TEST_F(MultilingualPipelineTest, AFailedPrefetchLeavesTheChunkDecodedAndTheNextOneToItsOwnEncoder) {
    auto manager = load(pipelineB1Folder({{1}, {0, 2}}));
    const std::vector<float> audio = multilingualLoudChunk();
    {
        // Encoder call 1 is the chunk's own, call 2 the prefetch of the next.
        PredictionCounter counter([](const std::string &name, int call) { return name == "encoder.mlmodelc" && call == 2; });
        EXPECT_THROW(Access::processChunk(*manager, audio, audio), std::runtime_error);
    }
    EXPECT_TRUE(Access::lastChunkConsumed(*manager));
    EXPECT_EQ(Access::tokenIds(*manager), (std::vector<int>{10}));
    EXPECT_EQ(Access::prefetchedEncoded(*manager), nullptr);
    EXPECT_EQ(Access::absoluteFrameBase(*manager), 14);
    PredictionCounter counter;
    Access::processChunk(*manager, audio);
    EXPECT_EQ(counter.count("encoder.mlmodelc"), 1);
    EXPECT_EQ(Access::tokenIds(*manager), (std::vector<int>{10, 12, 13}));
    EXPECT_EQ(startTimes(Access::tokenTimings(*manager)), (std::vector<double>{0, 15 * 0.08, 15 * 0.08}));
}

TEST_F(MultilingualPipelineTest, AFailedEncoderCallChangesNothingButTheChunkCount) {
    auto manager = load(pipelineB1Folder({{1}}));
    {
        PredictionCounter counter([](const std::string &name, int) { return name == "encoder.mlmodelc"; });
        EXPECT_THROW(feed(*manager, 1), std::runtime_error);
    }
    EXPECT_FALSE(Access::lastChunkConsumed(*manager));
    EXPECT_EQ(Access::processedChunks(*manager), 0);
    EXPECT_EQ(Access::absoluteFrameBase(*manager), 0);
    EXPECT_EQ(Access::melCache(*manager), nullptr);
    feed(*manager, 1); // the retry is the encoder's first chunk
    EXPECT_EQ(Access::tokenIds(*manager), (std::vector<int>{10}));
    EXPECT_EQ(manager->chunkCount(), 2);
}

// ---- Energy gate (its values are read once per process, so each case runs in a child) ----

#define PIPELINE_GATE_CHECK(condition)                                                                                        \
    do {                                                                                                             \
        if (!(condition)) {                                                                                          \
            std::fprintf(stderr, "failed: %s\n", #condition);                                                        \
            std::exit(1);                                                                                            \
        }                                                                                                            \
    } while (0)

class MultilingualGatePipelineTest : public MultilingualPipelineTest {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void pipelineGateRun(std::unique_ptr<Manager> manager) {
    ::setenv("DUZEZOREDUZU_VAD_RMS_THRESHOLD", "0.01", 1);
    ::unsetenv("DUZEZOREDUZU_VAD_HANGOVER_CHUNKS");
    const std::vector<float> loud = multilingualLoudChunk();
    const std::vector<float> quiet(kChunkSamples, 0.0f);
    PredictionCounter counter;
    // A quiet next chunk is not prefetched, though the hangover will decode it.
    Access::processChunk(*manager, loud, quiet);
    PIPELINE_GATE_CHECK(counter.count("encoder.mlmodelc") == 1);
    Access::processChunk(*manager, quiet);
    PIPELINE_GATE_CHECK(counter.count("encoder.mlmodelc") == 2);
    PIPELINE_GATE_CHECK(Access::absoluteFrameBase(*manager) == 28);
    Access::processChunk(*manager, quiet);
    Access::processChunk(*manager, quiet);
    PIPELINE_GATE_CHECK(counter.count("encoder.mlmodelc") == 2);
    PIPELINE_GATE_CHECK(manager->vadSkipCount() == 2);
    PIPELINE_GATE_CHECK(Access::absoluteFrameBase(*manager) == 56);
    PIPELINE_GATE_CHECK(Access::vadConsecutiveLowChunks(*manager) == 3);
    Access::processChunk(*manager, loud);
    PIPELINE_GATE_CHECK(counter.count("encoder.mlmodelc") == 3);
    PIPELINE_GATE_CHECK(Access::vadConsecutiveLowChunks(*manager) == 0);
    PIPELINE_GATE_CHECK(Access::absoluteFrameBase(*manager) == 70);
    // An empty chunk is quiet without an RMS; a skipped chunk of 1279 samples is no whole frame.
    Access::processChunk(*manager, quiet);
    Access::processChunk(*manager, std::span<const float>());
    Access::processChunk(*manager, std::vector<float>(1279, 0.0f));
    PIPELINE_GATE_CHECK(manager->vadSkipCount() == 4);
    PIPELINE_GATE_CHECK(Access::absoluteFrameBase(*manager) == 84);
    PIPELINE_GATE_CHECK(manager->chunkCount() == 8);
    std::exit(0);
}

TEST_F(MultilingualGatePipelineTest, QuietRunsAreSkippedAfterTheHangover) {
    test_support::ScopedEnv threshold{"DUZEZOREDUZU_VAD_RMS_THRESHOLD"};
    test_support::ScopedEnv hangover{"DUZEZOREDUZU_VAD_HANGOVER_CHUNKS"};
    EXPECT_EXIT(pipelineGateRun(load(pipelineB1Folder({{1}}))), testing::ExitedWithCode(0), "");
}

#undef PIPELINE_GATE_CHECK

// Every row of the interruption table: two chunks and a tail given in two pieces, then finish(); a
// failed call is followed by process() with no new audio, as a caller that goes on would.
TEST_F(MultilingualPipelineTest, EveryInterruptionKeepsWhatWasDecoded) {
    const auto loud = multilingualLoudChunk(2 * kChunkSamples + 5000);
    std::shared_ptr<Manager> manager = load(pipelineB1Folder({{1}, {0, 2}, {4, 0}, {1, 2}}));
    test_support::expectEveryInterruptionKeepsTheStream([&] {
        manager->reset();
        auto finalText = std::make_shared<std::string>();
        test_support::InterruptionScript script;
        const std::size_t half = loud.size() / 2;
        for (const auto &[from, to] : {std::pair{std::size_t{0}, half}, std::pair{half, loud.size()}}) {
            const std::vector<float> piece(loud.begin() + static_cast<std::ptrdiff_t>(from),
                                           loud.begin() + static_cast<std::ptrdiff_t>(to));
            script.steps.push_back({"piece", [manager, piece](std::stop_token) { manager->process(piece); },
                                    [manager] { manager->process(std::span<const float>{}); }});
        }
        script.steps.push_back(
            {"finish", [manager, finalText](std::stop_token) { *finalText = manager->finish(); }, {}});
        script.result = [manager, finalText] {
            std::string ids;
            for (const int id : timedIds(manager->getTokenTimings()))
                ids += std::to_string(id) + " ";
            return *finalText + "|" + ids;
        };
        return script;
    });
}

} // namespace
