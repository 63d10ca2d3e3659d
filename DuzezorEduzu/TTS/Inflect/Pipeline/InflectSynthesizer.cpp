#include "DuzezorEduzu/TTS/Inflect/Pipeline/InflectSynthesizer.h"

#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "DuzezorEduzu/TTS/Inflect/InflectConstants.h"
#include "DuzezorEduzu/TTS/Inflect/InflectError.h"
#include "DuzezorEduzu/TTS/Inflect/Pipeline/InflectModelStore.h"
#include "DuzezorEduzu/TTS/Shared/FamilyPrediction.h"
#include "DuzezorEduzu/TTS/Shared/SeededNormalStream.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>

namespace DuzezorEduzu {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

InflectSynthesizer::InflectSynthesizer(std::shared_ptr<InflectModelStore> store, InflectVariant variant)
    : store(std::move(store)), variant_(variant) {}

std::vector<float> InflectSynthesizer::floats(const MLFeatureProvider &output, const std::string &name,
                                              int64_t minimumCount) {
    // A NaN or infinite value the synthesis reads would pass on as noise or as a clamped sample; the
    // encoder's outputs are read at fixed offsets, so a short one must fail rather than be read past.
    const FiniteOutputReader reader(output, [](const OutputRefusal &refusal) {
        switch (refusal.kind) {
        case OutputRefusal::Kind::missing:
            throw InflectError::predictionFailed("missing output '" + refusal.output + "'");
        case OutputRefusal::Kind::tooShort:
            throw InflectError::predictionFailed("output '" + refusal.output + "' is too short");
        case OutputRefusal::Kind::wrongShape:
        case OutputRefusal::Kind::notFinite:
            break;
        }
        throw InflectError::predictionFailed(refusal.text);
    });
    const std::shared_ptr<MLMultiArray> array = reader.array(name, minimumCount);
    switch (array->dataType()) {
    case MLMultiArrayDataType::Float32:
        if (array->isContiguous()) {
            const float *data = array->dataPointer<float>();
            return std::vector<float>(data, data + array->count());
        }
        return array->toFloatVector();
    case MLMultiArrayDataType::Float16:
    case MLMultiArrayDataType::Float64:
        return array->toFloatVector();
    default:
        throw InflectError::predictionFailed("unsupported dtype for '" + name + "'");
    }
}

std::vector<int64_t> InflectSynthesizer::durations(std::span<const float> logw, float speed) {
    const float r = 1.0f / speed;
    // A speed so small that its reciprocal is infinite stretches every token without end: the speed's
    // fault, not the model's.
    if (!std::isfinite(r) || !(speed > 0.0f))
        throw InflectError::inputProcessingFailed("speed " + StringUtils::formatDecimal(speed) +
                                                  " gives no finite duration");
    std::vector<int64_t> frames(logw.size(), 0);
    for (std::size_t j = 0; j < logw.size(); ++j) {
        const float d = std::ceil(r * std::exp(logw[j]));
        if (!std::isfinite(logw[j]) || !std::isfinite(d))
            throw InflectError::inputProcessingFailed("predicted durations are not finite");
        // 2^63 and above do not fit; such a chunk overflows the buckets either way.
        constexpr float limit = 0x1.0p63f;
        frames[j] = d >= limit ? std::numeric_limits<int64_t>::max() : std::max<int64_t>(0, static_cast<int64_t>(d));
    }
    return frames;
}

void InflectSynthesizer::edgeFade(std::vector<float> &samples) {
    const std::size_t n = samples.size();
    if (n < 2)
        return;
    const std::size_t full = static_cast<std::size_t>(InflectConstants::edgeFadeMs *
                                                      InflectConstants::sampleRate / 1000.0);
    const std::size_t length = n >= 2 * full ? full : n / 2;
    for (std::size_t i = 0; i < length; ++i) {
        const float gain = static_cast<float>(i) / static_cast<float>(length);
        samples[i] *= gain;
        samples[n - 1 - i] *= gain;
    }
}

std::vector<float> InflectSynthesizer::synthesize(std::span<const int32_t> tokens, float noiseScale,
                                                  float speed, uint64_t noiseSeed) const {
    constexpr int positions = InflectConstants::encoderTokens;
    const std::size_t n = tokens.size();
    if (n == 0 || n > static_cast<std::size_t>(positions))
        throw InflectError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1..." +
                                                  std::to_string(positions) + ")");
    // A speed of 0 or below has no duration; refused before any model runs.
    if (!(speed > 0.0f))
        throw InflectError::inputProcessingFailed("speed must be > 0, got " + StringUtils::formatDecimal(speed));
    // An infinite speed gives every token 0 frames, which would blame the model; a noise scale that is
    // no number makes every sample NaN.
    const platform::sys::NumberCheck check("InflectSynthesizer", [](const std::string &message) {
        throw InflectError::inputProcessingFailed(message);
    });
    check.finite(speed, "speed");
    check.finite(noiseScale, "noiseScale");

    auto tokenArray = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, positions}, MLMultiArrayDataType::Int32);
    auto maskArray =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, positions}, MLMultiArrayDataType::Float32);
    std::copy(tokens.begin(), tokens.end(), tokenArray->dataPointer<int32_t>());
    std::fill_n(maskArray->dataPointer<float>(), n, 1.0f);

    const auto encoder = store->encoder();
    const auto encoded = predictOrFail<InflectError>(*encoder, {{"tokens", tokenArray}, {"x_mask", maskArray}});
    const int channels = InflectConstants::interChannels(variant_);
    const std::size_t priorCount = static_cast<std::size_t>(channels) * positions;
    const auto mean = floats(*encoded, "m_p", static_cast<int64_t>(priorCount));
    const auto logStd = floats(*encoded, "logs_p", static_cast<int64_t>(priorCount));
    const auto logw = floats(*encoded, "logw", static_cast<int64_t>(n));

    const auto frames = durations(std::span<const float>(logw.data(), n), speed);
    int64_t total = 0;
    for (const int64_t d : frames)
        total = d > std::numeric_limits<int64_t>::max() - total ? std::numeric_limits<int64_t>::max() : total + d;
    if (total < 1)
        throw InflectError::inputProcessingFailed("predicted zero total duration");
    if (total > InflectConstants::maxFrames)
        throw InflectError::durationOverflow(total, InflectConstants::maxFrames);

    const auto [decoder, bucket] = store->synthesizer(total);
    auto latent = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, channels, bucket},
                                                 MLMultiArrayDataType::Float32);
    auto frameMask =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, bucket}, MLMultiArrayDataType::Float32);
    std::fill_n(frameMask->dataPointer<float>(), total, 1.0f);

    // Frame p's channel c takes value p × C + c of the stream. The latent is channel-major, so each
    // token's noise is drawn frame by frame first and then written one channel row at a time.
    float *z = latent->dataPointer<float>();
    SeededNormalStream noise(noiseSeed);
    std::vector<float> epsilon;
    int64_t p = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const int64_t d = frames[j];
        if (d == 0)
            continue;
        epsilon.resize(static_cast<std::size_t>(d) * static_cast<std::size_t>(channels));
        noise.fill(epsilon.data(), epsilon.size());
        for (int c = 0; c < channels; ++c) {
            const std::size_t at = static_cast<std::size_t>(c) * positions + j;
            const float tokenMean = mean[at];
            const float tokenScale = std::exp(logStd[at]);
            float *row = z + static_cast<int64_t>(c) * bucket + p;
            for (int64_t f = 0; f < d; ++f)
                row[f] = tokenMean + noiseScale * (epsilon[static_cast<std::size_t>(f * channels + c)] * tokenScale);
        }
        p += d;
    }
    // A finite noise scale can still scale the draw past the float range; the decoder would turn that
    // into NaN audio, clamped to -1 as if it were sound.
    for (int c = 0; c < channels; ++c) {
        const float *row = z + static_cast<int64_t>(c) * bucket;
        if (!std::all_of(row, row + total, [](float v) { return std::isfinite(v); }))
            check.refuse("noiseScale", platform::sys::numberText(noiseScale),
                         "a scale whose latent (the prior's mean plus scaled noise) stays finite");
    }

    const auto decoded = predictOrFail<InflectError>(*decoder, {{"z_p", latent}, {"y_mask", frameMask}});
    auto audio = floats(*decoded, "audio");
    // Frames went in: no samples, or samples that are no numbers, are a broken decoder, not silence.
    if (audio.empty())
        throw InflectError::predictionFailed("output 'audio' holds no samples for " + std::to_string(total) +
                                             " frames");
    const auto keep = static_cast<std::size_t>(total) * InflectConstants::hopLength;
    if (audio.size() > keep)
        audio.resize(keep);
    edgeFade(audio);
    for (float &sample : audio) {
        // Clamped to [-1, 1].
        sample = sample > -1.0f ? sample : -1.0f;
        sample = sample < 1.0f ? sample : 1.0f;
    }
    return audio;
}

} // namespace DuzezorEduzu
