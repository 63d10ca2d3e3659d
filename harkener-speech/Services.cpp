#include "harkener-speech/Services.h"

#include "harkener-speech/EngineAdapter.h"
#include "harkener-speech/LiveComponents.h"
#include "harkener-speech/NotAvailable.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace harkener {

namespace {

// Text stores with nothing set up: every count is 0, and the final text, the rules and the
// term list are refused.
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
    nlohmann::json ruleList() override { throw NotAvailable("the correction rules"); }
    bool addByHand(const std::string &, const std::string &) override {
        throw NotAvailable("the correction rules");
    }
    bool setEnabled(const std::string &, bool, std::function<void()>, std::function<void()>) override {
        throw NotAvailable("the correction rules");
    }
    std::vector<std::pair<std::string, std::string>>
    learn(const std::vector<std::pair<std::string, std::string>> &, const std::string &) override {
        throw NotAvailable("the correction rules");
    }
    bool addUserTerm(const std::string &, const std::string &, const std::string &) override {
        throw NotAvailable("the term list");
    }
    void removeUserTerm(const std::string &) override { throw NotAvailable("the term list"); }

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
    bool hasLive() override { return false; }
    bool busy() override { return false; }
    void setSounds(bool) override {}
    void setOptions(const Finalize &) override {}
    std::optional<std::string> enable(const std::filesystem::path &, bool, std::optional<DictationTest>,
                                      const Finalize &) override {
        throw NotAvailable("hot-key dictation");
    }
    void toggle() override { throw NotAvailable("hot-key dictation"); }
    void cancel() override { throw NotAvailable("hot-key dictation"); }
    bool testEdit(const std::string &) override { return false; }
    bool deleteHistory(const std::string &) override { throw NotAvailable("the dictation history"); }
    bool copyLast() override { throw NotAvailable("hot-key dictation"); }

private:
    std::shared_ptr<Engine> engine_;
    std::string modelState_;
};

class UnavailableSystemAudio final : public SystemAudioCommands {
public:
    void handle(const Command &) override { throw NotAvailable("computer sound capture"); }
    void stopAll() override {}
};

class UnavailableDiarizer final : public Diarizer {
public:
    std::vector<std::string> requiredFiles() override { throw NotAvailable("speaker diarization"); }
    Result run(const std::filesystem::path &, const std::filesystem::path &, std::optional<int64_t>,
               std::optional<int64_t>, std::optional<int64_t>, std::optional<double>,
               std::function<void(int, int)>) override {
        throw NotAvailable("speaker diarization");
    }
};

// Linux asks no permission for the microphone; a missing device shows when recording starts.
class LinuxMicrophone final : public Microphone {
public:
    std::string status() override { return "authorized"; }
    bool requestPermission() override { return true; }
};

// The service reads no other application's fields, so it never counts as trusted.
class UntrustedAccessibility final : public Accessibility {
public:
    bool isTrusted(bool) override { return false; }
};

} // namespace

Services Services::defaults() {
    Services s;
    s.makeEngine = [](const std::filesystem::path &modelDir, const std::filesystem::path &vadFile) {
        return std::make_shared<EngineAdapter>(modelDir, vadFile);
    };
    s.textStores = std::make_shared<EmptyTextStores>();
    s.dictation = std::make_shared<IdleDictation>();
    s.systemAudio = std::make_shared<UnavailableSystemAudio>();
    s.microphone = std::make_shared<LinuxMicrophone>();
    s.accessibility = std::make_shared<UntrustedAccessibility>();
    s.diarizer = std::make_shared<UnavailableDiarizer>();
    s.makeLiveLoop = liveLoopFactory();
    s.makeRecorder = recorderFactory();
    s.makeFileSource = fileSourceFactory();
    s.makeGrowingWavSource =
        [](const std::filesystem::path &) -> std::shared_ptr<HarkenerCore::LiveAudioSource> {
        throw NotAvailable("live meeting transcription");
    };
    s.makeMeetingLive = [](std::shared_ptr<Engine>, std::shared_ptr<HarkenerCore::LiveAudioSource>,
                           std::function<void(const LivePiece &)>) -> std::shared_ptr<MeetingLive> {
        throw NotAvailable("live meeting transcription");
    };
    return s;
}

} // namespace harkener
