#pragma once
#include "HarkenerCore/LiveAudioSource.h"
#include "HarkenerCore/SampleStore.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

namespace harkener {

// A 16-bit mono 16 kHz WAV file that another program is still appending to. The 44-byte header is
// skipped, never read: the samples available follow from the file's length alone. Each look at the
// count takes what was added since the last one; a half-written sample waits for its second byte.
// Only a regular file is read, and only up to the size a WAV file's 32-bit lengths allow: a larger
// file is no WAV recording, and reading it would only fill the memory.
class GrowingWavSource final : public HarkenerCore::LiveAudioSource {
public:
    static constexpr int64_t headerBytes = 44;
    // Samples read by one read call; a pull loops until it has caught up.
    static constexpr int64_t samplesPerRead = 10'000'000;
    // The RIFF size field counts the bytes after its first 8.
    static constexpr int64_t largestFileBytes = 8 + int64_t{0xFFFFFFFF};

    explicit GrowingWavSource(std::filesystem::path url);
    ~GrowingWavSource() override;
    GrowingWavSource(const GrowingWavSource &) = delete;
    GrowingWavSource &operator=(const GrowingWavSource &) = delete;

    // Opens the file; throws std::system_error naming it when it cannot, std::runtime_error when it
    // is not a regular file or already larger than a WAV file can be.
    void start() override;
    // Reads once more, closes the file and returns the count, which stays as it is from then on.
    int64_t stop() override;
    // Throws std::runtime_error once the file has grown larger than a WAV file can be.
    int64_t sampleCount() override;
    std::vector<float> samples(int64_t from, int64_t to) override;
    void discard(int64_t before) override;

private:
    static constexpr std::size_t conversionBlock = 16384; // samples: the block stays in cache

    void pull();

    const std::filesystem::path url_;
    std::mutex mutex_; // guards the descriptor, read_, stopped_ and the pulling
    HarkenerCore::SampleStore store_;
    int descriptor_ = -1;
    int64_t read_ = 0;
    bool stopped_ = false;
};

} // namespace harkener
