#pragma once
#include <functional>
#include <string_view>

namespace platform::audio {

// Lines about files the audio layer read differently from what they claim (a cut-off recording read
// up to its last whole frame). They go to the system log unless the program routes them to its own
// log, as the service does with its standard error.
void audioLog(std::string_view message);

// Routes audioLog lines to `writer` from now on; an empty function restores the system log.
void setAudioLogWriter(std::function<void(std::string_view)> writer);

} // namespace platform::audio
