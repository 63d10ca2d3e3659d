#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.h"

namespace DuzezorEduzu {

void PocketTtsFrameChannel::yield(PocketTtsSynthesizer::AudioFrame frame) {
    frames_.push(std::move(frame));
}

void PocketTtsFrameChannel::finish(std::exception_ptr error) {
    terminate(std::move(error));
}

void PocketTtsFrameChannel::setOnTermination(TerminationHandler handler) {
    bool alreadyEnded;
    {
        std::lock_guard lock(mutex_);
        alreadyEnded = terminated_;
        if (!alreadyEnded)
            onTermination_ = std::move(handler);
    }
    if (alreadyEnded && handler)
        handler();
}

bool PocketTtsFrameChannel::terminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
}

std::optional<PocketTtsSynthesizer::AudioFrame> PocketTtsFrameChannel::next() {
    if (auto frame = frames_.pop())
        return frame;
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        std::swap(error, error_);
    }
    if (error)
        std::rethrow_exception(error);
    return std::nullopt;
}

void PocketTtsFrameChannel::abandon() {
    terminate(nullptr);
}

void PocketTtsFrameChannel::terminate(std::exception_ptr error) {
    TerminationHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (terminated_)
            return;
        terminated_ = true;
        error_ = std::move(error);
        handler = std::move(onTermination_);
    }
    // Frames queued before the end are still delivered; later ones are dropped.
    frames_.close();
    if (handler)
        handler();
}

PocketTtsFrameStream::PocketTtsFrameStream(std::shared_ptr<PocketTtsFrameChannel> channel)
    : channel_(std::move(channel)) {}

PocketTtsFrameStream::PocketTtsFrameStream(std::shared_ptr<PocketTtsFrameChannel> channel,
                                           std::shared_ptr<void> owner)
    : channel_(std::move(channel)), owner_(std::move(owner)) {}

PocketTtsFrameStream::PocketTtsFrameStream(std::shared_ptr<PocketTtsFrameChannel> channel,
                                           std::function<void(std::stop_token)> generate)
    : channel_(std::move(channel)), worker_(std::move(generate)) {}

PocketTtsFrameStream &PocketTtsFrameStream::operator=(PocketTtsFrameStream &&other) noexcept {
    if (this != &other) {
        release();
        channel_ = std::move(other.channel_);
        worker_ = std::move(other.worker_);
        owner_ = std::move(other.owner_);
    }
    return *this;
}

PocketTtsFrameStream::~PocketTtsFrameStream() {
    release();
}

void PocketTtsFrameStream::release() {
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
    if (channel_)
        channel_->abandon();
    owner_.reset();
}

std::optional<PocketTtsSynthesizer::AudioFrame> PocketTtsFrameStream::next() {
    if (!channel_)
        return std::nullopt;
    return channel_->next();
}

void PocketTtsFrameStream::cancel() {
    if (worker_.joinable())
        worker_.request_stop();
    else if (channel_)
        channel_->abandon();
}

} // namespace DuzezorEduzu
