#pragma once
#include "platform/coreml/MLMultiArray.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::coreml {

// The persistent tensors of a stateful model, made by MLModel::makeState. Buffers start zeroed and
// keep their shape. Predictions that share one state run one at a time.
class MLState {
public:
    explicit MLState(std::map<std::string, std::shared_ptr<MLMultiArray>> buffers);

    std::vector<std::string> stateNames() const;
    // Gives the caller the state's buffer for reading or writing (under the state's lock).
    void withMultiArray(const std::string &stateName, const std::function<void(MLMultiArray &)> &body);

    // Used by the runtime: the lock serialising predictions and the raw buffers.
    std::mutex &mutex() { return mutex_; }
    const std::map<std::string, std::shared_ptr<MLMultiArray>> &buffers() const { return buffers_; }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers_;
};

} // namespace platform::coreml
