#pragma once
#include "platform/coreml/MLModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The shape a model declares for one of its inputs, each dimension it lets vary as -1 (the form the
// checked reader's `shaped` takes): what an output handed on to that input must be. Nothing when the
// model declares no array shape for it.
std::optional<std::vector<int64_t>> declaredInputShape(const platform::coreml::MLModel &model,
                                                       const std::string &input);
// The same for one of its outputs: what the model says it returns there.
std::optional<std::vector<int64_t>> declaredOutputShape(const platform::coreml::MLModel &model,
                                                        const std::string &output);

} // namespace DuzezorEduzu
