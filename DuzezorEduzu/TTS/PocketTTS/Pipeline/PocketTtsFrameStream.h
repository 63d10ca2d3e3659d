#pragma once
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerTypes.h"
#include "platform/sys/Channel.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace DuzezorEduzu {

// The producer's side of a frame stream: frames without bound, then one end, normal or failed. The
// termination handler runs once, at the end or when the consumer lets go first.
class PocketTtsFrameChannel {
public:
    using TerminationHandler = std::function<void()>;

    // Dropped once the stream has ended.
    void yield(PocketTtsSynthesizer::AudioFrame frame);
    void finish(std::exception_ptr error = nullptr);
    void setOnTermination(TerminationHandler handler);
    bool terminated() const;

    // Consumer side.
    std::optional<PocketTtsSynthesizer::AudioFrame> next();
    void abandon();

private:
    void terminate(std::exception_ptr error);

    platform::sys::Channel<PocketTtsSynthesizer::AudioFrame> frames_;
    mutable std::mutex mutex_;
    std::exception_ptr error_;
    bool terminated_ = false;
    TerminationHandler onTermination_;
};

// What a consumer reads: the frames in order, then std::nullopt at the normal end; at a failed end
// next() throws the stream's error once. A stream that runs its own generation thread stops it on
// cancel() and on destruction, which waits for the thread; a session's stream hands the session its
// end instead.
class PocketTtsFrameStream {
public:
    explicit PocketTtsFrameStream(std::shared_ptr<PocketTtsFrameChannel> channel);
    // Keeps `owner` (the producing session) alive while the stream is held, released after the channel.
    PocketTtsFrameStream(std::shared_ptr<PocketTtsFrameChannel> channel, std::shared_ptr<void> owner);
    // Runs `generate` on a thread of its own with a stop token that cancel() and destruction request.
    PocketTtsFrameStream(std::shared_ptr<PocketTtsFrameChannel> channel,
                         std::function<void(std::stop_token)> generate);
    PocketTtsFrameStream(PocketTtsFrameStream &&) noexcept = default;
    PocketTtsFrameStream &operator=(PocketTtsFrameStream &&) noexcept;
    ~PocketTtsFrameStream();

    // Blocks for the next frame.
    std::optional<PocketTtsSynthesizer::AudioFrame> next();
    // Asks generation to stop before its next model step; the stream then ends without error.
    void cancel();

private:
    void release();

    std::shared_ptr<PocketTtsFrameChannel> channel_;
    std::jthread worker_;
    std::shared_ptr<void> owner_;
};

} // namespace DuzezorEduzu
