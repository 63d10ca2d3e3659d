#pragma once
#include "platform/desktop/FocusedField.h"

#include <chrono>
#include <memory>
#include <thread>

namespace platform::desktop {

// The focused element as the applications report it over AT-SPI: learnt from focus events, else
// searched for in the active window. The accessibility bus is spoken to over a D-Bus connection of
// this object's own, on a thread of its own; every call waits for it a short time only, so a hung
// application cannot stop the caller. A connection that has closed (the desktop restarted its
// accessibility bus) is opened again on the next use. Offsets and lengths come in code points and
// are turned into UTF-16 units through the element's text. A password field gives no value and no length.
class AtspiFocusedField final : public FocusedField {
public:
    static constexpr auto callLimit = std::chrono::milliseconds(400);

    AtspiFocusedField();
    ~AtspiFocusedField() override;

    std::optional<Element> focused() override;
    std::optional<std::u16string> value(const Element &element) override;
    std::optional<int64_t> caret(const Element &element) override;
    std::optional<int64_t> characterCount(const Element &element) override;
    // Whether the accessibility bus is joined: false until it has been reached (soon after construction),
    // and from when it goes away until a use joins it again.
    bool available() const;

    struct Bridge; // the state of the AT-SPI thread

private:
    std::shared_ptr<Bridge> bridge_;
    std::thread thread_;
};

} // namespace platform::desktop
