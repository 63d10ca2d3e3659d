#pragma once
// Tests and benchmarks only: keeps the inputs of every model prediction made while it lives, in the
// order they ran, so the same calls can be replayed on their own.
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLFeatureValue.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class PredictionRecorder {
public:
    struct Call {
        const platform::coreml::MLModel *model;
        std::filesystem::path url;
        std::map<std::string, platform::coreml::MLFeatureValue> inputs;
    };

    PredictionRecorder() {
        platform::coreml::setPredictionHookForTesting(
            [this](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &input) {
                std::map<std::string, platform::coreml::MLFeatureValue> kept;
                for (const std::string &name : input.featureNames())
                    kept.emplace(name, *input.featureValue(name));
                std::lock_guard lock(mutex_);
                calls_.push_back({&model, model.url(), std::move(kept)});
            });
    }
    ~PredictionRecorder() { stop(); }
    PredictionRecorder(const PredictionRecorder &) = delete;
    PredictionRecorder &operator=(const PredictionRecorder &) = delete;

    void stop() { platform::coreml::setPredictionHookForTesting({}); }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

} // namespace test_support
