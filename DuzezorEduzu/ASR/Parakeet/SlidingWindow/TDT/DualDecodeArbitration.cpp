#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"

#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <limits>

namespace DuzezorEduzu {

namespace {

namespace DualDecodeGeometry {
constexpr std::int64_t frameSamples = 1280;
constexpr std::int64_t chunkSamples = 239'360;
constexpr std::int64_t warmupCap = 8'960;
constexpr std::int64_t lastProbeIndexCap = 3;
constexpr float cCountRatio = 1.15f;
constexpr float cAgreement = 0.75f;
constexpr float cConfidenceBand = 0.03f;
constexpr float bCountFloor = 0.6f;
constexpr float bCountCeiling = 0.9f;
constexpr float bConfidenceMargin = 0.001f;
} // namespace DualDecodeGeometry

struct ProbeTally {
    std::vector<std::vector<ChunkToken>> lists;
    std::int64_t count = 0;
    float confidenceSum = 0;

    void add(std::vector<ChunkToken> tokens) {
        count += static_cast<std::int64_t>(tokens.size());
        for (const ChunkToken &t : tokens)
            confidenceSum += t.confidence;
        lists.push_back(std::move(tokens));
    }
    float mean() const {
        return count > 0 ? confidenceSum / static_cast<float>(count)
                         : -std::numeric_limits<float>::infinity();
    }
};

void throwIfDualDecodeStopped(const std::stop_token &stopToken) {
    if (stopToken.stop_requested())
        throw CancellationError();
}

void sortByTimestamp(std::vector<ChunkToken> &tokens) {
    if (tokens.size() > 1)
        std::stable_sort(tokens.begin(), tokens.end(),
                         [](const ChunkToken &a, const ChunkToken &b) { return a.timestamp < b.timestamp; });
}

char layoutLetter(ChunkProcessor::DualDecodeLayout layout) {
    switch (layout) {
    case ChunkProcessor::DualDecodeLayout::A:
        return 'A';
    case ChunkProcessor::DualDecodeLayout::B:
        return 'B';
    case ChunkProcessor::DualDecodeLayout::C:
        return 'C';
    }
    return 'A';
}

} // namespace

std::vector<ChunkToken> ChunkProcessor::decodeOneChunk(std::int64_t chunkStart, std::int64_t chunkSamples,
                                                       std::int64_t warmupSamples,
                                                       std::int64_t speechEndSamples, AsrManager &manager,
                                                       int decoderLayers, std::int64_t maxModelSamples,
                                                       std::optional<Language> language,
                                                       std::stop_token stopToken) const {
    using DualDecodeGeometry::frameSamples;
    checkedModelSamples(maxModelSamples);
    // Checked before the samples are padded to it, not by the model after.
    requireWindowTheModelTakes(manager, maxModelSamples);
    // Positions inside the recording and a chunk no wider than a model window can be: the arithmetic
    // below stays far from the 64-bit ends, and no read starts before the recording.
    const std::int64_t total = totalSamples;
    const platform::sys::NumberCheck &check = chunkInputCheck();
    check.inRange<std::int64_t>(chunkStart, 0, std::max<std::int64_t>(total, 0), "chunkStart");
    check.inRange<std::int64_t>(chunkSamples, 1, std::int64_t{1} << 24, "chunkSamples");
    check.inRange<std::int64_t>(warmupSamples, 0, chunkSamples, "warmupSamples");
    speechEndSamples = std::clamp<std::int64_t>(speechEndSamples, 0, std::max<std::int64_t>(total, 0));
    // Warm-up audio reaches back to the recording's start at most.
    std::int64_t warmup = std::min(warmupSamples, chunkStart);
    std::int64_t body = chunkSamples - warmup;
    const std::int64_t effectiveEnd = std::min(total, speechEndSamples);
    const std::int64_t remaining = effectiveEnd - chunkStart;
    if (chunkStart + std::max(body, frameSamples) >= total && chunkStart > 0 && remaining > 0) {
        const std::int64_t room = (chunkSamples - remaining) / frameSamples * frameSamples;
        if (room >= 1) {
            warmup = std::max(warmup, std::min(room, chunkStart / frameSamples * frameSamples));
            body = chunkSamples - warmup;
        }
    }
    const std::int64_t nominalEnd = chunkStart + std::max(body, frameSamples);
    const std::int64_t end = nominalEnd < total ? nominalEnd : effectiveEnd;
    if (chunkStart >= std::min(nominalEnd, total) || chunkStart >= end)
        return {};

    const std::int64_t readStart = chunkStart - warmup;
    const std::int64_t count = end - readStart;
    std::vector<float> samples = readChunkSamples(readStart, count, maxModelSamples);
    // An allocation failure ends this road with the state factory's error.
    TdtDecoderState state = freshDecoderState(decoderLayers);
    if (count == 0)
        return {};
    if (count < maxModelSamples)
        samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);

    DecoderArguments arguments;
    arguments.contextFrameAdjustment = 0;
    arguments.isLastChunk = nominalEnd >= total;
    arguments.globalFrameOffset = static_cast<int>((warmup > 0 ? readStart : chunkStart) / frameSamples);
    arguments.language = language;
    if (warmup > 0) {
        arguments.emitTokensAfterGlobalFrame = static_cast<int>(chunkStart / frameSamples);
        arguments.initialTimeIndexOverride = 0;
    }
    const int frames = static_cast<int>((count + frameSamples - 1) / frameSamples);
    const InferenceResult inference = modelCalls.inference(manager, samples, static_cast<int>(count), frames,
                                                           state, arguments, std::move(stopToken));
    std::optional<std::vector<ChunkToken>> tokens = chunkTokensOf(inference);
    if (!tokens)
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    return std::move(*tokens);
}

ChunkProcessor::DualDecodeLayout ChunkProcessor::chooseDualDecodeLayout(const ProbeStatistics &s) {
    using namespace DualDecodeGeometry;
    if (s.nA > 0 && s.cOverA >= cCountRatio && s.cAgree >= cAgreement &&
        s.meanA - cConfidenceBand <= s.meanC && s.meanC <= s.meanA + cConfidenceBand)
        return DualDecodeLayout::C;
    if (s.nA > 0 && s.bOverA < bCountFloor)
        return DualDecodeLayout::A;
    if (s.bOverA <= bCountCeiling && s.meanB > s.meanA + bConfidenceMargin)
        return DualDecodeLayout::B;
    return DualDecodeLayout::A;
}

std::string ChunkProcessor::dualDecodeProbeLine(const ProbeStatistics &s, DualDecodeLayout decision) {
    using StringUtils::formatDecimal;
    return "[dual-decode probe] A=(n=" + std::to_string(s.nA) + ", conf=" + formatDecimal(s.meanA) +
           ") B=(n=" + std::to_string(s.nB) + ", conf=" + formatDecimal(s.meanB) +
           ") C=(n=" + std::to_string(s.nC) + ", conf=" + formatDecimal(s.meanC) +
           ") B/A=" + formatDecimal(s.bOverA) + " C/A=" + formatDecimal(s.cOverA) +
           " C-agree=" + formatDecimal(s.cAgree) + " -> " + layoutLetter(decision);
}

ASRResult ChunkProcessor::processWithDualDecodeArbitration(
    AsrManager &manager, const std::vector<AsrManager *> &workers, int decoderLayers,
    std::int64_t maxModelSamples, Clock::time_point startTime, const ProgressHandler &progressHandler,
    std::optional<Language> language, std::stop_token stopToken) const {
    using namespace DualDecodeGeometry;
    // Refused before the probe reads its first chunk.
    checkedModelSamples(maxModelSamples);
    requireWindowTheModelTakes(workers.empty() ? manager : *workers.front(), maxModelSamples);
    const AppLogger roadLogger("ChunkProcessor");
    const std::int64_t overlap = overlapSamples(chunkSamples);
    const std::int64_t stride = std::max(chunkSamples - overlap, frameSamples) / frameSamples * frameSamples;
    const std::int64_t speechEnd = speechEndSamples();
    const std::vector<ChunkStartDecision> layoutA = silenceAlignedChunkStarts(chunkSamples, stride, false);
    const std::vector<ChunkStartDecision> layoutB = silenceAlignedChunkStarts(chunkSamples, stride, true);
    const std::vector<ChunkStartDecision> layoutC = regularChunkStarts(stride);
    AsrManager &decoder = workers.empty() ? manager : *workers.front();

    auto decode = [&](std::int64_t start, std::int64_t warmup) {
        return decodeOneChunk(start, chunkSamples, warmup, speechEnd, decoder, decoderLayers, maxModelSamples,
                              language, stopToken);
    };
    const auto countA = static_cast<double>(layoutA.size());
    auto report = [&](double done) {
        if (progressHandler)
            progressHandler(std::min(done / countA, 1.0));
    };

    std::vector<std::vector<ChunkToken>> results;
    results.push_back(decode(0, 0));
    report(1);

    const auto lastProbe =
        std::min<std::int64_t>(static_cast<std::int64_t>(layoutA.size()) - 1, lastProbeIndexCap);
    ProbeTally a, b, c;
    for (std::int64_t i = 1; i <= lastProbe; ++i) {
        throwIfDualDecodeStopped(stopToken);
        const auto index = static_cast<std::size_t>(i);
        const std::int64_t startA = layoutA[index].start;
        std::vector<ChunkToken> tokensA = decode(startA, 0);
        if (index < layoutB.size()) {
            const ChunkStartDecision &d = layoutB[index];
            const std::int64_t warmup = d.useWarmupPrefix ? std::min(d.start, warmupCap) : 0;
            b.add(warmup == 0 && d.start == startA ? tokensA : decode(d.start, warmup));
        } else {
            b.add(tokensA);
        }
        if (index < layoutC.size() && layoutC[index].start != startA)
            c.add(decode(layoutC[index].start, 0));
        else
            c.add(tokensA);
        a.add(std::move(tokensA));
    }

    ProbeStatistics stats;
    stats.nA = a.count;
    stats.nB = b.count;
    stats.nC = c.count;
    stats.meanA = a.mean();
    stats.meanB = b.mean();
    stats.meanC = c.mean();
    if (a.count > 0) {
        const std::int64_t tolerance = static_cast<std::int64_t>(overlapSeconds / 0.08) / 2;
        std::int64_t matches = 0;
        for (std::size_t i = 0; i < a.lists.size(); ++i) {
            static const std::vector<ChunkToken> none;
            const std::vector<ChunkToken> &listC = i < c.lists.size() ? c.lists[i] : none;
            for (const ChunkToken &t : a.lists[i])
                if (std::any_of(listC.begin(), listC.end(), [&](const ChunkToken &u) {
                        return u.token == t.token && std::llabs(u.timestamp - t.timestamp) <= tolerance;
                    }))
                    ++matches;
        }
        stats.bOverA = static_cast<float>(b.count) / static_cast<float>(a.count);
        stats.cOverA = static_cast<float>(c.count) / static_cast<float>(a.count);
        stats.cAgree = static_cast<float>(matches) / static_cast<float>(a.count);
    }
    const DualDecodeLayout decision = chooseDualDecodeLayout(stats);
    roadLogger.debug(dualDecodeProbeLine(stats, decision));

    const ProbeTally &chosenProbe = decision == DualDecodeLayout::A   ? a
                                    : decision == DualDecodeLayout::B ? b
                                                                      : c;
    const std::vector<ChunkStartDecision> &chosen = decision == DualDecodeLayout::A   ? layoutA
                                                    : decision == DualDecodeLayout::B ? layoutB
                                                                                      : layoutC;
    for (const std::vector<ChunkToken> &list : chosenProbe.lists)
        results.push_back(list);
    if (lastProbe >= 1)
        report(static_cast<double>(lastProbe + 1));

    for (auto j = static_cast<std::size_t>(lastProbe + 1); j < chosen.size(); ++j) {
        throwIfDualDecodeStopped(stopToken);
        const ChunkStartDecision &d = chosen[j];
        const std::int64_t warmup =
            decision == DualDecodeLayout::B && d.useWarmupPrefix ? std::min(d.start, warmupCap) : 0;
        results.push_back(decode(d.start, warmup));
        report(static_cast<double>(j + 1));
    }

    std::vector<ChunkToken> tokens;
    if (results.size() == 1) {
        tokens = std::move(results.front());
        sortByTimestamp(tokens);
    } else {
        const Vocabulary vocabulary = manager.vocabulary();
        const std::optional<TokenIdSet> spliceSafe = spliceSafeTokenIds(vocabulary);
        const std::optional<CanonicalIdMap> canonical = caseVariantCanonicalIds(vocabulary);
        tokens = std::move(results.front());
        for (std::size_t i = 1; i < results.size(); ++i)
            tokens = mergeChunks(std::move(tokens), results[i], spliceSafe, canonical);
        sortByTimestamp(tokens);
        tokens = collapseSeamWordDuplicates(tokens, vocabulary);
    }
    return resultOf(manager, tokens, startTime);
}

} // namespace DuzezorEduzu
