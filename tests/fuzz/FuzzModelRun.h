// Shared by the model fuzz targets: a private folder per process, and one prediction of a loaded
// model with the inputs and states its description asks for.
#pragma once
#include "FuzzScratchFolder.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLFeatureValue.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fuzzmodel {

// The first call names the folder; it lives until the process ends.
inline const std::filesystem::path &privateFolder(const char *name) {
    static const harkener_fuzz::ScratchFolder folder(name);
    return folder.path();
}

inline void writeBytes(const std::filesystem::path &path, const uint8_t *data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

// A zero array of the default shape a description gives, unless it is too big to be worth making.
inline std::shared_ptr<platform::coreml::MLMultiArray>
zeroInput(const platform::coreml::MLMultiArrayConstraint &constraint) {
    int64_t count = 1;
    for (int64_t d : constraint.shape) {
        if (d < 0 || d > 4096)
            return nullptr;
        count *= d;
        if (count > 4096)
            return nullptr;
    }
    return std::make_shared<platform::coreml::MLMultiArray>(constraint.shape, constraint.dataType);
}

// One prediction with zero inputs (optional ones left out when `omitOptional`), with a fresh state
// when the model has one. Only the errors a model reports for bad models and inputs are expected.
inline void predictOnce(const platform::coreml::MLModel &model, bool omitOptional) {
    using namespace platform::coreml;
    const MLModelDescription &description = model.modelDescription();
    MLDictionaryFeatureProvider input;
    for (const auto &name : description.inputNames) {
        const auto &feature = description.inputDescriptionsByName.at(name);
        if ((omitOptional && feature.isOptional) || !feature.multiArrayConstraint)
            continue;
        auto array = zeroInput(*feature.multiArrayConstraint);
        if (!array)
            return;
        input.set(name, MLFeatureValue::withMultiArray(array));
    }
    if (description.stateNames.empty()) {
        model.prediction(input);
        return;
    }
    auto state = model.makeState();
    model.prediction(input, *state);
}

} // namespace fuzzmodel
