#pragma once
#include <string>

namespace harkener {

// Microphone access as the operating system grants it.
class Microphone {
public:
    virtual ~Microphone() = default;
    // "notDetermined", "restricted", "denied", "authorized" or "unknown".
    virtual std::string status() = 0;
    // Asks for access (the system may prompt) and returns whether it is granted.
    virtual bool requestPermission() = 0;
};

} // namespace harkener
