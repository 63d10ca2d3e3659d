#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerMimi.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsConstants.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <cstring>

namespace DuzezorEduzu::PocketTtsSynthesizer {

namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;


} // namespace

MimiState loadMimiInitialState(const std::filesystem::path &languageRoot, const PocketTtsMimiKeys &mimiKeys) {
    const auto folder = languageRoot / "constants_bin" / "mimi_init_state";
    MimiState state;
    for (const auto &[name, shape] : mimiKeys.stateShapes) {
        auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::Float32);
        state.tensors[name] = array;
        if (array->count() == 0)
            continue;
        const auto file = folder / (name + ".bin");
        // Only a file that is not there leaves the zeros; one that is there and cannot be read (a
        // dangling link, a folder, an unreadable file) is a read error.
        std::error_code error;
        if (std::filesystem::symlink_status(file, error).type() == std::filesystem::file_type::not_found)
            continue;
        const std::string bytes = readFileContents(file);
        if (bytes.size() == static_cast<std::size_t>(array->count()) * sizeof(float))
            std::memcpy(array->dataPointer(), bytes.data(), bytes.size());
    }
    return state;
}

std::vector<float> runMimiDecoder(const std::vector<float> &latent, MimiState &state,
                                  const platform::coreml::MLModel &model, const PocketTtsMimiKeys &mimiKeys) {
    constexpr int64_t latentDim = PocketTtsConstants::latentDim;
    constexpr int64_t frame = PocketTtsConstants::samplesPerFrame;
    if (latent.size() < static_cast<std::size_t>(latentDim))
        throw PocketTTSError::processingFailed("Mimi latent has " + std::to_string(latent.size()) +
                                               " values, expected 32");

    platform::coreml::MLDictionaryFeatureProvider input;
    auto latentArray =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, latentDim}, MLMultiArrayDataType::Float32);
    std::memcpy(latentArray->dataPointer(), latent.data(), latentDim * sizeof(float));
    input.set("latent", MLFeatureValue::withMultiArray(latentArray));
    for (const auto &pair : mimiKeys.stateMapping) {
        const auto tensor = state.tensors.find(pair.input);
        if (tensor == state.tensors.end() || !tensor->second)
            throw PocketTTSError::processingFailed("Mimi state missing tensor '" + pair.input + "'");
        input.set(pair.input, MLFeatureValue::withMultiArray(tensor->second));
    }

    const auto output = model.prediction(input);
    // A short audio output would otherwise be read past its end.
    const FiniteOutputReader audioOutput(*output, [](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::notFinite)
            throw PocketTTSError::processingFailed("Mimi decoder: " + refusal.text);
        throw PocketTTSError::processingFailed("Missing Mimi audio output");
    });
    auto samples = audioOutput.floats(mimiKeys.audioOutput, frame);

    for (const auto &pair : mimiKeys.stateMapping) {
        const FiniteOutputReader stateOutput(*output, [&pair](const OutputRefusal &refusal) {
            if (refusal.kind == OutputRefusal::Kind::notFinite)
                throw PocketTTSError::processingFailed("Mimi decoder: " + refusal.text);
            throw PocketTTSError::processingFailed("Missing Mimi state output: " + pair.output + " (for " +
                                                   pair.input + ")");
        });
        // The state goes back into the decoder as it came; a NaN there would spoil every later frame.
        state.tensors[pair.input] = stateOutput.array(pair.output, 0, OutputValues::anyButNaN);
    }
    return samples;
}

} // namespace DuzezorEduzu::PocketTtsSynthesizer
