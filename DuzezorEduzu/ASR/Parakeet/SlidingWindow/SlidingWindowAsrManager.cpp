// Lifecycle, audio intake, window scheduling and error recovery of the sliding-window recogniser.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace DuzezorEduzu {

namespace {

long long slidingSamplesOf(double seconds) {
    const double samples = seconds * SlidingWindowAsrManager::samplesPerSecond;
    if (std::isnan(samples))
        return 0;
    return static_cast<long long>(std::trunc(std::clamp(samples, -1e15, 1e15)));
}

} // namespace

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config)
    : logger_("SlidingWindowASR"),
      config_(std::move(config)), geometry_{slidingSamplesOf(config_.chunkSeconds()),
                                            slidingSamplesOf(config_.leftContextSeconds()),
                                            slidingSamplesOf(config_.rightContextSeconds())},
      updates_(std::make_shared<SlidingWindowUpdateSlot>()) {
    logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" +
                 StringUtils::formatDecimal(config_.chunkSeconds()) +
                 "s left=" + StringUtils::formatDecimal(config_.leftContextSeconds()) +
                 "s right=" + StringUtils::formatDecimal(config_.rightContextSeconds()) + "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    input()->close();
    std::lock_guard task(taskMutex_);
    if (recognizerTask_.joinable()) {
        recognizerTask_.request_stop();
        recognizerTask_.join();
    }
}

// Loading

void SlidingWindowAsrManager::loadModels(const std::optional<std::filesystem::path> &to,
                                         DownloadProgressHandler progressHandler,
                                         const ModelHub::CallOptions &options) {
    logger_.info("Loading ASR models...");
    const std::filesystem::path folder = AsrModels::download(
        to, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, progressHandler, options);
    const AsrModels models =
        AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                        std::nullopt, progressHandler, options);
    loadModels(models);
}

void SlidingWindowAsrManager::loadModels(const AsrModels &models) {
    logger_.info("Loading SlidingWindowAsrManager with provided models");
    auto manager = std::make_shared<AsrManager>(config_.asrConfig());
    {
        std::lock_guard operation(operationMutex_);
        std::lock_guard state(stateMutex_);
        asrManager_ = manager;
    }
    manager->loadModels(models);
    logger_.info("SlidingWindowAsrManager loaded successfully");
}

void SlidingWindowAsrManager::loadModels(std::shared_ptr<SlidingWindowBatchRecognizer> recognizer) {
    std::lock_guard operation(operationMutex_);
    std::lock_guard state(stateMutex_);
    asrManager_ = std::move(recognizer);
}

void SlidingWindowAsrManager::configureVocabularyBoosting(const CustomVocabularyContext &vocabulary,
                                                          const CtcModels &ctcModels,
                                                          std::optional<VocabularyRescorer::Config> config) {
    auto session =
        std::make_shared<const VocabularyBoostingSession>(vocabulary, ctcModels, std::move(config));
    configureVocabularyBoosting(std::move(session), vocabulary.terms.size());
}

void SlidingWindowAsrManager::configureVocabularyBoosting(std::shared_ptr<const TranscriptRescoring> session,
                                                          std::size_t termCount) {
    {
        std::lock_guard operation(operationMutex_);
        std::lock_guard state(stateMutex_);
        vocabularyBoosting_ = std::move(session);
    }
    logger_.info("Vocabulary boosting configured with " + std::to_string(termCount) +
                 " terms (isLargeVocab: " + (termCount > 10 ? "true" : "false") + ")");
}

// Streaming lifecycle

TdtDecoderState SlidingWindowAsrManager::zeroDecoderState() const {
    const auto version = asrManager_ ? asrManager_->modelVersion() : std::nullopt;
    return TdtDecoderState::make(version == AsrModelVersion::tdtCtc110m ? 1 : 2);
}

void SlidingWindowAsrManager::startStreaming(AudioSource source) {
    std::lock_guard operation(operationMutex_);
    config_.validate();
    // A chunk below one sample would never move the window on; the scheduler would cut the same window
    // for ever.
    if (geometry_.chunk < 1)
        throw SlidingWindowAsrError::invalidConfiguration("chunkSeconds must cover at least one sample");
    // A negative context moves a window edge past audio that no window would ever cover; one that is not
    // a number would count as no context at all.
    if (geometry_.left < 0 || geometry_.right < 0 || std::isnan(config_.leftContextSeconds()) ||
        std::isnan(config_.rightContextSeconds()))
        throw SlidingWindowAsrError::invalidConfiguration(
            "leftContextSeconds and rightContextSeconds must be numbers, not negative");
    if (!asrManager_)
        throw ASRError::notLoaded("SlidingWindowAsrManager", "loadModels()");
    if (taskRunning_.load())
        throw std::logic_error("Sliding-window streaming is already running for source: " +
                               std::string(SlidingWindowAsrError::caseName(audioSource_)) +
                               "; finish() or cancel() it and let it end before starting again");
    // The input cannot be reopened: a new task would end at once and every later buffer be dropped.
    if (input()->closed())
        throw std::logic_error(
            "Sliding-window streaming has already ended on this instance (finish(), cancel() "
            "or cleanup()); create a new one for the next stream");
    logger_.info("Starting sliding-window ASR engine for source: " +
                 std::string(SlidingWindowAsrError::caseName(source)) + "...");
    TdtDecoderState fresh = zeroDecoderState();
    {
        std::lock_guard state(stateMutex_);
        audioSource_ = source;
        decoderState_ = std::move(fresh);
        segmentIndex_ = 0;
        lastProcessedFrame_ = 0;
        accumulatedTokens_.clear();
        accumulatedTokenTimestamps_.clear();
        lastWindowRenderedLastWord_.reset();
        rendering_.clear();
        failedWindowCount_ = 0;
        lastWindowError_.reset();
        startTime_ = std::chrono::system_clock::now();
    }
    std::lock_guard task(taskMutex_);
    if (recognizerTask_.joinable())
        recognizerTask_.join(); // already returned: the running check above saw it end
    taskRunning_.store(true);
    recognizerTask_ = std::jthread([this](std::stop_token stop) {
        runRecognition(stop);
        taskRunning_.store(false);
    });
    {
        std::lock_guard state(stateMutex_);
        recognizerStop_ = recognizerTask_.get_stop_source();
    }
    logger_.info("Sliding-window ASR engine started successfully");
}

void SlidingWindowAsrManager::streamAudio(const platform::audio::PCMBuffer &buffer) {
    // Dropped audio is said once, so a caller that streams past the end learns why nothing came of it.
    if (!input()->push({buffer, streamGeneration_.load()}) && !warnedDroppedAudio_.exchange(true))
        logger_.warning("Audio after finish() or cancel() is dropped: this stream has ended");
}

SlidingWindowUpdateStream SlidingWindowAsrManager::transcriptionUpdates() {
    auto channel = std::make_shared<SlidingWindowUpdateSlot::Channel>();
    updates_->replace(channel);
    return SlidingWindowUpdateStream(channel, updates_);
}

std::string SlidingWindowAsrManager::finish() {
    logger_.info("Finishing sliding-window ASR...");
    input()->close();
    {
        std::lock_guard task(taskMutex_);
        if (recognizerTask_.joinable())
            recognizerTask_.join();
    }
    std::lock_guard operation(operationMutex_);
    // A text with a window's words missing is not handed out as the stream's text: the caller hears what
    // was lost (the confirmed and volatile text stay readable) until reset().
    if (failedWindowCount_ > 0 && lastWindowError_) {
        logger_.error(std::to_string(failedWindowCount_) + " of " +
                      std::to_string(failedWindowCount_ + processedChunks_) +
                      " window(s) failed to process; refusing a transcript with missing segments");
        throw SlidingWindowAsrError::windowsLost(failedWindowCount_, *lastWindowError_);
    }
    std::string text;
    if (!vocabularyBoosting_ && !accumulatedTokens_.empty() && asrManager_) {
        text = asrManager_->convertTokensToText(accumulatedTokens_);
    } else {
        text = appendingVolatile(confirmedTranscript_, volatileTranscript_);
    }
    logger_.info("Final transcription: " + std::to_string(UnicodeUtf8::characterCount(text)) + " characters");
    return text;
}

void SlidingWindowAsrManager::reset() {
    // Waits for a window in progress, so nothing of the old stream lands in the emptied state.
    std::lock_guard operation(operationMutex_);
    std::optional<TdtDecoderState> fresh;
    if (asrManager_)
        fresh = zeroDecoderState();
    {
        std::lock_guard state(stateMutex_);
        volatileTranscript_.clear();
        confirmedTranscript_.clear();
        processedChunks_ = 0;
        failedWindowCount_ = 0;
        lastWindowError_.reset();
        startTime_ = std::chrono::system_clock::now();
        intake_.startStream();
        bufferStartIndex_ = 0;
        nextWindowCenterStart_ = 0;
        if (fresh)
            decoderState_ = std::move(fresh);
        segmentIndex_ = 0;
        lastProcessedFrame_ = 0;
        accumulatedTokens_.clear();
        accumulatedTokenTimestamps_.clear();
        lastWindowRenderedLastWord_.reset();
        rendering_.clear();
    }
    // Buffers queued so far belong to the old stream: the recognition thread drops them as it reaches
    // them, so the new stream starts at its own first sample.
    streamGeneration_.fetch_add(1);
    {
        std::lock_guard input(inputMutex_);
        if (input_->closed() && !taskRunning_.load()) {
            input_ = std::make_shared<Input>(); // the ended input and what it still held go with it
            warnedDroppedAudio_.store(false);
        }
    }
    logger_.info("SlidingWindowAsrManager reset for source: " +
                 std::string(SlidingWindowAsrError::caseName(audioSource_)));
}

void SlidingWindowAsrManager::cancel() {
    input()->close();
    {
        std::lock_guard state(stateMutex_);
        recognizerStop_.request_stop();
    }
    updates_->endCurrent();
    logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
    cancel();
    std::lock_guard operation(operationMutex_);
    if (asrManager_)
        asrManager_->cleanup();
    {
        std::lock_guard state(stateMutex_);
        asrManager_.reset();
    }
    logger_.info("SlidingWindowAsrManager resources cleaned up");
}

// Getters

std::string SlidingWindowAsrManager::volatileTranscript() const {
    std::lock_guard state(stateMutex_);
    return volatileTranscript_;
}
std::string SlidingWindowAsrManager::confirmedTranscript() const {
    std::lock_guard state(stateMutex_);
    return confirmedTranscript_;
}
AudioSource SlidingWindowAsrManager::source() const {
    std::lock_guard state(stateMutex_);
    return audioSource_;
}
int SlidingWindowAsrManager::processedChunks() const {
    std::lock_guard state(stateMutex_);
    return processedChunks_;
}
int SlidingWindowAsrManager::failedWindowCount() const {
    std::lock_guard state(stateMutex_);
    return failedWindowCount_;
}
std::optional<SlidingWindowAsrError> SlidingWindowAsrManager::lastWindowError() const {
    std::lock_guard state(stateMutex_);
    return lastWindowError_;
}
std::optional<TdtDecoderState> SlidingWindowAsrManager::decoderState() const {
    std::lock_guard state(stateMutex_);
    if (!decoderState_)
        return std::nullopt;
    return TdtDecoderState::from(*decoderState_);
}
std::vector<int> SlidingWindowAsrManager::accumulatedTokens() const {
    std::lock_guard state(stateMutex_);
    return accumulatedTokens_;
}
std::vector<int> SlidingWindowAsrManager::accumulatedTokenTimestamps() const {
    std::lock_guard state(stateMutex_);
    return accumulatedTokenTimestamps_;
}
std::optional<std::string> SlidingWindowAsrManager::lastWindowRenderedLastWord() const {
    std::lock_guard state(stateMutex_);
    return lastWindowRenderedLastWord_;
}
long long SlidingWindowAsrManager::retainedSampleCount() const {
    std::lock_guard state(stateMutex_);
    return static_cast<long long>(intake_.size());
}
long long SlidingWindowAsrManager::bufferStartIndex() const {
    std::lock_guard state(stateMutex_);
    return bufferStartIndex_;
}
long long SlidingWindowAsrManager::nextWindowCenterStart() const {
    std::lock_guard state(stateMutex_);
    return nextWindowCenterStart_;
}

// Recognition task

std::shared_ptr<SlidingWindowAsrManager::Input> SlidingWindowAsrManager::input() const {
    std::lock_guard input(inputMutex_);
    return input_;
}

bool SlidingWindowAsrManager::appendConverted(const QueuedBuffer *queued, std::stop_token stop) {
    std::lock_guard operation(operationMutex_);
    // Checked under the operation lock, which reset() holds while it moves to the next stream.
    if (queued && queued->stream != streamGeneration_.load())
        return true;
    const platform::audio::PCMBuffer *buffer = queued ? &queued->buffer : nullptr;
    try {
        // Under the operation lock, so a reset() never finds old samples on their way in. The intake
        // refuses a buffer with a sample that is not a number or far beyond full scale before its
        // resampler sees it, so nothing of it reaches a window.
        std::lock_guard state(stateMutex_);
        if (buffer)
            intake_.append(*buffer);
        else
            intake_.flushResampler();
    } catch (const CancellationError &) {
        return false;
    } catch (...) {
        if (stop.stop_requested())
            return false;
        const auto wrapped = SlidingWindowAsrError::audioBufferProcessingFailed(std::current_exception());
        logger_.error(std::string("Audio buffer processing error: ") + wrapped.what());
        attemptErrorRecovery(std::make_exception_ptr(wrapped));
    }
    return true;
}

void SlidingWindowAsrManager::runRecognition(std::stop_token stop) {
    logger_.info("Recognition task started, waiting for audio...");
    const std::shared_ptr<Input> input = this->input();
    while (auto buffer = input->pop(stop)) {
        if (stop.stop_requested() || !appendConverted(&*buffer, stop))
            return;
        appendSamplesAndProcess(stop);
    }
    if (stop.stop_requested() || !appendConverted(nullptr, stop))
        return;
    flushRemaining(stop);
    logger_.info("Recognition task completed");
}

// Window scheduling

std::optional<std::span<const float>> SlidingWindowAsrManager::cutWindow(long long windowStart,
                                                                         long long windowEnd) const {
    const long long from = windowStart - bufferStartIndex_;
    const long long to = windowEnd - bufferStartIndex_;
    const long long first = std::max(0LL, from);
    if (first >= to || to > static_cast<long long>(intake_.size()))
        return std::nullopt;
    return intake_.view().subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(to - first));
}

void SlidingWindowAsrManager::advanceAndTrim(long long by) {
    std::lock_guard state(stateMutex_);
    nextWindowCenterStart_ += by;
    // Keeps audio from the previous window's start on, so the flush's last window can reach back.
    const long long keepFrom = std::max(0LL, nextWindowCenterStart_ - geometry_.left - geometry_.chunk);
    const long long drop = keepFrom - bufferStartIndex_;
    if (drop > 0 && drop <= static_cast<long long>(intake_.size())) {
        intake_.dropFront(static_cast<std::size_t>(drop));
        bufferStartIndex_ += drop;
    }
}

void SlidingWindowAsrManager::appendSamplesAndProcess(std::stop_token stop) {
    while (true) {
        // One window per hold of the operation lock: a reset between two windows starts them afresh.
        std::lock_guard operation(operationMutex_);
        const long long received = bufferStartIndex_ + static_cast<long long>(intake_.size());
        const long long windowEnd = nextWindowCenterStart_ + geometry_.chunk + geometry_.right;
        if (received < windowEnd)
            return;
        const long long windowStart = std::max(0LL, nextWindowCenterStart_ - geometry_.left);
        const auto window = cutWindow(windowStart, windowEnd);
        if (!window)
            return;
        processWindow(*window, windowStart, false, stop);
        advanceAndTrim(geometry_.chunk);
    }
}

void SlidingWindowAsrManager::flushRemaining(std::stop_token stop) {
    while (true) {
        std::lock_guard operation(operationMutex_);
        const long long received = bufferStartIndex_ + static_cast<long long>(intake_.size());
        if (nextWindowCenterStart_ >= received)
            return;
        const long long length = std::min(received - nextWindowCenterStart_, geometry_.chunk);
        const long long windowEnd = nextWindowCenterStart_ + length;
        long long windowStart = std::max(0LL, nextWindowCenterStart_ - geometry_.left);
        const bool last = windowEnd >= received;
        if (last) // reaches back to a full chunk plus left context, or the stream's start
            windowStart = std::min(std::max(0LL, windowEnd - geometry_.chunk - geometry_.left), windowStart);
        const auto window = cutWindow(windowStart, windowEnd);
        if (!window)
            return;
        processWindow(*window, windowStart, last, stop);
        advanceAndTrim(length);
    }
}

// Error recovery

void SlidingWindowAsrManager::attemptErrorRecovery(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const SlidingWindowAsrError &windowError) {
        logger_.warning("Attempting error recovery for: " + windowError.debugDescription());
        using Case = SlidingWindowAsrError::Case;
        switch (windowError.errorCase()) {
        case Case::streamAlreadyExists:
            logger_.error("Stream already exists - cannot recover automatically");
            return;
        case Case::audioBufferProcessingFailed:
            logger_.info("Recovering from audio buffer error");
            return;
        case Case::audioConversionFailed:
            logger_.info("Recovering from audio conversion error");
            return;
        case Case::modelProcessingFailed:
            logger_.info("Recovering from model processing error - resetting decoder state");
            resetDecoderForRecovery();
            return;
        case Case::invalidConfiguration:
            logger_.error("Configuration error cannot be recovered automatically");
            return;
        case Case::modelsNotLoaded:
            logger_.error("Models not loaded - cannot recover automatically");
            return;
        case Case::bufferOverflow:
            logger_.info("Buffer overflow handled automatically");
            return;
        }
    } catch (...) {
        logger_.warning("Attempting error recovery for: " + ASRError::describe(error));
        resetDecoderForRecovery();
    }
}

void SlidingWindowAsrManager::resetDecoderForRecovery() {
    if (!asrManager_)
        return;
    TdtDecoderState fresh = zeroDecoderState();
    {
        std::lock_guard state(stateMutex_);
        decoderState_ = std::move(fresh);
    }
    logger_.info("Successfully reset decoder state during error recovery");
}

} // namespace DuzezorEduzu
