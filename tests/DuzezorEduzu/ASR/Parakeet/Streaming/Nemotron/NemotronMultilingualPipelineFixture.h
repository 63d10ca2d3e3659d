#pragma once

// Loaded scripted multilingual managers and the chunk-by-chunk runs the pipeline tests compare.

#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualScriptKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManagerTestAccess.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace pipelinefixture {

namespace fs = std::filesystem;
using Manager = DuzezorEduzu::StreamingNemotronMultilingualAsrManager;
using Access = DuzezorEduzu::StreamingNemotronMultilingualAsrManagerTestAccess;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;

inline constexpr std::size_t kChunkSamples = 17920;

// A 440 Hz tone well above any gate threshold the tests use.
inline std::vector<float> multilingualLoudChunk(std::size_t samples = kChunkSamples) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = 0.2f * static_cast<float>(
                            std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(i) / 16000.0));
    return out;
}

struct FolderSpec {
    scriptkit::EncoderOptions encoder{};
    scriptkit::Script script{};
    // Of "decoder", "joint", "decoder_joint", "decoder_joint_argmax", "decoder_joint_noencproj",
    // "joint_noencproj_batched". Loading takes "decoder_joint" only without the other two fused models.
    std::set<std::string> models{};
    std::int64_t k = 8;
    std::string batchedLogits = "fp32";
    scriptkit::StepOptions step{};
};

inline fs::path writeFolder(const fs::path &folder, const FolderSpec &spec) {
    fs::create_directories(folder);
    scriptkit::writeEncoder(folder, spec.encoder);
    for (const auto &name : spec.models) {
        if (name == "decoder")
            scriptkit::writeDecoder(folder);
        else if (name == "joint")
            scriptkit::writeJoint(folder, spec.script);
        else if (name == "joint_noencproj_batched")
            scriptkit::writeBatchedJoint(folder, spec.script, spec.k, spec.batchedLogits);
        else
            scriptkit::writeFused(folder, name, spec.script, spec.step);
    }
    scriptkit::writeMetadata(folder);
    scriptkit::writeTokenizer(folder);
    return folder;
}

// What a stream left behind.
struct Outcome {
    std::vector<int> ids;
    std::vector<DuzezorEduzu::TokenTiming> timings;
    std::vector<float> h;
    std::vector<float> c;
    std::int32_t lastToken = 0;
    std::optional<std::string> language;
    bool operator==(const Outcome &) const = default;
};

inline std::vector<float> values(const MLMultiArray &array) {
    return array.toFloatVector();
}

// The ids and start times of a stream's timings, in order.
inline std::vector<int> timedIds(const std::vector<DuzezorEduzu::TokenTiming> &timings) {
    std::vector<int> ids;
    for (const auto &timing : timings)
        ids.push_back(static_cast<int>(timing.tokenId));
    return ids;
}

inline std::vector<double> startTimes(const std::vector<DuzezorEduzu::TokenTiming> &timings) {
    std::vector<double> starts;
    for (const auto &timing : timings)
        starts.push_back(timing.startTime);
    return starts;
}

inline Outcome outcomeOf(const Manager &m) {
    return {Access::tokenIds(m),        Access::tokenTimings(m), values(*Access::hState(m)),
            values(*Access::cState(m)), Access::lastToken(m),    m.detectedLanguage()};
}

// Records the chosen inputs of every prediction, by model folder name, copied at call time.
class InputRecorder {
public:
    struct Call {
        std::string model;
        std::map<std::string, std::vector<float>> inputs;
        std::map<std::string, const void *> pointers;
    };
    explicit InputRecorder(std::set<std::string> names) : names_(std::move(names)) {
        platform::coreml::setPredictionHookForTesting(
            [this](const MLModel &model, const platform::coreml::MLFeatureProvider &input) {
                Call call{model.url().filename().string(), {}, {}};
                for (const auto &name : names_)
                    if (const auto value = input.featureValue(name); value && value->multiArrayValue()) {
                        call.inputs[name] = value->multiArrayValue()->toFloatVector();
                        call.pointers[name] = value->multiArrayValue()->dataPointer();
                    }
                std::lock_guard lock(mutex_);
                calls_.push_back(std::move(call));
            });
    }
    InputRecorder(const InputRecorder &) = delete;
    InputRecorder &operator=(const InputRecorder &) = delete;
    ~InputRecorder() { platform::coreml::setPredictionHookForTesting({}); }
    std::vector<Call> calls(const std::string &model) const {
        std::lock_guard lock(mutex_);
        std::vector<Call> found;
        for (const auto &call : calls_)
            if (call.model == model)
                found.push_back(call);
        return found;
    }

private:
    std::set<std::string> names_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

class MultilingualPipelineTest : public testing::Test {
protected:
    test_support::TempFolder root{"multilingual-pipeline"};
    test_support::ScopedEnv speculativeSwitch{"DUZEZOREDUZU_ENABLE_SMART_SPECULATIVE", nullptr};
    test_support::ScopedEnv tripleStage{"DUZEZOREDUZU_DISABLE_TRIPLE_STAGE", nullptr};
    test_support::ScopedEnv tokenPrealloc{"DUZEZOREDUZU_DISABLE_TOKEN_PREALLOC", nullptr};
    test_support::ScopedEnv biasLog{"DUZEZOREDUZU_BIAS_LOG", nullptr};
    int folders = 0;

    std::unique_ptr<Manager> load(const FolderSpec &spec) {
        const fs::path folder = writeFolder(root.path() / ("set" + std::to_string(folders++)), spec);
        auto manager = std::make_unique<Manager>();
        manager->loadModels(folder);
        return manager;
    }
    std::shared_ptr<MLModel> model(const FolderSpec &spec, const std::string &stem) {
        const fs::path folder = root.path() / ("model" + std::to_string(folders++));
        fs::create_directories(folder);
        if (stem == "joint_noencproj_batched")
            return MLModel::load(
                scriptkit::writeBatchedJoint(folder, spec.script, spec.k, spec.batchedLogits));
        if (stem == "joint")
            return MLModel::load(scriptkit::writeJoint(folder, spec.script));
        if (stem == "decoder")
            return MLModel::load(scriptkit::writeDecoder(folder));
        return MLModel::load(scriptkit::writeFused(folder, stem, spec.script, spec.step));
    }
    // `chunks` loud chunks, each handed the following one as next when `prefetch` is set.
    static void feed(Manager &m, int chunks, bool prefetch = false) {
        const std::vector<float> audio = multilingualLoudChunk();
        for (int i = 0; i < chunks; ++i)
            Access::processChunk(m, audio,
                                 prefetch && i + 1 < chunks ? std::optional<std::span<const float>>(audio)
                                                            : std::nullopt);
    }
};

} // namespace pipelinefixture
