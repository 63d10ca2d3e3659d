#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.h"

#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3ModelStore.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLInputCheck.h"
#include "platform/coreml/MLModel.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>

namespace DuzezorEduzu {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Far past any schedule the models were trained with.
constexpr int supertonic3MostSteps = 1000;

// 1 followed by the dims without their first entry.
std::vector<int64_t> supertonic3StyleShape(const std::vector<int64_t> &dims) {
    std::vector<int64_t> shape{1};
    if (dims.size() > 1)
        shape.insert(shape.end(), dims.begin() + 1, dims.end());
    return shape;
}

// Every stage output is read through here: missing, or holding a NaN or infinite value, it is refused
// naming that output, not at a later stage it would reach.
std::shared_ptr<MLMultiArray> supertonic3Output(const MLFeatureProvider &outputs, const std::string &stage,
                                                const std::string &name) {
    return FiniteOutputReader(outputs, [&](const OutputRefusal &refusal) {
               if (refusal.kind == OutputRefusal::Kind::missing)
                   throw Supertonic3Error::inferenceFailed(stage, "missing '" + name + "' output");
               throw Supertonic3Error::inferenceFailed(stage, refusal.text);
           })
        .array(name, 0);
}

// Rows of `from` values per channel copied into rows of `to` values (zeros beyond, or cut).
std::vector<float> supertonic3Resized(const std::vector<float> &latent, std::size_t rows, std::size_t from,
                                      std::size_t to) {
    std::vector<float> out(rows * to, 0.0f);
    const std::size_t kept = std::min(from, to);
    for (std::size_t r = 0; r < rows; ++r) {
        if ((r + 1) * from > latent.size())
            break;
        std::copy_n(latent.begin() + static_cast<std::ptrdiff_t>(r * from), kept,
                    out.begin() + static_cast<std::ptrdiff_t>(r * to));
    }
    return out;
}

// The refusal the model's prediction would give an fp32 `input` of this shape, raised now.
void supertonic3RequireAccepted(const std::string &stage, const MLModel &model, const std::string &input,
                                const std::vector<int64_t> &shape) {
    const auto &inputs = model.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find(input);
    if (found == inputs.end())
        return;
    if (const auto refusal =
            platform::coreml::inputRefusal(found->second, MLMultiArrayDataType::Float32, shape))
        throw Supertonic3Error::inferenceFailed(stage, *refusal);
}

} // namespace

Supertonic3Synthesizer::Supertonic3Synthesizer(AppLogger logger, std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor,
                                               Supertonic3LatentSampler::UniformSource uniformSource)
    : logger_(std::move(logger)), store_(std::move(store)), processor_(std::move(processor)),
      uniformSource_(std::move(uniformSource)) {}

Supertonic3LatentSampler::UniformSource Supertonic3Synthesizer::systemUniformSource() {
    // SplitMix64 over one atomic state: each draw claims its own step, so overlapping calls never
    // share a value and no lock is taken per draw.
    auto state = std::make_shared<std::atomic<uint64_t>>(
        (static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}());
    return [state] {
        SplitMix64 step(state->fetch_add(0x9E3779B97F4A7C15ULL, std::memory_order_relaxed));
        // The top 24 bits: every float in [0, 1) this gives is exact, and 1 is never reached.
        return static_cast<float>(step.next() >> 40) * 0x1.0p-24f;
    };
}

Supertonic3Synthesizer::Result Supertonic3Synthesizer::infer(const std::string &text,
                                                             const std::string &language,
                                                             const Supertonic3VoiceStyle &style,
                                                             int totalSteps, float speed) const {
    if (totalSteps < 0)
        throw Supertonic3Error::inferenceFailed("vector_estimator", "totalSteps must be >= 0");
    // Each step is one estimator run: a count near INT_MAX would run for days. A speed that is no number
    // would make every duration NaN, blamed on the duration model.
    const platform::sys::NumberCheck check("Supertonic3Synthesizer", [](const std::string &message) {
        throw Supertonic3Error::inferenceFailed("vector_estimator", message);
    });
    check.atMost(totalSteps, supertonic3MostSteps, "totalSteps");
    check.finite(speed, "speed");

    const auto encoded = processor_.encode({text}, {language});
    if (encoded.ids.empty() || encoded.mask.empty() || encoded.mask.front().empty())
        throw Supertonic3Error::emptyText();
    std::vector<int32_t> ids;
    ids.reserve(encoded.ids.front().size());
    for (const int64_t id : encoded.ids.front())
        ids.push_back(static_cast<int32_t>(std::clamp<int64_t>(id, std::numeric_limits<int32_t>::min(),
                                                               std::numeric_limits<int32_t>::max())));
    const auto textIds = tensorInt32(ids, {1, static_cast<int64_t>(ids.size())});
    const auto &maskRow = encoded.mask.front().front();
    const auto textMask = tensorFloat32(maskRow, {1, 1, static_cast<int64_t>(maskRow.size())});

    const auto styleTtl = tensorFloat32(style.ttlValues, supertonic3StyleShape(style.ttlDims));
    const auto styleDp = tensorFloat32(style.dpValues, supertonic3StyleShape(style.dpDims));

    const auto durationModel = store_->durationPredictor();
    const auto durationOut = predict("duration_predictor", *durationModel,
                                     {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}});
    const auto durationArray = supertonic3Output(*durationOut, "duration_predictor", "duration");
    std::vector<float> durations = Supertonic3MultiArray::extractFloats(*durationArray);
    // One duration per text (one here): none would size an empty latent, more would be read as others'.
    if (durations.size() != 1)
        throw Supertonic3Error::inferenceFailed("duration_predictor", "`duration` holds " +
                                                                          std::to_string(durations.size()) +
                                                                          " values for one text");

    const Supertonic3Config config = store_->config();
    const float s = speed <= 0.05f ? 0.05f : speed;
    for (float &d : durations) {
        d = std::max(d / s, 0.05f);
        // NaN survives the max above; either way such a duration sizes no latent.
        if (!std::isfinite(d) || !(static_cast<double>(d) * config.ae.sampleRate <=
                                   static_cast<double>(std::numeric_limits<int>::max())))
            throw Supertonic3Error::inferenceFailed("duration_predictor", "duration is not finite");
    }
    if (config.ae.sampleRate <= 0 || config.ae.baseChunkSize <= 0 || config.ttl.chunkCompressFactor <= 0 ||
        config.ttl.latentDim <= 0)
        throw Supertonic3Error::inferenceFailed("vector_estimator", "tts.json sizes must be positive");

    const auto textEncoderModel = store_->textEncoder();
    const auto textEncoderOut =
        predict("text_encoder", *textEncoderModel,
                {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}});
    const auto textEmb = supertonic3Output(*textEncoderOut, "text_encoder", "text_emb");

    const auto dims =
        Supertonic3LatentSampler::latentDims(durations, config.ae.sampleRate, config.ae.baseChunkSize,
                                             config.ttl.chunkCompressFactor, config.ttl.latentDim);
    const int bsz = dims.bsz;
    const int channels = dims.channels;
    const int length = dims.length;
    const auto estimator = store_->vectorEstimator(length);
    const int runLength = estimator.length;
    // A latent the models would refuse is refused before its noise is drawn: a damaged tts.json could
    // otherwise ask for gigabytes that the first prediction throws away.
    if (totalSteps > 0)
        supertonic3RequireAccepted("vector_estimator", *estimator.model, "noisy_latent",
                                   {bsz, channels, runLength});
    supertonic3RequireAccepted("vocoder", *store_->vocoder(), "latent", {bsz, channels, length});

    const auto latent = Supertonic3LatentSampler::sampleNoisyLatent(
        durations, config.ae.sampleRate, config.ae.baseChunkSize, config.ttl.chunkCompressFactor,
        config.ttl.latentDim, uniformSource_);
    std::vector<float> noise = latent.noisyLatent;
    std::vector<float> latentMask = latent.latentMask;
    if (runLength > length) {
        noise = supertonic3Resized(noise, static_cast<std::size_t>(bsz) * static_cast<std::size_t>(channels),
                                   static_cast<std::size_t>(length), static_cast<std::size_t>(runLength));
        latentMask =
            supertonic3Resized(latentMask, static_cast<std::size_t>(bsz), static_cast<std::size_t>(length),
                               static_cast<std::size_t>(runLength));
    }
    const std::vector<int64_t> runShape{bsz, channels, runLength};
    ArrayPtr current = tensorFloat32(noise, runShape);
    const auto latentMaskArray = tensorFloat32(latentMask, {bsz, 1, runLength});
    const auto totalStep = tensorFloat32(std::vector<float>{static_cast<float>(totalSteps)}, {1});

    for (int step = 0; step < totalSteps; ++step) {
        const auto currentStep = tensorFloat32(std::vector<float>{static_cast<float>(step)}, {1});
        const auto out = predict("vector_estimator", *estimator.model,
                                 {{"noisy_latent", current},
                                  {"text_emb", textEmb},
                                  {"style_ttl", styleTtl},
                                  {"latent_mask", latentMaskArray},
                                  {"text_mask", textMask},
                                  {"current_step", currentStep},
                                  {"total_step", totalStep}});
        const auto denoised = supertonic3Output(*out, "vector_estimator", "denoised_latent");
        current = reshape(denoised, runShape);
    }

    ArrayPtr finalLatent = current;
    if (runLength > length) {
        const auto cropped =
            supertonic3Resized(Supertonic3MultiArray::extractFloats(*current),
                               static_cast<std::size_t>(bsz) * static_cast<std::size_t>(channels),
                               static_cast<std::size_t>(runLength), static_cast<std::size_t>(length));
        finalLatent = tensorFloat32(cropped, {bsz, channels, length});
    }

    const auto vocoderModel = store_->vocoder();
    const auto vocoderOut = predict("vocoder", *vocoderModel, {{"latent", finalLatent}});
    const auto wav = supertonic3Output(*vocoderOut, "vocoder", "wav");
    Result result;
    result.duration = durations.empty() ? 0.0f : durations.front();
    const auto wanted = static_cast<int64_t>(result.duration * static_cast<float>(config.ae.sampleRate));
    // The vocoder gives a whole chunk of samples per latent frame, and the latent covers the duration:
    // fewer samples would be speech cut short, returned as if whole.
    if (wanted >= 1 && wav->count() < wanted)
        throw Supertonic3Error::inferenceFailed(
            "vocoder", "'wav' holds " + std::to_string(wav->count()) + " samples, fewer than the " +
                           std::to_string(wanted) + " of the predicted duration");
    const int64_t keep = std::min<int64_t>(wanted, wav->count());
    std::vector<float> samples;
    if (keep >= 1 && keep < wav->count() && wav->isContiguous() &&
        wav->dataType() == MLMultiArrayDataType::Float32) {
        // Only the kept samples are copied out of a long output.
        const float *data = wav->dataPointer<float>();
        samples.assign(data, data + keep);
    } else {
        samples = Supertonic3MultiArray::extractFloats(*wav);
        if (keep >= 1)
            samples.resize(static_cast<std::size_t>(keep));
    }
    result.samples = std::move(samples);
    return result;
}

std::shared_ptr<MLFeatureProvider>
Supertonic3Synthesizer::predict(const std::string &stage, const MLModel &model, const Inputs &inputs) {
    std::shared_ptr<MLDictionaryFeatureProvider> provider;
    try {
        provider = std::make_shared<MLDictionaryFeatureProvider>(inputs);
    } catch (const std::exception &error) {
        throw Supertonic3Error::inferenceFailed(stage, std::string("feature provider: ") + error.what());
    }
    try {
        return model.prediction(*provider);
    } catch (const std::exception &error) {
        throw Supertonic3Error::inferenceFailed(stage, error.what());
    }
}

Supertonic3Synthesizer::ArrayPtr Supertonic3Synthesizer::reshape(const ArrayPtr &array,
                                                                 const std::vector<int64_t> &shape) {
    int64_t product = 1;
    for (const int64_t dim : shape)
        product *= dim;
    if (product != array->count())
        throw Supertonic3Error::invalidTensorShape("vector_estimator", Supertonic3Error::listText(shape),
                                                   "`denoised_latent` count=" +
                                                       std::to_string(array->count()));
    if (array->shape() == shape && array->dataType() == MLMultiArrayDataType::Float32)
        return array;
    return tensorFloat32(Supertonic3MultiArray::extractFloats(*array), shape);
}

Supertonic3Synthesizer::ArrayPtr Supertonic3Synthesizer::tensorFloat32(std::span<const float> values,
                                                                       const std::vector<int64_t> &shape) {
    try {
        return Supertonic3MultiArray::makeFloat32(values, shape);
    } catch (const std::exception &error) {
        throw Supertonic3Error::invalidTensorShape("tensor", Supertonic3Error::listText(shape),
                                                   "len=" + std::to_string(values.size()) + " (" +
                                                       error.what() + ")");
    }
}

Supertonic3Synthesizer::ArrayPtr Supertonic3Synthesizer::tensorInt32(std::span<const int32_t> values,
                                                                     const std::vector<int64_t> &shape) {
    try {
        return Supertonic3MultiArray::makeInt32(values, shape);
    } catch (const std::exception &error) {
        throw Supertonic3Error::invalidTensorShape("tensor", Supertonic3Error::listText(shape),
                                                   "len=" + std::to_string(values.size()) + " (" +
                                                       error.what() + ")");
    }
}

} // namespace DuzezorEduzu
