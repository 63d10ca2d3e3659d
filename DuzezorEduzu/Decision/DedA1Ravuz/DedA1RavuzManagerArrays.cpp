#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzError.h"
#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzManager.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include <cstring>
#include <set>

namespace DuzezorEduzu {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> DedA1RavuzManager::makeArray(const std::vector<int32_t> &values,
                                                           const std::vector<int64_t> &shape) {
    int64_t elements = 1;
    for (int64_t dimension : shape)
        elements *= dimension;
    // Every element is written when the values fill the shape, so the array need not be zeroed first.
    auto array =
        static_cast<int64_t>(values.size()) == elements
            ? std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::Int32, MLMultiArray::Unfilled{})
            : std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::Int32);
    // Bounded by both sides, so a short or long value list cannot write past the array.
    const std::size_t count = std::min(values.size(), static_cast<std::size_t>(array->count()));
    std::memcpy(array->dataPointer<int32_t>(), values.data(), count * sizeof(int32_t));
    return array;
}

std::vector<float> DedA1RavuzManager::readOutput(const std::string &name,
                                                 const platform::coreml::MLFeatureProvider &from) {
    const FiniteOutputReader reader(from, [&name](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::notFinite)
            throw DedA1RavuzError::invalidOutput("Model output " + refusal.text);
        throw DedA1RavuzError::invalidOutput(name + " must be float32 [1, 32]");
    });
    // The shape is compared first; every value read is checked.
    const auto array = reader.array(name, 0, OutputValues::any);
    if (array->shape() != std::vector<int64_t>{1, 32} || array->dataType() != MLMultiArrayDataType::Float32)
        throw DedA1RavuzError::invalidOutput(name + " must be float32 [1, 32]");
    return reader.floats(name, 32);
}

void DedA1RavuzManager::validateModel(const platform::coreml::MLModelDescription &description) {
    const std::set<std::string> expected = {"context_ids", "option_ids", "option_mask"};
    std::set<std::string> inputs;
    for (const auto &[name, feature] : description.inputDescriptionsByName)
        inputs.insert(name);
    if (inputs != expected)
        throw DedA1RavuzError::invalidModel("Unexpected input names");

    const auto fits = [](const std::map<std::string, platform::coreml::MLFeatureDescription> &features,
                         const std::string &name, MLMultiArrayDataType type,
                         const std::vector<int64_t> &shape) {
        const auto found = features.find(name);
        return found != features.end() && found->second.multiArrayConstraint &&
               found->second.multiArrayConstraint->dataType == type &&
               found->second.multiArrayConstraint->shape == shape;
    };
    const std::pair<const char *, std::vector<int64_t>> inputShapes[] = {
        {"context_ids", {1, contextByteLimit}},
        {"option_ids", {1, maximumOptions, optionByteLimit}},
        {"option_mask", {1, maximumOptions}},
    };
    for (const auto &[name, shape] : inputShapes)
        if (!fits(description.inputDescriptionsByName, name, MLMultiArrayDataType::Int32, shape))
            throw DedA1RavuzError::invalidModel(std::string("Unexpected shape or type for ") + name);
    for (const char *name : {"logits", "probabilities"})
        if (!fits(description.outputDescriptionsByName, name, MLMultiArrayDataType::Float32,
                  {1, maximumOptions}))
            throw DedA1RavuzError::invalidModel(std::string("Unexpected shape or type for ") + name);
}

} // namespace DuzezorEduzu
