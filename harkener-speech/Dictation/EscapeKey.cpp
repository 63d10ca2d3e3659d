#include "harkener-speech/Dictation/EscapeKey.h"

namespace harkener {

EscapeKey::EscapeKey(std::shared_ptr<platform::desktop::EscapeHotKey> hotKey, std::function<void()> onPress)
    : hotKey_(std::move(hotKey)), onPress_(std::move(onPress)) {}

void EscapeKey::enable() {
    if (registered_)
        return;
    if (!handlerInstalled_) {
        hotKey_->setOnPress(onPress_);
        handlerInstalled_ = true;
    }
    hotKey_->registerKey(); // a refused key leaves Escape without effect
    registered_ = true;
}

void EscapeKey::unregister() {
    if (!registered_)
        return;
    hotKey_->unregisterKey();
    registered_ = false;
}

} // namespace harkener
