#pragma once
#include <memory>
#include <string>

namespace harkener {

class Engine;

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
};

} // namespace harkener
