#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/TranscriptRescoring.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowBatchRecognizer.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowRendering.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowUpdateStream.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRResult.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Shared/Audio/AudioSampleSource.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/audio/PCMBuffer.h"
#include "platform/sys/Channel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace DuzezorEduzu {

class AsrModels;
struct CtcModels;
class CustomVocabularyContext;

// Recognises a live stream with the batch Parakeet recogniser over overlapping windows: left context,
// centre chunk, right context. A recognition thread takes queued buffers, cuts a window whenever its
// right context has arrived, and publishes volatile text (later windows may still revise it) and
// confirmed text.
//
// Locks: the operation lock serialises every operation that changes the stream, and every window is
// decoded under it, so reset(), finish()'s text and cleanup() wait for a window in progress. The state
// lock guards what the getters read; streamAudio, the getters, transcriptionUpdates and cancel() never
// wait for a window. Writers hold both; the recognition thread reads its own fields under the operation
// lock alone.
class SlidingWindowAsrManager {
public:
    static constexpr int samplesPerSecond = 16000;
    static constexpr int samplesPerFrame = 1280;

    explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config);
    ~SlidingWindowAsrManager();
    SlidingWindowAsrManager(const SlidingWindowAsrManager &) = delete;
    SlidingWindowAsrManager &operator=(const SlidingWindowAsrManager &) = delete;

    // Downloads (when missing) and loads the v3 model set with the int8 encoder, then installs it; a stop
    // ends the transfer as CancellationError and installs nothing.
    void loadModels(const std::optional<std::filesystem::path> &to, DownloadProgressHandler progressHandler,
                    const ModelHub::CallOptions &options);
    // Installs a loaded set in a new batch recogniser, which stays installed even when loading fails.
    void loadModels(const AsrModels &models);
    // Installs any batch recogniser in its place (how tests record and script windows).
    void loadModels(std::shared_ptr<SlidingWindowBatchRecognizer> recognizer);

    // A new vocabulary session; a failure keeps the earlier one. Every later window is rescored.
    void configureVocabularyBoosting(const CustomVocabularyContext &vocabulary, const CtcModels &ctcModels,
                                     std::optional<VocabularyRescorer::Config> config = std::nullopt);
    // The same with any rescorer in place of a vocabulary session.
    void configureVocabularyBoosting(std::shared_ptr<const TranscriptRescoring> session,
                                     std::size_t termCount);

    // Validates the configuration and starts the recognition thread; returns at once. Refused while an
    // earlier recognition thread still runs (one input queue cannot feed two readers); nothing changes.
    void startStreaming(AudioSource source);
    // Queues a copy of the buffer; never waits. Dropped, with one warning, once finish() or cancel()
    // ended the input.
    void streamAudio(const platform::audio::PCMBuffer &buffer);
    // A new update stream; it replaces the stored one, which receives nothing more.
    SlidingWindowUpdateStream transcriptionUpdates();
    // Ends the input, waits for the recognition thread to decode the queue and the tail, and returns the
    // final text. Throws windowsLost when a window could not be decoded (its words would be missing), until
    // reset(). Clears nothing.
    std::string finish();
    // Empties the text state for a new stream, after any window in progress has landed, and drops every
    // buffer still queued from the old stream. Once finish() or cancel() has ended the input and the
    // recognition thread has returned, it also opens a new input, so startStreaming() can take the next
    // stream.
    void reset();
    // Ends the input and the update stream and cancels the recognition thread; does not wait.
    void cancel();
    // cancel(), then releases the batch recogniser's models.
    void cleanup();

    std::string volatileTranscript() const;
    std::string confirmedTranscript() const;
    AudioSource source() const;
    const SlidingWindowAsrConfig &config() const { return config_; }

    // Stream state, for callers that watch the recogniser (and its tests).
    int processedChunks() const;
    int failedWindowCount() const;
    std::optional<SlidingWindowAsrError> lastWindowError() const;
    std::optional<TdtDecoderState> decoderState() const;
    std::vector<int> accumulatedTokens() const;
    std::vector<int> accumulatedTokenTimestamps() const;
    std::optional<std::string> lastWindowRenderedLastWord() const;
    long long retainedSampleCount() const;
    long long bufferStartIndex() const;
    long long nextWindowCenterStart() const;
    bool isRecognitionRunning() const { return taskRunning_.load(); }

    // Window-relative frames to stream frames: each plus windowStartSample / 1280 (truncated);
    // std::out_of_range naming windowStartSample when it is negative or a frame would pass the int range.
    static std::vector<int> applyGlobalFrameOffset(const std::vector<int> &timestamps,
                                                   long long windowStartSample);
    // The non-empty ones of the two, joined with one space.
    static std::string appendingVolatile(const std::string &first, const std::string &second);
    // The last word of the window as the transcript shows it: a replacement applied to the raw text's last
    // word, else the final text's last word.
    static std::optional<std::string>
    renderedLastWord(const std::string &rawText, const std::string &finalText,
                     const std::vector<VocabularyRescorer::RescoringResult> &replacements);

private:
    struct Geometry {
        long long chunk;
        long long left;
        long long right;
    };

    // A buffer as streamAudio queued it, with the stream it belongs to: one queued before a reset() is the
    // old stream's and is dropped, whenever the recognition thread reaches it.
    struct QueuedBuffer {
        platform::audio::PCMBuffer buffer;
        std::uint64_t stream = 0;
    };
    using Input = platform::sys::Channel<QueuedBuffer>;
    std::shared_ptr<Input> input() const;

    void runRecognition(std::stop_token stop);
    // Takes the buffer (or, with none, the resampler's tail) through the intake onto the retained samples;
    // false when the task must end. A buffer of an earlier stream is dropped; one the intake refuses is
    // logged and the stream goes on with the next.
    bool appendConverted(const QueuedBuffer *queued, std::stop_token stop);
    void appendSamplesAndProcess(std::stop_token stop);
    void flushRemaining(std::stop_token stop);
    // [windowStart, windowEnd) of the retained samples, or nothing when they no longer hold it. Valid
    // while the operation lock is held: only its holder changes the retained samples.
    std::optional<std::span<const float>> cutWindow(long long windowStart, long long windowEnd) const;
    void advanceAndTrim(long long by);
    void processWindow(std::span<const float> window, long long windowStartSample, bool isLastChunk,
                       std::stop_token stop);
    void takeBackRevisedTokens(int dropped, const SlidingWindowBatchRecognizer &recognizer);
    void updateTranscriptionState(const ASRResult &result, bool shouldConfirm);
    void attemptErrorRecovery(const std::exception_ptr &error);
    void resetDecoderForRecovery();
    TdtDecoderState zeroDecoderState() const;
    double receivedSeconds() const;

    // Fields in the order of the recogniser's description; the state lock guards those the getters read.
    const AppLogger logger_;
    const SlidingWindowAsrConfig config_;
    const Geometry geometry_;
    mutable std::mutex inputMutex_; // guards the input pointer only, never held while waiting
    std::shared_ptr<Input> input_ = std::make_shared<Input>();
    std::atomic<std::uint64_t> streamGeneration_{0}; // advanced by reset()
    const std::shared_ptr<SlidingWindowUpdateSlot> updates_;
    std::shared_ptr<SlidingWindowBatchRecognizer> asrManager_;
    std::jthread recognizerTask_;
    std::stop_source recognizerStop_;
    std::atomic<bool> taskRunning_{false};
    std::atomic<bool> warnedDroppedAudio_{false};
    AudioSource audioSource_ = AudioSource::microphone;
    std::optional<TdtDecoderState> decoderState_;
    int segmentIndex_ = 0;
    int lastProcessedFrame_ = 0;
    std::vector<int> accumulatedTokens_;
    std::vector<int> accumulatedTokenTimestamps_;
    std::optional<std::string> lastWindowRenderedLastWord_;
    // Only the operation lock's holder touches it.
    SlidingWindowRendering rendering_;
    // The retained samples, behind one resampler for the stream (buffer edges are not filtered against
    // silence); reset() starts both afresh. Writers hold both locks.
    StreamIntake intake_;
    long long bufferStartIndex_ = 0;
    long long nextWindowCenterStart_ = 0;
    std::string volatileTranscript_;
    std::string confirmedTranscript_;
    std::optional<std::chrono::system_clock::time_point> startTime_;
    int processedChunks_ = 0;
    int failedWindowCount_ = 0;
    std::optional<SlidingWindowAsrError> lastWindowError_;
    std::shared_ptr<const TranscriptRescoring> vocabularyBoosting_;

    std::mutex operationMutex_;
    // Held only while joining the recognition thread, so startStreaming never replaces it mid-join.
    std::mutex taskMutex_;
    mutable std::mutex stateMutex_;
};

} // namespace DuzezorEduzu
