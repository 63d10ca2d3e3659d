#pragma once
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace HarkenerCore::WAVFile {

// A file that could not be written, or samples or a rate the 44-byte header cannot describe.
class WAVFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes mono samples as a 16-bit PCM WAV file (44-byte header, then the samples) atomically:
// readers see the old file or the whole new one. Samples at or above 1 and NaN become 32767,
// those at or below -1 become -32767.
void write(const std::vector<float> &samples, int sampleRate, const std::filesystem::path &to);

} // namespace HarkenerCore::WAVFile
