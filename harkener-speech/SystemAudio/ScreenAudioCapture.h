#pragma once
#include "harkener-speech/SystemAudio/PulseSinkMonitor.h"
#include "harkener-speech/SystemAudio/SystemAudioBackend.h"

#include <stdexcept>
#include <string>

namespace harkener {

// There is nothing to record.
struct ProcessTapUnavailable : std::runtime_error {
    explicit ProcessTapUnavailable(std::string reason);
    std::string reason;
};

// The fallback capture: the computer's whole output at 48 kHz mono, nothing left out, following
// the default sink when the user switches output.
class ScreenAudioCapture final : public SystemAudioBackend {
public:
    static constexpr uint32_t kRate = 48000;

    ~ScreenAudioCapture() override;
    // Throws ProcessTapUnavailable ("no display") when the server has no sink, or a
    // std::runtime_error with the server's failure.
    void start(const std::set<int32_t> &excluding, std::shared_ptr<SystemAudioChunker> chunker,
               std::function<void()> onFail) override;
    void stop() override;
    double sourceRate() const override { return kRate; }

private:
    PulseSinkMonitor monitor_;
};

} // namespace harkener
