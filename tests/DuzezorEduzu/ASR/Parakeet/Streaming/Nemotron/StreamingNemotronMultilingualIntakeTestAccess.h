#pragma once
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <mutex>
#include <span>
#include <vector>

namespace DuzezorEduzu {

// The intake buffer and the blank-span tracker of the multilingual recogniser, as its own code sees them.
struct StreamingNemotronMultilingualIntakeTestAccess {
    using Manager = StreamingNemotronMultilingualAsrManager;

    static std::size_t bufferedSamples(const Manager &m) {
        std::lock_guard lock(m.stateMutex);
        return m.intake.consumed() + m.intake.size();
    }
    // The samples waiting to be decoded.
    static std::vector<float> bufferedAudio(const Manager &m) {
        std::lock_guard lock(m.stateMutex);
        return m.intake.copy();
    }
    static std::size_t bufferOffset(const Manager &m) {
        std::lock_guard lock(m.stateMutex);
        return m.intake.consumed();
    }

    struct Tracker {
        std::int64_t cursor = 0; // the next frame the tracker sees: the stream's frame origin
        bool open = false;
        std::int64_t startFrame = 0;
        std::int64_t lastSpeechFrame = 0;
        std::int64_t speechWindows = 0;
        std::int64_t preRollFrames = 0;
        std::int64_t silentRun = 0;
        std::size_t spanSamples = 0;
        bool overflowed = false;
        std::size_t preRollSamples = 0;
        bool operator==(const Tracker &) const = default;
    };
    static Tracker tracker(const Manager &m) {
        std::lock_guard operation(m.operationMutex);
        std::lock_guard lock(m.stateMutex);
        return {m.absoluteFrameBase,         m.rescueSpanOpen,          m.rescueSpanStartFrame,
                m.rescueSpanLastSpeechFrame, m.rescueSpanSpeechWindows, m.rescueSpanPreRollFrames,
                m.rescueSilentWindowRun,     m.rescueSpanAudio.size(),  m.rescueSpanOverflowed,
                m.rescuePreRollTail.size()};
    }
    static void updateRescueSpans(Manager &m, std::span<const float> chunk, std::int64_t startFrame) {
        m.partialDelivery.runThenDeliver(m.operationMutex, [&] { m.updateRescueSpans(chunk, startFrame); });
    }
    static void rescueDecode(Manager &m, const std::vector<float> &span, std::int64_t startFrame,
                             std::int64_t endFrame) {
        m.partialDelivery.runThenDeliver(m.operationMutex,
                                         [&] { m.rescueDecode(span, startFrame, endFrame); });
    }
    static bool inBlankRescue(const Manager &m) {
        std::lock_guard operation(m.operationMutex);
        return m.inBlankRescue;
    }

    // Results as the pipeline would have left them.
    static void plantResults(Manager &m, std::vector<int> ids, std::vector<TokenTiming> timings) {
        std::lock_guard lock(m.stateMutex);
        m.accumulatedTokenIds = std::move(ids);
        m.accumulatedTokenTimings = std::move(timings);
    }
    static void clearDetectedLanguage(Manager &m) {
        std::lock_guard lock(m.stateMutex);
        m.firstDetectedLanguage.reset();
    }
    static void setLowChunks(Manager &m, std::int64_t chunks) {
        std::lock_guard operation(m.operationMutex);
        m.vadConsecutiveLowChunks = chunks;
    }

    // What a rescue must leave exactly as it found it.
    struct LiveState {
        Manager::ArrayPtr cacheChannel, cacheTime, cacheLen, melCache, hState, cState;
        std::shared_ptr<platform::coreml::MLState> encoderState;
        std::int32_t lastToken = 0;
        Manager::ArrayPtr prefetchedMel, prefetchedEncoded, prefetchedEncoderProj, prefetchedCacheChannel,
            prefetchedCacheTime, prefetchedCacheLen;
        std::int64_t absoluteFrameBase = 0, chunkCount = 0, processedChunks = 0, lowChunks = 0;
        bool hasCallback = false;
        bool operator==(const LiveState &) const = default;
    };
    static LiveState liveState(const Manager &m) {
        std::lock_guard operation(m.operationMutex);
        std::lock_guard lock(m.stateMutex);
        return {m.cacheChannel,
                m.cacheTime,
                m.cacheLen,
                m.melCache,
                m.hState,
                m.cState,
                m.encoderState,
                m.lastToken,
                m.prefetchedMel,
                m.prefetchedEncoded,
                m.prefetchedEncoderProj,
                m.prefetchedCacheChannel,
                m.prefetchedCacheTime,
                m.prefetchedCacheLen,
                m.absoluteFrameBase,
                m.chunkCount_,
                m.processedChunks,
                m.vadConsecutiveLowChunks,
                static_cast<bool>(m.partialCallback)};
    }
};

} // namespace DuzezorEduzu
