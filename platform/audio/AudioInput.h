#pragma once
#include "platform/audio/PCMBuffer.h"

#include <functional>
#include <optional>
#include <string>

namespace platform::audio {

// A live audio input (the microphone). Buffers arrive as non-interleaved float32 at the input's
// own rate and channel count, on a capture thread of the input's own.
class AudioInput {
public:
    using BufferHandler = std::function<void(const PCMBuffer &buffer)>;
    using EndHandler = std::function<void(const std::string &reason)>;
    virtual ~AudioInput() = default;
    // Reaches the input and returns the format its buffers will have. Throws AudioError.
    virtual AudioFormat open() = 0;
    // Starts delivering buffers to `handler`. Throws AudioError; a failed start leaves nothing
    // running. The handler must not call back into the input.
    virtual void start(BufferHandler handler) = 0;
    // Ends delivery; once it returns no handler call runs or will come. Safe to call at any time.
    virtual void stop() = 0;
    // Why delivery ended on its own while it ran (the audio server went away, the device was
    // removed), kept until the next start; none when it ran until stop. Safe from any thread.
    virtual std::optional<std::string> failure() const = 0;
    // `handler` learns, at most once per start, that delivery ended on its own, with failure()'s
    // text. It runs on a thread of the input's own with none of the input's locks held, never
    // after stop() returns (stop waits for a call that runs), and not for an end that stop itself
    // finds (failure() tells that). It must not call back into the input. Takes effect at the
    // next start; none: nobody is told.
    virtual void setOnEnd(EndHandler handler) = 0;
};

} // namespace platform::audio
