#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenTiming.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLPredictionOptions.h"
#include "platform/coreml/MLState.h"
#include "platform/sys/OrderedDelivery.h"
#include "platform/sys/SerialExecutor.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

struct StreamingNemotronMultilingualAsrManagerTestAccess;

// The multilingual streaming Nemotron recogniser: one cache-aware streaming encoder steered by a
// language prompt, several possible decode paths, a language-tag aware tokenizer and an optional
// forced language prefix.
//
// Two locks stand in for the actor. The operation lock is held for a whole load, reset, cleanup,
// language change and chunk. The state lock guards what the immediate setters and getters touch and is
// never held while a model runs. Partial texts are queued under the operation lock, one per chunk, and
// handed to the callback in chunk order right after their chunk, with it released: the callback may
// call every operation (setLanguage, reset, finish, ...), and what it changes holds from the next chunk.
// A stream uses one model set from its first decoded chunk to its finish: a load or an attach from
// another thread (or a callback) in between ends it, and its process() and finish() fail, naming that
// call, until reset(). A language, prompt or vocabulary change applies from the next chunk.
class StreamingNemotronMultilingualAsrManager {
public:
    using Callback = std::function<void(const std::string &)>;
    using ArrayPtr = std::shared_ptr<platform::coreml::MLMultiArray>;
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;
    using OptionsPtr = std::shared_ptr<platform::coreml::MLPredictionOptions>;

    // Without a configuration: CPU and Neural Engine, low-precision accumulation allowed.
    explicit StreamingNemotronMultilingualAsrManager(
        std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt);
    ~StreamingNemotronMultilingualAsrManager();
    StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager &) = delete;
    StreamingNemotronMultilingualAsrManager &operator=(const StreamingNemotronMultilingualAsrManager &) = delete;

    // Reads metadata.json, the encoder and whichever decode models the folder has, tokenizer.json; then
    // the vocabulary bias, fresh stream state, prediction options, step buffers and a warm-up.
    // A failing step keeps what the earlier steps set.
    void loadModels(const std::filesystem::path &directory);

    // Stores the terms and rebuilds the bias; an empty list removes it.
    void setCustomVocabulary(std::vector<CustomVocabularyTerm> terms);

    // The configuration the compute-unit variable `name` asks for: `base` itself when it is unset or
    // unknown (with a warning), else a fresh default configuration with those units.
    static platform::coreml::MLModelConfiguration
    computeUnitOverride(const std::string &name, const platform::coreml::MLModelConfiguration &base,
                        const AppLogger &logger);
    // Reusable output arrays for every fixed-shape output that is not fed back; null when none qualifies.
    static OptionsPtr makePredictionOptions(const ModelPtr &model);
    static const std::set<std::string> &loopbackOutputNames();

    void setPartialCallback(Callback callback);
    // The prompt id of the code (the default without one); seeds the new tag when the forced prefix is on.
    void setLanguage(const std::optional<std::string> &language);
    void setForcedPrefix(bool enabled);
    bool forcedPrefixEnabled() const;
    // Prompt ids outside 32 bits are clamped, with a warning.
    void setPromptId(std::int64_t promptId);
    std::int64_t promptId() const;
    std::optional<std::string> detectedLanguage() const;
    // Keeps the first language of the utterance.
    void recordDetectedLanguage(const std::string &language);
    std::int32_t currentPromptIdValue() const;

    // An empty stream with fresh caches; models, language, prompt, vocabulary and counters stay. Never fails.
    void reset();
    // reset(), then the main models and the tokenizer go. Never fails.
    void cleanup();

    NemotronMultilingualStreamingConfig config() const;
    platform::coreml::MLModelConfiguration mlConfiguration() const;
    bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool append);

    // Lifetime counters; reset() leaves them.
    std::uint64_t prepNanos() const;
    std::uint64_t encNanos() const;
    std::uint64_t decNanos() const;
    std::int64_t chunkCount() const;
    std::int64_t vadSkipCount() const;
    std::int64_t specWindowsTotal() const;
    std::int64_t specWindowsAllBlank() const;
    std::int64_t specWindowsHitNonBlank() const;
    // Per utterance; cleared with the rescue state.
    std::int64_t detectedBlankSpanCount() const;
    std::int64_t blankRescueCount() const;

    // ---- Audio intake, finish and blank-span rescue ----

    // Converts to 16 kHz mono and buffers the samples without decoding them. A conversion failure
    // appends nothing.
    void appendAudio(const platform::audio::PCMBuffer &buffer);
    // Converts like appendAudio, then continues as process(samples).
    std::string process(const platform::audio::PCMBuffer &buffer);
    // Buffers the samples and decodes every whole chunk, each with the following chunk as look-ahead
    // when that is buffered in full. Always returns ""; the text comes through the partial callback and
    // getPartialTranscript(). Not ready: ASRError::notInitialized before the buffer is touched.
    std::string process(std::span<const float> samples);
    // Decodes every waiting sample (whole chunks, then the rest padded with zeros), examines a span still
    // open, and returns the utterance's text; the tokens and timings move into the last-finish snapshot.
    std::string finish();
    struct FinishResult {
        std::string text;
        std::vector<TokenTiming> timings;
    };
    FinishResult finishWithTokenTimings();
    // The text of the tokens so far; records the decoded language when none is known yet.
    std::string getPartialTranscript();
    std::vector<TokenTiming> getTokenTimings() const;
    struct DecodeStats {
        std::int64_t tokenCount = 0;
        std::optional<std::string> detectedLanguage;
        std::int64_t processedChunks = 0;
    };
    DecodeStats lastDecodeStats() const;
    // Trimmed, first character upper-cased, and a full stop ("。" for zh and ja) unless the text already
    // ends in terminal punctuation. Blank text comes back as it was.
    static std::string tidyTerminalPunctuation(const std::string &text, const std::optional<std::string> &language);

    // The blank-span rescue's settings, read once per process: DUZEZOREDUZU_RESCUE_RMS_THRESHOLD (the
    // whole text a float with no leading blank, else 0.0025; 0 or below or NaN switches the rescue off)
    // and DUZEZOREDUZU_DISABLE_BLANK_RESCUE (unset, or "0", "false", "no" in any case, keeps it on).
    static float parseRescueRmsThreshold(const std::optional<std::string> &text);
    static bool parseBlankRescueEnabled(const std::optional<std::string> &text);
    static float rescueRmsThreshold();
    static bool blankRescueEnabled();
    // A Unicode letter, mark or number anywhere in the text.
    static bool containsLexicalContent(std::string_view text);

private:
    friend struct StreamingNemotronMultilingualIntakeTestAccess;

    // The caller holds operationMutex for these.
    bool rescueTrackingOn() const;
    // Every whole waiting chunk, as process() runs them.
    void drainWholeChunks();
    // finish() under the operation lock.
    std::string finishUtterance();
    // Timings of the encoder's grid on the caller's timeline; the caller holds stateMutex.
    std::vector<TokenTiming> onCallerTimeline(std::vector<TokenTiming> timings) const;
    // With operationMutex held (by the caller's guard): hands the queued partial texts to the callback
    // with it released, then takes it again, also when the callback throws.
    void deliverBetweenChunks();
    // One chunk at the offset. A chunk the pipeline consumed is passed (the offset moves), its span
    // tracking runs, and only then does an error go on; a chunk it did not consume stays waiting.
    // The span tracker sees the first `heard` samples only: finish() pads its last chunk with zeros the
    // caller never gave.
    void runBufferedChunk(std::optional<std::span<const float>> next,
                          std::size_t heard = std::numeric_limits<std::size_t>::max());
    void compactAudioBuffer();
    void updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame);
    void closeSpanAndMaybeRescue();
    void rescueDecode(const std::vector<float> &span, std::int64_t spanStartFrame, std::int64_t spanEndFrame);
    void resetStatesForRescue();

    // ---- end of audio intake, finish and blank-span rescue ----

public:
    // ---- Shared model sets and variant downloads ----
    // Reads one model folder into a holder that many managers attach to; without a configuration, the
    // manager's default. A package is compiled on every call and never kept. Nothing partial is returned.
    static std::shared_ptr<const SharedNemotronMultilingualModels>
    preloadShared(const std::filesystem::path &directory,
                  std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt);
    // Takes over the holder's models, tokenizer and configurations and makes this manager's own stream
    // state, prediction options and step buffers. Reads no file; fails only in the state reset, after
    // the references were taken over, and then leaves the manager not ready.
    void loadFromShared(const SharedNemotronMultilingualModels &shared);

    // "latin" for codes beginning en, es, fr, it, pt or de in any case, else "multilingual".
    static std::string languageDirectory(const std::string &languageCode);
    // <models root>/nemotron-multilingual/<family>/<chunkMs>ms, fetched unless it is complete locally; a
    // cached tokenizer with a stray "<blank>" is fetched again. The root is `to`, else the library's
    // models folder. A stop surfaces as CancellationError.
    static std::filesystem::path downloadVariant(const std::string &languageCode, std::int64_t chunkMs,
                                                 const std::optional<std::filesystem::path> &to,
                                                 DownloadProgressHandler progressHandler,
                                                 const ModelHub::CallOptions &options);
    static std::shared_ptr<const SharedNemotronMultilingualModels>
    downloadAndPreloadShared(const std::string &languageCode, std::int64_t chunkMs,
                             const std::optional<std::filesystem::path> &to,
                             std::optional<platform::coreml::MLModelConfiguration> configuration,
                             DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options);
    // "<blank>" at an id other than the metadata's blank index. Unreadable or malformed files answer false.
    static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path &tokenizerPath,
                                              const std::filesystem::path &metadataPath);

private:
    // Loading and attaching share these. The caller holds operationMutex.
    static platform::coreml::MLModelConfiguration defaultMLConfiguration();
    // The second dimension of the batched joint's "encoder_proj" when it is a usable width.
    std::optional<std::int64_t> batchedJointWidth() const;
    // The seven option sets, from the models as they stand.
    void makeAllPredictionOptions();
    // ---- end of shared model sets and variant downloads ----

private:
    friend struct StreamingNemotronMultilingualAsrManagerTestAccess;

    // Models, tokenizer and the streaming state present for process() (finish also needs the tokenizer).
    bool isReady() const;
    // The caller holds operationMutex_ for these.
    void resetStream();
    // Drops every model, what was made from them (options, step buffers, vocabulary bias), the
    // tokenizer and the model folder, so what a load or an attach does not set is absent.
    void releaseModelSet();
    // A load or an attach that failed part way: without its encoder the manager is not ready.
    void abandonPartialLoad();
    // What every load and attach does once the models and the tokenizer are in place: the stored
    // language's prompt, the stored vocabulary's bias, fresh stream state, options and step buffers, and
    // the forced prefix of the stored language.
    void settleModelSet();
    // The prompt id of currentLanguageCode in config_; the caller holds stateMutex.
    std::int32_t storedLanguagePromptId() const;
    // A stream that a chunk of the earlier model set decoded cannot go on with another set: its ids
    // would be read with the new vocabulary. `change` names the call that replaced the set.
    void interruptOpenStream(const std::string &change);
    // The error a stream broken by a failed chunk or a change of model set gives until reset().
    void refuseBrokenStream() const;
    void resetStates();
    void applyForcedPrefixIfNeeded();
    void applyForcedPrefixLogged();
    void resetRescueState();
    // At most four predictions on dummy inputs; never fails.
    void warmupModels();

    // The compiled bundle in `folder`, compiling the package beside it once when there is none.
    std::filesystem::path locateModelBundle(const std::filesystem::path &folder, const std::string &compiled,
                                            const std::string &uncompiled);
    // Whether `folder` holds the compiled bundle or the package of model `stem`.
    static bool modelBundlePresent(const std::filesystem::path &folder, const std::string &stem);
    // Loads the bundle locateModelBundle finds. One it could only leave in the compiler's temporary folder
    // is removed once loaded: the model keeps its weight file open, and nothing else would remove it.
    ModelPtr loadModelBundle(const std::filesystem::path &folder, const std::string &compiled,
                             const std::string &uncompiled,
                             const platform::coreml::MLModelConfiguration &configuration);
    void loadOptionalModel(const std::filesystem::path &folder, const std::string &stem, ModelPtr &field,
                           const std::optional<std::string> &overrideName, const std::string &loadedLine);
    void logSmartSpeculativeStatus() const;
    void makeStepBuffers();

    // The caller holds operationMutex for these.
    void rebuildVocabularyBias();
    void loadLogitsStepDecoderForVocabulary();
    // The arg-max of a Float32 or Float16 logits array, moved to a vocabulary term's piece when its boost
    // wins. Other element types are ASRError::processingFailed.
    std::int64_t selectToken(const platform::coreml::MLMultiArray &logits);
    // The same rule over `count` scores from `offset`, `stride` elements apart (one row of a larger array).
    std::int64_t selectTokenInRow(const platform::coreml::MLMultiArray &logits, std::int64_t offset,
                                  std::int64_t stride, std::int64_t count);
    std::int64_t chooseToken(const float *scores, std::size_t count);

    // ---- One chunk (the caller holds operationMutex) ----

    // What the next chunk's encoder call left: its outputs, the caches after it and its mel cache.
    struct PrefetchResult {
        ArrayPtr encoded;
        ArrayPtr encoderProj;
        ArrayPtr cacheChannel;
        ArrayPtr cacheTime;
        ArrayPtr cacheLen;
        ArrayPtr newMelCache;
    };
    // Everything the prefetch task works with, handed over when it starts.
    struct PrefetchJob {
        std::span<const float> samples;
        const NemotronMelExtractor *melExtractor = nullptr;
        ModelPtr encoder;
        ArrayPtr cacheChannel;
        ArrayPtr cacheTime;
        ArrayPtr cacheLen;
        ArrayPtr melCache;
        std::int32_t promptId = 0;
        std::int64_t totalMelFrames = 0;
        std::int64_t melFeatures = 0;
        std::int64_t preEncodeCache = 0;
        float vadRmsThreshold = 0;
    };
    // The decoder state within a chunk and the ids it emitted.
    struct DecoderWork {
        std::int32_t token = 0;
        ArrayPtr h;
        ArrayPtr c;
        std::vector<int> newTokens;
    };
    // The chunk's encoder outputs as the decode paths read them, checked once per chunk.
    struct ChunkFrames {
        ArrayPtr encoded;
        ArrayPtr encoderProj; // null when the encoder gave none
        std::int64_t frames = 0;
        bool encoderStepBufFits = false;
        bool encoderProjStepBufFits = false;
    };
    enum class StepPath { b3b1, b2, b1, barePair };
    struct StepOutcome {
        std::int64_t symbol = 0;
        ArrayPtr h;
        ArrayPtr c;
    };

    // Gate, encoder (or the prefetched result), decode, bookkeeping. Once the encoder state has moved
    // on, the chunk is consumed even when a later step fails: the decoder state of the last emitted
    // token is kept, the frame base moves by the chunk's frames, processedChunks by one, and
    // lastChunkConsumed tells the caller to move past it before the error goes on. A failure before
    // that point changes nothing but chunkCount and the gate counters, so the chunk can be retried.
    void processChunk(std::span<const float> samples, std::optional<std::span<const float>> nextChunkSamples);
    static std::optional<PrefetchResult> runPrefetch(const PrefetchJob &job, const std::stop_token &stop);
    ChunkFrames checkChunkFrames(ArrayPtr encoded, ArrayPtr encoderProj) const;

    // Mel cache and step buffers.
    ArrayPtr prependMelCache(const platform::coreml::MLMultiArray &chunkMel) const;
    ArrayPtr extractMelCache(const platform::coreml::MLMultiArray &chunkMel) const;
    static ArrayPtr prependMelCachePure(const ArrayPtr &melCache, const platform::coreml::MLMultiArray &chunkMel,
                                        std::int64_t totalMelFrames, std::int64_t melFeatures,
                                        std::int64_t preEncodeCache);
    static ArrayPtr extractMelCachePure(const platform::coreml::MLMultiArray &chunkMel, std::int64_t melFeatures,
                                        std::int64_t preEncodeCache);
    static ArrayPtr sliceDecoderOutput(const platform::coreml::MLMultiArray &decoderOut);
    // What a prediction network returns as "decoder_out": [1, decoderHidden, steps]. Under the operation
    // lock, as config_ changes only there.
    std::vector<std::int64_t> decoderOutShape() const;
    // The fill forms write the frame flat into a buffer that the caller made sure holds it.
    static void fillEncoderStep(platform::coreml::MLMultiArray &into, const platform::coreml::MLMultiArray &from,
                                std::int64_t timeIndex);
    static ArrayPtr extractEncoderStep(const platform::coreml::MLMultiArray &from, std::int64_t timeIndex);
    static void fillEncoderProjStep(platform::coreml::MLMultiArray &into,
                                    const platform::coreml::MLMultiArray &from, std::int64_t timeIndex);
    static ArrayPtr extractEncoderProjStep(const platform::coreml::MLMultiArray &from, std::int64_t timeIndex);
    // Frame t into the actor's buffer when it fits, else into a new array.
    ArrayPtr encoderStepFor(const ChunkFrames &chunk, std::int64_t t);
    ArrayPtr encoderProjStepFor(const ChunkFrames &chunk, std::int64_t t);

    // Per-frame decode.
    void decodeFrames(const ChunkFrames &chunk, DecoderWork &work, const NemotronMultilingualTokenizer &tokenizer);
    // The first path whose models are loaded; nothing when none is.
    std::optional<StepPath> chooseStepPath(bool hasProjectedStep) const;
    // One step of `path` from the work's token and state. The drain of the speculative decode has its
    // own messages, default options on the bare pair and always the token buffers.
    StepOutcome runStep(StepPath path, const DecoderWork &work, const ArrayPtr &encoderStep,
                        const ArrayPtr &projectedStep, bool preallocate, bool drain, const ModelPtr &bareDecoder);
    // "token" and "token_length": the reused buffers when `preallocate` is set and they exist, else new.
    std::pair<ArrayPtr, ArrayPtr> tokenInputs(std::int32_t token, bool preallocate);
    void emitToken(std::int64_t token, std::int64_t frameInChunk, ArrayPtr h, ArrayPtr c, DecoderWork &work,
                   const NemotronMultilingualTokenizer &tokenizer);
    void appendTokenTiming(std::int64_t tokenId, std::int64_t frameInChunk,
                           const NemotronMultilingualTokenizer &tokenizer);
    static std::optional<std::string> tokenizerPiece(std::int64_t tokenId,
                                                     const NemotronMultilingualTokenizer &tokenizer);

    // Speculative blank decode: windows of K frames, one decoder step and one batched joint each.
    void runSpeculativeBlankDecodeV2(const ChunkFrames &chunk, std::int64_t numEncoderFrames,
                                     const ModelPtr &decoder, const ModelPtr &jointBatched, DecoderWork &work,
                                     const NemotronMultilingualTokenizer &tokenizer);
    void drainFrame(const ChunkFrames &chunk, std::int64_t frame, const ModelPtr &decoder, DecoderWork &work,
                    const NemotronMultilingualTokenizer &tokenizer);
    void traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit, float pickedLogit) const;

    // Moves a compiled bundle to its place beside the package; tests make it fail.
    using BundleMove = std::function<void(const std::filesystem::path &from, const std::filesystem::path &to)>;
    BundleMove bundleMove;

    AppLogger logger{"NemotronMultilingualStreaming"};

    mutable std::mutex operationMutex;
    platform::sys::OrderedDelivery partialDelivery;
    mutable std::mutex stateMutex;

    // Under operationMutex.
    std::optional<NemotronMelExtractor> melExtractor;
    std::optional<NemotronMelExtractor> prefetchMelExtractor;
    ModelPtr encoder;
    ModelPtr decoder;
    ModelPtr joint;
    ModelPtr decoderJoint;
    ModelPtr decoderJointArgmax;
    ModelPtr decoderJointNoEncProj;
    ModelPtr jointNoEncProjBatched;
    std::int64_t jointNoEncProjBatchedK = 8;
    // Under stateMutex (written with operationMutex held too).
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    NemotronMultilingualStreamingConfig config_;
    bool appendTerminalPunctuation_ = false;
    // The stream's resampler and samples: finish() takes the resampler's tail, reset() starts both
    // afresh; a load leaves the stream as it is. Decoded samples are consumed and compacted later.
    StreamIntake intake;
    std::vector<int> accumulatedTokenIds;
    // Under operationMutex.
    std::vector<CustomVocabularyTerm> vocabularyTerms;
    std::unique_ptr<NemotronVocabularyBias> vocabularyBias;
    std::vector<float> logitsScratch;
    std::optional<std::filesystem::path> modelDirectory;
    // Under stateMutex.
    std::vector<TokenTiming> accumulatedTokenTimings;
    std::int64_t absoluteFrameBase = 0;
    std::vector<TokenTiming> lastFinishTokenTimings;
    // Zeros finish() padded onto earlier utterances of this stream: the encoder heard them, the caller's
    // timeline holds no room for them, so the timings handed out are moved back by them.
    std::int64_t timelinePaddingSamples = 0;
    std::optional<std::string> firstDetectedLanguage;
    // Under operationMutex: the streaming state.
    ArrayPtr cacheChannel;
    ArrayPtr cacheTime;
    ArrayPtr cacheLen;
    std::shared_ptr<platform::coreml::MLState> encoderState;
    ArrayPtr melCache;
    ArrayPtr prefetchedMel;
    OptionsPtr encoderPredictionOptions;
    OptionsPtr decoderPredictionOptions;
    OptionsPtr jointPredictionOptions;
    OptionsPtr decoderJointPredictionOptions;
    OptionsPtr decoderJointArgmaxPredictionOptions;
    OptionsPtr decoderJointNoEncProjPredictionOptions;
    OptionsPtr jointNoEncProjBatchedPredictionOptions;
    ArrayPtr encoderStepBuf;
    ArrayPtr encoderProjStepBuf;
    ArrayPtr encProjReusable;
    ArrayPtr encProjBatchReusable;
    ArrayPtr tokenInputBuf;
    ArrayPtr tokenLenBuf;
    ArrayPtr prefetchedEncoded;
    ArrayPtr prefetchedEncoderProj;
    ArrayPtr prefetchedCacheChannel;
    ArrayPtr prefetchedCacheTime;
    ArrayPtr prefetchedCacheLen;
    // The thread that runs every prefetch of this stream, started with the first one: a thread per
    // chunk would cost its start and a cold set of work buffers each time.
    std::unique_ptr<platform::sys::SerialExecutor> prefetchWorker;
    // Whether the last processChunk used its chunk up: decoded, skipped by the gate, or failed after the
    // encoder moved on. A caller that got an error moves past the chunk when this is set.
    bool lastChunkConsumed = false;
    // A consumed chunk failed before all its frames were decoded: the stream refuses to go on until
    // reset().
    bool chunkWordsLost = false;
    // Chunks of the current stream (since the last finish or reset) that the pipeline used up.
    std::int64_t chunksThisStream = 0;
    // The call that replaced the model set under an open stream; the stream refuses to go on until reset().
    std::optional<std::string> streamInterruptedBy;
    // Under stateMutex: lifetime counters.
    std::uint64_t prepNanos_ = 0;
    std::uint64_t encNanos_ = 0;
    std::uint64_t decNanos_ = 0;
    std::int64_t chunkCount_ = 0;
    std::int64_t vadSkipCount_ = 0;
    std::int64_t specWindowsTotal_ = 0;
    std::int64_t specWindowsAllBlank_ = 0;
    std::int64_t specWindowsHitNonBlank_ = 0;
    // Under operationMutex: energy gate and blank rescue.
    std::int64_t vadConsecutiveLowChunks = 0;
    // Span frames count from absoluteFrameBase's origin: no counter of their own to fall out of step.
    bool rescueSpanOpen = false;
    std::int64_t rescueSpanStartFrame = 0;
    std::int64_t rescueSpanLastSpeechFrame = 0;
    std::int64_t rescueSpanSpeechWindows = 0;
    std::int64_t rescueSpanPreRollFrames = 0;
    std::int64_t rescueSilentWindowRun = 0;
    std::vector<float> rescueSpanAudio;
    bool rescueSpanOverflowed = false;
    std::vector<float> rescuePreRollTail;
    bool inBlankRescue = false;
    // Speech ran on to the end of the audio a finish() decoded: the span that opens on the first window
    // after it goes on with words decided before the finish, and is not taken for speech without words.
    bool rescueSpeechAtFinish = false;
    bool rescueSpanContinues = false;
    // Under stateMutex.
    std::int64_t detectedBlankSpanCount_ = 0;
    std::int64_t blankRescueCount_ = 0;
    // Under operationMutex.
    ArrayPtr hState;
    ArrayPtr cState;
    std::int32_t lastToken;
    // Under stateMutex.
    std::int32_t currentPromptId;
    std::optional<std::string> currentLanguageCode;
    bool useForcedPrefix = false;
    Callback partialCallback;
    std::int64_t processedChunks = 0;
    std::int64_t lastFinishTokenCount = 0;
    std::optional<std::string> lastFinishDetectedLanguage;
    std::int64_t lastFinishProcessedChunks = 0;
    platform::coreml::MLModelConfiguration mlConfiguration_;
};

} // namespace DuzezorEduzu
