#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowUpdateStream.h"

#include <utility>

namespace DuzezorEduzu {

void SlidingWindowUpdateSlot::replace(std::shared_ptr<Channel> channel) {
    std::lock_guard lock(mutex_);
    current_ = std::move(channel);
}

bool SlidingWindowUpdateSlot::yield(SlidingWindowTranscriptionUpdate update) {
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard lock(mutex_);
        channel = current_;
    }
    return channel && channel->push(std::move(update));
}

void SlidingWindowUpdateSlot::endCurrent() {
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard lock(mutex_);
        channel = std::move(current_);
        current_.reset();
    }
    if (channel)
        channel->close();
}

void SlidingWindowUpdateSlot::clearIf(const std::shared_ptr<Channel> &channel) {
    std::lock_guard lock(mutex_);
    if (current_ == channel)
        current_.reset();
}

bool SlidingWindowUpdateSlot::hasProducer() const {
    std::lock_guard lock(mutex_);
    return current_ != nullptr;
}

SlidingWindowUpdateStream::SlidingWindowUpdateStream(std::shared_ptr<SlidingWindowUpdateSlot::Channel> channel,
                                                     std::weak_ptr<SlidingWindowUpdateSlot> slot)
    : channel_(std::move(channel)), slot_(std::move(slot)) {}

SlidingWindowUpdateStream &SlidingWindowUpdateStream::operator=(SlidingWindowUpdateStream &&other) noexcept {
    if (this != &other) {
        end();
        channel_ = std::move(other.channel_);
        slot_ = std::move(other.slot_);
    }
    return *this;
}

SlidingWindowUpdateStream::~SlidingWindowUpdateStream() {
    end();
}

std::optional<SlidingWindowTranscriptionUpdate> SlidingWindowUpdateStream::next(std::stop_token stop) {
    return channel_ ? channel_->pop(std::move(stop)) : std::nullopt;
}

std::optional<SlidingWindowTranscriptionUpdate> SlidingWindowUpdateStream::tryNext() {
    return channel_ ? channel_->tryPop() : std::nullopt;
}

bool SlidingWindowUpdateStream::ended() const {
    return !channel_ || channel_->closed();
}

void SlidingWindowUpdateStream::end() {
    if (!channel_)
        return;
    channel_->close();
    if (const auto slot = slot_.lock())
        slot->clearIf(channel_);
}

} // namespace DuzezorEduzu
