#pragma once
#include "harkener-speech/Dictation/EscapeKey.h"
#include "harkener-speech/Dictation/FieldWatcher.h"
#include "harkener-speech/Dictation/HistoryStore.h"
#include "harkener-speech/Dictation/HotkeyMonitor.h"
#include "harkener-speech/Dictation/PanelEvents.h"
#include "harkener-speech/Dictation/Paster.h"
#include "harkener-speech/DictationService.h"
#include "harkener-speech/Factories.h"
#include "harkener-speech/JobGate.h"
#include "harkener-speech/Microphone.h"
#include "harkener-speech/Out.h"
#include "harkener-speech/TextStores.h"
#include "platform/desktop/Desktop.h"
#include "platform/sys/RunLoop.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace harkener {

// Hot-key dictation: the chord starts a recording, the next chord stops it, and the text goes
// through the final-text chain into the history and, pasted, into the focused application. Every
// operation and every field belongs to the main loop; only the blocking transcription runs on a
// worker thread, which hands its result back to the loop.
class HotKeyDictation final : public DictationService, public std::enable_shared_from_this<HotKeyDictation> {
public:
    struct Parts {
        platform::sys::RunLoop &loop;
        Out &out;
        std::shared_ptr<TextStores> textStores;
        std::shared_ptr<Microphone> microphone;
        platform::desktop::Desktop desktop;
        LiveLoopFactory makeLiveLoop;
        RecorderFactory makeRecorder;
        FileSourceFactory makeFileSource;
        std::function<std::optional<std::string>()> defaultInputName; // none: no name
        HistoryStore::WallClock wallClock;                            // none: the system clock
        JobGate *gate = nullptr;                                      // none: JobGate::shared()
    };
    static constexpr auto toggleGuard = std::chrono::milliseconds(500);
    static constexpr auto replayPoll = std::chrono::milliseconds(50);
    static constexpr double shortestKept = 0.35;
    static constexpr double flashSeconds = 2.5;

    explicit HotKeyDictation(Parts parts);
    ~HotKeyDictation() override;

    bool enabled() override { return enabled_; }
    bool hotkeyActive() override { return hotkey_ != nullptr; }
    void setEngine(std::shared_ptr<Engine> engine) override { engine_ = std::move(engine); }
    void setModelState(const std::string &state) override { modelState_ = state; }
    void cancelLive() override;
    bool hasLive() override { return live_ != nullptr; }
    bool busy() override { return busy_; }
    void setSounds(bool on) override { sounds_ = on; }
    void setOptions(const Finalize &options) override { options_ = options; }
    std::optional<std::string> enable(const std::filesystem::path &dataRoot, bool hotkey,
                                      std::optional<DictationTest> test, const Finalize &options) override;
    void toggle() override;
    void cancel() override;
    bool testEdit(const std::string &text) override;
    bool deleteHistory(const std::string &id) override;
    bool copyLast() override;
    std::optional<std::pair<Dictation, int>> updateHistory(const Dictation &item) override;
    std::vector<HarkenerCore::CorrectionRule> listCorrections() override;
    void reloadHistory() override;
    std::vector<Dictation> historyItems() override;
    Finalize options() override { return options_; }
    bool sounds() override { return sounds_; }
    bool testMode() override { return test_.has_value(); }
    void finishFieldWatcher() override;
    void renewFieldWatcher() override;
    void endOfService() override;

    // Sets the job gate's dictation flag, then emits `dictationState`.
    void publishState();
    std::shared_ptr<FieldWatcher> makeFieldWatcher();

    // For tests and the front end's state.
    HotkeyMonitor *hotkeyMonitor() const { return hotkey_.get(); }
    FieldWatcher &fieldWatcher();
    const std::optional<std::string> &lastText() const { return lastText_; }

private:
    struct Current {
        std::string id;
        std::filesystem::path audio;
        std::optional<std::string> app;
        platform::sys::Clock::time_point started;
        std::chrono::sys_seconds date;
        bool saved = false;                  // the finishing task has written its record
        bool lossReported = false;           // the front end was told the microphone failed
        bool historyFailureReported = false; // ... that the history recording could not be written
    };
    struct Finishing {
        uint64_t generation;
        std::shared_ptr<LiveLoop> loop;
        std::shared_ptr<FileAudioSource> testSource;
        std::optional<std::string> mic;
    };

    void start();
    void stop();
    void startTestLevels(const std::filesystem::path &file, const std::shared_ptr<LiveLoop> &loop);
    void awaitReplay(Finishing job);
    void transcribe(Finishing job);
    void transcribed(Finishing job, std::optional<LiveLoop::Result> result);
    void pasteAndWatch(Finishing job, const std::string &final);
    void endFinishing(uint64_t generation);
    void discardCurrent();
    void play(const char *sound);
    // Tells the front end (an error event without id) and the log that the microphone of the
    // current dictation failed, or that its history recording in the data folder could not be
    // written; each once per dictation.
    void reportLoss(const std::string &failure);
    // Tells the front end (an error event without id) and the log what the desktop refused.
    void reportDesktop(const std::string &message);
    // The display is gone: the chord and Escape end, the rest of the dictation goes on.
    void desktopLost(const std::string &message);
    void offLoop(std::function<void()> work);
    std::shared_ptr<HarkenerCore::CorrectionStore> correctionStore();

    Parts parts_;
    JobGate &gate_;
    std::shared_ptr<Engine> engine_;
    std::string modelState_ = "caricamento…";
    bool enabled_ = false;
    std::optional<std::filesystem::path> dataRoot_;
    std::unique_ptr<HistoryStore> history_;
    std::optional<DictationTest> test_;
    Finalize options_;
    std::shared_ptr<PanelEvents> panel_;
    std::shared_ptr<HotkeyMonitor> hotkey_;
    std::unique_ptr<EscapeKey> escapeKey_;
    uint64_t generation_ = 0;
    std::shared_ptr<LiveLoop> live_;
    std::shared_ptr<HarkenerCore::LiveAudioSource> recorder_;
    std::optional<Current> current_;
    bool busy_ = false;
    std::optional<std::string> lastText_;
    std::optional<std::string> currentMic_;
    std::shared_ptr<FieldWatcher> fieldWatcher_;
    bool sounds_ = true;
    Paster paster_;
    std::shared_ptr<HarkenerCore::CorrectionStore> ownCorrections_; // when the text stores hold none

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex workersMutex_;
    std::vector<Worker> workers_; // blocking transcription work; finished ones are joined as new ones start
};

} // namespace harkener
