#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

namespace DuzezorEduzu {

// A Unicode space separator (general category Zs) or the tab; line breaks are not.
bool isHorizontalSpace(std::int32_t scalar);

// The UTF-8 text without the leading and trailing scalars for which `strip` holds (a malformed byte is
// passed as a negative scalar).
std::string_view trimmingScalars(std::string_view text, const std::function<bool(std::int32_t)> &strip);

// The text without horizontal space at either end. Line breaks stay: a transcript may end on one on purpose.
std::string_view trimmingHorizontalSpace(std::string_view text);

} // namespace DuzezorEduzu
