#pragma once
#include "platform/coreml/MLFeatureValue.h"

#include <optional>
#include <set>
#include <string>

namespace platform::coreml {

// Anything that hands named feature values to a model (or returns them from one).
class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    virtual std::optional<MLFeatureValue> featureValue(const std::string &name) const = 0;
};

} // namespace platform::coreml
