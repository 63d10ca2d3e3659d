#pragma once
#include <filesystem>
#include <memory>

#include "DuzezorEduzu/Shared/Audio/AudioSampleSource.h"

namespace DuzezorEduzu {

// Samples kept in a temporary file of raw little-endian 32-bit floats, read through a
// read-only memory mapping. Copies of a source share the mapping; the last one unmaps it.
class DiskBackedAudioSampleSource : public AudioSampleSource {
public:
    static constexpr int floatStride = 4;

    // Maps the whole file read-only; throws std::system_error when it cannot.
    static DiskBackedAudioSampleSource map(const std::filesystem::path &fileURL);

    int64_t sampleCount() const override { return sampleCount_; }
    void copySamples(float *destination, int64_t offset, int64_t count) const override;

    const std::filesystem::path &fileURL() const { return fileURL_; }
    int64_t mappedByteCount() const;

    // Deletes the temporary file; a failure to delete is ignored. The owner calls it when done.
    void cleanup() const;

private:
    struct Mapping;
    DiskBackedAudioSampleSource(std::shared_ptr<const Mapping> mapping, std::filesystem::path fileURL);

    std::shared_ptr<const Mapping> mappedData_;
    std::filesystem::path fileURL_;
    int64_t sampleCount_ = 0;
};

} // namespace DuzezorEduzu
