#include "harkener-speech/LiveComponents.h"

#include "harkener-speech/EngineAdapter.h"

#include "HarkenerCore/AudioRecorder.h"
#include "HarkenerCore/FileAudioSource.h"
#include "HarkenerCore/LiveHarkener.h"

namespace harkener {

namespace {

// Any service Engine as the loop's engine; the real one is reached directly instead, so a
// cancelled dictation also stops its recognition.
class ServiceLiveEngine final : public HarkenerCore::LiveEngine {
public:
    explicit ServiceLiveEngine(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
    HarkenerCore::Transcript transcribe(std::vector<float> samples, std::stop_token) override {
        return engine_->transcribe(samples);
    }
    std::optional<int64_t> livePause(std::span<const float> samples) const override {
        return engine_->livePause(std::vector<float>(samples.begin(), samples.end()));
    }

private:
    std::shared_ptr<Engine> engine_;
};

std::shared_ptr<HarkenerCore::LiveEngine> liveEngineFor(const std::shared_ptr<Engine> &engine) {
    if (auto adapter = std::dynamic_pointer_cast<EngineAdapter>(engine))
        return std::shared_ptr<HarkenerCore::LiveEngine>(adapter, &adapter->core());
    return std::make_shared<ServiceLiveEngine>(engine);
}

class CoreLiveLoop final : public LiveLoop {
public:
    CoreLiveLoop(std::shared_ptr<Engine> engine, std::shared_ptr<HarkenerCore::LiveAudioSource> source)
        : live_(liveEngineFor(engine), std::move(source)) {}
    void start() override { live_.start(); }
    Result finish() override {
        auto result = live_.finish();
        return {std::move(result.text), result.seconds};
    }
    void cancel() override { live_.cancel(); }

private:
    HarkenerCore::LiveHarkener live_;
};

class CoreFileSource final : public FileAudioSource {
public:
    CoreFileSource(const std::filesystem::path &file, double speed, int loops,
                   std::optional<std::filesystem::path> recordingFile)
        : source_(file, speed, loops, std::move(recordingFile)) {}
    void start() override { source_.start(); }
    int64_t stop() override { return source_.stop(); }
    int64_t sampleCount() override { return source_.sampleCount(); }
    std::vector<float> samples(int64_t from, int64_t to) override { return source_.samples(from, to); }
    void discard(int64_t before) override { source_.discard(before); }
    bool done() override { return source_.done(); }
    std::optional<std::string> failure() override { return source_.failure(); }
    std::optional<std::string> recordingFailure() override { return source_.recordingFailure(); }

private:
    HarkenerCore::FileAudioSource source_;
};

} // namespace

LiveLoopFactory liveLoopFactory() {
    return [](std::shared_ptr<Engine> engine, std::shared_ptr<HarkenerCore::LiveAudioSource> source) {
        return std::make_shared<CoreLiveLoop>(std::move(engine), std::move(source));
    };
}

RecorderFactory recorderFactory() {
    return [](std::optional<std::filesystem::path> recordingFile, std::function<void(float)> onLevel,
              std::function<void(const std::vector<float> &)> onPeaks,
              std::function<void(const std::string &)> onFailure) {
        auto recorder = std::make_shared<HarkenerCore::AudioRecorder>(std::move(recordingFile));
        recorder->setOnLevel(std::move(onLevel));
        recorder->setOnLevels(std::move(onPeaks));
        recorder->setOnFailure(std::move(onFailure));
        return std::static_pointer_cast<HarkenerCore::LiveAudioSource>(recorder);
    };
}

FileSourceFactory fileSourceFactory() {
    return [](const std::filesystem::path &file, double speed, int loops,
              std::optional<std::filesystem::path> recordingFile) -> std::shared_ptr<FileAudioSource> {
        return std::make_shared<CoreFileSource>(file, speed, loops, std::move(recordingFile));
    };
}

} // namespace harkener
