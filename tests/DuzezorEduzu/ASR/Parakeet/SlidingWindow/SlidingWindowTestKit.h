#pragma once
// Doubles for the sliding-window recogniser: a batch recogniser that records every window and answers
// from a script (optionally holding a window until the test releases it), a scripted rescorer, and
// buffer makers. Window samples carry their absolute sample index as their value, so a recorded window
// shows exactly which stretch of the stream it covered.

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/TranscriptRescoring.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowBatchRecognizer.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/audio/PCMBuffer.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace slidingkit {

using DuzezorEduzu::SlidingWindowBatchRecognizer;
using Transcription = SlidingWindowBatchRecognizer::WindowTranscription;

inline const std::string kMarker = "\xE2\x96\x81";
// A ramp sample's value times this is its absolute index in the stream.
inline constexpr float kRampScale = 256.0f;

struct RecordedWindow {
    long long first = 0; // absolute index of the first sample (the sample's value)
    long long end = 0;   // exclusive
    long long size = 0;
    int frameOffset = 0;
    bool isLastChunk = false;
    std::vector<int> previousTokens;
    std::vector<int> previousTimestamps;
    std::vector<float> samples; // only with recordSamples set
};

class ScriptedBatchRecognizer : public SlidingWindowBatchRecognizer {
public:
    // Window index (from 0) and the recorded window to the decode's answer; may throw.
    using Script = std::function<Transcription(int, const RecordedWindow &)>;

    explicit ScriptedBatchRecognizer(Script script = {},
                                     std::optional<DuzezorEduzu::AsrModelVersion> version =
                                         DuzezorEduzu::AsrModelVersion::v3)
        : script_(std::move(script)), version_(version) {}

    Transcription transcribeChunk(std::span<const float> samples, DuzezorEduzu::TdtDecoderState &decoderState,
                                  const std::vector<int> &previousTokens,
                                  const std::optional<std::vector<int>> &previousTokenTimestamps,
                                  int globalFrameOffset, bool isLastChunk,
                                  std::optional<DuzezorEduzu::Language>, std::stop_token stop) override {
        RecordedWindow window;
        window.first = samples.empty() ? -1 : static_cast<long long>(samples.front() * kRampScale);
        window.size = static_cast<long long>(samples.size());
        window.end = window.first + window.size;
        window.frameOffset = globalFrameOffset;
        window.isLastChunk = isLastChunk;
        window.previousTokens = previousTokens;
        window.previousTimestamps = previousTokenTimestamps.value_or(std::vector<int>{});
        if (recordSamples)
            window.samples.assign(samples.begin(), samples.end());
        int index = 0;
        {
            std::unique_lock lock(mutex_);
            index = static_cast<int>(windows_.size());
            windows_.push_back(window);
            if (holdNext_) {
                holdNext_ = false;
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, stop, [&] { return !held_; });
                held_ = false;
            }
        }
        if (onWindow)
            onWindow();
        // Marks the state so tests can tell a carried state from a fresh zero one.
        decoderState.lastToken = 7;
        if (!script_)
            return {};
        return script_(index, window);
    }

    std::string convertTokensToText(const std::vector<int> &tokens) const override {
        return DuzezorEduzu::TokenPostProcessing::convertTokensToText(vocabulary, tokens);
    }
    std::vector<DuzezorEduzu::TokenTiming> createTokenTimings(const std::vector<int> &tokens,
                                                              const std::vector<int> &timestamps,
                                                              const std::vector<float> &confidences,
                                                              const std::vector<int> &durations) const override {
        return DuzezorEduzu::TokenPostProcessing::createTokenTimings(vocabulary, tokens, timestamps, confidences,
                                                                     durations);
    }
    float calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float> &confidences) const override {
        return DuzezorEduzu::TokenPostProcessing::calculateConfidence(logger_, tokenCount, isEmpty, confidences);
    }
    std::optional<DuzezorEduzu::AsrModelVersion> modelVersion() const override { return version_; }
    int sampleRate() const override { return 16000; }
    void cleanup() override {
        std::lock_guard lock(mutex_);
        ++cleanups_;
    }

    // The next window waits inside transcribeChunk until release() (or a stop request).
    void holdNextWindow() {
        std::lock_guard lock(mutex_);
        holdNext_ = true;
    }
    bool waitUntilHeld(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    std::vector<RecordedWindow> windows() const {
        std::lock_guard lock(mutex_);
        return windows_;
    }
    int cleanups() const {
        std::lock_guard lock(mutex_);
        return cleanups_;
    }

    // Called in every decode (under the recogniser's operation lock), e.g. to sample its state.
    std::function<void()> onWindow;
    // Keeps each window's samples (set before streaming starts).
    bool recordSamples = false;
    DuzezorEduzu::Vocabulary vocabulary{{1, kMarker + "alpha"},    {2, kMarker + "beta"},  {3, kMarker + "gamma"},
                                        {4, kMarker + "delta"},    {5, kMarker + "tomo"},  {6, "rrow"},
                                        {7, kMarker + "epsilon"},  {8, kMarker + "zeta"},  {9, kMarker + "eta"},
                                        {10, ","}};

private:
    Script script_;
    std::optional<DuzezorEduzu::AsrModelVersion> version_;
    DuzezorEduzu::AppLogger logger_{"SlidingWindowTestDouble"};
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<RecordedWindow> windows_;
    bool holdNext_ = false;
    bool held_ = false;
    int cleanups_ = 0;
};

// Tokens `ids` at frames 1, 2, 3... with confidence `confidence`, dropping `dropped` previous tokens.
inline Transcription tokensAt(std::vector<int> ids, float confidence = 0.95f, int dropped = 0) {
    Transcription t;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        t.timestamps.push_back(static_cast<int>(i) + 1);
        t.confidences.push_back(confidence);
    }
    t.tokens = std::move(ids);
    t.droppedPreviousTokens = dropped;
    return t;
}

class ScriptedRescorer : public DuzezorEduzu::TranscriptRescoring {
public:
    using Script = std::function<std::optional<DuzezorEduzu::VocabularyRescorer::RescoreOutput>(const std::string &)>;
    explicit ScriptedRescorer(Script script) : script_(std::move(script)) {}
    std::optional<DuzezorEduzu::VocabularyRescorer::RescoreOutput>
    rescore(const std::string &text, const std::vector<DuzezorEduzu::TokenTiming> &,
            std::span<const float>) const override {
        return script_(text);
    }

private:
    Script script_;
};

// A 16 kHz mono float buffer holding absolute sample indices from `first` on, each divided by
// kRampScale: exact for indices below 2^24, whose values stay within the ±65536 a stream takes.
inline platform::audio::PCMBuffer rampBuffer(long long first, long long count) {
    auto buffer = platform::audio::PCMBuffer::make({}, static_cast<std::uint64_t>(count));
    if (!buffer)
        throw std::runtime_error("buffer");
    buffer->setFrameLength(static_cast<std::uint32_t>(count));
    float *data = buffer->floatChannelData(0);
    for (long long i = 0; i < count; ++i)
        data[i] = static_cast<float>(first + i) / kRampScale;
    return *buffer;
}

// Streams `total` samples of ramp audio in buffers of `per` samples.
inline void streamRamp(DuzezorEduzu::SlidingWindowAsrManager &manager, long long total, long long per = 16000) {
    for (long long at = 0; at < total; at += per)
        manager.streamAudio(rampBuffer(at, std::min(per, total - at)));
}

} // namespace slidingkit
