#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>

namespace DuzezorEduzu {

namespace {

template <class Number>
std::optional<std::string> firstNonFinite(std::string_view output, std::span<const Number> values) {
    const auto broken =
        std::find_if(values.begin(), values.end(), [](Number v) { return !std::isfinite(v); });
    if (broken == values.end())
        return std::nullopt;
    return "`" + std::string(output) + "` holds " + platform::sys::numberText(static_cast<double>(*broken)) +
           " at index " + std::to_string(broken - values.begin());
}

} // namespace

std::optional<std::string> nonFiniteOutput(std::string_view output, std::span<const float> values) {
    return firstNonFinite(output, values);
}

std::optional<std::string> nonFiniteOutput(std::string_view output, std::span<const double> values) {
    return firstNonFinite(output, values);
}

} // namespace DuzezorEduzu
