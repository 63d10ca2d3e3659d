#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::crypto {

// Standard-alphabet base64 with padding, on one line.
std::string base64Encode(const void *data, std::size_t size);

// Standard base64 that first drops every character outside the alphabet and "=" (line breaks,
// spaces, quotes). What is left must form whole 4-character groups with padding only at its very
// end; otherwise there is no result.
std::optional<std::vector<std::uint8_t>> base64DecodeSkippingForeign(std::string_view text);

} // namespace platform::crypto
