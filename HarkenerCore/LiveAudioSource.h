#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace HarkenerCore {

// A growing source of 16 kHz mono samples (microphone, a file fed in real time, a WAV file
// another program is still writing). Positions are sample indices from the first sample.
class LiveAudioSource {
public:
    virtual ~LiveAudioSource() = default;
    // Starts delivering samples; throws when the source cannot start.
    virtual void start() = 0;
    // Stops delivering and returns the total number of samples.
    virtual int64_t stop() = 0;
    virtual int64_t sampleCount() = 0;
    // Samples in [from, to), clipped to what is available.
    virtual std::vector<float> samples(int64_t from, int64_t to) = 0;
    // The source may drop samples before `before`.
    virtual void discard(int64_t before) = 0;
    // What went wrong since the start with the capture or the recording file (the audio server
    // went away, the file could not be written); none when nothing did. The samples delivered
    // stay valid: a caller reports the failure with what they give.
    virtual std::optional<std::string> failure() { return std::nullopt; }
    // The part of failure() that is the recording file's (it could not be made or written), so a
    // caller can name the file rather than the capture; none for sources that record nothing. A
    // replayed file's source keeps it out of failure(): its replay goes on without the recording.
    virtual std::optional<std::string> recordingFailure() { return std::nullopt; }
};

} // namespace HarkenerCore
