#pragma once
#include "platform/desktop/EscapeHotKey.h"

#include <functional>
#include <memory>

namespace harkener {

// Escape as a global hot key while a dictation records or finishes. `enable` registers it once;
// the owner unregisters it. The press handler is installed once and stays.
class EscapeKey {
public:
    EscapeKey(std::shared_ptr<platform::desktop::EscapeHotKey> hotKey, std::function<void()> onPress);
    void enable();
    void unregister();
    bool registered() const { return registered_; }

private:
    std::shared_ptr<platform::desktop::EscapeHotKey> hotKey_;
    std::function<void()> onPress_;
    bool handlerInstalled_ = false;
    bool registered_ = false;
};

} // namespace harkener
