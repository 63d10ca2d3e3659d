#include "DuzezorEduzu/TTS/NeuTts/NeuTtsDeclaredShapes.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsError.h"
#include "platform/coreml/MLInputCheck.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelError.h"

#include <climits>
#include <string_view>

namespace DuzezorEduzu::NeuTtsDeclaredShapes {

namespace {

using platform::coreml::MLModel;
using platform::coreml::MLModelError;
using platform::coreml::shapeString;
namespace K = NeuTtsConstants;

// The state whose block fixes the model's context: every other block and the prefill caches match it.
const std::string neuTtsContextState = "kv_k_0";

[[noreturn]] void neuTtsShapeRefusal(std::string_view file, const std::string &feature,
                                     const std::string &why) {
    throw MLModelError(MLModelError::Code::featureType, std::string(file) + ": `" + feature + "` " + why);
}

// The request feeds these shapes; the type stays the model's own.
void neuTtsRequireInput(const MLModel &model, std::string_view file, const std::string &name,
                        const std::vector<std::vector<int64_t>> &fed) {
    const auto &inputs = model.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find(name);
    if (found == inputs.end() || !found->second.multiArrayConstraint)
        return;
    for (const auto &shape : fed)
        if (const auto refusal = platform::coreml::inputRefusal(
                found->second, found->second.multiArrayConstraint->dataType, shape))
            neuTtsShapeRefusal(file, name, "does not take " + shapeString(shape) + ": " + *refusal);
}

void neuTtsRequireOutput(const MLModel &model, std::string_view file, const std::string &name,
                         const std::vector<int64_t> &expected) {
    const auto &outputs = model.modelDescription().outputDescriptionsByName;
    const auto found = outputs.find(name);
    if (found == outputs.end() || !found->second.multiArrayConstraint)
        return;
    const auto &declared = found->second.multiArrayConstraint->shape;
    // An output of no declared shape is sized by the program: the request checks what it returns.
    if (!declared.empty() && declared != expected)
        neuTtsShapeRefusal(file, name,
                           "declares " + shapeString(declared) + ", the family's layout is " +
                               shapeString(expected));
}

// The positions of the decode model's blocks, as its first key state declares them; a model that
// declares no states keeps the published context, and the request names what it lacks.
int64_t neuTtsDeclaredContext(const MLModel &model, std::string_view file) {
    const auto &states = model.modelDescription().stateDescriptionsByName;
    const auto first = states.find(neuTtsContextState);
    if (first == states.end() || !first->second.stateConstraint)
        return K::maxContext;
    const auto &shape = first->second.stateConstraint->bufferShape;
    // Positions go to the model as 32-bit integers.
    if (shape.size() != 3 || shape[0] != K::kvHeads || shape[2] != K::headDim || shape[1] < 1 ||
        shape[1] > INT32_MAX)
        neuTtsShapeRefusal(file, neuTtsContextState,
                           "declares " + shapeString(shape) + ", one layer's block is [" +
                               std::to_string(K::kvHeads) + ", positions, " + std::to_string(K::headDim) +
                               "] with 1 to 2147483647 positions");
    return shape[1];
}

void neuTtsRequireStates(const MLModel &model, std::string_view file, int64_t context) {
    const auto &states = model.modelDescription().stateDescriptionsByName;
    const std::vector<int64_t> block{K::kvHeads, context, K::headDim};
    for (int layer = 0; layer < K::layerCount; ++layer)
        for (const char *prefix : {"kv_k_", "kv_v_"}) {
            const std::string name = prefix + std::to_string(layer);
            const auto found = states.find(name);
            if (found == states.end() || !found->second.stateConstraint)
                continue;
            const auto &constraint = *found->second.stateConstraint;
            if (constraint.bufferShape != block)
                neuTtsShapeRefusal(file, name,
                                   "declares " + shapeString(constraint.bufferShape) +
                                       ", one layer's block is " + shapeString(block) + " as `" +
                                       neuTtsContextState + "` declares");
            if (constraint.dataType != platform::coreml::MLMultiArrayDataType::Float16)
                neuTtsShapeRefusal(file, name, "is not half precision");
        }
}

void neuTtsRequireLogitsHoldIds(const MLModel &model, std::string_view file, const std::string &name,
                                int64_t idCount) {
    const auto &outputs = model.modelDescription().outputDescriptionsByName;
    const auto found = outputs.find(name);
    if (found == outputs.end() || !found->second.multiArrayConstraint)
        return;
    const auto &declared = found->second.multiArrayConstraint->shape;
    if (!declared.empty() && declared.back() < idCount)
        throw NeuTtsTokenizerError::malformedTokenizerJson(
            "its ids run to " + std::to_string(idCount - 1) + ", past the " +
            std::to_string(declared.back()) + " logits `" + name + "` of " + std::string(file) + " declares");
}

} // namespace

void requireTokenizerFits(const NeuTtsModels &models) {
    namespace Names = ModelNames::NeuTts;
    const int64_t ids = models.tokenizer->idCount();
    neuTtsRequireLogitsHoldIds(*models.prefill, Names::prefillFile, "logits_last", ids);
    neuTtsRequireLogitsHoldIds(*models.decode, Names::decodeFile, "logits", ids);
}

void require(NeuTtsModels &models) {
    namespace Names = ModelNames::NeuTts;
    const int64_t context = neuTtsDeclaredContext(*models.decode, Names::decodeFile);
    neuTtsRequireStates(*models.decode, Names::decodeFile, context);
    const std::vector<int64_t> caches{K::layerCount, K::kvHeads, context, K::headDim};
    neuTtsRequireInput(*models.prefill, Names::prefillFile, "input_ids", {{1, K::prefillLength}});
    neuTtsRequireInput(*models.prefill, Names::prefillFile, "input_len", {{1}});
    neuTtsRequireOutput(*models.prefill, Names::prefillFile, "kv_k", caches);
    neuTtsRequireOutput(*models.prefill, Names::prefillFile, "kv_v", caches);
    neuTtsRequireInput(*models.decode, Names::decodeFile, "input_ids", {{1, 1}});
    neuTtsRequireInput(*models.decode, Names::decodeFile, "cur_len", {{1}});
    // The codec takes between one code and the most a request hands it.
    neuTtsRequireInput(*models.codec, Names::codecFile, "codes", {{1, 1}, {1, K::maxCodecCodes}});
    models.context = context;
}

} // namespace DuzezorEduzu::NeuTtsDeclaredShapes
