#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerFlow.h"

#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsConstants.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <bit>
#include <cmath>
#include <map>
#include <memory>

namespace DuzezorEduzu::PocketTtsSynthesizer {

namespace {
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

const char *const flowMissingOutputText = "Missing fused flow decoder latent_final output";

// One ulp below 2*pi in single precision, the constant the noise has always been made with.
constexpr float flowTwoPi = std::bit_cast<float>(uint32_t{0x40C90FDA});
// The smallest positive single keeps ln(u1) finite when u1 is 0.
constexpr float flowSmallestSubnormal = std::bit_cast<float>(uint32_t{1});

// The first `count` values of an array in row-major order, read through its strides.
std::shared_ptr<MLMultiArray> flowFlatPrefix(const MLMultiArray &source, int64_t count) {
    auto flat = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, count}, MLMultiArrayDataType::Float32);
    float *out = flat->dataPointer<float>();
    if (source.dataType() == MLMultiArrayDataType::Float32 && source.isContiguous()) {
        const float *in = source.dataPointer<float>();
        std::copy(in, in + count, out);
    } else {
        for (int64_t i = 0; i < count; ++i)
            out[i] = static_cast<float>(source.value(i));
    }
    return flat;
}
} // namespace

void requireTemperature(float temperature) {
    if (!std::isfinite(temperature) || temperature < 0)
        throw PocketTTSError::processingFailed("PocketTTS temperature must be a finite number >= 0");
}

std::array<float, 32> flowNoise(float temperature, SeededRNG &rng) {
    requireTemperature(temperature);
    const float scale = std::sqrt(temperature);
    std::array<float, 32> noise{};
    for (auto &value : noise) {
        const float u1 = rng.nextUnitClosed();
        const float u2 = rng.nextUnitClosed();
        const float v = std::sqrt(-2.0f * std::log(u1 + flowSmallestSubnormal)) * std::cos(u2 * flowTwoPi);
        value = scale * v;
    }
    return noise;
}

std::vector<float> flowDecode(const MLMultiArray &transformerOut, float temperature,
                              const platform::coreml::MLModel &model, SeededRNG &rng) {
    const auto noise = flowNoise(temperature, rng);
    constexpr int64_t width = PocketTtsConstants::transformerDim;
    constexpr int64_t latent = PocketTtsConstants::latentDim;
    if (transformerOut.count() < width)
        throw PocketTTSError::processingFailed(flowMissingOutputText);

    auto flatTransformer = flowFlatPrefix(transformerOut, width);
    auto latentInit =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, latent}, MLMultiArrayDataType::Float32);
    std::copy(noise.begin(), noise.end(), latentInit->dataPointer<float>());

    const std::map<std::string, std::shared_ptr<MLMultiArray>> inputs{{"transformer_out", flatTransformer},
                                                                      {"latent_init", latentInit}};
    platform::coreml::MLDictionaryFeatureProvider input(inputs);
    const auto output = model.prediction(input);

    const auto names = output->featureNames();
    if (names.empty())
        throw PocketTTSError::processingFailed(flowMissingOutputText);
    const std::string chosen = names.count("latent_final") ? std::string("latent_final") : *names.begin();
    const FiniteOutputReader outputs(*output, [](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::notFinite)
            throw PocketTTSError::processingFailed("PocketTTS flow decoder: " + refusal.text);
        throw PocketTTSError::processingFailed(flowMissingOutputText);
    });
    std::vector<float> result = outputs.floats(chosen, latent);
    return result;
}

} // namespace DuzezorEduzu::PocketTtsSynthesizer
