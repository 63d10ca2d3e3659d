#pragma once
// Spoken ordinals to figures with an English suffix: 'twenty first' gives '21st'.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lexaro::itn::en::ordinal {

const std::unordered_map<std::string_view, std::int64_t> &ORDINAL_ONES();
const std::unordered_map<std::string_view, std::int64_t> &ORDINAL_TENS();
const std::unordered_map<std::string_view, std::int64_t> &ORDINAL_SCALES();

std::optional<std::string> parse(std::string_view span);

} // namespace lexaro::itn::en::ordinal
