// Blank-span rescue: loud stretches of the stream that decoded to nothing lexical are decoded again
// from fresh encoder and decoder state, and what that finds is merged into the results at its time.
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronEnvironment.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/dsp/VectorOps.h"
#include "platform/text/UnicodeText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

namespace DuzezorEduzu {

namespace {

constexpr std::size_t rescueWindowSamples = 1280; // one encoder frame
constexpr double rescueSecondsPerFrame = 0.08;
constexpr std::size_t rescuePreRollSamples = 3 * rescueWindowSamples;
constexpr std::size_t rescueSpanCapSamples = 240000; // 15 s
constexpr std::int64_t rescueClosingSilentWindows = 2;
constexpr std::int64_t rescueMinimumSpeechWindows = 2;
constexpr std::int64_t rescueRegionFramesBefore = 1;
constexpr std::int64_t rescueRegionFramesAfter = 5;
constexpr float rescueDefaultRmsThreshold = 0.0025f;

std::string rescueSeconds(std::size_t samples) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(samples) / 16000.0);
    return text;
}

// Runs its action on every way out of a scope.
class RescueScopeExit {
public:
    explicit RescueScopeExit(std::function<void()> action) : action_(std::move(action)) {}
    RescueScopeExit(const RescueScopeExit &) = delete;
    RescueScopeExit &operator=(const RescueScopeExit &) = delete;
    ~RescueScopeExit() { action_(); }

private:
    std::function<void()> action_;
};

} // namespace

float StreamingNemotronMultilingualAsrManager::parseRescueRmsThreshold(
    const std::optional<std::string> &text) {
    if (!text)
        return rescueDefaultRmsThreshold;
    return StringUtils::parseFloat(*text).value_or(rescueDefaultRmsThreshold);
}

bool StreamingNemotronMultilingualAsrManager::parseBlankRescueEnabled(
    const std::optional<std::string> &text) {
    if (!text)
        return true;
    const std::string lowered = platform::text::UnicodeText::lowercased(std::string_view(*text));
    return lowered == "0" || lowered == "false" || lowered == "no";
}

float StreamingNemotronMultilingualAsrManager::rescueRmsThreshold() {
    static const float threshold =
        parseRescueRmsThreshold(NemotronEnvironment::value("DUZEZOREDUZU_RESCUE_RMS_THRESHOLD"));
    return threshold;
}

bool StreamingNemotronMultilingualAsrManager::blankRescueEnabled() {
    static const bool enabled =
        parseBlankRescueEnabled(NemotronEnvironment::value("DUZEZOREDUZU_DISABLE_BLANK_RESCUE"));
    return enabled;
}

bool StreamingNemotronMultilingualAsrManager::containsLexicalContent(std::string_view text) {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0)
            return true;
    }
    return false;
}

void StreamingNemotronMultilingualAsrManager::updateRescueSpans(std::span<const float> chunk,
                                                                std::int64_t chunkStartFrame) {
    if (chunk.size() < rescueWindowSamples)
        return;
    const float threshold = rescueRmsThreshold();
    const std::size_t windows = chunk.size() / rescueWindowSamples;
    for (std::size_t w = 0; w < windows; ++w) {
        const std::span<const float> window = chunk.subspan(w * rescueWindowSamples, rescueWindowSamples);
        const float rms = platform::dsp::rootMeanSquare(window.data(), window.size());
        const std::int64_t frame = chunkStartFrame + static_cast<std::int64_t>(w);
        const bool silent = rms < threshold; // a NaN RMS counts as speech
        const bool continues = std::exchange(rescueSpeechAtFinish, false) && !silent;
        if (rescueSpanOpen) {
            if (silent) {
                ++rescueSilentWindowRun;
            } else {
                rescueSilentWindowRun = 0;
                rescueSpanLastSpeechFrame = frame;
                ++rescueSpanSpeechWindows;
            }
        } else if (!silent) {
            rescueSpanOpen = true;
            rescueSpanStartFrame = frame;
            rescueSpanLastSpeechFrame = frame;
            rescueSpanSpeechWindows = 1;
            rescueSilentWindowRun = 0;
            rescueSpanAudio = rescuePreRollTail;
            rescueSpanPreRollFrames =
                static_cast<std::int64_t>(rescuePreRollTail.size() / rescueWindowSamples);
            rescueSpanOverflowed = false;
            rescueSpanContinues = continues;
        }

        if (rescueSpanOpen) {
            if (!rescueSpanOverflowed) {
                rescueSpanAudio.insert(rescueSpanAudio.end(), window.begin(), window.end());
                if (rescueSpanAudio.size() > rescueSpanCapSamples) {
                    rescueSpanOverflowed = true;
                    rescueSpanAudio.clear();
                    rescueSpanAudio.shrink_to_fit();
                }
            }
        } else {
            rescuePreRollTail.insert(rescuePreRollTail.end(), window.begin(), window.end());
            if (rescuePreRollTail.size() > rescuePreRollSamples)
                rescuePreRollTail.erase(rescuePreRollTail.begin(),
                                        rescuePreRollTail.end() -
                                            static_cast<std::ptrdiff_t>(rescuePreRollSamples));
        }

        if (rescueSpanOpen && rescueSilentWindowRun >= rescueClosingSilentWindows)
            closeSpanAndMaybeRescue();
    }
}

void StreamingNemotronMultilingualAsrManager::closeSpanAndMaybeRescue() {
    const std::vector<float> span = std::move(rescueSpanAudio);
    const std::int64_t start = rescueSpanStartFrame;
    const std::int64_t lastSpeech = rescueSpanLastSpeechFrame;
    const std::int64_t speechWindows = rescueSpanSpeechWindows;
    const std::int64_t preRollFrames = rescueSpanPreRollFrames;
    const bool overflowed = rescueSpanOverflowed;
    const bool continues = std::exchange(rescueSpanContinues, false);

    rescueSpanOpen = false;
    rescueSpanAudio.clear();
    rescuePreRollTail.clear();
    rescueSpanSpeechWindows = 0;
    rescueSilentWindowRun = 0;
    rescueSpanOverflowed = false;

    if (overflowed || continues || speechWindows < rescueMinimumSpeechWindows)
        return;
    const double from = static_cast<double>(start - rescueRegionFramesBefore) * rescueSecondsPerFrame;
    const double to = static_cast<double>(lastSpeech + rescueRegionFramesAfter) * rescueSecondsPerFrame;
    {
        std::lock_guard lock(stateMutex);
        for (const TokenTiming &timing : accumulatedTokenTimings)
            if (timing.startTime >= from && timing.startTime <= to && containsLexicalContent(timing.token))
                return;
        ++detectedBlankSpanCount_;
    }
    rescueDecode(span, start - preRollFrames, lastSpeech + 1);
}

void StreamingNemotronMultilingualAsrManager::rescueDecode(const std::vector<float> &span,
                                                           std::int64_t spanStartFrame,
                                                           std::int64_t spanEndFrame) {
    std::shared_ptr<const NemotronMultilingualTokenizer> words;
    NemotronMultilingualStreamingConfig geometry;
    {
        std::lock_guard lock(stateMutex);
        words = tokenizer;
        geometry = config_;
    }
    const std::int64_t chunkLength = geometry.chunkSamples();
    if (!encoder || !words || chunkLength < 1)
        return;

    // The live stream's decoding state, put back on every way out.
    const ArrayPtr savedCacheChannel = cacheChannel;
    const ArrayPtr savedCacheTime = cacheTime;
    const ArrayPtr savedCacheLen = cacheLen;
    const std::shared_ptr<platform::coreml::MLState> savedEncoderState = encoderState;
    const ArrayPtr savedMelCache = melCache;
    const ArrayPtr savedH = hState;
    const ArrayPtr savedC = cState;
    const std::int32_t savedLastToken = lastToken;
    const ArrayPtr savedPrefetchedMel = prefetchedMel;
    const ArrayPtr savedPrefetchedEncoded = prefetchedEncoded;
    const ArrayPtr savedPrefetchedEncoderProj = prefetchedEncoderProj;
    const ArrayPtr savedPrefetchedCacheChannel = prefetchedCacheChannel;
    const ArrayPtr savedPrefetchedCacheTime = prefetchedCacheTime;
    const ArrayPtr savedPrefetchedCacheLen = prefetchedCacheLen;
    const std::int64_t savedLowChunks = vadConsecutiveLowChunks;
    // A rescue chunk that fails past its encoder loses only the rescue's words, never the live stream's.
    const bool savedWordsLost = chunkWordsLost;
    std::int64_t savedFrameBase = 0;
    std::int64_t savedChunkCount = 0;
    std::int64_t savedProcessedChunks = 0;
    {
        std::lock_guard lock(stateMutex);
        savedFrameBase = absoluteFrameBase;
        savedChunkCount = chunkCount_;
        savedProcessedChunks = processedChunks;
    }
    // The rescue's chunks give no partial texts (the pipeline looks at this flag). The callback itself
    // stays in place: the caller may replace or drop it while the rescue waits for a model, and putting
    // the old one back afterwards would undo that.
    inBlankRescue = true;

    // What the pass appends is taken out again unless the merge below took it.
    std::optional<std::pair<std::size_t, std::size_t>> resultsBefore;
    bool resultsTaken = false;
    const RescueScopeExit restore([&] {
        cacheChannel = savedCacheChannel;
        cacheTime = savedCacheTime;
        cacheLen = savedCacheLen;
        encoderState = savedEncoderState;
        melCache = savedMelCache;
        hState = savedH;
        cState = savedC;
        lastToken = savedLastToken;
        prefetchedMel = savedPrefetchedMel;
        prefetchedEncoded = savedPrefetchedEncoded;
        prefetchedEncoderProj = savedPrefetchedEncoderProj;
        prefetchedCacheChannel = savedPrefetchedCacheChannel;
        prefetchedCacheTime = savedPrefetchedCacheTime;
        prefetchedCacheLen = savedPrefetchedCacheLen;
        vadConsecutiveLowChunks = savedLowChunks;
        chunkWordsLost = savedWordsLost;
        inBlankRescue = false;
        std::lock_guard lock(stateMutex);
        absoluteFrameBase = savedFrameBase;
        chunkCount_ = savedChunkCount;
        processedChunks = savedProcessedChunks;
        if (resultsBefore && !resultsTaken) {
            accumulatedTokenIds.resize(std::min(accumulatedTokenIds.size(), resultsBefore->first));
            accumulatedTokenTimings.resize(std::min(accumulatedTokenTimings.size(), resultsBefore->second));
        }
    });

    // The gate must not call the span (or its trailing zeros) quiet because of the live stream's run.
    vadConsecutiveLowChunks = 0;
    resetStatesForRescue();
    applyForcedPrefixIfNeeded();
    {
        std::lock_guard lock(stateMutex);
        absoluteFrameBase = std::max<std::int64_t>(spanStartFrame, 0);
        resultsBefore = std::pair{accumulatedTokenIds.size(), accumulatedTokenTimings.size()};
    }

    // The span, zeros to a whole number of chunks, and one chunk of zeros; no look-ahead.
    const auto c = static_cast<std::size_t>(chunkLength);
    std::vector<float> input(span);
    input.resize((span.size() + c - 1) / c * c + c, 0.0f);
    for (std::size_t offset = 0; offset < input.size(); offset += c)
        processChunk(std::span<const float>(input).subspan(offset, c), std::nullopt);

    const double spanEnd = static_cast<double>(spanEndFrame) * rescueSecondsPerFrame;
    std::vector<int> newIds;
    std::vector<TokenTiming> newTimings;
    {
        std::lock_guard lock(stateMutex);
        for (auto it = accumulatedTokenIds.begin() + static_cast<std::ptrdiff_t>(resultsBefore->first);
             it != accumulatedTokenIds.end(); ++it)
            if (!geometry.langTagTokenIds.contains(*it))
                newIds.push_back(*it);
        newTimings.assign(accumulatedTokenTimings.begin() +
                              static_cast<std::ptrdiff_t>(resultsBefore->second),
                          accumulatedTokenTimings.end());
        accumulatedTokenIds.resize(resultsBefore->first);
        accumulatedTokenTimings.resize(resultsBefore->second);
        resultsTaken = true;
    }
    for (TokenTiming &timing : newTimings)
        if (timing.startTime > spanEnd) {
            timing.startTime = spanEnd;
            timing.endTime = spanEnd + rescueSecondsPerFrame;
        }

    const bool lexical = std::any_of(newIds.begin(), newIds.end(), [&](int id) {
        return containsLexicalContent(words->rawToken(id).value_or(""));
    });
    const std::string seconds = rescueSeconds(span.size());
    if (!lexical) {
        logger.info("Blank-span rescue found no lexical content in a " + seconds + "s span at frame " +
                    std::to_string(spanStartFrame));
        return;
    }

    std::string text;
    Callback callback;
    {
        std::lock_guard lock(stateMutex);
        const double insertAt =
            newTimings.empty()
                ? static_cast<double>(std::max<std::int64_t>(spanStartFrame, 0)) * rescueSecondsPerFrame
                : newTimings.front().startTime;
        const auto timingPosition = static_cast<std::size_t>(
            std::find_if(accumulatedTokenTimings.begin(), accumulatedTokenTimings.end(),
                         [&](const TokenTiming &timing) { return timing.startTime > insertAt; }) -
            accumulatedTokenTimings.begin());
        // The id position with as many timed (non-tag) ids before it, past the tags that follow them.
        const auto isTag = [&](int id) { return geometry.langTagTokenIds.contains(id); };
        std::size_t idPosition = 0;
        for (std::size_t timed = 0; idPosition < accumulatedTokenIds.size() && timed < timingPosition;
             ++idPosition)
            if (!isTag(accumulatedTokenIds[idPosition]))
                ++timed;
        while (idPosition < accumulatedTokenIds.size() && isTag(accumulatedTokenIds[idPosition]))
            ++idPosition;
        accumulatedTokenIds.insert(accumulatedTokenIds.begin() + static_cast<std::ptrdiff_t>(idPosition),
                                   newIds.begin(), newIds.end());
        accumulatedTokenTimings.insert(accumulatedTokenTimings.begin() +
                                           static_cast<std::ptrdiff_t>(timingPosition),
                                       newTimings.begin(), newTimings.end());
        ++blankRescueCount_;
        callback = partialCallback;
        if (callback)
            text = words->decode(std::span<const int>(accumulatedTokenIds)).text;
    }
    logger.info("Blank-span rescue recovered " + std::to_string(newIds.size()) + " token(s) from a " +
                seconds + "s span at frame " + std::to_string(spanStartFrame));
    if (callback)
        partialDelivery.queue([callback = std::move(callback), text = std::move(text)] { callback(text); });
}

} // namespace DuzezorEduzu
