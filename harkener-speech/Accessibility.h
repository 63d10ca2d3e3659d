#pragma once

namespace harkener {

// Whether the process may read and drive other applications' text fields.
class Accessibility {
public:
    virtual ~Accessibility() = default;
    // With `prompt`, an untrusted process asks the system to show its trust prompt first.
    virtual bool isTrusted(bool prompt) = 0;
};

} // namespace harkener
