#pragma once
#include "harkener-speech/Dictation/Dictation.h"
#include "harkener-speech/Finalize.h"

#include "HarkenerCore/CorrectionRule.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harkener {

class Engine;

// Test mode of the hot-key dictation: a 16 kHz mono file replaces the microphone.
struct DictationTest {
    std::filesystem::path micFile;
};

// What the service needs of the hot-key dictation. Used only on the main thread.
class DictationService {
public:
    virtual ~DictationService() = default;
    virtual bool enabled() = 0;
    virtual void setEngine(std::shared_ptr<Engine> engine) = 0;
    // "pronto" after a successful load, "mancante" after a failed one.
    virtual void setModelState(const std::string &state) = 0;
    // Cancels the live dictation loop when one runs.
    virtual void cancelLive() = 0;

    // A dictation records (`live`) / is being finished (`busy`).
    virtual bool hasLive() = 0;
    virtual bool busy() = 0;
    virtual void setSounds(bool on) = 0;
    virtual void setOptions(const Finalize &options) = 0;
    // Returns "a dictation is in progress" (changing nothing) while one is live or finishing.
    virtual std::optional<std::string> enable(const std::filesystem::path &dataRoot, bool hotkey,
                                              std::optional<DictationTest> test, const Finalize &options) = 0;
    // The global chord is watched: enabled with the hot key, outside test mode, and the desktop
    // reports keys (without an X11 display it does not).
    virtual bool hotkeyActive() = 0;
    virtual void toggle() = 0;
    virtual void cancel() = 0;
    virtual bool testEdit(const std::string &text) = 0;
    virtual bool deleteHistory(const std::string &id) = 0;
    virtual bool copyLast() = 0;

    // The stored item with the user's correction and the number of rules learned from it; none
    // without a history or without an item of that id.
    virtual std::optional<std::pair<Dictation, int>> updateHistory(const Dictation &item) = 0;
    // Every correction rule, after learning from pending history corrections.
    virtual std::vector<HarkenerCore::CorrectionRule> listCorrections() = 0;
    // The history read again from disk / its items, newest first (empty without a history).
    virtual void reloadHistory() = 0;
    virtual std::vector<Dictation> historyItems() = 0;
    virtual Finalize options() = 0;
    virtual bool sounds() = 0;
    virtual bool testMode() = 0;
    // Around a swap of the correction store: end the field watch, then watch with a new watcher.
    virtual void finishFieldWatcher() = 0;
    virtual void renewFieldWatcher() = 0;
    // The process is about to end: what the dictation holds on the desktop (the restored
    // clipboard) is handed over, since nothing of the service outlives it.
    virtual void endOfService() {}
};

} // namespace harkener
