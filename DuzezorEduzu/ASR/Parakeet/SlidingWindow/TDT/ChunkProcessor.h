#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkToken.h"
#include "DuzezorEduzu/ASR/Parakeet/TokenDeduplication/SequenceMatch.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "DuzezorEduzu/Shared/Audio/AudioSampleSource.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace DuzezorEduzu {

// One transcription of audio longer than a model window: overlapping chunks, decoded apart and merged
// at the seams. A value built for one recording and thrown away; its members are spread over files by
// area (layout and starts, merge, seam words).
struct ChunkProcessor {
    // A planned chunk start and whether its chunk is decoded with audio from before it.
    struct ChunkStartDecision {
        std::int64_t start = 0;
        bool useWarmupPrefix = false;

        bool operator==(const ChunkStartDecision &) const = default;
    };

    // Sizes in samples; chunk, stride and warm-up are whole encoder frames.
    struct ChunkLayout {
        std::int64_t chunkSamples = 0;
        std::int64_t strideSamples = 0;
        std::int64_t melContextSamples = 0;
        std::int64_t warmupPrefixSamples = 0;

        bool operator==(const ChunkLayout &) const = default;
    };

    using TokenIdSet = std::unordered_set<std::int64_t>;
    using CanonicalIdMap = std::unordered_map<std::int64_t, std::int64_t>;

    std::shared_ptr<const AudioSampleSource> sampleSource;
    std::int64_t totalSamples = 0;
    AppLogger logger{"ChunkProcessor"};
    // Finite, and overlapSeconds x 16000 fits in 64 bits.
    double overlapSeconds = 2.0;
    std::int64_t melContextSamples = 1280;
    std::int64_t noMelWarmupPrefixFrames = 0;

    // Layout and starts. Energies are read through `sampleSource`; its read errors end an operation
    // with that error and no partial result. Strides are at least one frame, as the layout gives them.
    ChunkLayout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
    std::vector<ChunkStartDecision> regularChunkStarts(std::int64_t strideSamples) const;
    std::vector<ChunkStartDecision> silenceAlignedChunkStarts(std::int64_t chunkSamples,
                                                              std::int64_t strideSamples,
                                                              bool canUseWarmupPrefix) const;
    // The sample position after the last block with speech-level energy; `totalSamples` when none has.
    std::int64_t speechEndSamples() const;

    // Merge of neighbouring chunk lists (left, then right) into one with the overlap kept once.
    // `left` is taken by value so a fold can move the list merged so far through each seam.
    std::vector<ChunkToken> mergeChunks(std::vector<ChunkToken> left, const std::vector<ChunkToken> &right,
                                        const std::optional<TokenIdSet> &spliceSafeTokenIds,
                                        const std::optional<CanonicalIdMap> &caseVariantCanonicalIds) const;
    // Ids before which a list may be cut without splitting a word; none for an empty vocabulary.
    static std::optional<TokenIdSet> spliceSafeTokenIds(const Vocabulary &vocabulary);
    // Each id whose piece has case variants, mapped to one id of its group; none when no piece has one.
    static std::optional<CanonicalIdMap> caseVariantCanonicalIds(const Vocabulary &vocabulary);
    // Timestamps raised where needed to never fall; order and everything else kept.
    static std::vector<ChunkToken> enforceMonotonicTimestamps(std::vector<ChunkToken> tokens);

    // Drops one of two neighbouring words that differ only in letter case, keeping the lower-case one.
    std::vector<ChunkToken> collapseSeamWordDuplicates(const std::vector<ChunkToken> &tokens,
                                                       const Vocabulary &vocabulary) const;

private:
    struct IndexedToken;

    std::int64_t overlapSamples(std::int64_t forChunkSamples) const;
    bool shouldUseWarmupPrefix(std::int64_t at) const;
    float boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const;
    // Mean square of the samples [from, to), read into `scratch`; 0 for an empty range.
    float energy(std::int64_t from, std::int64_t to, std::vector<float> &scratch) const;

    std::vector<ChunkToken> mergeUsingMatches(const std::vector<SequenceMatch> &matches,
                                              const std::vector<IndexedToken> &overlapLeft,
                                              const std::vector<IndexedToken> &overlapRight,
                                              std::vector<ChunkToken> left,
                                              const std::vector<ChunkToken> &right,
                                              const std::optional<TokenIdSet> &spliceSafeTokenIds) const;
    static std::optional<std::size_t> wordInitialIndex(const std::vector<ChunkToken> &in,
                                                       std::size_t endingAt, const TokenIdSet &safeIds);
    static bool popSeamWord(std::vector<ChunkToken> &from, const TokenIdSet &safeIds);
};

} // namespace DuzezorEduzu
