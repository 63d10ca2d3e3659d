#pragma once
#include <stdexcept>

namespace DuzezorEduzu {

// Thrown when the caller's task was cancelled (its stop token was requested) while waiting.
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("The operation was cancelled.") {}
};

} // namespace DuzezorEduzu
