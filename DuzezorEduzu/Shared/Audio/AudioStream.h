#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "platform/audio/PCMBuffer.h"

namespace DuzezorEduzu {

enum class AudioStreamChunkingStrategy {
    useFixedSkip,  // chunks follow each other at a fixed step from the oldest kept sample
    useMostRecent, // each chunk is the newest samples
};

enum class AudioStreamStartupStrategy { startSilent, rampUpChunkSize, waitForFullChunk };

class AudioStreamError : public std::runtime_error {
public:
    enum class Case { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };
    explicit AudioStreamError(Case c);
    Case errorCase() const { return case_; }

private:
    Case case_;
};

// Turns blocks of any size into fixed-length, possibly overlapping chunks (for instance 1.0 s
// every 0.5 s) at one sample rate. Timed blocks are placed on a timeline, gaps filled with
// silence. Chunks go to a bound callback as writes complete them, or to a caller that asks.
// All state sits behind a readers-writer lock; callbacks run on the writer's thread, outside it.
class AudioStream {
public:
    using Callback = std::function<void(const std::vector<float> &chunk, double chunkStartTime)>;

    AudioStream(double chunkDuration, std::optional<double> chunkSkip = std::nullopt,
                double streamStartTime = 0.0,
                AudioStreamChunkingStrategy chunkingStrategy = AudioStreamChunkingStrategy::useFixedSkip,
                AudioStreamStartupStrategy startupStrategy = AudioStreamStartupStrategy::waitForFullChunk,
                double sampleRate = 16000.0, std::optional<double> bufferCapacitySeconds = std::nullopt);

    void bind(Callback callback);
    // Each chunk is converted into `Collection` (anything built from an iterator pair) first.
    template <typename Collection> void bindAs(std::function<void(Collection, double)> callback) {
        bind([callback = std::move(callback)](const std::vector<float> &chunk, double time) {
            callback(Collection(chunk.begin(), chunk.end()), time);
        });
    }
    // Chunks go, in order, to one worker thread that runs while chunks wait for it; the write neither
    // waits for it nor sees its failures. A slow callback makes chunks queue, never more threads.
    template <typename Collection = std::vector<float>>
    void bindAsync(std::function<void(Collection, double)> callback) {
        auto worker = std::make_shared<AsyncChunkWorker<Collection>>(std::move(callback));
        bind([worker](const std::vector<float> &chunk, double time) {
            AsyncChunkWorker<Collection>::post(worker, Collection(chunk.begin(), chunk.end()), time);
        });
    }
    void unbind();

    // Samples already at `sampleRate`; with a time, the block is placed so that it ends there.
    // A callback failure ends the write with that failure, after the block was stored.
    void write(std::span<const float> samples, std::optional<double> time = std::nullopt);
    // Converted whole to mono float at `sampleRate` first, resampler tail included, so every sample of
    // the buffer is stored by the time the write returns; converter failures store nothing.
    void write(const platform::audio::PCMBuffer &buffer, std::optional<double> time = std::nullopt);

    std::optional<std::pair<std::vector<float>, double>> readChunkIfAvailable();

    // Calls `body` with the next chunk (as `Collection`) and its start time when one is ready.
    // Returns the body's result, or none; a void body gives true when it ran.
    template <typename Collection = std::vector<float>, typename Body>
    auto withChunkIfAvailable(Body &&body) {
        using Result = std::invoke_result_t<Body, Collection, double>;
        auto chunk = readChunkIfAvailable();
        if constexpr (std::is_void_v<Result>) {
            if (!chunk)
                return false;
            body(Collection(chunk->first.begin(), chunk->first.end()), chunk->second);
            return true;
        } else {
            if (!chunk)
                return std::optional<Result>();
            return std::optional<Result>(
                body(Collection(chunk->first.begin(), chunk->first.end()), chunk->second));
        }
    }

    double sampleRate() const { return sampleRate_; }
    double chunkDuration() const { return chunkDuration_; }
    double chunkSkip() const { return chunkSkip_; }
    int64_t chunkSize() const { return chunkSize_; }
    int64_t skipSize() const { return skipSize_; }
    AudioStreamChunkingStrategy chunkingStrategy() const { return chunkingStrategy_; }
    double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
    int64_t overlapSize() const { return chunkSize_ - skipSize_; }
    bool hasNewChunk() const;
    int64_t bufferCapacity() const { return static_cast<int64_t>(buffer_.size()); }

private:
    // The queue behind bindAsync: one detached thread drains it while it holds chunks, and ends when it
    // is empty. It holds only itself, so it outlives the stream while chunks are still on their way.
    template <typename Collection> class AsyncChunkWorker {
    public:
        explicit AsyncChunkWorker(std::function<void(Collection, double)> callback)
            : callback_(std::move(callback)) {}

        static void post(const std::shared_ptr<AsyncChunkWorker> &worker, Collection chunk, double time) {
            std::lock_guard lock(worker->mutex_);
            worker->waiting_.emplace_back(std::move(chunk), time);
            if (worker->running_)
                return;
            worker->running_ = true;
            std::thread([worker] { worker->drain(); }).detach();
        }

    private:
        void drain() {
            for (;;) {
                std::pair<Collection, double> next;
                {
                    std::lock_guard lock(mutex_);
                    if (waiting_.empty()) {
                        running_ = false;
                        return;
                    }
                    next = std::move(waiting_.front());
                    waiting_.pop_front();
                }
                try {
                    callback_(std::move(next.first), next.second);
                } catch (...) {
                }
            }
        }

        const std::function<void(Collection, double)> callback_;
        std::mutex mutex_;
        std::deque<std::pair<Collection, double>> waiting_;
        bool running_ = false;
    };

    void forgetOldest(int64_t n);
    int64_t prepareToAppend(int64_t n, int64_t cap, int64_t shiftTarget);
    void appendBlock(std::span<const float> block);
    void appendZeros(int64_t gap, int64_t blockLength);
    std::optional<std::pair<std::vector<float>, double>> readChunkLocked();
    Callback currentCallback() const;

    const double sampleRate_;
    const double chunkDuration_;
    const double chunkSkip_;
    const int64_t chunkSize_;
    const int64_t skipSize_;
    const AudioStreamChunkingStrategy chunkingStrategy_;
    int64_t writeIndex_ = 0;
    Callback callback_;
    int64_t temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0;
    std::vector<float> buffer_;
    mutable std::shared_mutex lock_;
    // None when no converter serves the stream's rate: then only writes of samples at that rate work.
    std::optional<AudioConverter> converter_;
};

} // namespace DuzezorEduzu
