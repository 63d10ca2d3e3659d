#pragma once
// Scripted stand-ins for the components the command handler works through.
#include "harkener-speech/Command.h"
#include "harkener-speech/Services.h"
#include "platform/sys/RunLoop.h"
#include "platform/sys/Sleeper.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace fakes {

// A latch a test opens to let a blocked fake continue.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

struct EngineScript {
    std::string loadFailure;  // non-empty: load throws this text
    Gate *holdLoad = nullptr; // load waits on it when set
    platform::sys::Sleeper *sleeper = nullptr;
    std::chrono::milliseconds loadTime{0}; // slept through `sleeper` during load
    bool voiceDetector = true;
    bool warmUpThrows = false;
    // Jobs over files.
    HarkenerCore::Transcript fileTranscript;
    HarkenerCore::TimedTranscript timed;
    int timedTotal = 1;        // progress calls of transcribeTimed
    Gate *holdTimed = nullptr; // waited on before every progress call after the first
    bool holdFile = false;     // a file's transcription goes on until releaseFile() or a stop request
    std::optional<std::vector<std::pair<int64_t, int64_t>>> speech;
};

class FakeEngine final : public harkener::Engine {
public:
    FakeEngine(std::filesystem::path modelDir, std::filesystem::path vadFile, EngineScript script)
        : modelDir_(std::move(modelDir)), vadFile_(std::move(vadFile)), script_(script) {}
    std::filesystem::path modelDirectory() const override { return modelDir_; }
    std::filesystem::path vadFile() const override { return vadFile_; }
    void load() override {
        if (script_.holdLoad)
            script_.holdLoad->wait();
        if (script_.sleeper)
            script_.sleeper->sleepFor(script_.loadTime);
        if (!script_.loadFailure.empty())
            throw std::runtime_error(script_.loadFailure);
    }
    bool hasVoiceDetector() override { return script_.voiceDetector; }
    HarkenerCore::Transcript transcribe(const std::vector<float> &samples) override {
        std::lock_guard lock(mutex_);
        transcribed.push_back(samples);
        if (script_.warmUpThrows)
            throw std::runtime_error("warm-up failed");
        return {};
    }
    HarkenerCore::Transcript transcribe(const std::filesystem::path &, std::stop_token stop) override {
        if (script_.holdFile) {
            std::unique_lock lock(mutex_);
            fileStop_ = stop;
            fileStarted_ = true;
            fileChanged_.notify_all();
            fileChanged_.wait(lock, stop, [this] { return released_; });
            if (stop.stop_requested())
                throw std::runtime_error("transcription cancelled");
        }
        return script_.fileTranscript;
    }
    // A held file transcription: wait until it runs, see whether it was asked to stop, let it end.
    void waitFileStarted() {
        std::unique_lock lock(mutex_);
        fileChanged_.wait(lock, [this] { return fileStarted_; });
    }
    bool fileStopRequested() {
        std::lock_guard lock(mutex_);
        return fileStop_.stop_requested();
    }
    void releaseFile() {
        std::lock_guard lock(mutex_);
        released_ = true;
        fileChanged_.notify_all();
    }
    HarkenerCore::TimedTranscript transcribeTimed(const std::vector<float> &,
                                                  std::function<bool(int, int)> progress) override {
        for (int done = 1; done <= script_.timedTotal; ++done) {
            if (done > 1 && script_.holdTimed)
                script_.holdTimed->wait();
            if (progress && !progress(done, script_.timedTotal))
                throw std::runtime_error("transcription cancelled");
        }
        return script_.timed;
    }
    std::optional<std::vector<std::pair<int64_t, int64_t>>>
    speechRanges(const std::vector<float> &) override {
        return script_.speech;
    }
    std::optional<int64_t> livePause(const std::vector<float> &) override { return std::nullopt; }

    std::vector<std::vector<float>> transcribedSamples() {
        std::lock_guard lock(mutex_);
        return transcribed;
    }

private:
    std::filesystem::path modelDir_, vadFile_;
    EngineScript script_;
    std::mutex mutex_;
    std::condition_variable_any fileChanged_;
    bool fileStarted_ = false, released_ = false;
    std::stop_token fileStop_;
    std::vector<std::vector<float>> transcribed;
};

// Makes FakeEngines from the current script and remembers them.
struct EngineMaker {
    std::mutex mutex;
    EngineScript script;
    std::vector<std::shared_ptr<FakeEngine>> made;
    harkener::EngineFactory factory() {
        return [this](const std::filesystem::path &m, const std::filesystem::path &v) {
            std::lock_guard lock(mutex);
            made.push_back(std::make_shared<FakeEngine>(m, v, script));
            return made.back();
        };
    }
    std::vector<std::shared_ptr<FakeEngine>> engines() {
        std::lock_guard lock(mutex);
        return made;
    }
};

class FakeTextStores final : public harkener::TextStores {
public:
    struct Call {
        harkener::TextStorePaths paths;
        bool reload;
    };
    void configure(const harkener::TextStorePaths &paths, bool reload) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({paths, reload});
        if (paths.userTermsPath)
            userTermsPath_ = paths.userTermsPath;
    }
    std::size_t termCount() override { return termTotal; }
    std::size_t correctionCount() override { return correctionTotal; }
    std::size_t userTermCount() override { return userTermTotal; }
    std::optional<std::string> userTermsPath() override {
        std::lock_guard lock(mutex_);
        return userTermsPath_;
    }
    harkener::FinalTextResult finalText(const std::string &text, const harkener::Finalize &options) override {
        std::lock_guard lock(mutex_);
        lastOptions = options;
        return {text + "!", {{{"from", "a"}, {"to", "b"}}}};
    }
    nlohmann::json ruleList() override { return nlohmann::json::array(); }
    bool addByHand(const std::string &, const std::string &) override { return false; }
    bool setEnabled(const std::string &, bool, std::function<void()>, std::function<void()>) override {
        return false;
    }
    std::vector<std::pair<std::string, std::string>>
    learn(const std::vector<std::pair<std::string, std::string>> &, const std::string &) override {
        return {};
    }
    void enforceDisabled() override {}
    void forget(const std::string &) override {}
    std::shared_ptr<HarkenerCore::CorrectionStore> corrections() override { return nullptr; }
    bool addUserTerm(const std::string &, const std::string &, const std::string &) override { return false; }
    void removeUserTerm(const std::string &) override {}
    std::shared_ptr<const harkener::BuiltinCatalog> catalog() override { return nullptr; }
    std::vector<harkener::UserTerm> userTerms() override { return {}; }
    void flush() override { ++flushes; }

    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::atomic<std::size_t> termTotal{0}, correctionTotal{0}, userTermTotal{0};
    std::atomic<int> flushes{0};
    harkener::Finalize lastOptions;

private:
    std::mutex mutex_;
    std::vector<Call> calls_;
    std::optional<std::string> userTermsPath_;
};

// Records what the handler asks of the hot-key dictation, and on which thread.
class FakeDictation final : public harkener::DictationService {
public:
    explicit FakeDictation(platform::sys::RunLoop &loop) : loop_(loop) {}
    bool enabled() override {
        note();
        return enabledFlag;
    }
    void setEngine(std::shared_ptr<harkener::Engine> e) override {
        note();
        std::lock_guard lock(mutex_);
        engine = std::move(e);
    }
    void setModelState(const std::string &state) override {
        note();
        std::lock_guard lock(mutex_);
        modelState = state;
    }
    void cancelLive() override {
        note();
        ++liveCancels;
    }
    bool hasLive() override { return false; }
    bool busy() override { return false; }
    void setSounds(bool) override {}
    void setOptions(const harkener::Finalize &) override {}
    std::optional<std::string> enable(const std::filesystem::path &, bool hotkey,
                                      std::optional<harkener::DictationTest> test,
                                      const harkener::Finalize &) override {
        hotkeyOn = hotkey && !test;
        return std::nullopt;
    }
    bool hotkeyActive() override { return hotkeyOn; }
    void toggle() override {}
    void cancel() override {}
    bool testEdit(const std::string &) override { return false; }
    bool deleteHistory(const std::string &) override { return false; }
    bool copyLast() override { return false; }
    std::optional<std::pair<harkener::Dictation, int>> updateHistory(const harkener::Dictation &) override {
        return std::nullopt;
    }
    std::vector<HarkenerCore::CorrectionRule> listCorrections() override { return {}; }
    void reloadHistory() override {}
    std::vector<harkener::Dictation> historyItems() override { return {}; }
    harkener::Finalize options() override { return {}; }
    bool sounds() override { return true; }
    bool testMode() override { return false; }
    void finishFieldWatcher() override {}
    void renewFieldWatcher() override {}

    std::string state() {
        std::lock_guard lock(mutex_);
        return modelState;
    }
    std::shared_ptr<harkener::Engine> currentEngine() {
        std::lock_guard lock(mutex_);
        return engine;
    }
    std::atomic<bool> enabledFlag{false};
    std::atomic<int> liveCancels{0};
    std::atomic<bool> hotkeyOn{false};
    std::atomic<int> offMainCalls{0};

private:
    void note() {
        if (!loop_.onLoopThread())
            ++offMainCalls;
    }
    platform::sys::RunLoop &loop_;
    std::mutex mutex_;
    std::shared_ptr<harkener::Engine> engine;
    std::string modelState;
};

class FakeSystemAudio final : public harkener::SystemAudioCommands {
public:
    void handle(const harkener::Command &c) override {
        std::lock_guard lock(mutex_);
        handled.push_back(c.cmd);
    }
    void stopAll() override { ++stops; }
    std::vector<std::string> names() {
        std::lock_guard lock(mutex_);
        return handled;
    }
    std::atomic<int> stops{0};

private:
    std::mutex mutex_;
    std::vector<std::string> handled;
};

class FakeDiarizer final : public harkener::Diarizer {
public:
    std::vector<std::string> requiredFiles() override {
        return {"seg.mlmodelc", "fbank.mlmodelc", "plda.json"};
    }
    Result run(const std::filesystem::path &, const std::filesystem::path &, std::optional<int64_t>,
               std::optional<int64_t>, std::optional<int64_t>, std::optional<double>,
               std::function<void(int, int)>, std::stop_token) override {
        return {};
    }
};

class FakeMicrophone final : public harkener::Microphone {
public:
    std::string status() override {
        std::lock_guard lock(mutex_);
        return currentStatus;
    }
    bool requestPermission() override { return grant; }
    void setStatus(std::string s) {
        std::lock_guard lock(mutex_);
        currentStatus = std::move(s);
    }
    std::atomic<bool> grant{true};

private:
    std::mutex mutex_;
    std::string currentStatus = "authorized";
};

class FakeAccessibility final : public harkener::Accessibility {
public:
    explicit FakeAccessibility(platform::sys::RunLoop &loop) : loop_(loop) {}
    bool isTrusted(bool prompt) override {
        std::lock_guard lock(mutex_);
        prompts.push_back(prompt);
        onMain = onMain && loop_.onLoopThread();
        return trusted;
    }
    std::vector<bool> promptsSeen() {
        std::lock_guard lock(mutex_);
        return prompts;
    }
    bool trusted = true;
    bool onMain = true;

private:
    platform::sys::RunLoop &loop_;
    std::mutex mutex_;
    std::vector<bool> prompts;
};

} // namespace fakes
