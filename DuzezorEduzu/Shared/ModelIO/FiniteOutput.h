#pragma once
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

} // namespace DuzezorEduzu
