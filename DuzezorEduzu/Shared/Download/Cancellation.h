#pragma once
#include <exception>
#include <stop_token>

namespace DuzezorEduzu {

// One answer to "was this failure a stop?", whatever layer raised it (the network layer's cancelled
// transfer, a wrapped domain error, our own CancellationError). Code that catches a download error to
// degrade or fall back asks this first, so a stop is never mistaken for a missing resource.
class Cancellation {
public:
    static bool isCancellation(const std::exception_ptr &error);
    // Throws CancellationError when `error` is a stop; returns otherwise.
    static void rethrowIfCancellation(const std::exception_ptr &error);
    // Also when the caller asked to stop: a transfer torn down by the stop can surface as a lost
    // connection, depending on where the stop met it.
    static void rethrowIfCancellation(const std::exception_ptr &error, const std::stop_token &stop);
    // Throws CancellationError when a stop was requested.
    static void throwIfStopped(const std::stop_token &stop);
};

} // namespace DuzezorEduzu
