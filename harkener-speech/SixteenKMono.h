#pragma once
#include "platform/audio/PCMBuffer.h"

#include <filesystem>

namespace harkener {

// The one header check of the files the live loops read as they are (a dictation-mode replay, the
// test microphone file, a live meeting's growing WAV and its replay): 16 kHz (the whole part of
// the rate) and one channel. Any other file would be read at the wrong pace or with its channels
// interleaved into one, giving a longer recording of the wrong words and no error.
bool isSixteenKHzMono(const platform::audio::AudioFormat &format);

// The format the file's header announces, as the platform's audio reader opens it; throws the
// reader's error when the file cannot be opened as audio.
platform::audio::AudioFormat announcedFormat(const std::filesystem::path &file);

} // namespace harkener
