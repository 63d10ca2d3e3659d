#pragma once
#include <cstdint>

namespace DuzezorEduzu {

// Where a live stream comes from.
enum class AudioSource { microphone, system };

// Mono samples read window by window, from memory or from a mapped file.
class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;

    virtual int64_t sampleCount() const = 0;

    // Copies min(sampleCount - offset, count) samples from `offset` to the start of `destination`.
    // A negative offset counts as 0; nothing is copied when count <= 0 or offset >= sampleCount.
    // Destination positions past what was copied are left as they were.
    virtual void copySamples(float *destination, int64_t offset, int64_t count) const = 0;

    // All sampleCount samples in one run of memory, valid while the source lives, for a reader that
    // can use them where they lie; null when the source has no such run.
    virtual const float *samplesInMemory() const { return nullptr; }

protected:
    // The run of samples a copy covers, or count 0 when there is nothing to copy.
    struct CopyRange {
        int64_t offset = 0;
        int64_t count = 0;
    };
    static CopyRange copyRange(int64_t sampleCount, int64_t offset, int64_t count) {
        if (count <= 0 || sampleCount <= 0)
            return {};
        if (offset < 0)
            offset = 0;
        if (offset >= sampleCount)
            return {};
        return {offset, sampleCount - offset < count ? sampleCount - offset : count};
    }
};

} // namespace DuzezorEduzu
