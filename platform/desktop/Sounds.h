#pragma once
#include <string>

namespace platform::desktop {

// Short system sounds by name ("Tink", "Pop", "Funk"); an unknown name plays nothing.
class Sounds {
public:
    virtual ~Sounds() = default;
    virtual void play(const std::string &name) = 0;
};

} // namespace platform::desktop
