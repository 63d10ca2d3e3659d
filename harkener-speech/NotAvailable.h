#pragma once
#include <stdexcept>
#include <string>

namespace harkener {

// Thrown by a command whose work the service refuses (it has no component for it). The command
// handler answers it as error "notImplemented" with the text, so no command goes unanswered.
class NotAvailable : public std::runtime_error {
public:
    explicit NotAvailable(const std::string &what)
        : std::runtime_error(what + " is not available in this build") {}
};

} // namespace harkener
