#include "harkener-speech/Services.h"

#include "harkener-speech/EngineAdapter.h"
#include "harkener-speech/FileTextStores.h"
#include "harkener-speech/LiveComponents.h"
#include "harkener-speech/NotAvailable.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace harkener {

namespace {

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
    static const auto textStores = std::make_shared<FileTextStores>(); // one for the whole process
    s.textStores = textStores;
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
