#pragma once
#include "platform/audio/AudioInput.h"

#include <chrono>
#include <memory>
#include <string>

namespace platform::audio {

// The default PulseAudio source (PipeWire serves the same protocol) as an AudioInput: float32
// at the source's own rate and channel count, in buffers of `blockFrames` frames delivered on
// the client's mainloop thread. The server is never spawned; every wait on it is bounded by
// `timeout`, and failures carry the server's own text.
class PulseCapture final : public AudioInput {
public:
    static constexpr uint32_t defaultBlockFrames = 4096;

    explicit PulseCapture(std::string clientName = "harkener-speech",
                          uint32_t blockFrames = defaultBlockFrames,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~PulseCapture() override;
    PulseCapture(const PulseCapture &) = delete;
    PulseCapture &operator=(const PulseCapture &) = delete;

    AudioFormat open() override;
    void start(BufferHandler handler) override;
    // Hands over the unfinished last block, removes the stream and closes the connection.
    void stop() override;
    // The server's text when the stream or the connection failed while recording.
    std::optional<std::string> failure() const override;
    // The handler is called on a watcher thread the start makes for it.
    void setOnEnd(EndHandler handler) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform::audio
