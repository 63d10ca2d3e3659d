#pragma once
#include <cstddef>
#include <string>

namespace platform::crypto {

// Standard-alphabet base64 with padding, on one line.
std::string base64Encode(const void *data, std::size_t size);

} // namespace platform::crypto
