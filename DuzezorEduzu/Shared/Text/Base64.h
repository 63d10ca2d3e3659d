#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace DuzezorEduzu::Base64 {

// Standard base64 that first drops every character outside the alphabet and "=" (line breaks,
// spaces, quotes). What is left must form whole 4-character groups with padding only at its very
// end; otherwise there is no result.
std::optional<std::vector<std::uint8_t>> decodeSkippingForeign(std::string_view text);

} // namespace DuzezorEduzu::Base64
