#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace platform::audio {

// The description of the default PulseAudio source ("Built-in Audio Analog Stereo"), or none when
// there is no server, no default source or no description within `timeout`. Never spawns a server.
std::optional<std::string> defaultInputName(std::chrono::milliseconds timeout = std::chrono::seconds(2));

} // namespace platform::audio
