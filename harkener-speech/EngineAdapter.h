#pragma once
#include "harkener-speech/Engine.h"

#include "HarkenerCore/HarkenerEngine.h"

namespace harkener {

// The service's Engine over the transcription core's HarkenerEngine.
class EngineAdapter final : public Engine {
public:
    EngineAdapter(const std::filesystem::path &modelDir, const std::filesystem::path &vadFile)
        : engine_(modelDir, vadFile) {}

    std::filesystem::path modelDirectory() const override { return engine_.modelDirectory(); }
    std::filesystem::path vadFile() const override { return engine_.vadFile(); }
    void load() override { engine_.load(); }
    bool hasVoiceDetector() override { return engine_.hasVoiceDetector(); }
    std::optional<std::string> voiceDetectorProblem() override { return engine_.voiceDetectorProblem(); }
    HarkenerCore::Transcript transcribe(const std::vector<float> &samples) override {
        return engine_.transcribe(samples);
    }
    HarkenerCore::Transcript transcribe(const std::filesystem::path &file, std::stop_token stop) override {
        return engine_.transcribe(file, stop);
    }
    HarkenerCore::TimedTranscript transcribeTimed(const std::vector<float> &samples,
                                                  std::function<bool(int, int)> progress) override {
        return engine_.transcribeTimed(samples, progress);
    }
    std::optional<std::vector<std::pair<int64_t, int64_t>>>
    speechRanges(const std::vector<float> &samples) override;
    std::optional<int64_t> livePause(const std::vector<float> &samples) override {
        return engine_.livePause(samples);
    }

    // The core engine itself, for the live loop.
    HarkenerCore::HarkenerEngine &core() { return engine_; }

private:
    HarkenerCore::HarkenerEngine engine_;
};

} // namespace harkener
