#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineFixture.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace kit = multilingualkit;
using DuzezorEduzu::AppLogger;
using DuzezorEduzu::ASRError;
using DuzezorEduzu::SharedNemotronMultilingualModels;
using Manager = DuzezorEduzu::StreamingNemotronMultilingualAsrManager;
using Access = DuzezorEduzu::StreamingNemotronMultilingualAsrManagerTestAccess;
using platform::coreml::MLComputeUnits;
using streamingkit::ToneSegment;

const char *const sharedCategory = "NemotronMultilingualStreaming";
const std::string sharedLean = "Lean B1 ship: bare decoder/joint omitted; using fused decode path only.";

class MultilingualSharedTest : public testing::Test {
protected:
    test_support::TempFolder root{"multilingual-shared"};
    test_support::ScopedEnv encoderCu{"DUZEZOREDUZU_ENCODER_CU", nullptr};
    test_support::ScopedEnv decoderCu{"DUZEZOREDUZU_DECODER_CU", nullptr};
    test_support::ScopedEnv jointCu{"DUZEZOREDUZU_JOINT_CU", nullptr};
    test_support::ScopedEnv decoderJointCu{"DUZEZOREDUZU_DECODERJOINT_CU", nullptr};
    test_support::ScopedEnv batchedCu{"DUZEZOREDUZU_JOINT_BATCHED_CU", nullptr};
    test_support::ScopedEnv smartSpec{"DUZEZOREDUZU_ENABLE_SMART_SPECULATIVE", nullptr};
    int folders = 0;

    // metadata.json, tokenizer.json and the compiled encoder, plus the named step models (zero outputs).
    fs::path folder(const std::vector<std::string> &steps,
                    std::vector<std::int64_t> batchedShape = {1, 4, 640}) {
        const fs::path path = root.path() / ("set" + std::to_string(folders++));
        fs::create_directories(path);
        kit::writeMetadata(path);
        kit::writeTokenizer(path);
        kit::writeEncoder(path);
        for (const auto &step : steps) {
            if (step == "decoder")
                kit::writeDecoder(path);
            else if (step == "joint")
                kit::writeJoint(path);
            else if (step == "joint_noencproj_batched")
                kit::writeBatchedJoint(path, batchedShape);
            else
                kit::writeFusedStep(path, step);
        }
        return path;
    }
};

// The message with "<dir>", if it has one, standing for the folder.
std::string sharedMessage(std::string message, const fs::path &path) {
    if (const auto at = message.find("<dir>"); at != std::string::npos)
        message.replace(at, 5, path.string());
    return message;
}

std::string sharedFailure(const fs::path &path) {
    try {
        Manager::preloadShared(path);
    } catch (const std::exception &error) {
        return error.what();
    }
    return "";
}

TEST_F(MultilingualSharedTest, PreloadFollowsTheFolder) {
    // The encoder variable must not reach a shared preload; the batched joint's does, and its line is
    // written whether or not the file is there.
    test_support::ScopedEnv encoderUnits("DUZEZOREDUZU_ENCODER_CU", "CPU");
    test_support::ScopedEnv decoderJointUnits("DUZEZOREDUZU_DECODERJOINT_CU", "CPU");
    test_support::ScopedEnv batchedUnits("DUZEZOREDUZU_JOINT_BATCHED_CU", "cpu");
    const struct {
        std::string name;
        std::vector<std::string> steps;
        std::set<std::string> loaded; // empty: the preload fails
        std::string failure;          // after "ASR processing failed: ", with <dir> for the folder
        bool lean;
    } cases[] = {
        {"decoder_joint alone", {"decoder_joint"}, {"decoder_joint"}, "", true},
        {"argmax alone", {"decoder_joint_argmax"}, {"decoder_joint_argmax"}, "", true},
        {"decoder without a joint",
         {"decoder"},
         {},
         "No decode path in <dir>: provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
         "joint.mlmodelc.",
         false},
        {"batched joint without the bare pair",
         {"decoder_joint", "joint_noencproj_batched"},
         {},
         "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing — K=4 needs both. "
         "Either add them or remove the smart-spec asset.",
         false},
        {"bare pair and batched joint",
         {"decoder", "joint", "joint_noencproj_batched"},
         {"decoder", "joint", "joint_noencproj_batched"},
         "",
         false},
        {"fused and half the bare pair",
         {"decoder_joint", "decoder"},
         {"decoder_joint", "decoder"},
         "",
         false},
        {"three fused models",
         {"decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint"},
         {"decoder_joint_argmax"},
         "",
         true},
        {"noencproj before decoder_joint",
         {"decoder_joint_noencproj", "decoder_joint"},
         {"decoder_joint_noencproj"},
         "",
         true},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const fs::path path = folder(testCase.steps);
        test_support::LogCapture log(sharedCategory);
        EXPECT_TRUE(log.lines().empty());
        std::shared_ptr<const SharedNemotronMultilingualModels> shared;
        if (testCase.loaded.empty()) {
            EXPECT_EQ(sharedFailure(path), sharedMessage("ASR processing failed: " + testCase.failure, path));
            EXPECT_FALSE(log.contains("preload complete"));
        } else {
            shared = Manager::preloadShared(path);
            const std::map<std::string, SharedNemotronMultilingualModels::ModelPtr> fields{
                {"decoder", shared->decoder},
                {"joint", shared->joint},
                {"decoder_joint", shared->decoderJoint},
                {"decoder_joint_argmax", shared->decoderJointArgmax},
                {"decoder_joint_noencproj", shared->decoderJointNoEncProj},
                {"joint_noencproj_batched", shared->jointNoEncProjBatched}};
            std::vector<std::string> loadedLines;
            for (const auto &[stem, model] : fields) {
                EXPECT_EQ(model != nullptr, testCase.loaded.count(stem) == 1) << stem;
                if (model)
                    loadedLines.push_back("Loaded shared " + stem + ".mlmodelc");
            }
            std::vector<std::string> logged = log.startingWith("Loaded shared ");
            std::sort(logged.begin(), logged.end());
            std::sort(loadedLines.begin(), loadedLines.end());
            EXPECT_EQ(logged, loadedLines);
            EXPECT_EQ(log.has(sharedLean), testCase.lean);
            EXPECT_EQ(log.lines().back(), "Shared models preload complete — ready for N consumers");
            EXPECT_EQ(shared->encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
            for (const auto &[stem, model] : fields) {
                if (!model)
                    continue;
                const auto units = stem == "joint_noencproj_batched" ? MLComputeUnits::cpuOnly
                                                                     : MLComputeUnits::cpuAndNeuralEngine;
                EXPECT_EQ(model->configuration().computeUnits, units) << stem;
            }
            EXPECT_TRUE(shared->mlConfiguration.allowLowPrecisionAccumulationOnGPU);
            EXPECT_FALSE(shared->encoderIsStateful);
            ASSERT_NE(shared->tokenizer, nullptr);
            EXPECT_EQ(shared->config.blankIdx, kit::kBlank);
        }
        EXPECT_EQ(log.lines().front(),
                  "Preloading shared Nemotron multilingual models from " + path.string() + "...");
        EXPECT_TRUE(log.has("Loaded multilingual config: 1120ms chunks, vocab=13087, 128 prompts"));
        EXPECT_TRUE(log.has("DUZEZOREDUZU_JOINT_BATCHED_CU=CPU → MLComputeUnits.0"));
        EXPECT_TRUE(log.containing("DUZEZOREDUZU_ENCODER_CU").empty());
        EXPECT_TRUE(log.containing("DUZEZOREDUZU_DECODERJOINT_CU").empty());
        EXPECT_TRUE(log.containing("Smart-spec:").empty());
    }
}

TEST_F(MultilingualSharedTest, FailuresKeepNothing) {
    const struct {
        std::string name;
        std::function<void(const fs::path &)> damage;
        std::string message; // empty: the platform's or the reader's own error
        bool modelsLoadedFirst;
    } cases[] = {
        {"no metadata.json", [](const fs::path &p) { fs::remove(p / "metadata.json"); },
         "ASR processing failed: metadata.json not found at <dir>/metadata.json.", false},
        {"no encoder", [](const fs::path &p) { fs::remove_all(p / "encoder.mlmodelc"); },
         "ASR processing failed: Neither encoder.mlmodelc nor encoder.mlpackage found in <dir>", false},
        {"wide blank id",
         [](const fs::path &p) {
             kit::writeMetadata(p, {{"blank_idx", std::int64_t{1} << 32}});
         },
         "ASR processing failed: metadata.json: blank_idx 4294967296 does not fit a 32-bit integer", false},
        {"negative blank id",
         [](const fs::path &p) {
             kit::writeMetadata(p, {{"blank_idx", -1}});
         },
         "ASR processing failed: metadata.json: blank_idx -1 is not a token id", false},
        {"wide default prompt",
         [](const fs::path &p) {
             kit::writeMetadata(p, {{"default_prompt_id", -(std::int64_t{1} << 31) - 1}});
         },
         "ASR processing failed: metadata.json: default_prompt_id -2147483649 does not fit a 32-bit integer",
         false},
        // A damaged optional model is not skipped in favour of the others.
        {"corrupt optional model",
         [](const fs::path &p) {
             std::ofstream(p / "decoder.mlmodelc" / "model.mil", std::ios::trunc) << "garbage";
         },
         "", false},
        {"no tokenizer.json", [](const fs::path &p) { fs::remove(p / "tokenizer.json"); }, "", true},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const fs::path path = folder({"decoder_joint", "decoder", "joint"});
        testCase.damage(path);
        test_support::LogCapture log(sharedCategory);
        const std::string failure = sharedFailure(path);
        EXPECT_FALSE(failure.empty());
        if (!testCase.message.empty()) {
            EXPECT_EQ(failure, sharedMessage(testCase.message, path));
        }
        EXPECT_EQ(log.has("Loaded shared decoder_joint.mlmodelc"), testCase.modelsLoadedFirst);
        EXPECT_FALSE(log.contains("preload complete"));
    }
}

// An attach that fails part way leaves the manager not ready, as a failed load does: it used to decode on
// with the holder's models and the earlier stream's caches and prediction-network state.
TEST_F(MultilingualSharedTest, AFailedAttachLeavesTheManagerNotReady) {
    const fs::path good = folder({"decoder_joint"});
    const fs::path wide = folder({"decoder_joint"});
    // A prediction-network state of 2 x 2^61 floats has no byte size: the preload refuses it, naming the
    // key, before anything is sized from it; a manager that tries the same folder is left not ready.
    kit::writeMetadata(wide, {{"decoder_hidden", std::int64_t{1} << 61}});
    try {
        Manager::preloadShared(wide);
        ADD_FAILURE() << "a state without a byte size was preloaded";
    } catch (const std::exception &error) {
        EXPECT_NE(std::string(error.what()).find("decoder_hidden"), std::string::npos) << error.what();
    }
    for (const bool loadedBefore : {true, false}) {
        SCOPED_TRACE(loadedBefore ? "loaded before" : "new manager");
        Manager manager;
        if (loadedBefore)
            manager.loadModels(good);
        EXPECT_ANY_THROW(manager.loadModels(wide));
        EXPECT_FALSE(Access::isReady(manager));
        try {
            manager.process(std::vector<float>(17920, 0.1f));
            ADD_FAILURE() << "decoded after a failed attach";
        } catch (const ASRError &error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
        }
    }
}

TEST_F(MultilingualSharedTest, PackagesAreCompiledOnEveryCallAndNeverKept) {
    {
        SCOPED_TRACE("both encoder forms: the package is not looked at");
        const fs::path path = folder({"decoder_joint"});
        // A broken package would fail the preload if it were compiled.
        fs::create_directories(path / "encoder.mlpackage");
        const auto shared = Manager::preloadShared(path);
        EXPECT_EQ(shared->encoder->url(), path / "encoder.mlmodelc");
    }
    const fs::path path = folder({});
    fs::remove_all(path / "encoder.mlmodelc");
    kit::writeEncoder(path, kit::Form::package);
    kit::writeFusedStep(path, "decoder_joint", kit::Form::package);
    std::vector<std::shared_ptr<const SharedNemotronMultilingualModels>> holders;
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        test_support::LogCapture log(sharedCategory);
        holders.push_back(Manager::preloadShared(path));
        EXPECT_TRUE(log.has("Compiled + loaded shared decoder_joint.mlpackage"));
        EXPECT_NE(holders.back()->encoder->url().parent_path(), path);
        // The compiled copy in the temporary folder is gone once loaded.
        EXPECT_FALSE(fs::exists(holders.back()->encoder->url()));
        EXPECT_FALSE(fs::exists(path / "encoder.mlmodelc"));
        EXPECT_FALSE(fs::exists(path / "decoder_joint.mlmodelc"));
    }
    EXPECT_NE(holders[0]->encoder.get(), holders[1]->encoder.get());
    // The models still predict without their files.
    Manager manager;
    manager.loadFromShared(*holders[1]);
    EXPECT_NO_THROW(Access::processChunk(manager, pipelinefixture::multilingualLoudChunk()));
    EXPECT_EQ(Access::processedChunks(manager), 1);
}

TEST_F(MultilingualSharedTest, AStatefulEncoderIsOnlyRecorded) {
    const fs::path path = folder({"decoder_joint"});
    fs::remove_all(path / "encoder.mlmodelc");
    kit::writeEncoder(path, kit::Form::compiled, true);
    test_support::LogCapture log(sharedCategory);
    const auto shared = Manager::preloadShared(path);
    EXPECT_TRUE(shared->encoderIsStateful);
    EXPECT_TRUE(log.has("Encoder has MLState — per-stream state will be allocated on consumer init"));
    Manager first, second;
    first.loadFromShared(*shared);
    second.loadFromShared(*shared);
    EXPECT_TRUE(Access::hasEncoderState(first));
    EXPECT_TRUE(Access::hasEncoderState(second));
}

TEST_F(MultilingualSharedTest, AttachingTakesOverTheHolderAndReadsNoFile) {
    const fs::path path = folder({"decoder", "joint", "decoder_joint_argmax", "joint_noencproj_batched"});
    platform::coreml::MLModelConfiguration own;
    own.computeUnits = MLComputeUnits::cpuAndGPU;
    const auto shared = Manager::preloadShared(path, own);
    // Nothing of the folder is read again.
    fs::remove_all(path);

    // A manager that loaded privately before: every model field is replaced, an absent one cleared.
    const fs::path earlier = folder({"decoder_joint_noencproj", "decoder_joint"});
    Manager manager;
    manager.loadModels(earlier);
    manager.setPromptId(7);
    ASSERT_NE(Access::decoderJointNoEncProj(manager), nullptr);
    test_support::LogCapture log(sharedCategory);
    manager.loadFromShared(*shared);
    EXPECT_EQ(Access::encoder(manager), shared->encoder);
    EXPECT_EQ(Access::decoder(manager), shared->decoder);
    EXPECT_EQ(Access::joint(manager), shared->joint);
    EXPECT_EQ(Access::decoderJointArgmax(manager), shared->decoderJointArgmax);
    EXPECT_EQ(Access::jointNoEncProjBatched(manager), shared->jointNoEncProjBatched);
    EXPECT_EQ(Access::decoderJoint(manager), nullptr);
    EXPECT_EQ(Access::decoderJointNoEncProj(manager), nullptr);
    EXPECT_EQ(Access::batchedK(manager), 4);
    EXPECT_EQ(manager.mlConfiguration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(manager.promptId(), 101);
    EXPECT_EQ(Access::lastToken(manager), kit::kBlank);
    // The earlier folder is forgotten: nothing is ever loaded from it beside the shared set.
    EXPECT_EQ(Access::modelDirectory(manager), std::nullopt);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "Nemotron multilingual manager initialized from shared models (1120ms chunks)."});

    // Two attached managers share the models, never the per-stream buffers.
    Manager other;
    other.loadFromShared(*shared);
    EXPECT_TRUE(Access::hasMelExtractors(other));
    EXPECT_EQ(Access::modelDirectory(other), std::nullopt);
    const auto mine = Access::predictionOptions(manager), theirs = Access::predictionOptions(other);
    ASSERT_NE(mine[0], nullptr);
    EXPECT_NE(mine[0], theirs[0]);
    EXPECT_NE(mine[0]->outputBackings.at("encoded"), theirs[0]->outputBackings.at("encoded"));
    EXPECT_EQ(mine[3], nullptr); // decoder_joint: not in the holder
    const auto myBuffers = Access::stepBuffers(manager), theirBuffers = Access::stepBuffers(other);
    for (std::size_t i = 0; i < myBuffers.size(); ++i) {
        ASSERT_NE(myBuffers[i], nullptr) << i;
        EXPECT_NE(myBuffers[i], theirBuffers[i]) << i;
    }
    EXPECT_NE(Access::cacheChannel(manager), Access::cacheChannel(other));
    EXPECT_NE(Access::hState(manager), Access::hState(other));
}

TEST_F(MultilingualSharedTest, BatchedWidthComesFromTheAttachedJoint) {
    const struct {
        std::vector<std::int64_t> shape;
        std::int64_t k;
    } cases[] = {{{1, 4, 640}, 4}, {{640}, 8}, {{1, 0, 640}, 8}};
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.k);
        const auto shared =
            Manager::preloadShared(folder({"decoder", "joint", "joint_noencproj_batched"}, testCase.shape));
        Manager manager;
        test_support::LogCapture log(sharedCategory);
        manager.loadFromShared(*shared);
        EXPECT_EQ(Access::batchedK(manager), testCase.k);
        EXPECT_TRUE(log.containing("Smart-spec").empty());
    }
}

// ---- Decoding on one holder ----

// Tone bands are the encoder's codes; each word's code gives one token.
const scriptkit::Script sharedToneScript{
    {12, scriptkit::Code{{scriptkit::kTagEn, 10}}},
    {16, scriptkit::Code{{12}}},
    {20, scriptkit::Code{{scriptkit::kTagDe, 14}}},
    {24, scriptkit::Code{{16}}},
};

std::vector<float> sharedSpeech(int firstBand, int secondBand) {
    auto samples =
        streamingkit::toneSamples({{0, 200}, {firstBand, 400}, {0, 500}, {secondBand, 400}, {0, 740}});
    samples.resize(2 * pipelinefixture::kChunkSamples, 0.0f);
    return samples;
}

void sharedFeed(Manager &manager, const std::vector<float> &samples) {
    for (std::size_t start = 0; start < samples.size(); start += pipelinefixture::kChunkSamples)
        Access::processChunk(manager,
                             std::span<const float>(samples).subspan(start, pipelinefixture::kChunkSamples));
}

TEST_F(MultilingualSharedTest, TwoAttachedManagersOnTwoThreadsDecodeAsTheyWouldAlone) {
    const fs::path path = pipelinefixture::writeFolder(
        root.path() / "tones", {{.toneCoded = true}, sharedToneScript, {"decoder_joint"}});
    const auto shared = Manager::preloadShared(path);
    const std::vector<float> english = sharedSpeech(12, 16), german = sharedSpeech(20, 24);

    std::vector<pipelinefixture::Outcome> alone;
    for (const auto *speech : {&english, &german}) {
        Manager manager;
        manager.loadFromShared(*shared);
        sharedFeed(manager, *speech);
        alone.push_back(pipelinefixture::outcomeOf(manager));
    }
    EXPECT_EQ(alone[0].ids, (std::vector<int>{scriptkit::kTagEn, 10, 12}));
    EXPECT_EQ(alone[1].ids, (std::vector<int>{scriptkit::kTagDe, 14, 16}));
    EXPECT_EQ(alone[0].language, "en");
    EXPECT_EQ(alone[1].language, "de");

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Manager first, second;
        first.loadFromShared(*shared);
        second.loadFromShared(*shared);
        std::thread other([&] { sharedFeed(second, german); });
        sharedFeed(first, english);
        other.join();
        EXPECT_EQ(pipelinefixture::outcomeOf(first), alone[0]);
        EXPECT_EQ(pipelinefixture::outcomeOf(second), alone[1]);
    }
}

} // namespace
