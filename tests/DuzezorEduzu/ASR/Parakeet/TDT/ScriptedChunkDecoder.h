#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

// A stand-in for the recogniser's one-window decode: the window "hears" the tokens of a true token
// timeline (global frame -> id) that fall into the frames it covers. Tests can hold calls back, fail
// them or replace the answer, and read back every call.
namespace DuzezorEduzu::ChunkProcessorTestSupport {

struct ScriptedCall {
    AsrManager *worker = nullptr;
    std::size_t sampleCount = 0;
    std::optional<int> originalLength;
    std::optional<int> actualAudioFrames;
    DecoderArguments arguments;

    // The first global frame the decode keeps and the frame after the window.
    std::int64_t firstFrame() const {
        std::int64_t first = arguments.globalFrameOffset +
                             arguments.initialTimeIndexOverride.value_or(arguments.contextFrameAdjustment);
        if (arguments.emitTokensAfterGlobalFrame)
            first = std::max<std::int64_t>(first, *arguments.emitTokensAfterGlobalFrame);
        return first;
    }
    std::int64_t endFrame() const { return arguments.globalFrameOffset + actualAudioFrames.value_or(0); }
};

class ScriptedChunkDecoder {
public:
    std::map<std::int64_t, std::int64_t> timeline;
    // Runs before the answer, on the task's thread; may block (on the event it needs) or throw.
    std::function<void(const ScriptedCall &, std::size_t callIndex, const std::stop_token &)> beforeAnswer;
    // Replaces the timeline's answer when set.
    std::function<InferenceResult(const ScriptedCall &)> answer;

    ChunkProcessor::ModelCalls modelCalls() {
        ChunkProcessor::ModelCalls calls;
        calls.inference = [this](AsrManager &worker, std::span<const float> samples,
                                 std::optional<int> originalLength, std::optional<int> actualAudioFrames,
                                 TdtDecoderState &, const DecoderArguments &arguments,
                                 std::stop_token stopToken) {
            const ScriptedCall call{&worker, samples.size(), originalLength, actualAudioFrames, arguments};
            const std::size_t index = arrive(call);
            struct Leave {
                ScriptedChunkDecoder &decoder;
                ~Leave() { decoder.leave(); }
            } leave{*this};
            if (beforeAnswer)
                beforeAnswer(call, index, stopToken);
            return answer ? answer(call) : heard(call);
        };
        return calls;
    }

    std::vector<ScriptedCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int active() const {
        std::lock_guard lock(mutex_);
        return active_;
    }
    int finished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    int mostActiveAtOnce() const {
        std::lock_guard lock(mutex_);
        return mostActive_;
    }

    // Waits until `condition` holds over (calls so far, finished count); false after `limit` or a stop.
    bool waitFor(const std::function<bool(const std::vector<ScriptedCall> &, int)> &condition,
                 const std::stop_token &stop = {}, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, stop, limit, [&] { return condition(calls_, finished_); });
    }

    // Blocks the calling task until its run is stopped, then fails as a stopped model call does.
    void holdUntilStopped(const std::stop_token &stop) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [] { return false; });
        throw CancellationError();
    }

    InferenceResult heard(const ScriptedCall &call) const {
        InferenceResult result;
        result.encoderSequenceLength = call.actualAudioFrames.value_or(0);
        for (auto it = timeline.lower_bound(call.firstFrame());
             it != timeline.end() && it->first < call.endFrame(); ++it) {
            result.hypothesis.ySequence.push_back(static_cast<int>(it->second));
            result.hypothesis.timestamps.push_back(static_cast<int>(it->first));
            result.hypothesis.tokenConfidences.push_back(0.9f);
            result.hypothesis.tokenDurations.push_back(1);
        }
        return result;
    }

private:
    std::size_t arrive(const ScriptedCall &call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        mostActive_ = std::max(mostActive_, ++active_);
        changed_.notify_all();
        return calls_.size() - 1;
    }
    void leave() {
        std::lock_guard lock(mutex_);
        --active_;
        ++finished_;
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<ScriptedCall> calls_;
    int active_ = 0;
    int finished_ = 0;
    int mostActive_ = 0;
};

// Ids 1...5 over and over, one every `spacing` frames from `first` up to `last`.
inline std::map<std::int64_t, std::int64_t> cyclingTimeline(std::int64_t first, std::int64_t last,
                                                            std::int64_t spacing = 6) {
    std::map<std::int64_t, std::int64_t> timeline;
    std::int64_t id = 1;
    for (std::int64_t frame = first; frame <= last; frame += spacing) {
        timeline[frame] = id;
        id = id % 5 + 1;
    }
    return timeline;
}

} // namespace DuzezorEduzu::ChunkProcessorTestSupport
