#pragma once
#include "platform/coreml/MLModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The one shape a model declares for an input, or nothing when it declares none or lets it vary: what
// a caller feeds back into that input (a state, a step of another model's output) must have it.
std::optional<std::vector<std::int64_t>> declaredInputShape(const platform::coreml::MLModel &model,
                                                            const std::string &input);

} // namespace DuzezorEduzu
