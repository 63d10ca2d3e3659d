#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManagerTestAccess.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NoFileEntries.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace kit = multilingualkit;
using DuzezorEduzu::AppLogger;
using DuzezorEduzu::ASRError;
using Manager = DuzezorEduzu::StreamingNemotronMultilingualAsrManager;
using Access = DuzezorEduzu::StreamingNemotronMultilingualAsrManagerTestAccess;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;

const char *const loadingCategory = "NemotronMultilingualStreaming";
const platform::sys::SystemLogType loadingInfo = AppLogger::systemLogType(AppLogger::Level::info);
const platform::sys::SystemLogType loadingWarning = AppLogger::systemLogType(AppLogger::Level::warning);

// The compute-unit and speculative switches are cleared for every test and restored afterwards.
class MultilingualLoadingTest : public testing::Test {
protected:
    test_support::TempFolder root{"multilingual-loading"};
    test_support::ScopedEnv encoderCu{"DUZEZOREDUZU_ENCODER_CU", nullptr};
    test_support::ScopedEnv decoderCu{"DUZEZOREDUZU_DECODER_CU", nullptr};
    test_support::ScopedEnv jointCu{"DUZEZOREDUZU_JOINT_CU", nullptr};
    test_support::ScopedEnv decoderJointCu{"DUZEZOREDUZU_DECODERJOINT_CU", nullptr};
    test_support::ScopedEnv batchedCu{"DUZEZOREDUZU_JOINT_BATCHED_CU", nullptr};
    test_support::ScopedEnv smartSpec{"DUZEZOREDUZU_ENABLE_SMART_SPECULATIVE", nullptr};

    // metadata.json, tokenizer.json and the compiled encoder, plus the named step models.
    fs::path folder(const std::string &name, const std::vector<std::string> &steps) {
        const fs::path path = root.path() / name;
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
                kit::writeBatchedJoint(path, {1, 4, 640});
            else
                kit::writeFusedStep(path, step);
        }
        return path;
    }
};

TEST_F(MultilingualLoadingTest, DecodeModelsFollowTheFolder) {
    const struct {
        std::string name;
        std::vector<std::string> steps;
        std::set<std::string> loaded;
        std::vector<std::string> lines;
        bool ready;
    } cases[] = {
        {"argmax wins over decoder_joint",
         {"decoder_joint_argmax", "decoder_joint"},
         {"decoder_joint_argmax"},
         {"Loaded decoder_joint_argmax — using triple-fusion inner-loop path"},
         true},
        {"decoder_joint alone",
         {"decoder_joint"},
         {"decoder_joint"},
         {"Loaded decoder_joint — using merged inner-loop path"},
         true},
        {"noencproj wins over decoder_joint",
         {"decoder_joint_noencproj", "decoder_joint"},
         {"decoder_joint_noencproj"},
         {"Loaded decoder_joint_noencproj — using B3+B1 inner-loop path"},
         true},
        {"bare pair and batched joint",
         {"decoder", "joint", "joint_noencproj_batched"},
         {"decoder", "joint", "joint_noencproj_batched"},
         {"Loaded joint_noencproj_batched — smart speculative-blank path available",
          "Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)",
          "Smart-spec: enabled (default-on; assets present; K=4)"},
         true},
        {"encoder only", {}, {}, {}, false},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const fs::path path = folder(std::to_string(&testCase - cases), testCase.steps);
        Manager manager;
        test_support::LogCapture log(loadingCategory);
        manager.loadModels(path);
        const std::map<std::string, Manager::ModelPtr> fields{
            {"decoder", Access::decoder(manager)},
            {"joint", Access::joint(manager)},
            {"decoder_joint", Access::decoderJoint(manager)},
            {"decoder_joint_argmax", Access::decoderJointArgmax(manager)},
            {"decoder_joint_noencproj", Access::decoderJointNoEncProj(manager)},
            {"joint_noencproj_batched", Access::jointNoEncProjBatched(manager)}};
        for (const auto &[stem, model] : fields)
            EXPECT_EQ(model != nullptr, testCase.loaded.count(stem) == 1) << stem;
        for (const auto &line : testCase.lines)
            EXPECT_TRUE(log.hasAt(loadingInfo, line)) << line;
        if (!testCase.loaded.count("joint_noencproj_batched")) {
            EXPECT_TRUE(log.hasAt(loadingInfo,
                                  "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); "
                                  "falling back to legacy inner loop"));
        }
        EXPECT_EQ(Access::isReady(manager), testCase.ready);

        EXPECT_TRUE(log.has("Loading Nemotron multilingual CoreML models from " + path.string() + "..."));
        EXPECT_TRUE(
            log.has("Loaded multilingual config: 1120ms chunks, vocab=13087, 128 prompts, default=101"));
        EXPECT_EQ(log.lines().back(), "Nemotron multilingual models loaded successfully (1120ms chunks).");
        EXPECT_TRUE(log.has("Model warm-up complete"));
        EXPECT_TRUE(Access::hasTokenizer(manager));
        EXPECT_TRUE(Access::hasMelExtractors(manager));
        EXPECT_EQ(Access::lastToken(manager), kit::kBlank);
        EXPECT_EQ(manager.promptId(), 101);
        ASSERT_NE(Access::cacheChannel(manager), nullptr);
        EXPECT_EQ(Access::cacheChannel(manager)->shape(), (std::vector<std::int64_t>{1, 24, 56, 1024}));
        const auto buffers = Access::stepBuffers(manager);
        const std::vector<std::vector<std::int64_t>> shapes{{1, 1024, 1}, {1, 1, 640}, {1, 1}, {1}};
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            ASSERT_NE(buffers[i], nullptr) << i;
            EXPECT_EQ(buffers[i]->shape(), shapes[i]) << i;
        }
        EXPECT_EQ(buffers[3]->dataPointer<std::int32_t>()[0], 1);
        // The encoder's "encoded" and "encoder_proj" are fixed and not fed back; its caches are.
        const auto encoderOptions = Access::predictionOptions(manager)[0];
        ASSERT_NE(encoderOptions, nullptr);
        std::set<std::string> backed;
        for (const auto &[name, array] : encoderOptions->outputBackings)
            backed.insert(name);
        EXPECT_EQ(backed, (std::set<std::string>{"encoded", "encoder_proj"}));
        const auto options = Access::predictionOptions(manager);
        EXPECT_EQ(options[4] != nullptr, testCase.loaded.count("decoder_joint_argmax") == 1);
        EXPECT_EQ(options[6] != nullptr, testCase.loaded.count("joint_noencproj_batched") == 1);
    }
}

TEST_F(MultilingualLoadingTest, APackageIsCompiledOnceAndKeptBesideIt) {
    const fs::path path = folder("package", {"decoder_joint"});
    fs::remove_all(path / "encoder.mlmodelc");
    kit::writeEncoder(path, kit::Form::package);
    {
        Manager manager;
        test_support::LogCapture log(loadingCategory);
        manager.loadModels(path);
        EXPECT_EQ(log.containing("Compiling").size(), 1u);
        EXPECT_TRUE(log.has("Compiling encoder.mlpackage to .mlmodelc (first run only)..."));
        EXPECT_EQ(Access::encoder(manager)->url(), path / "encoder.mlmodelc");
    }
    EXPECT_TRUE(fs::exists(path / "encoder.mlmodelc" / "model.mil"));
    EXPECT_TRUE(fs::exists(path / "encoder.mlpackage"));
    // Named with a trailing slash, the folder is still the one that keeps the bundle: nothing is removed.
    Manager again;
    test_support::LogCapture log(loadingCategory);
    again.loadModels(path.string() + "/");
    EXPECT_TRUE(log.containing("Compiling").empty());
    EXPECT_NE(Access::encoder(again), nullptr);
    EXPECT_TRUE(fs::exists(path / "encoder.mlmodelc" / "model.mil"));
}

TEST_F(MultilingualLoadingTest, AFailedMoveFallsBackToTheTemporaryBundle) {
    const fs::path path = folder("unwritable", {"decoder_joint"});
    fs::remove_all(path / "encoder.mlmodelc");
    kit::writeEncoder(path, kit::Form::package);
    for (int load = 0; load < 2; ++load) {
        Manager manager;
        Access::setBundleMove(manager, [](const fs::path &, const fs::path &) {
            throw std::runtime_error("read-only file system");
        });
        test_support::LogCapture log(loadingCategory);
        manager.loadModels(path);
        EXPECT_EQ(log.containing("Compiling encoder.mlpackage").size(), 1u) << load;
        EXPECT_TRUE(log.hasAt(loadingWarning,
                              "Could not cache compiled model next to .mlpackage (read-only file "
                              "system); using temp path."));
        ASSERT_NE(Access::encoder(manager), nullptr);
        const fs::path temporary = Access::encoder(manager)->url();
        EXPECT_NE(temporary.parent_path(), path);
        EXPECT_FALSE(fs::exists(path / "encoder.mlmodelc"));
        // Nothing else would ever remove the temporary bundle; the loaded model no longer needs it.
        EXPECT_FALSE(fs::exists(temporary.parent_path())) << load;
        EXPECT_NO_THROW(manager.process(std::vector<float>(16000, 0.0f))) << load;
    }
}

// What is no compile at the compiled model's place (a dangling link, a file, a pipe) gives way to the
// package's compile, which the next load finds; nothing is left beside it.
TEST_F(MultilingualLoadingTest, WhatIsNoCompileAtTheBundlesPlaceGivesWayToTheCompile) {
    for (const auto &[what, make] : test_support::entriesInPlaceOfABundle()) {
        SCOPED_TRACE(what);
        const fs::path path = folder(std::string("no-compile-") + what, {"decoder_joint"});
        fs::remove_all(path / "encoder.mlmodelc");
        kit::writeEncoder(path, kit::Form::package);
        make(path / "encoder.mlmodelc");
        for (std::size_t load = 0; load < 2; ++load) {
            Manager manager;
            test_support::LogCapture log(loadingCategory);
            ASSERT_NO_THROW(manager.loadModels(path));
            EXPECT_EQ(log.containing("Compiling encoder.mlpackage").size(), load == 0 ? 1u : 0u);
            EXPECT_EQ(Access::encoder(manager)->url(), path / "encoder.mlmodelc");
        }
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(path / "encoder.mlmodelc")));
        for (const auto &entry : fs::directory_iterator(path))
            EXPECT_EQ(entry.path().filename().string().find("unusable"), std::string::npos) << entry.path();
    }
}

// Two loads of one folder at once: one compile, one published bundle, both loads use it.
TEST_F(MultilingualLoadingTest, ConcurrentCompilesOfOnePackageAreSerialised) {
    const fs::path path = root.path() / "shared";
    kit::writeFusedStep(path, "decoder_joint", kit::Form::package);
    Manager first, second;
    test_support::LogCapture log(loadingCategory);
    fs::path a, b;
    std::thread other([&] { a = Access::locate(first, path, "decoder_joint"); });
    b = Access::locate(second, path, "decoder_joint");
    other.join();
    EXPECT_EQ(log.containing("Compiling decoder_joint.mlpackage").size(), 1u);
    EXPECT_EQ(a, path / "decoder_joint.mlmodelc");
    EXPECT_EQ(b, a);
    EXPECT_NO_THROW(MLModel::load(a));
}

TEST_F(MultilingualLoadingTest, ComputeUnitOverrides) {
    const struct {
        const char *variable;
        const char *value;
        std::optional<MLComputeUnits> units; // nothing: the manager's own configuration
        std::string line;
    } cases[] = {
        {"DUZEZOREDUZU_ENCODER_CU", "cpu_and_ne", MLComputeUnits::cpuAndNeuralEngine,
         "DUZEZOREDUZU_ENCODER_CU=CPU_AND_NE → MLComputeUnits.3"},
        {"DUZEZOREDUZU_ENCODER_CU", "Cpu", MLComputeUnits::cpuOnly,
         "DUZEZOREDUZU_ENCODER_CU=CPU → MLComputeUnits.0"},
        {"DUZEZOREDUZU_ENCODER_CU", "cpu_only", MLComputeUnits::cpuOnly,
         "DUZEZOREDUZU_ENCODER_CU=CPU_ONLY → MLComputeUnits.0"},
        {"DUZEZOREDUZU_ENCODER_CU", "cpu_and_gpu", MLComputeUnits::cpuAndGPU,
         "DUZEZOREDUZU_ENCODER_CU=CPU_AND_GPU → MLComputeUnits.1"},
        {"DUZEZOREDUZU_ENCODER_CU", "all", MLComputeUnits::all,
         "DUZEZOREDUZU_ENCODER_CU=ALL → MLComputeUnits.2"},
        {"DUZEZOREDUZU_JOINT_CU", "GPU", std::nullopt,
         "Unknown value for DUZEZOREDUZU_JOINT_CU: GPU; ignoring"},
        {"DUZEZOREDUZU_JOINT_CU", " cpu", std::nullopt,
         "Unknown value for DUZEZOREDUZU_JOINT_CU:  CPU; ignoring"},
        {"DUZEZOREDUZU_JOINT_CU", "", std::nullopt, "Unknown value for DUZEZOREDUZU_JOINT_CU: ; ignoring"},
    };
    AppLogger logger("NemotronMultilingualStreaming");
    platform::coreml::MLModelConfiguration base;
    base.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    base.allowLowPrecisionAccumulationOnGPU = true;
    for (const auto &testCase : cases) {
        SCOPED_TRACE(std::string(testCase.variable) + "=" + testCase.value);
        test_support::ScopedEnv variable(testCase.variable, testCase.value);
        test_support::LogCapture log(loadingCategory);
        const auto configuration = Manager::computeUnitOverride(testCase.variable, base, logger);
        EXPECT_EQ(log.lines(), std::vector<std::string>{testCase.line});
        EXPECT_EQ(log.hasAt(loadingWarning, testCase.line), !testCase.units);
        EXPECT_EQ(configuration.computeUnits, testCase.units.value_or(base.computeUnits));
        // An override starts from a default configuration: no low-precision accumulation.
        EXPECT_EQ(configuration.allowLowPrecisionAccumulationOnGPU, !testCase.units);
    }
    test_support::LogCapture log(loadingCategory);
    EXPECT_EQ(Manager::computeUnitOverride("DUZEZOREDUZU_ENCODER_CU", base, logger).computeUnits,
              base.computeUnits);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(MultilingualLoadingTest, OverridesReachOnlyTheirOwnModel) {
    {
        SCOPED_TRACE("encoder and joint");
        test_support::ScopedEnv encoder("DUZEZOREDUZU_ENCODER_CU", "cpu_and_ne");
        test_support::ScopedEnv jointUnits("DUZEZOREDUZU_JOINT_CU", "GPU");
        test_support::ScopedEnv decoderUnits("DUZEZOREDUZU_DECODER_CU", "CPU");
        platform::coreml::MLModelConfiguration own;
        own.computeUnits = MLComputeUnits::cpuAndGPU;
        Manager manager(own);
        test_support::LogCapture log(loadingCategory);
        // No decoder here: its variable is never read.
        const fs::path path = folder("units", {"decoder_joint", "joint"});
        manager.loadModels(path);
        EXPECT_EQ(Access::encoder(manager)->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_TRUE(log.has("DUZEZOREDUZU_ENCODER_CU=CPU_AND_NE → MLComputeUnits.3"));
        EXPECT_EQ(Access::joint(manager)->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
        EXPECT_TRUE(log.has("Unknown value for DUZEZOREDUZU_JOINT_CU: GPU; ignoring"));
        EXPECT_TRUE(log.containing("DUZEZOREDUZU_DECODER_CU").empty());
    }
    {
        SCOPED_TRACE("the decoder-joint variable picks the argmax model only");
        test_support::ScopedEnv fused("DUZEZOREDUZU_DECODERJOINT_CU", "cpu");
        Manager argmax;
        argmax.loadModels(folder("argmax", {"decoder_joint_argmax", "decoder_joint_noencproj"}));
        EXPECT_EQ(Access::decoderJointArgmax(argmax)->configuration().computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(Access::decoderJointNoEncProj(argmax)->configuration().computeUnits,
                  MLComputeUnits::cpuAndNeuralEngine);
        Manager merged;
        merged.loadModels(folder("merged", {"decoder_joint"}));
        EXPECT_EQ(Access::decoderJoint(merged)->configuration().computeUnits,
                  MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_TRUE(Access::decoderJoint(merged)->configuration().allowLowPrecisionAccumulationOnGPU);
    }
}

TEST_F(MultilingualLoadingTest, SmartSpeculativeStatusAndBatchWidth) {
    const struct {
        std::string name;
        std::optional<std::string> variable;
        std::optional<std::vector<std::int64_t>> batched; // encoder_proj shape; nothing: no batched joint
        std::string status;
        bool warning;
        std::int64_t k;
    } cases[] = {
        {"disabled", "No", std::vector<std::int64_t>{1, 4, 640},
         "Smart-spec: explicitly disabled via DUZEZOREDUZU_ENABLE_SMART_SPECULATIVE=No", false, 4},
        {"asked for, missing", "1", std::nullopt,
         "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop",
         true, 8},
        {"unset, missing", std::nullopt, std::nullopt,
         "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop",
         false, 8},
        {"rank 1", std::nullopt, std::vector<std::int64_t>{640},
         "Smart-spec: enabled (default-on; assets present; K=8)", false, 8},
        {"width 0", "yes", std::vector<std::int64_t>{1, 0, 640},
         "Smart-spec: enabled (default-on; assets present; K=8)", false, 8},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        test_support::ScopedEnv variable("DUZEZOREDUZU_ENABLE_SMART_SPECULATIVE", testCase.variable);
        const fs::path path = folder(testCase.name, {"decoder", "joint"});
        if (testCase.batched)
            kit::writeBatchedJoint(path, *testCase.batched);
        Manager manager;
        test_support::LogCapture log(loadingCategory);
        manager.loadModels(path);
        EXPECT_TRUE(log.hasAt(testCase.warning ? loadingWarning : loadingInfo, testCase.status));
        EXPECT_EQ(log.containing("Smart-spec:").size(), 1u);
        EXPECT_EQ(Access::batchedK(manager), testCase.k);
        EXPECT_EQ(log.containing("Smart-spec K =").size(), testCase.k == 8 ? 0u : 1u);
    }
}

TEST_F(MultilingualLoadingTest, FailuresKeepWhatWasSetBefore) {
    {
        SCOPED_TRACE("no metadata.json");
        const fs::path path = folder("no-metadata", {"decoder_joint"});
        fs::remove(path / "metadata.json");
        Manager manager;
        try {
            manager.loadModels(path);
            ADD_FAILURE() << "loaded";
        } catch (const ASRError &error) {
            EXPECT_EQ(
                std::string(error.what()),
                "ASR processing failed: metadata.json not found at " + (path / "metadata.json").string() +
                    ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");
        }
        EXPECT_EQ(Access::modelDirectory(manager), path);
        EXPECT_EQ(Access::encoder(manager), nullptr);
    }
    {
        SCOPED_TRACE("no encoder");
        const fs::path path = folder("no-encoder", {});
        fs::remove_all(path / "encoder.mlmodelc");
        Manager manager;
        try {
            manager.loadModels(path);
            ADD_FAILURE() << "loaded";
        } catch (const ASRError &error) {
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: Could not find encoder.mlmodelc or "
                                                 "encoder.mlpackage in " +
                                                     path.string());
        }
        // The mel engines are sized only once the encoder has been asked what it takes.
        EXPECT_FALSE(Access::hasMelExtractors(manager));
    }
    {
        SCOPED_TRACE("no tokenizer.json");
        const fs::path path = folder("no-tokenizer", {"decoder_joint"});
        fs::remove(path / "tokenizer.json");
        Manager manager;
        EXPECT_ANY_THROW(manager.loadModels(path));
        EXPECT_NE(Access::decoderJoint(manager), nullptr);
        EXPECT_FALSE(Access::hasTokenizer(manager));
        // Half a load does not decode: audio waits until a load succeeds.
        try {
            manager.process(std::vector<float>(2 * 17920, 0.0f));
            ADD_FAILURE() << "decoded after a failed load";
        } catch (const ASRError &error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
        }
    }
    {
        SCOPED_TRACE("a reload whose tokenizer.json is missing");
        Manager manager;
        manager.loadModels(folder("loaded-first", {"decoder_joint"}));
        const fs::path path = folder("reload-no-tokenizer", {"decoder_joint"});
        fs::remove(path / "tokenizer.json");
        EXPECT_ANY_THROW(manager.loadModels(path));
        try {
            manager.process(std::vector<float>(2 * 17920, 0.0f));
            ADD_FAILURE() << "decoded new models with the earlier tokenizer";
        } catch (const ASRError &error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
        }
    }
    // 32-bit fields: refused with the key named, nothing of the folder taken.
    for (const std::string key : {"blank_idx", "default_prompt_id"}) {
        SCOPED_TRACE(key);
        const fs::path path = folder("wide-" + key, {"decoder_joint"});
        kit::writeMetadata(path, {{key, std::int64_t{1} << 32}});
        Manager manager;
        try {
            manager.loadModels(path);
            ADD_FAILURE() << "loaded";
        } catch (const ASRError &error) {
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: metadata.json: " + key +
                                                     " 4294967296 does not fit a 32-bit integer");
        }
        EXPECT_EQ(manager.promptId(), 101);
        EXPECT_EQ(Access::lastToken(manager), kit::kBlank);
        EXPECT_EQ(Access::encoder(manager), nullptr);
    }
}

// Geometry no stream can run on. A chunk length of 0 used to load, then buffer every sample and
// finish with empty text while every call reported success.
TEST_F(MultilingualLoadingTest, UnusableGeometryIsRefusedBeforeAnythingChanges) {
    const struct {
        nlohmann::json metadata;
        std::string message;
    } cases[] = {
        {{{"chunk_mel_frames", 0}}, "chunk_mel_frames 0 is not a usable chunk length"},
        {{{"chunk_mel_frames", -112}}, "chunk_mel_frames -112 is not a usable chunk length"},
        {{{"chunk_mel_frames", std::int64_t{1} << 60}},
         "chunk_mel_frames 1152921504606846976 is not a usable chunk length"},
        {{{"mel_features", 0}}, "mel_features 0 is not a usable number of mel bins"},
        {{{"pre_encode_cache", -1}}, "pre_encode_cache -1 is negative"},
        {{{"pre_encode_cache", 200}}, "total_mel_frames 121 is smaller than pre_encode_cache 200"},
        {{{"total_mel_frames", std::int64_t{1} << 32}},
         "total_mel_frames 4294967296 does not fit the 32-bit mel_length"},
        // The encoder would see 112 of each chunk's 200 frames: the rest of every chunk lost without a word.
        {{{"chunk_mel_frames", 200}, {"total_mel_frames", 121}},
         "chunk_mel_frames 200 does not fit total_mel_frames 121 less pre_encode_cache 9"},
        {{{"pre_encode_cache", 10}},
         "chunk_mel_frames 112 does not fit total_mel_frames 121 less pre_encode_cache 10"},
        {{{"decoder_layers", -2}}, "decoder_layers -2 is negative"},
        {{{"cache_time_shape", {1, -24, 1024, 8}}},
         "cache_time_shape has a negative or overflowing dimension"},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.metadata.dump());
        const fs::path path = folder("geometry", {"decoder_joint"});
        kit::writeMetadata(path, testCase.metadata);
        Manager manager;
        try {
            manager.loadModels(path);
            ADD_FAILURE() << "loaded";
            manager.process(std::vector<float>(40000, 0.0f));
            ADD_FAILURE() << "finish gave \"" << manager.finish() << "\"";
        } catch (const ASRError &error) {
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: metadata.json: " + testCase.message);
        }
        EXPECT_EQ(Access::encoder(manager), nullptr);
        EXPECT_EQ(Access::lastToken(manager), kit::kBlank);
        try {
            Manager::preloadShared(path);
            ADD_FAILURE() << "preloaded";
        } catch (const ASRError &error) {
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: metadata.json: " + testCase.message);
        }
        fs::remove_all(path);
    }
}

// A load, an attach and a cleanup start the next model set from nothing: a model, batch width or folder
// of the earlier set never stays beside the new one (an earlier folder's argmax model decoded with the
// new encoder, and a custom vocabulary loaded the earlier folder's decoder_joint beside a shared set).
TEST_F(MultilingualLoadingTest, ALoadAnAttachOrACleanupKeepsNothingOfTheEarlierSet) {
    const fs::path first =
        folder("first", {"decoder", "joint", "decoder_joint_argmax", "joint_noencproj_batched"});
    kit::writeFusedStep(first, "decoder_joint"); // beside the argmax model: loaded for a vocabulary only
    const fs::path second = folder("second", {"decoder_joint_argmax"});
    kit::writeMetadata(second, {{"default_prompt_id", 7}});
    const auto shared = Manager::preloadShared(second);
    const struct {
        std::string name;
        std::function<void(Manager &)> then;
        bool secondSet;
        std::optional<fs::path> directory;
    } cases[] = {
        {"a second load", [&](Manager &m) { m.loadModels(second); }, true, second},
        {"a cleanup, then a load",
         [&](Manager &m) {
             m.cleanup();
             m.loadModels(second);
         },
         true, second},
        {"an attach", [&](Manager &m) { m.loadFromShared(*shared); }, true, std::nullopt},
        {"a cleanup", [](Manager &m) { m.cleanup(); }, false, std::nullopt},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Manager manager;
        manager.loadModels(first);
        const auto firstArgmax = Access::decoderJointArgmax(manager);
        ASSERT_NE(firstArgmax, nullptr);
        ASSERT_EQ(Access::batchedK(manager), 4);
        testCase.then(manager);
        // The vocabulary would load a logits model from the folder beside an argmax-only set.
        manager.setCustomVocabulary({DuzezorEduzu::CustomVocabularyTerm("kestrel")});

        EXPECT_EQ(Access::decoder(manager), nullptr);
        EXPECT_EQ(Access::joint(manager), nullptr);
        EXPECT_EQ(Access::decoderJoint(manager), nullptr);
        EXPECT_EQ(Access::decoderJointNoEncProj(manager), nullptr);
        EXPECT_EQ(Access::jointNoEncProjBatched(manager), nullptr);
        EXPECT_EQ(Access::batchedK(manager), 8);
        EXPECT_EQ(Access::modelDirectory(manager), testCase.directory);
        const auto options = Access::predictionOptions(manager);
        EXPECT_EQ(options[6], nullptr);
        if (testCase.secondSet) {
            EXPECT_NE(Access::decoderJointArgmax(manager), nullptr);
            EXPECT_NE(Access::decoderJointArgmax(manager), firstArgmax);
            EXPECT_EQ(manager.promptId(), 7);
            EXPECT_TRUE(Access::isReady(manager));
        } else {
            EXPECT_EQ(Access::decoderJointArgmax(manager), nullptr);
            EXPECT_EQ(options[4], nullptr);
            EXPECT_EQ(Access::bias(manager), nullptr);
            EXPECT_FALSE(Access::isReady(manager));
        }
    }
}

TEST_F(MultilingualLoadingTest, AStatefulEncoderGetsItsState) {
    const fs::path path = folder("stateful", {"decoder_joint"});
    fs::remove_all(path / "encoder.mlmodelc");
    kit::writeEncoder(path, kit::Form::compiled, true);
    Manager manager;
    test_support::LogCapture log(loadingCategory);
    manager.loadModels(path);
    EXPECT_TRUE(Access::hasEncoderState(manager));
    EXPECT_TRUE(log.has("Loaded stateful encoder (MLState cache) — using ANE-resident cache path"));
}

TEST_F(MultilingualLoadingTest, PredictionOptionsBackOnlyFixedOutputsThatAreNotFedBack) {
    const fs::path path = root.path() / "options";
    const auto load = [&](const std::string &stem, const std::vector<kit::Feature> &outputs) {
        return MLModel::load(kit::writeSignatureModel(path, stem, {{"x", "fp32", {1, 4}}}, outputs));
    };
    const auto mixed = Manager::makePredictionOptions(
        load("mixed",
             {{"h_out", "fp32", {2, 1, 640}}, {"c_out", "fp32", {2, 1, 640}}, {"logits", "fp16", {1, 7}}}));
    ASSERT_NE(mixed, nullptr);
    ASSERT_EQ(mixed->outputBackings.size(), 1u);
    const auto &logits = mixed->outputBackings.at("logits");
    EXPECT_EQ(logits->shape(), (std::vector<std::int64_t>{1, 7}));
    EXPECT_EQ(logits->dataType(), platform::coreml::MLMultiArrayDataType::Float16);

    EXPECT_EQ(Manager::makePredictionOptions(load(
                  "loopback", {{"cache_len_out", "int32", {1}}, {"mel_cache_out", "fp32", {1, 128, 9}}})),
              nullptr);
    EXPECT_EQ(Manager::makePredictionOptions(load("flexible", {{"encoded", "fp32", {1, 4, -1}}})), nullptr);
    EXPECT_EQ(Manager::makePredictionOptions(nullptr), nullptr);
    EXPECT_EQ(Manager::loopbackOutputNames(),
              (std::set<std::string>{"h_out", "c_out", "cache_channel_out", "cache_time_out", "cache_len_out",
                                     "mel_cache_out"}));
}

// Sizes the encoder's own "mel" input refuses stop the load before mel engines of that size are made:
// 300000 bins took 1.4 GB and then failed every chunk, 2^31 - 1 ended in bad_alloc naming nothing.
TEST_F(MultilingualLoadingTest, SizesTheEncoderRefusesStopTheLoadBeforeTheMelEnginesAreMade) {
    const struct {
        nlohmann::json metadata;
        std::string key;
    } cases[] = {
        {{{"mel_features", 300000}}, "mel_features x total_mel_frames"},
        {{{"mel_features", 2147483647}}, "mel_features x total_mel_frames"},
        {{{"total_mel_frames", 130}, {"chunk_mel_frames", 121}}, "mel_features x total_mel_frames"},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.metadata.dump());
        const fs::path path = folder("encoder-geometry", {"decoder_joint"});
        kit::writeMetadata(path, testCase.metadata);
        const auto expectRefused = [&](const std::function<void()> &load) {
            try {
                load();
                ADD_FAILURE() << "loaded";
            } catch (const ASRError &error) {
                const std::string message = error.what();
                EXPECT_NE(message.find("metadata.json: " + testCase.key + ": input feature \"mel\""),
                          std::string::npos)
                    << message;
            }
        };
        Manager manager;
        expectRefused([&] { manager.loadModels(path); });
        EXPECT_EQ(Access::encoder(manager), nullptr);
        expectRefused([&] { Manager::preloadShared(path); });
        fs::remove_all(path);
    }
}

} // namespace
