#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsSynthesisResult.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace DuzezorEduzu {

class LuxTtsTokenizer;

// Long-text synthesis behind every manager entry point: loads the prompt, runs text that fits in one
// pass, otherwise cuts it into balanced spans, each continuing from the previous span's audio, and
// re-draws a pass with a new seed while it holds more pauses than its text calls for.
//
// The pass and the tokenizer come in as functions: the manager hands in its synthesizer and store,
// tests hand in scripted passes.
class LuxTtsLongTextPlanner {
public:
    using Pass = std::function<LuxTtsSynthesisResult(std::span<const int> promptTokenIds,
                                                     std::span<const int> textTokenIds,
                                                     std::span<const float> promptAudio24k, float speed,
                                                     std::uint64_t seed)>;
    // The loaded tokenizer, or LuxTtsError::notInitialized.
    using TokenizerSource = std::function<std::shared_ptr<const LuxTtsTokenizer>()>;

    struct Request {
        std::vector<int> textTokenIds;
        std::filesystem::path promptAudio;
        std::vector<int> promptTokenIds;
        float speed = 1.0f;
        std::uint64_t seed = 42;
        int maxRedraws = 3;
        std::vector<double> extraPausePositions; // fractions of the text in [0, 1)
    };

    LuxTtsLongTextPlanner(TokenizerSource tokenizer, Pass pass);

    // Checks `stop` before every pass; a requested stop throws CancellationError. maxRedraws 0 or less
    // never re-draws; above 63 it is refused (NumberError naming it) before anything is loaded.
    LuxTtsSynthesisResult synthesize(const Request &request, std::stop_token stop) const;

private:
    AppLogger logger_{"LuxTtsManager"};
    TokenizerSource tokenizer_;
    Pass pass_;
};

} // namespace DuzezorEduzu
