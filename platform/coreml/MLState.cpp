#include "platform/coreml/MLState.h"

#include "platform/coreml/MLModelError.h"

namespace platform::coreml {

MLState::MLState(std::map<std::string, std::shared_ptr<MLMultiArray>> buffers)
    : buffers_(std::move(buffers)) {}

std::vector<std::string> MLState::stateNames() const {
    std::vector<std::string> names;
    for (const auto &entry : buffers_)
        names.push_back(entry.first);
    return names;
}

void MLState::withMultiArray(const std::string &stateName, const std::function<void(MLMultiArray &)> &body) {
    std::lock_guard lock(mutex_);
    auto it = buffers_.find(stateName);
    if (it == buffers_.end()) {
        throw MLModelError(MLModelError::Code::featureType, "MLState: no state named \"" + stateName + "\"");
    }
    body(*it->second);
}

} // namespace platform::coreml
