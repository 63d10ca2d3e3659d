#pragma once
#include "platform/desktop/Sounds.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::desktop {

// "Tink", "Pop" and "Funk", made in code and played through the PulseAudio server on a thread of
// their own, so play() never waits. Without a server the sounds are silent and one line is logged.
class PulseSounds final : public Sounds {
public:
    static constexpr int sampleRate = 44100;

    PulseSounds();
    ~PulseSounds() override;
    void play(const std::string &name) override;

    // The samples of a named sound (mono float); empty for an unknown name.
    static std::vector<float> samplesOf(const std::string &name);

private:
    void loop();
    bool playSamples(const std::vector<float> &samples);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    bool stopping_ = false;
    bool silenceLogged_ = false;
    std::thread thread_;
};

} // namespace platform::desktop
