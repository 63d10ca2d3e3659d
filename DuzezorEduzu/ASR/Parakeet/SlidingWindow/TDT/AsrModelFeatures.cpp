#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModelFeatures.h"

#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "platform/coreml/MLInputCheck.h"
#include "platform/coreml/MLModel.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu {

namespace {

using platform::coreml::MLModel;
using platform::coreml::MLMultiArrayDataType;

// One input the pipeline gives a model: its type, and its shape where the pipeline fixes it.
struct Feed {
    std::string name;
    std::optional<MLMultiArrayDataType> type;
    std::optional<std::vector<int64_t>> shape;
};

[[noreturn]] void mismatch(const std::string &model, const std::string &why) {
    throw AsrModelsError::loadingFailed(model + " does not fit the recogniser: " + why);
}

void checkInputs(const std::string &model, const MLModel &loaded, const std::vector<Feed> &feeds) {
    const auto &description = loaded.modelDescription();
    for (const std::string &name : description.inputNames) {
        const auto &input = description.inputDescriptionsByName.at(name);
        const auto feed = std::find_if(feeds.begin(), feeds.end(),
                                       [&](const Feed &candidate) { return candidate.name == name; });
        if (feed == feeds.end()) {
            if (!input.isOptional)
                mismatch(model, "it needs the input \"" + name + "\", which the recogniser does not give it");
            continue;
        }
        if (!feed->type || !input.multiArrayConstraint)
            continue;
        if (feed->shape) {
            if (auto refusal = platform::coreml::inputRefusal(input, *feed->type, *feed->shape))
                mismatch(model, *refusal);
        } else if (platform::coreml::isFloatingPoint(input.multiArrayConstraint->dataType) !=
                   platform::coreml::isFloatingPoint(*feed->type)) {
            mismatch(model, "input feature \"" + name + "\" has type " +
                                platform::coreml::dataTypeName(*feed->type) + ", the model expects " +
                                platform::coreml::dataTypeName(input.multiArrayConstraint->dataType));
        }
    }
}

void checkOutputs(const std::string &model, const MLModel &loaded, const std::vector<std::string> &names) {
    const auto &outputs = loaded.modelDescription().outputDescriptionsByName;
    for (const std::string &name : names)
        if (!outputs.contains(name))
            mismatch(model, "it has no output \"" + name + "\", which the recogniser reads");
}

} // namespace

void checkAsrModelFeatures(const AsrModels &models, const AsrModels::ModelFileNames &names) {
    const auto float32 = MLMultiArrayDataType::Float32;
    const auto int32 = MLMultiArrayDataType::Int32;
    const std::vector<Feed> audio{{"audio_signal", float32, std::nullopt}, {"audio_length", int32, {{1}}}};
    const std::vector<std::string> encoded{"encoder", "encoder_length"};
    const std::string preprocessorName(ModelNames::ASR::preprocessorFile);

    checkInputs(preprocessorName, *models.preprocessor(), audio);
    if (models.encoder()) {
        // The encoder takes each input from the preprocessor's outputs, else from the preprocessor's own
        // input.
        std::vector<Feed> fromPreprocessor = audio;
        for (const std::string &output : models.preprocessor()->modelDescription().outputNames)
            fromPreprocessor.push_back({output, std::nullopt, std::nullopt});
        checkInputs(names.encoder, *models.encoder(), fromPreprocessor);
        checkOutputs(names.encoder, *models.encoder(), encoded);
    } else {
        checkOutputs(preprocessorName, *models.preprocessor(), encoded);
    }

    const int64_t hidden = ASRConstants::decoderHiddenSize;
    const std::vector<int64_t> state{decoderLayers(models.version()), 1, hidden};
    checkInputs(names.decoder, *models.decoder(),
                {{"targets", int32, {{1, 1}}},
                 {"target_length", int32, {{1}}},
                 {"h_in", float32, state},
                 {"c_in", float32, state}});
    checkOutputs(names.decoder, *models.decoder(), {"decoder"});

    checkInputs(names.joint, *models.joint(),
                {{"encoder_step", float32, std::nullopt}, {"decoder_step", float32, {{1, hidden, 1}}}});
    checkOutputs(names.joint, *models.joint(), {"token_id", "token_prob", "duration"});
}

} // namespace DuzezorEduzu
