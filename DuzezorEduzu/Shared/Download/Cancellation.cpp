#include "DuzezorEduzu/Shared/Download/Cancellation.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"

namespace DuzezorEduzu {

bool Cancellation::isCancellation(const std::exception_ptr &error) {
    return RetryPolicy::isCancellation(error);
}

void Cancellation::rethrowIfCancellation(const std::exception_ptr &error) {
    if (isCancellation(error))
        throw CancellationError();
}

void Cancellation::rethrowIfCancellation(const std::exception_ptr &error, const std::stop_token &stop) {
    throwIfStopped(stop);
    rethrowIfCancellation(error);
}

void Cancellation::throwIfStopped(const std::stop_token &stop) {
    if (stop.stop_requested())
        throw CancellationError();
}

} // namespace DuzezorEduzu
