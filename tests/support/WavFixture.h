#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

namespace testsupport {

// A 16-bit PCM WAV image of interleaved channels (each channel the same length), 44-byte header.
std::vector<uint8_t> wavBytes16(const std::vector<std::vector<float>> &channels, uint32_t sampleRate);
// A mono 32-bit float WAV at 16 kHz, which keeps any sample value as it is (NaN and infinity included).
void writeFloatWav(const std::filesystem::path &path, const std::vector<float> &samples);
void writeBytes(const std::filesystem::path &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> readBytes(const std::filesystem::path &path);

} // namespace testsupport
