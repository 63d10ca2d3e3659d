#include "HarkenerCore/WAVFile.h"

#include "HarkenerCore/AtomicFile.h"

#include "DuzezorEduzu/Shared/Audio/AudioWAV.h"

#include <string_view>

namespace HarkenerCore::WAVFile {

void write(const std::vector<float> &samples, int sampleRate, const std::filesystem::path &to) {
    if (sampleRate < 0)
        throw WAVFileError("A WAV file cannot have a negative sample rate");
    std::vector<uint8_t> bytes;
    try {
        bytes = DuzezorEduzu::AudioWAV::data(samples, sampleRate, false);
    } catch (const DuzezorEduzu::AudioWAV::AudioWAVError &error) {
        throw WAVFileError(error.what());
    }
    const std::string_view contents(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    if (!AtomicFile::write(to, contents))
        throw WAVFileError("Failed to write " + to.string());
}

} // namespace HarkenerCore::WAVFile
