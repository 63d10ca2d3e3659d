#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrTranscription.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrInferencePipeline.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/InferenceLengthPolicy.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Audio/AudioSourceFactory.h"
#include "DuzezorEduzu/Shared/Audio/SpanAudioSampleSource.h"

#include "platform/audio/AudioFileReader.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace DuzezorEduzu::AsrTranscription {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both long roads transcribe through the chunk processor, with the manager's progress stream fed while
// it is open.
ASRResult transcribeInChunks(AsrManager &manager, std::shared_ptr<const AudioSampleSource> source,
                             std::optional<Language> language, std::stop_token stopToken) {
    const std::int64_t total = source->sampleCount();
    const ChunkProcessor processor(std::move(source), total, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    ProgressEmitter &progress = manager.progressEmitter();
    const auto forward = [&progress](double fraction) {
        if (progress.isActive())
            progress.report(std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0));
    };
    const Clock::time_point start = Clock::now();
    return processor.process(manager, start, forward, language, std::move(stopToken));
}

bool isLongAudio(long long sampleCount) {
    return sampleCount > ASRConstants::maxModelSamples;
}

// Every transcription is one job of the manager's progress stream: a long one opens it, and every job,
// short ones too, ends whatever stream is open when it is over (1.0, or the error), so a reader that
// opened the stream before a short job is never left waiting for a later long one.
template <class Job> ASRResult asProgressJob(AsrManager &manager, bool opensStream, Job &&job) {
    ProgressEmitter &progress = manager.progressEmitter();
    if (opensStream)
        progress.ensureSession();
    try {
        ASRResult result = job();
        progress.finishSession();
        return result;
    } catch (...) {
        progress.failSession(std::current_exception());
        throw;
    }
}

bool isWhitespaceOnly(const std::string &text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

} // namespace

ASRResult resultFromHypothesis(AsrManager &manager, const TdtHypothesis &hypothesis, double duration,
                               double processingTime) {
    // Seconds the result reports as its own: a NaN or infinite count means nothing to its reader.
    const platform::sys::NumberCheck check("ASRResult", [](const std::string &message) {
        throw ASRError::processingFailed(message);
    });
    check.nonNegative(duration, "duration");
    check.nonNegative(processingTime, "processingTime");
    const Vocabulary vocabulary = manager.vocabulary();
    ASRResult result;
    result.text = TokenPostProcessing::convertTokensToText(vocabulary, hypothesis.ySequence);
    result.tokenTimings =
        TokenPostProcessing::createTokenTimings(vocabulary, hypothesis.ySequence, hypothesis.timestamps,
                                                hypothesis.tokenConfidences, hypothesis.tokenDurations);
    result.confidence = TokenPostProcessing::calculateConfidence(
        manager.logger(), static_cast<int>(hypothesis.ySequence.size()), isWhitespaceOnly(result.text),
        hypothesis.tokenConfidences);
    result.duration = duration;
    result.processingTime = processingTime;
    return result;
}

ASRResult transcribeWithState(AsrManager &manager, std::span<const float> samples,
                              TdtDecoderState &decoderState, std::optional<Language> language,
                              std::stop_token stopToken) {
    if (!manager.isAvailable())
        throw ASRError::notLoaded("AsrManager", "loadModels()");
    const long long n = static_cast<long long>(samples.size());
    if (n < ASRConstants::minimumRequiredSamples(manager.config().sampleRate))
        throw ASRError::invalidAudioData();
    // NaN, infinite or far samples would poison every model output; refuse them up front.
    StreamIntake::requireTakeable(samples);
    if (isLongAudio(n))
        return transcribeInChunks(manager, std::make_shared<SpanAudioSampleSource>(samples), language,
                                  std::move(stopToken));
    const Clock::time_point start = Clock::now();

    // Aligned to a whole frame, then padded to one window; one allocation of the window's size.
    const int alignedLength = frameAlignedLength(n, true);
    std::vector<float> window;
    window.reserve(std::max<size_t>(samples.size(), ASRConstants::maxModelSamples));
    window.assign(samples.begin(), samples.end());
    window.resize(std::max<size_t>(samples.size(), ASRConstants::maxModelSamples), 0.0f);

    DecoderArguments arguments;
    arguments.language = language;
    InferenceResult inference = AsrInferencePipeline::executeMLInferenceWithTimings(
        manager, window, alignedLength, std::nullopt, decoderState, arguments, stopToken);
    const double processingTime = secondsSince(start);
    return resultFromHypothesis(manager, inference.hypothesis,
                                static_cast<double>(n) / static_cast<double>(manager.config().sampleRate),
                                processingTime);
}

ASRResult transcribe(AsrManager &manager, std::span<const float> samples, TdtDecoderState &decoderState,
                     std::optional<Language> language, std::stop_token stopToken) {
    return asProgressJob(manager, isLongAudio(static_cast<long long>(samples.size())), [&] {
        return transcribeWithState(manager, samples, decoderState, language, stopToken);
    });
}

ASRResult transcribe(AsrManager &manager, const platform::audio::PCMBuffer &buffer,
                     TdtDecoderState &decoderState, std::optional<Language> language,
                     std::stop_token stopToken) {
    return asProgressJob(manager, false, [&] {
        const AudioConverter converter(static_cast<double>(manager.config().sampleRate));
        const std::vector<float> samples = converter.resampleBuffer(buffer);
        return transcribe(manager, samples, decoderState, language, stopToken);
    });
}

ASRResult transcribe(AsrManager &manager, const std::filesystem::path &file, TdtDecoderState &decoderState,
                     std::optional<Language> language, std::stop_token stopToken) {
    return asProgressJob(manager, false, [&] {
        const ASRConfig &config = manager.config();
        if (config.streamingEnabled) {
            const platform::audio::AudioFileReader reader(file);
            const double estimate =
                std::ceil(static_cast<double>(config.sampleRate) / reader.processingFormat().sampleRate *
                          static_cast<double>(reader.estimatedLength()));
            if (estimate > static_cast<double>(config.streamingThreshold))
                return transcribeDiskBacked(manager, file, decoderState, language, stopToken);
        }
        const AudioConverter converter(static_cast<double>(config.sampleRate));
        const std::vector<float> samples = converter.resampleAudioFile(file);
        return transcribe(manager, samples, decoderState, language, stopToken);
    });
}

namespace {

ASRResult transcribeDiskBackedJob(AsrManager &manager, const std::filesystem::path &file,
                                  std::optional<Language> language, std::stop_token stopToken) {
    if (!manager.isAvailable())
        throw ASRError::notLoaded("AsrManager", "loadModels()");
    const int sampleRate = manager.config().sampleRate;
    AudioSourceFactory::Result made = AudioSourceFactory().makeDiskBackedSource(file, sampleRate);
    // The temporary file goes on every way out.
    const auto source = std::make_shared<DiskBackedAudioSampleSource>(made.source);
    struct RemoveTemporaryFile {
        const DiskBackedAudioSampleSource &source;
        ~RemoveTemporaryFile() { source.cleanup(); }
    } removeTemporaryFile{*source};
    const long long n = source->sampleCount();
    if (n < ASRConstants::minimumRequiredSamples(sampleRate))
        throw ASRError::invalidAudioData();
    if (isLongAudio(n))
        manager.progressEmitter().ensureSession();
    return transcribeInChunks(manager, source, language, std::move(stopToken));
}

} // namespace

ASRResult transcribeDiskBacked(AsrManager &manager, const std::filesystem::path &file, TdtDecoderState &,
                               std::optional<Language> language, std::stop_token stopToken) {
    // The checks and the conversion belong to the job: a failure there ends an open stream as well.
    return asProgressJob(manager, false, [&] {
        return transcribeDiskBackedJob(manager, file, language, std::move(stopToken));
    });
}

} // namespace DuzezorEduzu::AsrTranscription
