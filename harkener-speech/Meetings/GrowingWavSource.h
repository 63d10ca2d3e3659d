#pragma once
#include "HarkenerCore/LiveAudioSource.h"
#include "HarkenerCore/SampleStore.h"
#include "harkener-speech/Meetings/GrowingWavHeader.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace harkener {

// A 16 kHz mono WAV file that another program is still appending to. Its header is read, chunk by
// chunk, to where the samples begin and how they are stored (see GrowingWavHeader); a header not
// wholly written yet is read again at the next look. Each look at the count takes what was added
// since the last one; a half-written sample waits for its last byte. Only a regular file is read,
// and only up to the size a WAV file's 32-bit lengths allow: a larger file is no WAV recording, and
// reading it would only fill the memory.
class GrowingWavSource final : public HarkenerCore::LiveAudioSource {
public:
    // A header that says the file holds something else: a 16 kHz mono WAV file of an encoding read
    // here is needed. Its text says what the file holds instead.
    struct FormatRefused : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Samples read by one read call; a pull loops until it has caught up.
    static constexpr int64_t samplesPerRead = 10'000'000;
    // The RIFF size field counts the bytes after its first 8.
    static constexpr int64_t largestFileBytes = 8 + int64_t{0xFFFFFFFF};

    explicit GrowingWavSource(std::filesystem::path url);
    ~GrowingWavSource() override;
    GrowingWavSource(const GrowingWavSource &) = delete;
    GrowingWavSource &operator=(const GrowingWavSource &) = delete;

    // Opens the file; throws std::system_error naming it when it cannot, FormatRefused when its
    // header is written and refused, std::runtime_error when it is not a regular file or already
    // larger than a WAV file can be.
    void start() override;
    // Reads once more, closes the file and returns the count, which stays as it is from then on.
    // Throws std::runtime_error when the file holds bytes but still no whole header.
    int64_t stop() override;
    // Throws std::runtime_error once the file has grown larger than a WAV file can be, and
    // FormatRefused once a header written after the start is refused.
    int64_t sampleCount() override;
    std::vector<float> samples(int64_t from, int64_t to) override;
    void discard(int64_t before) override;

private:
    static constexpr std::size_t conversionBlock = 16384; // samples: the block stays in cache

    GrowingWavHeader header(int64_t length) const;
    void pull();

    const std::filesystem::path url_;
    std::mutex mutex_; // guards the descriptor, read_, stopped_ and the pulling
    HarkenerCore::SampleStore store_;
    int descriptor_ = -1;
    int64_t read_ = 0;
    std::optional<GrowingWavHeader> ready_; // the header, once it was read whole
    std::string missing_;                   // why it is not, until then
    bool stopped_ = false;
};

} // namespace harkener
