#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace platform::desktop {

// The element that has the keyboard focus, read through the desktop's accessibility layer.
// Positions and lengths count UTF-16 code units.
class FocusedField {
public:
    // Equal for the same element, as long as it exists.
    struct Element {
        uint64_t identity = 0;
        bool operator==(const Element &) const = default;
    };

    virtual ~FocusedField() = default;
    virtual std::optional<Element> focused() = 0;
    virtual std::optional<std::u16string> value(const Element &element) = 0;
    virtual std::optional<int64_t> caret(const Element &element) = 0;
    // The element's own count of characters, when it reports one.
    virtual std::optional<int64_t> characterCount(const Element &element) = 0;
};

} // namespace platform::desktop
