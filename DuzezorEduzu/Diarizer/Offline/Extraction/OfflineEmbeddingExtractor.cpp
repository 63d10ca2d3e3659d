#include "DuzezorEduzu/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"

#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Diarizer/Offline/Extraction/SilenceAwareFbank.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Logging/ProfilingLine.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/Shared/ModelIO/ZeroCopyDiarizerFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/dsp/ComputeThreads.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

namespace DuzezorEduzu {

namespace {

using platform::coreml::MLFeatureType;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayConstraint;
using platform::coreml::MLMultiArrayDataType;

constexpr int64_t defaultWeightFrameCount = 589;
constexpr int64_t extractorBatchCeiling = 32;
// Values in one speaker embedding: the PLDA transform and the clustering read this many.
constexpr std::size_t offlineEmbeddingValues = 256;
// Claimed work per feature value re-centred: a window of 128 rows by 1000 frames takes about half
// the time worth waking a thread for, so a lone window stays on its caller.
constexpr int64_t recenterWorkPerValue = platform::dsp::ComputeThreads::kWorkPerThread >> 18;

const platform::coreml::MLFeatureDescription *
extractorFeature(const std::map<std::string, platform::coreml::MLFeatureDescription> &features,
                 const std::string &name) {
    auto found = features.find(name);
    return found == features.end() ? nullptr : &found->second;
}

bool isArrayFeature(const platform::coreml::MLFeatureDescription *feature) {
    return feature && feature->type == MLFeatureType::multiArray;
}

// Copies `count` values to the first elements of a Float32 array in row-major order, innermost
// row by innermost row, so padded strides are honoured.
void copyToArrayStart(MLMultiArray &array, const float *values, int64_t count) {
    if (count <= 0)
        return;
    float *data = array.dataPointer<float>();
    const auto &shape = array.shape();
    const int64_t rowLength = shape.empty() ? 1 : std::max<int64_t>(shape.back(), 1);
    const int64_t step = shape.empty() ? 1 : array.strides().back();
    for (int64_t copied = 0, row = 0; copied < count; ++row) {
        float *destination = data + array.offsetOf(row * rowLength);
        const int64_t n = std::min(rowLength, count - copied);
        if (step == 1)
            std::copy_n(values + copied, n, destination);
        else
            for (int64_t i = 0; i < n; ++i)
                destination[i * step] = values[copied + i];
        copied += n;
    }
}

} // namespace

OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<MLModel> fbankModel,
                                                     std::shared_ptr<MLModel> embeddingModel,
                                                     PLDATransform pldaTransform,
                                                     OfflineDiarizerConfig config)
    : fbankModel(std::move(fbankModel)), embeddingModel(std::move(embeddingModel)),
      pldaTransform(std::move(pldaTransform)), config(std::move(config)), logger("OfflineEmbedding"),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()), fbankInputName("audio"),
      fbankOutputName("fbank_features"), fbankFeatureName("fbank_features"), weightInputName("weights"),
      embeddingOutputName("embedding") {
    modelBatchLimit =
        std::max<int64_t>(1, std::min<int64_t>(this->config.embedding.batchSize, extractorBatchCeiling));
    auto refuse = [this](const std::string &text) {
        logger.error(text);
        throw OfflineDiarizationError::processingFailed(text);
    };

    const auto *audioInput =
        this->fbankModel
            ? extractorFeature(this->fbankModel->modelDescription().inputDescriptionsByName, fbankInputName)
            : nullptr;
    if (!isArrayFeature(audioInput) || !audioInput->multiArrayConstraint)
        refuse("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    const int64_t windowSamples = this->config.samplesPerWindow();
    const auto &audioConstraint = *audioInput->multiArrayConstraint;
    audioSampleCount =
        std::max<int64_t>(1, std::min(resolvedElementCount(audioConstraint, windowSamples), windowSamples));
    std::vector<int64_t> audioFallback(
        static_cast<std::size_t>(std::max<int64_t>(dimensionHint(audioConstraint), 3)), 1);
    audioFallback.back() = audioSampleCount;
    fbankInputShape = sanitizedShape(audioConstraint, audioFallback);

    if (!isArrayFeature(
            extractorFeature(this->fbankModel->modelDescription().outputDescriptionsByName, fbankOutputName)))
        refuse("FBANK model missing `fbank_features` multiarray output");

    const auto *embeddingInputs =
        this->embeddingModel ? &this->embeddingModel->modelDescription().inputDescriptionsByName : nullptr;
    if (!embeddingInputs || !isArrayFeature(extractorFeature(*embeddingInputs, fbankFeatureName)))
        refuse("Embedding model missing `fbank_features` multiarray input");
    const auto *weightsInput = extractorFeature(*embeddingInputs, weightInputName);
    if (!isArrayFeature(weightsInput) || !weightsInput->multiArrayConstraint)
        refuse("Embedding model missing `weights` multiarray input");
    const auto &weightsConstraint = *weightsInput->multiArrayConstraint;
    weightFrameCount = std::max<int64_t>(1, resolvedElementCount(weightsConstraint, defaultWeightFrameCount));
    std::vector<int64_t> weightsFallback(
        static_cast<std::size_t>(std::max<int64_t>(dimensionHint(weightsConstraint), 2)), 1);
    weightsFallback.back() = weightFrameCount;
    weightInputShape = sanitizedShape(weightsConstraint, weightsFallback);

    if (!isArrayFeature(extractorFeature(this->embeddingModel->modelDescription().outputDescriptionsByName,
                                         embeddingOutputName)))
        refuse("Embedding model missing `embedding` multiarray output");

    // Every call's arrays are sized from these two declarations. A longer input holds one window (or
    // one row of frame weights) and zeros after it; one of more than twice that is no model of this
    // pipeline and would allocate gigabytes a call. No window has more frames than samples.
    const auto declaredCount = [](const std::vector<int64_t> &shape) {
        int64_t count = 1;
        for (const int64_t dimension : shape) {
            if (dimension < 1 || count > std::numeric_limits<int64_t>::max() / dimension)
                return int64_t{-1};
            count *= dimension;
        }
        return count;
    };
    const int64_t audioDeclared = declaredCount(fbankInputShape);
    if (audioDeclared < audioSampleCount || audioDeclared / 2 > audioSampleCount)
        refuse("FBANK model `audio` input declares " + std::to_string(audioDeclared) + " values for a window of " +
               std::to_string(audioSampleCount) + " samples");
    const int64_t weightsDeclared = declaredCount(weightInputShape);
    if (weightFrameCount > windowSamples || weightsDeclared < weightFrameCount ||
        weightsDeclared / 2 > weightFrameCount)
        refuse("Embedding model `weights` input declares " + std::to_string(weightsDeclared) + " values for " +
               std::to_string(weightFrameCount) + " frames of a window of " + std::to_string(windowSamples) +
               " samples");

    auto joined = [](const std::vector<int64_t> &shape) {
        std::string text;
        for (std::size_t i = 0; i < shape.size(); ++i)
            text += (i > 0 ? "×" : "") + std::to_string(shape[i]);
        return text;
    };
    logger.debug("Offline embedding configured with FBANK input " + fbankInputName + "[" +
                 joined(fbankInputShape) + "] → " + fbankOutputName + "; embedding consumes " +
                 fbankFeatureName + " + " + weightInputName + "[" + joined(weightInputShape) +
                 "] (frames=" + std::to_string(weightFrameCount) +
                 "), maxBatch=" + std::to_string(modelBatchLimit) + ", output=" + embeddingOutputName);
}

int64_t OfflineEmbeddingExtractor::resolvedElementCount(const MLMultiArrayConstraint &constraint,
                                                        int64_t fallback) {
    const auto &shape = constraint.shape;
    if (shape.empty())
        return fallback;
    if (shape.back() >= 1)
        return shape.back();
    if (shape.size() >= 2 && shape[shape.size() - 2] >= 1)
        return shape[shape.size() - 2];
    return fallback;
}

int64_t OfflineEmbeddingExtractor::dimensionHint(const MLMultiArrayConstraint &constraint) {
    const auto &enumerated = constraint.shapeConstraint.enumeratedShapes;
    if (!enumerated.empty())
        return static_cast<int64_t>(enumerated.front().size());
    if (!constraint.shape.empty())
        return static_cast<int64_t>(constraint.shape.size());
    return static_cast<int64_t>(constraint.shapeConstraint.sizeRangeForDimension.size());
}

std::vector<int64_t> OfflineEmbeddingExtractor::sanitizedShape(const MLMultiArrayConstraint &constraint,
                                                               const std::vector<int64_t> &fallback) {
    auto fallbackAt = [&](std::size_t i) -> int64_t {
        if (fallback.empty())
            return 1;
        return i < fallback.size() ? fallback[i] : fallback.back();
    };
    auto sanitize = [&](const std::vector<int64_t> &source) {
        std::vector<int64_t> shape(source.size());
        for (std::size_t i = 0; i < source.size(); ++i)
            shape[i] = std::max<int64_t>(1, source[i] < 1 ? fallbackAt(i) : source[i]);
        return shape;
    };
    const auto &enumerated = constraint.shapeConstraint.enumeratedShapes;
    if (!enumerated.empty() && !enumerated.front().empty())
        return sanitize(enumerated.front());
    if (!constraint.shape.empty())
        return sanitize(constraint.shape);
    const auto &ranges = constraint.shapeConstraint.sizeRangeForDimension;
    if (!ranges.empty()) {
        std::vector<int64_t> lowerBounds;
        for (const auto &range : ranges)
            lowerBounds.push_back(range.first);
        return sanitize(lowerBounds);
    }
    std::vector<int64_t> shape = fallback;
    for (auto &dimension : shape)
        dimension = std::max<int64_t>(dimension, 1);
    return shape;
}

std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::prepareFbankInput(const float *chunkPointer,
                                                                           int64_t length) const {
    // Aligned arrays come zeroed.
    auto array = memoryOptimizer->createAlignedArray(fbankInputShape, MLMultiArrayDataType::Float32);
    refillFbankInput(*array, chunkPointer, length);
    return array;
}

void OfflineEmbeddingExtractor::refillFbankInput(MLMultiArray &array, const float *chunkPointer,
                                                 int64_t length) const {
    copyToArrayStart(array, chunkPointer, std::min({audioSampleCount, length, array.count()}));
}

std::vector<std::shared_ptr<MLMultiArray>>
OfflineEmbeddingExtractor::runFbankBatch(const std::vector<std::shared_ptr<MLMultiArray>> &audioArrays,
                                         const SilentFramesOf &silentFramesOf, std::stop_token stop) const {
    if (audioArrays.empty())
        return {};
    std::vector<std::shared_ptr<const platform::coreml::MLFeatureProvider>> providers;
    providers.reserve(audioArrays.size());
    for (const auto &audio : audioArrays)
        providers.push_back(
            std::make_shared<ZeroCopyDiarizerFeatureProvider>(ZeroCopyDiarizerFeatureProvider::Features{
                {fbankInputName, MLFeatureValue::withMultiArray(audio)}}));
    // Run one at a time, so a stop is seen between the batch's windows.
    std::vector<std::shared_ptr<platform::coreml::MLFeatureProvider>> results;
    results.reserve(providers.size());
    for (const auto &provider : providers) {
        if (stop.stop_requested())
            throw CancellationError();
        results.push_back(fbankModel->prediction(*provider));
    }
    if (results.size() != audioArrays.size())
        throw OfflineDiarizationError::processingFailed("FBANK batch produced " +
                                                        std::to_string(results.size()) + " outputs for " +
                                                        std::to_string(audioArrays.size()) + " inputs");
    std::vector<std::shared_ptr<MLMultiArray>> features;
    std::vector<std::vector<bool>> silent(results.size());
    features.reserve(results.size());
    int64_t values = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!results[i])
            throw OfflineDiarizationError::processingFailed("FBANK model missing " + fbankOutputName +
                                                            " output at batch index " + std::to_string(i));
        const FiniteOutputReader reader(*results[i], [&](const OutputRefusal &refusal) {
            if (refusal.kind == OutputRefusal::Kind::missing)
                throw OfflineDiarizationError::processingFailed("FBANK model missing " + fbankOutputName +
                                                                " output at batch index " + std::to_string(i));
            throw OfflineDiarizationError::processingFailed("FBANK model output " + refusal.text);
        });
        auto output = reader.array(fbankOutputName);
        if (silentFramesOf && output->shape().size() == 4)
            silent[i] = silentFramesOf(i, output->shape()[3]);
        values += output->count();
        features.push_back(std::move(output));
    }
    // Each window's features are re-centred on their own, at memory speed: the batch's windows go to
    // the compute threads side by side, each with the silent frames found for it above.
    const platform::dsp::ComputeThreads::Claim claim(values * recenterWorkPerValue);
    platform::dsp::ComputeThreads::run(claim.threads(), static_cast<int64_t>(features.size()), [&](int64_t part) {
        const auto i = static_cast<std::size_t>(part);
        if (silent[i].empty())
            recenterOnSignal(*features[i], *audioArrays[i]);
        else
            recenterOnSignal(*features[i], silent[i]);
    });
    return features;
}

std::shared_ptr<MLMultiArray>
OfflineEmbeddingExtractor::runFbankModel(const std::shared_ptr<MLMultiArray> &audioArray) const {
    auto features = runFbankBatch({audioArray}, {}, {}); // one run: nothing to stop between
    if (features.empty())
        throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
    return features.front();
}

std::shared_ptr<MLMultiArray>
OfflineEmbeddingExtractor::prepareWeightsInput(const std::vector<float> &weights) const {
    auto array = memoryOptimizer->createAlignedArray(weightInputShape, MLMultiArrayDataType::Float32);
    copyToArrayStart(*array, weights.data(),
                     std::min({weightFrameCount, static_cast<int64_t>(weights.size()), array->count()}));
    return array;
}

std::vector<float>
OfflineEmbeddingExtractor::runEmbeddingModel(const std::shared_ptr<MLMultiArray> &fbankFeatures,
                                             const std::shared_ptr<MLMultiArray> &weightsArray) const {
    ZeroCopyDiarizerFeatureProvider provider(
        {{fbankFeatureName, MLFeatureValue::withMultiArray(fbankFeatures)},
         {weightInputName, MLFeatureValue::withMultiArray(weightsArray)}});
    const auto output = embeddingModel->prediction(provider);
    if (!output)
        throw OfflineDiarizationError::processingFailed("Embedding model missing " + embeddingOutputName +
                                                        " output");
    // Every embedding is read as 256 values; a NaN one would join a speaker's cluster as a voice.
    const FiniteOutputReader reader(*output, [this](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw OfflineDiarizationError::processingFailed("Embedding model missing " + embeddingOutputName +
                                                            " output");
        throw OfflineDiarizationError::processingFailed("Embedding model output " + refusal.text);
    });
    std::vector<float> embedding = reader.array(embeddingOutputName)->toFloatVector();
    if (embedding.size() != offlineEmbeddingValues)
        throw OfflineDiarizationError::processingFailed(
            "Embedding model output " + embeddingOutputName + " holds " + std::to_string(embedding.size()) +
            " values; it must hold " + std::to_string(offlineEmbeddingValues));
    return embedding;
}

void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
    auto silence = memoryOptimizer->createAlignedArray(fbankInputShape, MLMultiArrayDataType::Float32);
    auto features = runFbankModel(silence);
    auto weights = prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount), 0.0f));
    runEmbeddingModel(features, weights);
}

void OfflineEmbeddingExtractor::recenterOnSignal(MLMultiArray &features, const MLMultiArray &audio) {
    if (features.dataType() != MLMultiArrayDataType::Float32 ||
        audio.dataType() != MLMultiArrayDataType::Float32 || features.shape().size() != 4)
        return;
    std::vector<float> gathered;
    std::span<const float> samples;
    if (audio.isContiguous()) {
        samples = std::span<const float>(audio.dataPointer<float>(), static_cast<std::size_t>(audio.count()));
    } else {
        gathered = audio.toFloatVector();
        samples = gathered;
    }
    recenterOnSignal(features, SilenceAwareFbank::silentFrames(samples, features.shape()[3]));
}

void OfflineEmbeddingExtractor::recenterOnSignal(MLMultiArray &features, const std::vector<bool> &silent) {
    if (features.dataType() != MLMultiArrayDataType::Float32 || features.shape().size() != 4)
        return;
    const int64_t rows = features.shape()[2];
    const int64_t frames = features.shape()[3];
    const int64_t rowStride = features.strides()[2];
    const int64_t frameStride = features.strides()[3];
    if (static_cast<int64_t>(silent.size()) != frames)
        return;

    std::vector<int64_t> voiced;
    for (int64_t f = 0; f < frames; ++f)
        if (!silent[static_cast<std::size_t>(f)])
            voiced.push_back(f);
    if (voiced.empty() || static_cast<int64_t>(voiced.size()) == frames)
        return;

    float *data = features.dataPointer<float>();
    const auto voicedCount = static_cast<float>(voiced.size());
    if (frameStride == 1) {
        // Dense rows: turned into frames of all rows side by side, each voiced frame adds to every
        // row's sum in vector lanes, in frame order as a row's own loop adds.
        const auto rowCount = static_cast<std::size_t>(rows), frameCount = static_cast<std::size_t>(frames);
        const auto byFrame = std::make_unique_for_overwrite<float[]>(rowCount * frameCount);
        platform::dsp::transpose(data, static_cast<std::size_t>(rowStride), rowCount, frameCount,
                                 byFrame.get(), rowCount);
        std::vector<float> sums(rowCount, 0.0f);
        for (int64_t f : voiced)
            platform::dsp::add(sums.data(), byFrame.get() + static_cast<std::size_t>(f) * rowCount,
                               sums.data(), rowCount);
        for (std::size_t r = 0; r < rowCount; ++r) {
            float *row = data + static_cast<int64_t>(r) * rowStride;
            platform::dsp::subtractScalar(row, sums[r] / voicedCount, row, frameCount);
        }
        return;
    }
    // Each row's sum adds its voiced frames in order, one at a time; taking several rows side by side
    // keeps that many independent additions in flight where one row alone waits on each.
    const auto subtract = [&](float *row, float sum) {
        const float mean = sum / voicedCount;
        for (int64_t f = 0; f < frames; ++f)
            row[f * frameStride] -= mean;
    };
    constexpr int64_t rowsAtOnce = 8;
    int64_t r = 0;
    for (; r + rowsAtOnce <= rows; r += rowsAtOnce) {
        float *first = data + r * rowStride;
        float sums[rowsAtOnce] = {};
        for (int64_t f : voiced) {
            const float *column = first + f * frameStride;
            for (int64_t k = 0; k < rowsAtOnce; ++k)
                sums[k] += column[k * rowStride];
        }
        for (int64_t k = 0; k < rowsAtOnce; ++k)
            subtract(first + k * rowStride, sums[k]);
    }
    for (; r < rows; ++r) {
        float *row = data + r * rowStride;
        float sum = 0;
        for (int64_t f : voiced)
            sum += row[f * frameStride];
        subtract(row, sum);
    }
}

const AppLogger &OfflineEmbeddingExtractor::profilingLogger() {
    static const AppLogger profiling("OfflineEmbedding");
    return profiling;
}

void OfflineEmbeddingExtractor::emitProfileLog(const std::string &line) {
    writeProfilingLine(line, profilingLogger());
}

} // namespace DuzezorEduzu
