#pragma once
#include <optional>
#include <string>

namespace platform::desktop {

// The name of the application in front, as the user sees it.
class FrontApplication {
public:
    virtual ~FrontApplication() = default;
    virtual std::optional<std::string> name() = 0;
};

} // namespace platform::desktop
