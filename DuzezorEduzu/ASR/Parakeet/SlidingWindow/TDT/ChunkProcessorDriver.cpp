#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace DuzezorEduzu {

namespace {

constexpr std::int64_t driverModelSamples = 240'000;

// Chunk tasks as threads that hand back only their result or error. Results come out in the order
// the tasks finish. Destroying the group requests stop and joins every task, so none outlives it.
// With a single worker a task would only ever run while the driver waits for it, so it runs on the
// driver's thread as it is added, which spares a thread start and two wake-ups per chunk.
class ChunkTaskGroup {
public:
    ChunkTaskGroup(const std::stop_token &caller, bool runOnCallingThread)
        : forward_(caller, StopForward{&stop_}), runOnCallingThread_(runOnCallingThread) {}
    ~ChunkTaskGroup() { cancelAndWait(); }
    ChunkTaskGroup(const ChunkTaskGroup &) = delete;
    ChunkTaskGroup &operator=(const ChunkTaskGroup &) = delete;

    void add(std::function<ChunkProcessor::TaskResult(std::stop_token)> task) {
        const std::uint64_t id = nextId_++;
        if (runOnCallingThread_) {
            Finished finished{id, {}, nullptr};
            try {
                finished.result = task(stop_.get_token());
            } catch (...) {
                finished.error = std::current_exception();
            }
            finished_.push_back(std::move(finished));
            return;
        }
        threads_.emplace(id, std::thread([this, id, task = std::move(task)] {
                             Finished finished{id, {}, nullptr};
                             try {
                                 finished.result = task(stop_.get_token());
                             } catch (...) {
                                 finished.error = std::current_exception();
                             }
                             {
                                 std::lock_guard lock(mutex_);
                                 finished_.push_back(std::move(finished));
                             }
                             ready_.notify_all();
                         }));
    }

    // The next task to finish, joined; its error is rethrown.
    ChunkProcessor::TaskResult next() {
        Finished finished;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return !finished_.empty(); });
            finished = std::move(finished_.front());
            finished_.pop_front();
        }
        if (auto thread = threads_.find(finished.id); thread != threads_.end()) {
            thread->second.join();
            threads_.erase(thread);
        }
        if (finished.error)
            std::rethrow_exception(finished.error);
        return std::move(finished.result);
    }

    void cancelAndWait() {
        stop_.request_stop();
        for (auto &[id, thread] : threads_)
            thread.join();
        threads_.clear();
    }

private:
    struct Finished {
        std::uint64_t id = 0;
        ChunkProcessor::TaskResult result;
        std::exception_ptr error;
    };
    struct StopForward {
        std::stop_source *target;
        void operator()() const { target->request_stop(); }
    };

    std::stop_source stop_;
    std::stop_callback<StopForward> forward_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Finished> finished_;
    std::map<std::uint64_t, std::thread> threads_;
    std::uint64_t nextId_ = 0;
    bool runOnCallingThread_ = false;
};

void throwIfChunkRunStopped(const std::stop_token &stopToken) {
    if (stopToken.stop_requested())
        throw CancellationError();
}

double clampedChunkFraction(double value) {
    if (std::isnan(value) || value < 0)
        return 0;
    return std::min(value, 1.0);
}

bool chunkTextIsBlank(const std::string &text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// The fields the layout sizes chunks by. A negative overlap would leave audio between chunks undecoded;
// more mel context or warm-up than the model window leaves room for would give a chunk more audio than
// one model pass takes.
void checkChunkProcessorFields(double overlapSeconds, std::int64_t melContextSamples,
                               std::int64_t noMelWarmupPrefixFrames) {
    const platform::sys::NumberCheck check(
        "ChunkProcessor", [](const std::string &message) { throw ASRError::processingFailed(message); });
    check.sampleCount(overlapSeconds, 16'000, "overlapSeconds", std::numeric_limits<std::int64_t>::max());
    constexpr std::int64_t frame = 1280, melHopReserve = 160;
    check.inRange<std::int64_t>(melContextSamples, 0, driverModelSamples - melHopReserve - frame,
                                "melContextSamples");
    const std::int64_t widestChunk = (driverModelSamples - melHopReserve) / frame * frame;
    check.inRange<std::int64_t>(noMelWarmupPrefixFrames, 0, widestChunk / frame - 1,
                                "noMelWarmupPrefixFrames");
}

} // namespace

ChunkProcessor::ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource,
                               std::int64_t totalSamples, AppLogger logger, double overlapSeconds,
                               std::int64_t melContextSamples, std::int64_t noMelWarmupPrefixFrames)
    : ChunkProcessor(std::move(sampleSource), totalSamples, std::move(logger), overlapSeconds,
                     melContextSamples, noMelWarmupPrefixFrames, ModelCalls()) {}

ChunkProcessor::ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource,
                               std::int64_t totalSamples, AppLogger logger, double overlapSeconds,
                               std::int64_t melContextSamples, std::int64_t noMelWarmupPrefixFrames,
                               ModelCalls modelCalls)
    : sampleSource(std::move(sampleSource)), totalSamples(totalSamples), logger(std::move(logger)),
      overlapSeconds(overlapSeconds), melContextSamples(melContextSamples),
      noMelWarmupPrefixFrames(noMelWarmupPrefixFrames), modelCalls(std::move(modelCalls)) {
    checkChunkProcessorFields(overlapSeconds, melContextSamples, noMelWarmupPrefixFrames);
}

AsrManager &ChunkProcessor::WorkerPool::worker(std::size_t index) {
    if (index == 0 || index >= size_)
        return *manager_;
    if (index >= clones_.size())
        clones_.resize(index + 1);
    if (!clones_[index])
        clones_[index] = manager_->makeWorkerClone();
    return clones_[index] ? *clones_[index] : *manager_;
}

std::optional<ChunkProcessor::WorkerPool> ChunkProcessor::makeWorkerPool(AsrManager &manager,
                                                                         int count) const {
    if (count < 1)
        return std::nullopt;
    if (count == 1)
        return WorkerPool(manager, 1);
    if (!manager.asrModels())
        return std::nullopt;
    logger.debug("ChunkProcessor using worker pool of size " + std::to_string(count));
    return WorkerPool(manager, static_cast<std::size_t>(count));
}

ASRResult ChunkProcessor::process(AsrManager &manager, Clock::time_point startTime,
                                  const ProgressHandler &progressHandler, std::optional<Language> language,
                                  std::stop_token stopToken) const {
    const int count = std::max(1, manager.config().parallelChunkConcurrency);
    WorkerPool workers = makeWorkerPool(manager, count).value_or(WorkerPool(manager, 1));

    const std::optional<AsrModelVersion> version = manager.modelVersion();
    const bool melContext = manager.melChunkContext();
    const int decoderLayers = manager.decoderLayerCount();
    const bool v3Family = version && isV3Family(*version);
    if (manager.config().dualDecodeArbitration && !melContext && v3Family)
        return processWithDualDecodeArbitration(manager, {&workers.worker(0)}, decoderLayers,
                                                driverModelSamples, startTime, progressHandler, language,
                                                stopToken);

    const ChunkLayout layout = chunkLayout(melContext, version);
    const std::vector<ChunkStartDecision> starts =
        (v3Family && !melContext) || layout.warmupPrefixSamples >= 1
            ? silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples,
                                        layout.warmupPrefixSamples > 0)
            : regularChunkStarts(layout.strideSamples);
    const bool trimToSpeechEnd = v3Family || version == AsrModelVersion::tdtJa;
    const std::int64_t speechEnd = trimToSpeechEnd ? speechEndSamples() : totalSamples;

    std::vector<std::optional<std::vector<ChunkToken>>> slots;
    // The free list: slots never used yet, in order, then the slots handed back, first in first out.
    // Kept as a counter and a queue so that a large pool costs nothing until its slots are used.
    std::size_t neverUsed = 0;
    std::deque<std::size_t> handedBack;
    auto freeWorkerCount = [&] { return workers.size() - neverUsed + handedBack.size(); };
    std::int64_t inFlight = 0;
    std::int64_t chunkIndex = 0;
    ChunkStartDecision decision = starts.front();
    std::int64_t chunkStart = decision.start;

    ChunkTaskGroup group(stopToken, workers.size() == 1);
    auto collect = [&](ChunkProcessor::TaskResult result) {
        slots[static_cast<std::size_t>(result.index)] = std::move(result.tokens);
        handedBack.push_back(result.workerIndex);
        --inFlight;
    };
    auto collectNextResult = [&] {
        if (inFlight == 0)
            return;
        collect(group.next());
    };

    try {
        while (chunkStart < totalSamples) {
            throwIfChunkRunStopped(stopToken);
            const std::optional<ChunkWindow> window =
                chunkWindow(chunkStart, chunkIndex, decision, layout, speechEnd, trimToSpeechEnd);
            if (!window)
                break;
            std::vector<float> samples =
                readChunkSamples(window->readStart, window->readEnd - window->readStart, driverModelSamples);

            if (freeWorkerCount() == 0)
                collectNextResult();
            std::size_t workerIndex = 0;
            if (neverUsed < workers.size()) {
                workerIndex = neverUsed++;
            } else if (!handedBack.empty()) {
                workerIndex = handedBack.front();
                handedBack.pop_front();
            }
            slots.emplace_back();
            AsrManager *worker = &workers.worker(workerIndex);
            group.add([this, worker, samples = std::move(samples), window = *window, decoderLayers, language,
                       chunkIndex, workerIndex](std::stop_token taskStop) mutable {
                return decodeChunk(*worker, std::move(samples), window, decoderLayers, driverModelSamples,
                                   language, chunkIndex, workerIndex, std::move(taskStop));
            });
            ++inFlight;
            ++chunkIndex;

            if (window->isLastChunk)
                break;
            if (progressHandler)
                progressHandler(clampedChunkFraction(static_cast<double>(window->chunkEnd) /
                                                     static_cast<double>(totalSamples)));

            if (chunkIndex < static_cast<std::int64_t>(starts.size())) {
                decision = starts[static_cast<std::size_t>(chunkIndex)];
                chunkStart = decision.start;
            } else {
                chunkStart += layout.strideSamples;
                decision = {chunkStart, false};
            }
            if (freeWorkerCount() == 0 && inFlight > 0)
                collectNextResult();
        }
        while (inFlight > 0) {
            throwIfChunkRunStopped(stopToken);
            collect(group.next());
        }
    } catch (...) {
        group.cancelAndWait();
        throw;
    }

    std::vector<std::vector<ChunkToken>> lists;
    for (auto &slot : slots)
        if (slot)
            lists.push_back(std::move(*slot));

    std::vector<ChunkToken> tokens;
    if (lists.size() == 1) {
        tokens = enforceMonotonicTimestamps(std::move(lists.front()));
    } else if (lists.size() > 1) {
        const Vocabulary vocabulary = manager.vocabulary();
        const std::optional<TokenIdSet> spliceSafe = spliceSafeTokenIds(vocabulary);
        const std::optional<CanonicalIdMap> canonical = caseVariantCanonicalIds(vocabulary);
        tokens = std::move(lists.front());
        for (std::size_t i = 1; i < lists.size(); ++i)
            tokens = mergeChunks(std::move(tokens), lists[i], spliceSafe, canonical);
        tokens = collapseSeamWordDuplicates(enforceMonotonicTimestamps(std::move(tokens)), vocabulary);
        if (tokens.size() > 1 && manager.config().seamGapRepair)
            tokens = repairSeamGaps(std::move(tokens), workers.worker(0), decoderLayers, driverModelSamples,
                                    manager.config().seamGapRepairMinGapSeconds, adaptiveSpeechRmsThreshold(),
                                    spliceSafeTokenIds(vocabulary), vocabulary, language, stopToken);
    }
    return resultOf(manager, tokens, startTime);
}

ASRResult ChunkProcessor::resultOf(AsrManager &manager, const std::vector<ChunkToken> &tokens,
                                   Clock::time_point startTime) const {
    const double processingTime = std::chrono::duration<double>(Clock::now() - startTime).count();
    std::vector<int> ids, timestamps, durations;
    std::vector<float> confidences;
    for (const ChunkToken &token : tokens) {
        ids.push_back(static_cast<int>(token.token));
        timestamps.push_back(static_cast<int>(token.timestamp));
        confidences.push_back(token.confidence);
        durations.push_back(static_cast<int>(token.duration));
    }
    const Vocabulary vocabulary = manager.vocabulary();
    ASRResult result;
    result.text = TokenPostProcessing::convertTokensToText(vocabulary, ids);
    result.confidence = TokenPostProcessing::calculateConfidence(
        manager.logger(), static_cast<int>(ids.size()), chunkTextIsBlank(result.text), confidences);
    result.duration = static_cast<double>(totalSamples) / static_cast<double>(manager.config().sampleRate);
    result.processingTime = processingTime;
    result.tokenTimings =
        TokenPostProcessing::createTokenTimings(vocabulary, ids, timestamps, confidences, durations);
    return result;
}

} // namespace DuzezorEduzu
