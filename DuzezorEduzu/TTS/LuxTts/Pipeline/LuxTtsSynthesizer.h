#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsSynthesisResult.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace DuzezorEduzu {

class LuxTtsModelStore;

// One LuxTTS generation pass: prompt and text token ids plus the prompt's 24 kHz audio to 48 kHz speech
// in the prompt's voice. Prompt mel and generated frames share one fixed 1024-frame feature sequence
// that the flow decoder integrates in four Euler steps from seeded noise; the vocoder bucket renders the
// generated frames only. Keeps nothing between passes, so passes may run at the same time.
class LuxTtsSynthesizer {
public:
    explicit LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store);

    // Throws LuxTtsError (or a store error) for inputs that do not fit the fixed shapes, a silent or
    // too short prompt, and model failures.
    // `stop` reaches the vocoder's load on first use.
    LuxTtsSynthesisResult synthesize(std::span<const int> promptTokenIds, std::span<const int> textTokenIds,
                                     std::span<const float> promptAudio24k, float speed, std::uint64_t seed,
                                     std::stop_token stop) const;

    // Standard normal values drawn as a pass draws its initial state (seed 0 stands for another seed).
    static std::vector<float> initialNoise(std::uint64_t seed, std::size_t count);

private:
    AppLogger logger_{"LuxTtsSynthesizer"};
    std::shared_ptr<LuxTtsModelStore> store_;
};

} // namespace DuzezorEduzu
