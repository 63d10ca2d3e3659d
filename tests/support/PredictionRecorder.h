#pragma once
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/PredictionHook.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

// Records every prediction while alive: the model's folder name (without ".mlmodelc"), its input
// names and its smaller inputs (large caches are only named). It can also fail the n-th call of one
// model, as a model that breaks mid-run would.
class PredictionRecorder {
public:
    struct Call {
        std::string model;
        std::set<std::string> inputNames;
        std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>> inputs;
    };

    explicit PredictionRecorder(int64_t keepUpToElements = 256 * 1024) : keep_(keepUpToElements) {
        platform::coreml::setPredictionHookForTesting(
            [this](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &input) {
                Call call{model.url().stem().string(), input.featureNames(), {}};
                for (const auto &name : call.inputNames) {
                    const auto value = input.featureValue(name);
                    const auto array = value ? value->multiArrayValue() : nullptr;
                    if (array && array->count() <= keep_)
                        call.inputs[name] = array;
                }
                std::lock_guard lock(mutex_);
                calls_.push_back(call);
                if (failModel_ && call.model == *failModel_ && ++failSeen_ == failAt_)
                    throw std::runtime_error("injected failure of " + call.model);
            });
    }
    PredictionRecorder(const PredictionRecorder &) = delete;
    PredictionRecorder &operator=(const PredictionRecorder &) = delete;
    ~PredictionRecorder() { platform::coreml::setPredictionHookForTesting({}); }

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
    int64_t keep_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::optional<std::string> failModel_;
    int failAt_ = 0;
    int failSeen_ = 0;
};

} // namespace test_support
