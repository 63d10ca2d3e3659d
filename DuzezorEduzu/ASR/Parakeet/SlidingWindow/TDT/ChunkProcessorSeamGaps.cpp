#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkEnergy.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkPieceText.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

namespace DuzezorEduzu {

namespace {

namespace SeamGapTuning {
constexpr std::int64_t frameSamples = 1280;
constexpr double frameSeconds = 0.08;
constexpr int maxAttempts = 32;
constexpr int maxPasses = 3;
constexpr double minSpeechSeconds = 0.5;
constexpr std::int64_t anchorRepeatFrames = 6;
constexpr float silentAudioThreshold = 0.008f;
constexpr float lowestThreshold = 0.0005f;
constexpr float thresholdShare = 0.3f;
} // namespace SeamGapTuning

// Level of one frame read from `from` (zeros past the end of the source).
float seamFrameRms(const AudioSampleSource &source, std::int64_t from, std::vector<float> &frame) {
    std::fill(frame.begin(), frame.end(), 0.0f);
    source.copySamples(frame.data(), from, SeamGapTuning::frameSamples);
    // The root of a double mean is at most the largest magnitude read, so it fits the float.
    return static_cast<float>(std::sqrt(ChunkEnergy::sumOfSquares(frame.data(), frame.size()) /
                                        static_cast<double>(SeamGapTuning::frameSamples)));
}

const std::string *gapRepairPieceOf(const Vocabulary &vocabulary, std::int64_t id) {
    const auto found = vocabulary.find(static_cast<int>(id));
    return found == vocabulary.end() ? nullptr : &found->second;
}

bool gapRepairIsPunctuationOnly(const Vocabulary &vocabulary, std::int64_t id) {
    const std::string *piece = gapRepairPieceOf(vocabulary, id);
    return piece && ChunkPieceText::isPunctuationOrSymbolOnly(*piece);
}

// The candidate says the anchor's word again: same id or same piece ignoring case, and close in time.
bool gapRepairRepeatsAnchor(const ChunkToken &candidate, const ChunkToken &anchor,
                            const Vocabulary &vocabulary) {
    bool same = candidate.token == anchor.token;
    if (!same) {
        const std::string *a = gapRepairPieceOf(vocabulary, candidate.token);
        const std::string *b = gapRepairPieceOf(vocabulary, anchor.token);
        same = a && b && ChunkPieceText::lowercased(*a) == ChunkPieceText::lowercased(*b);
    }
    return same && std::llabs(candidate.timestamp - anchor.timestamp) <= SeamGapTuning::anchorRepeatFrames;
}

std::string seamGapSecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fs", seconds);
    return text;
}

} // namespace

float ChunkProcessor::adaptiveSpeechRmsThreshold() const {
    using namespace SeamGapTuning;
    std::vector<float> frame(static_cast<std::size_t>(frameSamples));
    std::vector<float> levels;
    for (std::int64_t start = 0; start + frameSamples <= totalSamples; start += frameSamples) {
        std::fill(frame.begin(), frame.end(), 0.0f);
        sampleSource->copySamples(frame.data(), start, frameSamples);
        const double sum = ChunkEnergy::sumOfSquares(frame.data(), frame.size());
        if (sum > 0)
            levels.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(frameSamples))));
    }
    if (levels.empty())
        return silentAudioThreshold;
    const std::size_t index =
        std::min(levels.size() - 1, static_cast<std::size_t>(static_cast<double>(levels.size()) * 0.75));
    const float percentile = ChunkEnergy::valueAtSortedIndex(std::move(levels), index);
    return std::min(std::max(thresholdShare * percentile, lowestThreshold), silentAudioThreshold);
}

double ChunkProcessor::speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const {
    using namespace SeamGapTuning;
    std::vector<float> frame(static_cast<std::size_t>(frameSamples));
    std::int64_t count = 0;
    // Only the recording's own frames are looked at: outside it there is no speech, and a span past it
    // would count frames for ever.
    from = std::max<std::int64_t>(from, 0);
    to = std::min(to, sampleSource->sampleCount());
    if (from >= to)
        return 0.0;
    for (std::int64_t p = from; p + frameSamples <= to; p += frameSamples)
        if (seamFrameRms(*sampleSource, p, frame) > threshold)
            ++count;
    return static_cast<double>(count) * frameSeconds;
}

// The shortest gap worth a repair, in frames: at least 2. A gap longer than any recording (up to +inf)
// means no gap qualifies; NaN means nothing and is refused rather than cast (undefined).
namespace {

std::int64_t seamMinGapFrames(double minGapSeconds) {
    const double frames = minGapSeconds / SeamGapTuning::frameSeconds;
    if (std::isnan(frames))
        platform::sys::NumberCheck("ChunkProcessor", [](const std::string &message) {
            throw ASRError::processingFailed(message);
        }).refuse("minGapSeconds", "nan", "a number of seconds");
    if (frames < 2)
        return 2;
    if (frames >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(frames);
}

} // namespace

std::vector<ChunkToken> ChunkProcessor::repairSeamGaps(
    std::vector<ChunkToken> tokens, AsrManager &manager, int decoderLayers, std::int64_t maxModelSamples,
    double minGapSeconds, float speechRmsThreshold, const std::optional<TokenIdSet> &spliceSafeTokenIds,
    const Vocabulary &vocabulary, std::optional<Language> language, std::stop_token stopToken) const {
    using namespace SeamGapTuning;
    checkedModelSamples(maxModelSamples);
    // Every repair window is padded to it: checked once, before the first.
    requireWindowTheModelTakes(manager, maxModelSamples);
    const std::int64_t minGapFrames = seamMinGapFrames(minGapSeconds);
    std::set<std::int64_t> attempted;
    int attempts = 0;
    for (int pass = 0; pass < maxPasses; ++pass) {
        std::vector<ChunkToken> found;
        for (std::size_t j = 0; j + 1 < tokens.size(); ++j) {
            if (attempts >= maxAttempts)
                break;
            const std::int64_t gapStart = tokens[j].timestamp + std::max<std::int64_t>(1, tokens[j].duration);
            const std::int64_t gapEnd = tokens[j + 1].timestamp;
            if (gapEnd - gapStart < minGapFrames || attempted.count(gapStart) > 0)
                continue;
            const std::int64_t startSample = gapStart * frameSamples;
            const std::int64_t endSample = std::min(totalSamples, gapEnd * frameSamples);
            if (startSample >= endSample ||
                speechLikeSeconds(startSample, endSample, speechRmsThreshold) < minSpeechSeconds)
                continue;
            attempted.insert(gapStart);
            ++attempts;
            std::vector<ChunkToken> recovered =
                repairOneGap(tokens, j, gapStart, gapEnd, startSample, endSample, manager, decoderLayers,
                             maxModelSamples, spliceSafeTokenIds, vocabulary, language, stopToken);
            found.insert(found.end(), recovered.begin(), recovered.end());
        }
        if (found.empty())
            break;
        // Stable: among equal timestamps the tokens already in the list stay first.
        tokens.insert(tokens.end(), found.begin(), found.end());
        std::stable_sort(tokens.begin(), tokens.end(),
                         [](const ChunkToken &a, const ChunkToken &b) { return a.timestamp < b.timestamp; });
    }
    return tokens;
}

std::vector<ChunkToken> ChunkProcessor::repairOneGap(
    const std::vector<ChunkToken> &tokens, std::size_t j, std::int64_t gapStart, std::int64_t gapEnd,
    std::int64_t startSample, std::int64_t endSample, AsrManager &manager, int decoderLayers,
    std::int64_t maxModelSamples, const std::optional<TokenIdSet> &spliceSafeTokenIds,
    const Vocabulary &vocabulary, std::optional<Language> language, const std::stop_token &stopToken) const {
    using namespace SeamGapTuning;
    const std::int64_t windowSamples =
        std::max(frameSamples, (maxModelSamples - 160) / frameSamples * frameSamples);
    const std::int64_t candidates[] = {startSample, (startSample + endSample) / 2 - windowSamples / 2};

    // Anchors: the nearest tokens on either side of the gap that are more than punctuation.
    std::size_t left = j;
    while (left > 0 && gapRepairIsPunctuationOnly(vocabulary, tokens[left].token))
        --left;
    std::size_t right = j + 1;
    while (right + 1 < tokens.size() && gapRepairIsPunctuationOnly(vocabulary, tokens[right].token))
        ++right;
    const ChunkToken &leftAnchor = tokens[left];
    const ChunkToken &rightAnchor = tokens[right];

    auto isSpliceSafe = [&](const ChunkToken &t) { return spliceSafeTokenIds->count(t.token) > 0; };

    for (const std::int64_t candidate : candidates) {
        const std::int64_t s = std::max<std::int64_t>(std::min(candidate, totalSamples - windowSamples), 0);
        const std::int64_t start = s / frameSamples * frameSamples;
        const std::int64_t nominalEnd = start + windowSamples;
        const std::int64_t end = std::min(totalSamples, nominalEnd);
        if (start >= end)
            continue;
        TdtDecoderState state = freshDecoderState(decoderLayers);
        std::vector<float> samples = readChunkSamples(start, end - start, maxModelSamples);
        const auto read = static_cast<std::int64_t>(samples.size());
        if (read == 0)
            continue;
        if (read < maxModelSamples)
            samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);
        DecoderArguments arguments;
        arguments.contextFrameAdjustment = 0;
        arguments.isLastChunk = nominalEnd >= totalSamples;
        arguments.globalFrameOffset = static_cast<int>(start / frameSamples);
        arguments.language = language;
        const int frames = static_cast<int>((read + frameSamples - 1) / frameSamples);
        const InferenceResult inference = modelCalls.inference(manager, samples, static_cast<int>(read),
                                                               frames, state, arguments, stopToken);
        const std::optional<std::vector<ChunkToken>> decoded = chunkTokensOf(inference);
        if (!decoded)
            continue;

        std::vector<ChunkToken> found;
        for (const ChunkToken &t : *decoded)
            if (t.timestamp > gapStart && t.timestamp < gapEnd - 1)
                found.push_back(t);

        auto first = found.begin();
        auto last = found.end();
        if (spliceSafeTokenIds)
            while (first != last && !isSpliceSafe(*first))
                ++first;
        while (first != last && gapRepairRepeatsAnchor(*first, leftAnchor, vocabulary))
            ++first;
        while (first != last && gapRepairRepeatsAnchor(*(last - 1), rightAnchor, vocabulary))
            --last;
        if (spliceSafeTokenIds)
            while (first != last &&
                   (!isSpliceSafe(*first) || gapRepairIsPunctuationOnly(vocabulary, first->token)))
                ++first;
        if (first == last)
            continue;
        std::vector<ChunkToken> kept(first, last);
        logger.info("Seam-gap repair: recovered " + std::to_string(kept.size()) + " tokens in " +
                    seamGapSecondsText(static_cast<double>(gapStart) * frameSeconds) + "\u2013" +
                    seamGapSecondsText(static_cast<double>(gapEnd) * frameSeconds) + " gap");
        return kept;
    }
    return {};
}

} // namespace DuzezorEduzu
