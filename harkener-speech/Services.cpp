#include "harkener-speech/Services.h"

#include "harkener-speech/NotAvailable.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace harkener {

namespace {

// Stands in for the transcription core's engine until it is part of the build: a missing
// model folder fails as the real engine does; anything else cannot be loaded here.
class UnavailableEngine final : public Engine {
public:
    UnavailableEngine(std::filesystem::path modelDir, std::filesystem::path vadFile)
        : modelDir_(std::move(modelDir)), vadFile_(std::move(vadFile)) {}
    std::filesystem::path modelDirectory() const override { return modelDir_; }
    std::filesystem::path vadFile() const override { return vadFile_; }
    void load() override {
        std::error_code ec;
        if (!std::filesystem::is_directory(modelDir_, ec))
            throw std::runtime_error("speech model not found in " + modelDir_.string());
        throw NotAvailable("speech recognition");
    }
    bool hasVoiceDetector() override { return false; }
    HarkenerCore::Transcript transcribe(const std::vector<float> &) override {
        throw NotAvailable("speech recognition");
    }
    HarkenerCore::Transcript transcribe(const std::filesystem::path &) override {
        throw NotAvailable("speech recognition");
    }
    HarkenerCore::TimedTranscript transcribeTimed(const std::vector<float> &,
                                                  std::function<bool(int, int)>) override {
        throw NotAvailable("speech recognition");
    }
    std::optional<std::vector<std::pair<int64_t, int64_t>>>
    speechRanges(const std::vector<float> &) override {
        return std::nullopt;
    }
    std::optional<int64_t> livePause(const std::vector<float> &) override { return std::nullopt; }

private:
    std::filesystem::path modelDir_;
    std::filesystem::path vadFile_;
};

// Text stores with nothing set up: every count is 0; the final-text chain is not built yet.
class EmptyTextStores final : public TextStores {
public:
    void configure(const TextStorePaths &paths, bool) override {
        std::lock_guard lock(mutex_);
        if (paths.userTermsPath)
            userTermsPath_ = paths.userTermsPath;
    }
    std::size_t termCount() override { return 0; }
    std::size_t correctionCount() override { return 0; }
    std::size_t userTermCount() override { return 0; }
    std::optional<std::string> userTermsPath() override {
        std::lock_guard lock(mutex_);
        return userTermsPath_;
    }
    FinalTextResult finalText(const std::string &, const Finalize &) override {
        throw NotAvailable("the final-text chain");
    }

private:
    std::mutex mutex_;
    std::optional<std::string> userTermsPath_;
};

// The hot-key dictation before it is enabled: it only records what a load tells it.
class IdleDictation final : public DictationService {
public:
    bool enabled() override { return false; }
    void setEngine(std::shared_ptr<Engine> engine) override { engine_ = std::move(engine); }
    void setModelState(const std::string &state) override { modelState_ = state; }
    void cancelLive() override {}

private:
    std::shared_ptr<Engine> engine_;
    std::string modelState_;
};

class UnavailableSystemAudio final : public SystemAudioCommands {
public:
    void handle(const Command &) override { throw NotAvailable("computer sound capture"); }
    void stopAll() override {}
};

// Linux asks no permission for the microphone; a missing device shows when recording starts.
class LinuxMicrophone final : public Microphone {
public:
    std::string status() override { return "authorized"; }
    bool requestPermission() override { return true; }
};

// Reading other applications' fields is not built yet, so the process is not trusted.
class UntrustedAccessibility final : public Accessibility {
public:
    bool isTrusted(bool) override { return false; }
};

} // namespace

Services Services::defaults() {
    Services s;
    s.makeEngine = [](const std::filesystem::path &modelDir, const std::filesystem::path &vadFile) {
        return std::make_shared<UnavailableEngine>(modelDir, vadFile);
    };
    s.textStores = std::make_shared<EmptyTextStores>();
    s.dictation = std::make_shared<IdleDictation>();
    s.systemAudio = std::make_shared<UnavailableSystemAudio>();
    s.microphone = std::make_shared<LinuxMicrophone>();
    s.accessibility = std::make_shared<UntrustedAccessibility>();
    return s;
}

} // namespace harkener
