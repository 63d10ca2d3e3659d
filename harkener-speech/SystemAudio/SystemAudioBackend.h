#pragma once
#include "harkener-speech/SystemAudio/SystemAudioChunker.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace harkener {

// One way of capturing the computer's sound.
class SystemAudioBackend {
public:
    virtual ~SystemAudioBackend() = default;
    // Starts sending audio to `chunker`; throws an exception whose text says what failed.
    // `onFail` is called, from a capture thread, when the capture ends on its own.
    virtual void start(const std::set<int32_t> &excluding, std::shared_ptr<SystemAudioChunker> chunker,
                       std::function<void()> onFail) = 0;
    // Quiet and repeatable; nothing reaches the chunker after it. Never called from a capture thread.
    virtual void stop() = 0;
    virtual double sourceRate() const = 0;
};

} // namespace harkener
