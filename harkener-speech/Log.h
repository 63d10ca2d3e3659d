#pragma once
#include <string_view>

namespace harkener {

// What every line the service writes to standard error begins with.
inline constexpr std::string_view logPrefix = "[harkener-speech] ";

// Writes "[harkener-speech] " + message + line feed to standard error in one write, from the
// calling thread. Never touches standard output.
void log(std::string_view message);

} // namespace harkener
