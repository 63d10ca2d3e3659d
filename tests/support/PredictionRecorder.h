#pragma once
// Tests and benchmarks only: records every model prediction made while it lives, in the order they
// ran. It can also fail the n-th call of one model, as a model that breaks mid-run would.
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLFeatureValue.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/PredictionHook.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class PredictionRecorder {
public:
    struct Call {
        const platform::coreml::MLModel *instance;
        std::filesystem::path url;
        std::string model; // the folder name without ".mlmodelc"
        std::set<std::string> inputNames;
        // Array inputs up to the size limit (large caches are only named).
        std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>> inputs;
        // Every input, kept only when recording for replay.
        std::map<std::string, platform::coreml::MLFeatureValue> features;
        std::thread::id thread; // the caller's
    };
    // Keeps every input of every call, so the same calls can be replayed on their own.
    struct ForReplay {};

    explicit PredictionRecorder(int64_t keepUpToElements = 256 * 1024) : keep_(keepUpToElements) { install(); }
    explicit PredictionRecorder(ForReplay) : keep_(0), replay_(true) { install(); }
    PredictionRecorder(const PredictionRecorder &) = delete;
    PredictionRecorder &operator=(const PredictionRecorder &) = delete;
    ~PredictionRecorder() { stop(); }

    void stop() { platform::coreml::setPredictionHookForTesting({}); }

    // The `n`-th call (from 1) of `model` throws "injected failure of <model>".
    void failCall(const std::string &model, int n) {
        std::lock_guard lock(mutex_);
        failModel_ = model;
        failAt_ = n;
        failSeen_ = 0;
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Call> callsOf(const std::string &model) const {
        std::vector<Call> found;
        for (auto &call : calls())
            if (call.model == model)
                found.push_back(call);
        return found;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    void install() {
        platform::coreml::setPredictionHookForTesting(
            [this](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &input) {
                Call call{&model, model.url(), model.url().stem().string(), input.featureNames(), {}, {}, {}};
                call.thread = std::this_thread::get_id();
                for (const auto &name : call.inputNames) {
                    const auto value = input.featureValue(name);
                    if (!value)
                        continue;
                    if (replay_)
                        call.features.emplace(name, *value);
                    const auto array = value->multiArrayValue();
                    if (array && (replay_ || array->count() <= keep_))
                        call.inputs[name] = array;
                }
                std::lock_guard lock(mutex_);
                calls_.push_back(call);
                if (failModel_ && call.model == *failModel_ && ++failSeen_ == failAt_)
                    throw std::runtime_error("injected failure of " + call.model);
            });
    }

    int64_t keep_;
    bool replay_ = false;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::optional<std::string> failModel_;
    int failAt_ = 0;
    int failSeen_ = 0;
};

} // namespace test_support
