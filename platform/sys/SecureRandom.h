#pragma once
#include <cstdint>

namespace platform::sys {

// 64 bits from the kernel's random source (getrandom); throws std::system_error when it fails.
uint64_t secureRandomUInt64();

} // namespace platform::sys
