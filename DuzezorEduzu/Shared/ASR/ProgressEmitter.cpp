#include "DuzezorEduzu/Shared/ASR/ProgressEmitter.h"

#include <cmath>

namespace DuzezorEduzu {

std::optional<double> ProgressEmitter::Stream::next(std::stop_token stop) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, stop, [&] { return !state_->values.empty() || state_->finished; });
    if (!state_->values.empty()) {
        const double value = state_->values.front();
        state_->values.pop_front();
        return value;
    }
    if (state_->finished && state_->error) {
        auto error = state_->error;
        state_->error = nullptr; // the error is delivered once, then the stream is simply over
        std::rethrow_exception(error);
    }
    return std::nullopt;
}

ProgressEmitter::~ProgressEmitter() {
    // Dropping the producer end ends the stream, so a reader is never left waiting.
    if (continuation_)
        finish(*continuation_, nullptr);
}

void ProgressEmitter::emit(Stream::State &state, double value) {
    {
        std::lock_guard lock(state.mutex);
        if (state.finished)
            return;
        state.values.push_back(value);
    }
    state.changed.notify_all();
}

void ProgressEmitter::finish(Stream::State &state, std::exception_ptr error) {
    {
        std::lock_guard lock(state.mutex);
        if (state.finished)
            return;
        state.finished = true;
        state.error = std::move(error);
    }
    state.changed.notify_all();
}

ProgressEmitter::Stream ProgressEmitter::ensureSession() {
    std::lock_guard lock(mutex_);
    if (!continuation_) {
        continuation_ = std::make_shared<Stream::State>();
        isActive_ = true;
        emit(*continuation_, 0.0);
    }
    return Stream(continuation_);
}

void ProgressEmitter::report(double progress) {
    std::lock_guard lock(mutex_);
    if (!isActive_ || !continuation_)
        return;
    if (std::isnan(progress))
        return; // a NaN fraction means nothing to a reader
    const double clamped = progress <= 0.0 ? 0.0 : (progress > 1.0 ? 1.0 : progress);
    emit(*continuation_, clamped);
}

void ProgressEmitter::finishSession() {
    std::lock_guard lock(mutex_);
    if (!isActive_)
        return;
    if (continuation_) {
        emit(*continuation_, 1.0);
        finish(*continuation_, nullptr);
    }
    continuation_.reset();
    isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (continuation_)
        finish(*continuation_, std::move(error));
    continuation_.reset();
    isActive_ = false;
}

bool ProgressEmitter::isActive() const {
    std::lock_guard lock(mutex_);
    return isActive_;
}

} // namespace DuzezorEduzu
