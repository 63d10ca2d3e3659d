#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Pipeline.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Arrays.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Error.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3ModelOpening.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <set>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

struct KokoroAneV3BaseStage {
    const char *key;
    const char *stem;
    MLComputeUnits computeUnits;
};

// In load order. Every base stage allows low-precision accumulation; the bucketed stages and the
// source generator do not.
constexpr KokoroAneV3BaseStage kokoroAneV3BaseStages[] = {
    {"Albert", "KokoroAlbert", MLComputeUnits::cpuAndNeuralEngine},
    {"PostAlbert", "KokoroPostAlbert", MLComputeUnits::cpuAndNeuralEngine},
    {"Alignment", "KokoroAlignment", MLComputeUnits::cpuAndNeuralEngine},
    {"Prosody", "KokoroProsody_v2", MLComputeUnits::cpuAndNeuralEngine},
    {"Noise", "KokoroNoise_v2", MLComputeUnits::cpuAndGPU},
    {"Vocoder", "KokoroVocoder", MLComputeUnits::cpuAndNeuralEngine},
    {"Tail", "KokoroTail_v2", MLComputeUnits::cpuAndGPU},
};

// The sizes of the prefix's models in a folder, from both packages and compiled forms.
std::vector<int64_t> kokoroAneV3Buckets(const fs::path &folder, const std::string &prefix) {
    std::set<int64_t> buckets;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        const fs::path &path = entry.path();
        const std::string extension = path.extension().string();
        if (extension != ".mlpackage" && extension != ".mlmodelc")
            continue;
        const std::string name = path.filename().string();
        if (!name.starts_with(prefix))
            continue;
        std::string rest = path.stem().string().substr(prefix.size());
        if (rest.empty())
            continue;
        // A decimal integer with an optional sign, nothing else.
        const std::size_t digitsFrom = rest[0] == '+' || rest[0] == '-' ? 1 : 0;
        if (digitsFrom == rest.size() ||
            rest.find_first_not_of("0123456789", digitsFrom) != std::string::npos)
            continue;
        if (rest[0] == '+')
            rest.erase(0, 1);
        int64_t value = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (error == std::errc() && end == rest.data() + rest.size())
            buckets.insert(value);
    }
    return {buckets.begin(), buckets.end()};
}

bool kokoroAneV3ArgumentsValid(std::span<const int32_t> inputIds, std::span<const float> style, float speed) {
    if (inputIds.size() < 2 || inputIds.size() > 512)
        return false;
    for (int32_t id : inputIds)
        if (static_cast<uint32_t>(id) >= 178)
            return false;
    if (style.size() != 256)
        return false;
    // Both halves reach the stages as half-precision values: one past the largest half is an infinity
    // there, and the audio it makes NaN would be blamed on a model.
    for (float value : style)
        if (!(std::fabs(value) <= 65504.0f))
            return false;
    // The smallest positive and the largest finite half-precision values.
    return std::isfinite(speed) && speed >= 5.9604645e-8f && speed <= 65504.0f;
}

double kokoroAneV3Milliseconds(std::chrono::steady_clock::time_point at) {
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count()) /
           1e6;
}

} // namespace

KokoroAneV3Pipeline::KokoroAneV3Pipeline(const fs::path &baseDirectory, const fs::path &fastDirectory,
                                         const fs::path &decoderDirectory)
    : source_(fastDirectory / "native-source.json") {
    albertBuckets_ = kokoroAneV3Buckets(fastDirectory, "KokoroAlbert_");
    decoderBuckets_ = kokoroAneV3Buckets(decoderDirectory, "KokoroDecoderPre_");
    if (albertBuckets_.empty() || decoderBuckets_.empty())
        throw KokoroAneV3Error::missingModel("Static buckets");
    for (const KokoroAneV3BaseStage &stage : kokoroAneV3BaseStages)
        models_[stage.key] = openKokoroAneV3Model(baseDirectory, stage.stem, stage.computeUnits, true);
    for (int64_t bucket : albertBuckets_)
        models_["Albert_" + std::to_string(bucket)] =
            openKokoroAneV3Model(fastDirectory, "KokoroAlbert_" + std::to_string(bucket),
                                 MLComputeUnits::cpuAndNeuralEngine, false);
    for (int64_t bucket : decoderBuckets_)
        models_["Decoder_" + std::to_string(bucket)] =
            openKokoroAneV3Model(decoderDirectory, "KokoroDecoderPre_" + std::to_string(bucket),
                                 MLComputeUnits::cpuAndNeuralEngine, false);
    models_["SourceGenerator"] =
        openKokoroAneV3Model(fastDirectory, "KokoroSourceGenerator", MLComputeUnits::cpuAndGPU, false);
}

KokoroAneV3Pipeline::Result KokoroAneV3Pipeline::synthesize(std::span<const int32_t> inputIds,
                                                            std::span<const float> style, float speed,
                                                            std::stop_token stopToken) {
    if (!kokoroAneV3ArgumentsValid(inputIds, style, speed))
        throw KokoroAneV3Error::invalidInput(
            "Expected 2...512 valid tokens, finite 256-value style and positive speed");
    const std::lock_guard hold(lock_);
    return runChain(inputIds, style, speed, stopToken);
}

const MLModel &KokoroAneV3Pipeline::model(const std::string &key) const {
    const auto found = models_.find(key);
    if (found == models_.end())
        throw KokoroAneV3Error::missingModel(key);
    return *found->second;
}

std::shared_ptr<platform::coreml::MLFeatureProvider>
KokoroAneV3Pipeline::runStage(const std::string &key, Inputs inputs, Timings &timings,
                              const std::stop_token &stopToken) const {
    const MLModel &stage = model(key);
    const auto started = std::chrono::steady_clock::now();
    const auto &declared = stage.modelDescription().inputDescriptionsByName;
    for (auto &[name, array] : inputs) {
        const auto description = declared.find(name);
        if (description == declared.end() || !description->second.multiArrayConstraint || !array)
            continue;
        const MLMultiArrayDataType wanted = description->second.multiArrayConstraint->dataType;
        if (wanted == MLMultiArrayDataType::Float16 && array->dataType() != MLMultiArrayDataType::Float16)
            array = KokoroAneV3Arrays::halfCopy(*array, "Input `" + name + "` of stage " + key);
        else if (wanted == MLMultiArrayDataType::Float32 &&
                 array->dataType() != MLMultiArrayDataType::Float32)
            array = KokoroAneV3Arrays::singleCopy(*array);
    }
    if (stopToken.stop_requested())
        throw CancellationError();
    const platform::coreml::MLDictionaryFeatureProvider provider(inputs);
    std::shared_ptr<platform::coreml::MLFeatureProvider> outputs = stage.prediction(provider);
    const auto finished = std::chrono::steady_clock::now();
    timings[key] = kokoroAneV3Milliseconds(finished) - kokoroAneV3Milliseconds(started);
    return outputs;
}

} // namespace DuzezorEduzu
