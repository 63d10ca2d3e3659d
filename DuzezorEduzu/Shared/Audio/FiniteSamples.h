#pragma once

#include "platform/audio/PCMBuffer.h"

#include <span>

namespace DuzezorEduzu {

/// True when every sample is a finite number.
bool allSamplesFinite(std::span<const float> samples);
/// True when every valid sample of every channel is a finite number (16-bit samples always are).
/// Checked before a buffer reaches a resampler, which would carry a NaN on into later buffers.
bool allSamplesFinite(const platform::audio::PCMBuffer &buffer);

} // namespace DuzezorEduzu
