#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRResult.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrInferencePipeline.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkToken.h"
#include "DuzezorEduzu/ASR/Parakeet/TokenDeduplication/SequenceMatch.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "DuzezorEduzu/Shared/Audio/AudioSampleSource.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform::sys {
class NumberCheck;
}

namespace DuzezorEduzu {

class AsrManager;

// One transcription of audio longer than a model window: overlapping chunks, decoded apart and merged
// at the seams. A value built for one recording and thrown away; its members are spread over files by
// area (layout and starts, merge, seam words, driver, chunk decode, seam gaps, dual decode).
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
    using Clock = std::chrono::steady_clock;
    // Receives fractions of the work done, in [0, 1]; runs on the caller's thread.
    using ProgressHandler = std::function<void(double)>;

    // The two calls a chunk decode makes into the recogniser. Tests replace them with scripts.
    struct ModelCalls {
        using Inference = std::function<InferenceResult(
            AsrManager &worker, std::span<const float> samples, std::optional<int> originalLength,
            std::optional<int> actualAudioFrames, TdtDecoderState &decoderState,
            const DecoderArguments &arguments, std::stop_token stopToken)>;
        using DecoderStateFactory = std::function<TdtDecoderState(int decoderLayers)>;

        Inference inference = &AsrInferencePipeline::executeMLInferenceWithTimings;
        DecoderStateFactory makeDecoderState = &TdtDecoderState::make;
    };

    // The recognisers chunks are decoded on: the caller first, then clones sharing its models. A clone
    // is made when the first chunk is handed to its slot, so a pool costs only the workers its chunks
    // keep busy, however many were asked for.
    class WorkerPool {
    public:
        WorkerPool(AsrManager &manager, std::size_t size) : manager_(&manager), size_(size) {}
        std::size_t size() const { return size_; }
        // The worker of slot `index`, made on first use; the caller itself for slot 0, and when its
        // models are gone so that no clone can be made.
        AsrManager &worker(std::size_t index);

    private:
        AsrManager *manager_;
        std::size_t size_;
        std::vector<std::shared_ptr<AsrManager>> clones_; // by slot; slot 0 is the caller
    };

    // The audio one chunk reads and how its decode is framed. Sample positions in the recording.
    struct ChunkWindow {
        std::int64_t prefix = 0;
        std::int64_t coreEnd = 0;
        std::int64_t chunkEnd = 0;
        std::int64_t readStart = 0;
        std::int64_t readEnd = 0;
        std::int64_t contextSamples = 0;
        std::int64_t globalFrameOffset = 0;
        std::optional<std::int64_t> emitTokensAfterGlobalFrame;
        bool isLastChunk = false;

        bool operator==(const ChunkWindow &) const = default;
    };

    // What one chunk task hands back; the only thing tasks share with the driver.
    struct TaskResult {
        std::int64_t index = 0;
        std::vector<ChunkToken> tokens;
        std::size_t workerIndex = 0;
    };

    enum class DualDecodeLayout { A, B, C };

    // Token counts and mean confidences of the probe under each layout, and how they compare.
    struct ProbeStatistics {
        std::int64_t nA = 0, nB = 0, nC = 0;
        float meanA = 0, meanB = 0, meanC = 0;
        float bOverA = 1, cOverA = 1, cAgree = 1;
    };

    // The fields in order; without model calls, the recogniser's own.
    ChunkProcessor() = default;
    ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, std::int64_t totalSamples,
                   AppLogger logger, double overlapSeconds, std::int64_t melContextSamples,
                   std::int64_t noMelWarmupPrefixFrames);
    ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, std::int64_t totalSamples,
                   AppLogger logger, double overlapSeconds, std::int64_t melContextSamples,
                   std::int64_t noMelWarmupPrefixFrames, ModelCalls modelCalls);

    std::shared_ptr<const AudioSampleSource> sampleSource;
    std::int64_t totalSamples = 0;
    AppLogger logger{"ChunkProcessor"};
    // Finite, and overlapSeconds x 16000 fits in 64 bits.
    double overlapSeconds = 2.0;
    std::int64_t melContextSamples = 1280;
    std::int64_t noMelWarmupPrefixFrames = 0;
    ModelCalls modelCalls;

    // Transcribes all of `sampleSource`. Chunks run in parallel on a pool of recognisers; every chunk
    // task has ended when this returns or throws. A stop request ends the run with CancellationError.
    ASRResult process(AsrManager &manager, Clock::time_point startTime,
                      const ProgressHandler &progressHandler, std::optional<Language> language,
                      std::stop_token stopToken) const;

    // `count` worker slots, the manager first; none when count < 1, or above 1 without loaded models.
    std::optional<WorkerPool> makeWorkerPool(AsrManager &manager, int count) const;

    // The window of the chunk starting at `start`; none when the chunk would be empty.
    std::optional<ChunkWindow> chunkWindow(std::int64_t start, std::int64_t index,
                                           const ChunkStartDecision &decision, const ChunkLayout &layout,
                                           std::int64_t speechEnd, bool trimToSpeechEnd) const;

    // Decodes one chunk's samples (read over [readStart, readEnd)) from a fresh decoder state.
    TaskResult decodeChunk(AsrManager &worker, std::vector<float> samples, const ChunkWindow &window,
                           int decoderLayers, std::int64_t maxModelSamples, std::optional<Language> language,
                           std::int64_t index, std::size_t workerIndex, std::stop_token stopToken) const;

    // Seam-gap repair: decodes fresh windows over long token gaps that hold speech-like energy and
    // inserts what they find.
    std::vector<ChunkToken> repairSeamGaps(std::vector<ChunkToken> tokens, AsrManager &manager,
                                           int decoderLayers, std::int64_t maxModelSamples,
                                           double minGapSeconds, float speechRmsThreshold,
                                           const std::optional<TokenIdSet> &spliceSafeTokenIds,
                                           const Vocabulary &vocabulary, std::optional<Language> language,
                                           std::stop_token stopToken) const;
    // 0.3 x the 75th percentile of the non-silent frame levels, within [0.0005, 0.008].
    float adaptiveSpeechRmsThreshold() const;
    // Seconds of whole frames in [from, to) whose level is above `threshold`; only the recording's own frames
    // count (the span is held inside it).
    double speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const;

    // The dual-decode road: probes the first chunks under three layouts and finishes with the winner,
    // one chunk at a time on the first worker.
    ASRResult processWithDualDecodeArbitration(AsrManager &manager, const std::vector<AsrManager *> &workers,
                                               int decoderLayers, std::int64_t maxModelSamples,
                                               Clock::time_point startTime,
                                               const ProgressHandler &progressHandler,
                                               std::optional<Language> language,
                                               std::stop_token stopToken) const;
    // One chunk of any dual-decode layout, from a fresh decoder state.
    std::vector<ChunkToken> decodeOneChunk(std::int64_t chunkStart, std::int64_t chunkSamples,
                                           std::int64_t warmupSamples, std::int64_t speechEndSamples,
                                           AsrManager &manager, int decoderLayers,
                                           std::int64_t maxModelSamples, std::optional<Language> language,
                                           std::stop_token stopToken) const;
    static DualDecodeLayout chooseDualDecodeLayout(const ProbeStatistics &statistics);
    static std::string dualDecodeProbeLine(const ProbeStatistics &statistics, DualDecodeLayout decision);

    // Layout and starts. Energies are read through `sampleSource`; its read errors end an operation
    // with that error and no partial result. A stride below one frame is refused.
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

    // [from, from + count) into a zeroed buffer with room for `capacity` samples; samples that are not
    // finite numbers are refused.
    std::vector<float> readChunkSamples(std::int64_t from, std::int64_t count, std::int64_t capacity) const;
    // The model window a decode pads to: 1 to 2^24 samples (a larger one would ask for gigabytes of
    // padding; a smaller one for none), refused by name otherwise.
    static std::int64_t checkedModelSamples(std::int64_t maxModelSamples);
    // Refuses, naming maxModelSamples, a window the worker's preprocessor does not take ("audio_signal").
    static void requireWindowTheModelTakes(const AsrManager &worker, std::int64_t maxModelSamples);
    // Refusals of the values a caller hands in, as ASRError.processingFailed naming the value.
    static const platform::sys::NumberCheck &chunkInputCheck();
    // The decode's tokens; empty without tokens or encoder frames, none when the token, timestamp and
    // confidence lists disagree in length. Mismatched durations count as 0.
    static std::optional<std::vector<ChunkToken>> chunkTokensOf(const InferenceResult &inference);
    // A fresh decoder state set to its start.
    TdtDecoderState freshDecoderState(int decoderLayers) const;
    std::vector<ChunkToken> repairOneGap(const std::vector<ChunkToken> &tokens, std::size_t j,
                                         std::int64_t gapStart, std::int64_t gapEnd, std::int64_t startSample,
                                         std::int64_t endSample, AsrManager &manager, int decoderLayers,
                                         std::int64_t maxModelSamples,
                                         const std::optional<TokenIdSet> &spliceSafeTokenIds,
                                         const Vocabulary &vocabulary, std::optional<Language> language,
                                         const std::stop_token &stopToken) const;
    // The result of a final token list, built by the manager's text, timing and confidence rules.
    ASRResult resultOf(AsrManager &manager, const std::vector<ChunkToken> &tokens,
                       Clock::time_point startTime) const;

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
