#include "DuzezorEduzu/VAD/FsmnVadManager.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/ModelIO/FeatureFrameArrays.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/VAD/VadError.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <string>

namespace DuzezorEduzu {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr float fsmnSpeechFrameLimit = 0.2f;
constexpr std::size_t fsmnVoteWindow = 20;
constexpr int fsmnOpenVotes = 15;
constexpr int fsmnStaySpeechVotes = 16;
constexpr int fsmnSilentVerdictsToEnd = 80;
constexpr int64_t fsmnEndBeforeLastVerdict = 70;
constexpr int64_t fsmnReachBackFrames = 35;
constexpr int64_t fsmnMaxSegmentFrames = 6000;
constexpr int64_t fsmnMsPerFrame = 10;
// Frames a preprocessor's count may differ by from one per 10 ms, as analysis windows at the edges do.
constexpr int64_t fsmnFrameCountSlack = 4;
// Frames of a later window that the previous one already scored.
constexpr std::size_t fsmnRecomputedFrames = 2;

int64_t fsmnBucketFor(int64_t frames) {
    for (const int64_t bucket : FsmnVadManager::frameBuckets)
        if (bucket >= frames)
            return bucket;
    return FsmnVadManager::frameBuckets[std::size(FsmnVadManager::frameBuckets) - 1];
}

// The named output, read checked; `stage` names the model in a refusal. The counts read are compared
// with its shape where it is read. A feature or a score that is no number is refused: a broken scorer
// would pass for silence.
std::shared_ptr<MLMultiArray> fsmnOutputArray(const platform::coreml::MLFeatureProvider &output,
                                              const std::string &name, const std::string &stage,
                                              const std::string &missingMessage) {
    const FiniteOutputReader reader(output, [&](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw ASRError::processingFailed(missingMessage);
        throw ASRError::processingFailed("FSMN-VAD " + stage + " output " + refusal.text);
    });
    return reader.array(name, 0);
}

} // namespace

FsmnVadManager::FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}

std::unique_ptr<FsmnVadManager> FsmnVadManager::load(DownloadProgressHandler progressHandler,
                                                     const ModelHub::CallOptions &options) {
    // A damaged cached copy is fetched again, as the models' own load does.
    return std::make_unique<FsmnVadManager>(
        FsmnVadModels::downloadAndLoad(std::move(progressHandler), options));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const std::filesystem::path &audioURL) {
    const AudioConverter converter;
    const std::vector<float> samples = converter.resampleAudioFile(audioURL);
    return detect(samples);
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(std::span<const float> audio) {
    return decide(silenceProbabilities(audio));
}

const FsmnVadModels &FsmnVadManager::loaded() const {
    if (!models_.preprocessor || !models_.scorer)
        throw VadError::notInitialized();
    return models_;
}

std::vector<float> FsmnVadManager::silenceProbabilities(std::span<const float> audio) {
    // A NaN frame never counts as speech, so audio that is not numbers would pass for silence; a finite
    // sample far beyond full scale overflows its frame's features into NaN.
    StreamIntake::requireTakeable(audio);
    std::lock_guard lock(operationLock_);
    std::vector<float> silence;
    WindowInputs inputs;
    const auto count = static_cast<int64_t>(audio.size());
    int64_t start = 0;
    while (start < count) {
        const int64_t end = std::min(start + windowSamples, count);
        const std::vector<float> window = chunkSilence(
            audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)), inputs);
        const std::size_t skip = silence.empty() ? 0 : fsmnRecomputedFrames;
        if (window.size() <= skip)
            break;
        silence.insert(silence.end(), window.begin() + static_cast<std::ptrdiff_t>(skip), window.end());
        if (start + windowSamples >= count)
            break;
        const int64_t next = (static_cast<int64_t>(silence.size()) - 2) * samplesPerFrame;
        // A preprocessor that gives (almost) no frames for a whole window would send the next window
        // before the audio or back to where it started.
        if (next <= start)
            throw ASRError::processingFailed("FSMN-VAD preprocessor produced too few frames for " +
                                             std::to_string(end - start) + " samples");
        start = next;
    }
    return silence;
}

std::vector<float> FsmnVadManager::chunkSilence(std::span<const float> samples, WindowInputs &inputs) {
    const auto n = static_cast<int64_t>(samples.size());
    if (!inputs.waveform || inputs.waveform->shape()[1] != n)
        inputs.waveform =
            std::make_shared<MLMultiArray>(std::vector<int64_t>{1, n}, MLMultiArrayDataType::Float32);
    std::shared_ptr<MLMultiArray> waveform = inputs.waveform;
    float *scaled = waveform->dataPointer<float>();
    for (int64_t i = 0; i < n; ++i)
        scaled[i] = samples[static_cast<std::size_t>(i)] * 32768.0f;
    const MLDictionaryFeatureProvider preprocessorInput(std::map<std::string, MLFeatureValue>{
        {"waveform", MLFeatureValue::withMultiArray(std::move(waveform))}});
    const auto preprocessed = loaded().preprocessor->prediction(preprocessorInput);
    const auto features = fsmnOutputArray(*preprocessed, "features", "preprocessor",
                                          "FSMN-VAD preprocessor produced no `features`");

    // [1, frames, values per frame]: another layout would be read as other frames.
    if (features->shape().size() != 3 || features->shape()[2] != featuresPerFrame)
        throw ASRError::processingFailed("FSMN-VAD preprocessor `features` have shape " +
                                         FeatureFrameArrays::shapeText(features->shape()) +
                                         "; expected [1, frames, " + std::to_string(featuresPerFrame) + "]");
    const int64_t frames = features->shape()[1];
    if (frames == 0)
        return {};
    // The scorer takes at most the largest bucket; more frames would not fit its input.
    const int64_t largest = frameBuckets[std::size(frameBuckets) - 1];
    if (frames > largest)
        throw ASRError::processingFailed("FSMN-VAD preprocessor produced " + std::to_string(frames) +
                                         " frames for one window; the scorer takes at most " +
                                         std::to_string(largest));
    // Windows are stitched and frames turned into milliseconds at 10 ms a frame: a preprocessor with another
    // hop would put every segment at a wrong time, past the audio's end or short of it.
    const int64_t fewest = std::max<int64_t>(n / samplesPerFrame - fsmnFrameCountSlack, 0);
    const int64_t most = (n + samplesPerFrame - 1) / samplesPerFrame + fsmnFrameCountSlack;
    if (frames < fewest || frames > most)
        throw ASRError::processingFailed(
            "FSMN-VAD preprocessor " + std::string(ModelNames::FsmnVad::preprocessorFile) + " produced " +
            std::to_string(frames) + " frames for " + std::to_string(n) +
            " samples; its frames must be 10 ms (" + std::to_string(samplesPerFrame) + " samples), " +
            std::to_string(fewest) + " to " + std::to_string(most) + " frames");
    const int64_t featureCount = frames * featuresPerFrame;
    if (features->count() < featureCount)
        throw ASRError::processingFailed("FSMN-VAD preprocessor `features` hold " +
                                         std::to_string(features->count()) + " values, fewer than " +
                                         std::to_string(frames) + " frames of " +
                                         std::to_string(featuresPerFrame));

    const int64_t bucket = fsmnBucketFor(frames);
    std::shared_ptr<MLMultiArray> &reused = inputs.feats[bucket];
    if (!reused)
        reused = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, bucket, featuresPerFrame},
                                                MLMultiArrayDataType::Float32);
    std::shared_ptr<MLMultiArray> feats = reused;
    float *into = feats->dataPointer<float>();
    // Frames past this window's own stay zero, whatever an earlier window left there.
    std::fill(into + featureCount, into + bucket * featuresPerFrame, 0.0f);
    if (features->dataType() == MLMultiArrayDataType::Float32 && features->isContiguous()) {
        std::memcpy(into, features->dataPointer<float>(),
                    static_cast<std::size_t>(featureCount) * sizeof(float));
    } else {
        for (int64_t i = 0; i < featureCount; ++i)
            into[i] = static_cast<float>(features->value(i));
    }
    const MLDictionaryFeatureProvider scorerInput(
        std::map<std::string, MLFeatureValue>{{"feats", MLFeatureValue::withMultiArray(std::move(feats))}});
    const auto scored = loaded().scorer->prediction(scorerInput);
    const auto scores = fsmnOutputArray(*scored, "scores", "scorer", "FSMN-VAD scorer produced no `scores`");

    const auto &shape = scores->shape();
    if (shape.size() != 3 || shape[1] < frames || shape[2] < 1)
        throw ASRError::processingFailed("FSMN-VAD scorer `scores` do not cover " + std::to_string(frames) +
                                         " frames");
    const int64_t perFrame = shape[2];
    std::vector<float> silence(static_cast<std::size_t>(frames));
    if (scores->dataType() == MLMultiArrayDataType::Float32 && scores->isContiguous()) {
        const float *values = scores->dataPointer<float>();
        for (int64_t i = 0; i < frames; ++i)
            silence[static_cast<std::size_t>(i)] = values[i * perFrame];
    } else {
        for (int64_t i = 0; i < frames; ++i)
            silence[static_cast<std::size_t>(i)] = static_cast<float>(scores->value({0, i, 0}));
    }
    return silence;
}

std::vector<FsmnVadSegment> FsmnVadManager::decide(const std::vector<float> &silence) {
    std::vector<FsmnVadSegment> segments;
    const auto frameCount = static_cast<int64_t>(silence.size());
    std::deque<bool> window;
    int speechInWindow = 0;
    bool inSegment = false;
    int64_t start = 0;
    bool verdictSpeech = false;
    int silentVerdicts = 0;
    const auto emit = [&](int64_t from, int64_t to) {
        segments.push_back({from * fsmnMsPerFrame, to * fsmnMsPerFrame});
    };

    for (int64_t i = 0; i < frameCount; ++i) {
        const bool speech = silence[static_cast<std::size_t>(i)] <= fsmnSpeechFrameLimit;
        window.push_back(speech);
        speechInWindow += speech ? 1 : 0;
        if (window.size() > fsmnVoteWindow) {
            speechInWindow -= window.front() ? 1 : 0;
            window.pop_front();
        }

        if (!inSegment) {
            if (speechInWindow >= fsmnOpenVotes) {
                inSegment = true;
                start = std::max<int64_t>(i - fsmnReachBackFrames, 0);
                silentVerdicts = 0;
                verdictSpeech = true;
                if (i == frameCount - 1)
                    emit(start, frameCount);
            }
            continue;
        }

        const int needed = verdictSpeech ? fsmnStaySpeechVotes : fsmnOpenVotes;
        if (speechInWindow >= needed) {
            silentVerdicts = 0;
            verdictSpeech = true;
        } else if (silentVerdicts == fsmnSilentVerdictsToEnd - 1) {
            emit(start, i - fsmnEndBeforeLastVerdict);
            inSegment = false;
            continue;
        } else {
            ++silentVerdicts;
            verdictSpeech = false;
        }

        if (i - start >= fsmnMaxSegmentFrames) {
            emit(start, i);
            inSegment = false;
            verdictSpeech = false;
            continue;
        }
        if (i == frameCount - 1)
            emit(start, frameCount);
    }
    return segments;
}

} // namespace DuzezorEduzu
