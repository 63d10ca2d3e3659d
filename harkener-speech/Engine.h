#pragma once
#include "HarkenerCore/Transcript.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace harkener {

// What the service needs of the transcription core's engine. Its operations run one at a
// time inside the engine; they block the caller and report failures by throwing
// std::exception whose what() is the error's description.
class Engine {
public:
    virtual ~Engine() = default;

    virtual std::filesystem::path modelDirectory() const = 0;
    virtual std::filesystem::path vadFile() const = 0;

    // Loads the speech model and, when present, the voice-activity model. Throws when the
    // model folder lacks a file ("speech model not found in " + folder + ": " + the entry +
    // " is missing") or loading fails.
    virtual void load() = 0;
    virtual bool hasVoiceDetector() = 0;
    // After a load without a detector: why there is none (its model is missing or did not open).
    virtual std::optional<std::string> voiceDetectorProblem() { return std::nullopt; }
    virtual HarkenerCore::Transcript transcribe(const std::vector<float> &samples) = 0;
    // A stop request ends the work between pieces with a cancellation error.
    virtual HarkenerCore::Transcript transcribe(const std::filesystem::path &file, std::stop_token stop) = 0;
    // `progress(done, total)` returning false stops the work with a cancellation error.
    virtual HarkenerCore::TimedTranscript transcribeTimed(const std::vector<float> &samples,
                                                          std::function<bool(int, int)> progress) = 0;
    // Speech ranges as [begin, end) sample indices; none without a voice-activity detector.
    virtual std::optional<std::vector<std::pair<int64_t, int64_t>>>
    speechRanges(const std::vector<float> &samples) = 0;
    // Where a live loop may cut the given uncut samples; none when there is no pause.
    virtual std::optional<int64_t> livePause(const std::vector<float> &samples) = 0;
};

// Makes an engine over a speech-model folder and a voice-activity model; loads nothing.
using EngineFactory = std::function<std::shared_ptr<Engine>(const std::filesystem::path &modelDir,
                                                            const std::filesystem::path &vadFile)>;

} // namespace harkener
