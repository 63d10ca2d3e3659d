#pragma once
#include "harkener-speech/Finalize.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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
    virtual void toggle() = 0;
    virtual void cancel() = 0;
    virtual bool testEdit(const std::string &text) = 0;
    virtual bool deleteHistory(const std::string &id) = 0;
    virtual bool copyLast() = 0;
};

} // namespace harkener
