#pragma once
#include "platform/coreml/MLMultiArray.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// What a model returns is checked before it is used: a NaN or infinite value would otherwise pass on
// as a result (a speaker everywhere or nowhere, a silent signal) reported as a success. Gives the
// refusal's text, "`<output>` holds <value> at index <i>", or nothing when every value is finite.
std::optional<std::string> nonFiniteOutput(std::string_view output, std::span<const float> values);
std::optional<std::string> nonFiniteOutput(std::string_view output, std::span<const double> values);
// The values an output may hold besides finite ones: logits may hold minus infinity (a token the model
// never chooses); scores and caches whose infinities their reader handles refuse NaN only.
enum class OutputValues { finite, finiteOrMinusInfinity, anyButNaN };

// The same for an output array as the model returned it, read where it lies (an integer array holds
// no such value). Every reader of a returned array asks here.
std::optional<std::string> nonFiniteOutput(std::string_view output,
                                           const platform::coreml::MLMultiArray &array,
                                           OutputValues allowed = OutputValues::finite);

} // namespace DuzezorEduzu
