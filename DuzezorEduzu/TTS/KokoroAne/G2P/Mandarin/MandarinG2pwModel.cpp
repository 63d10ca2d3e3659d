#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.h"

#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace DuzezorEduzu {

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> g2pwIntArray(std::vector<int64_t> shape, std::span<const int32_t> values) {
    int64_t product = 1;
    for (int64_t dimension : shape)
        product *= dimension;
    if (product != static_cast<int64_t>(values.size())) {
        std::string shapeText;
        for (std::size_t i = 0; i < shape.size(); ++i)
            shapeText += (i ? ", " : "") + std::to_string(shape[i]);
        throw MandarinG2pwModel::InferenceError::shapeMismatch("expected " + std::to_string(product) +
                                                               " elements for shape [" + shapeText +
                                                               "], got " + std::to_string(values.size()));
    }
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::Int32);
    if (!values.empty())
        std::memcpy(array->dataPointer<int32_t>(), values.data(), values.size() * sizeof(int32_t));
    return array;
}

} // namespace

MandarinG2pwModel::InferenceError::InferenceError(Case errorCase, std::string detail,
                                                  const std::string &message)
    : std::runtime_error(message), case_(errorCase), detail_(std::move(detail)) {}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::missingOutput(std::string name) {
    const std::string message = "g2pW model output '" + name + "' is missing";
    return InferenceError(Case::missingOutput, std::move(name), message);
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::shapeMismatch(std::string description) {
    const std::string message = "g2pW shape mismatch: " + description;
    return InferenceError(Case::shapeMismatch, std::move(description), message);
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::nonFiniteOutput(std::string refusal) {
    const std::string message = "g2pW model output " + refusal;
    return InferenceError(Case::nonFiniteOutput, std::move(refusal), message);
}

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<const platform::coreml::MLModel> model,
                                     MandarinBertTokenizer tokenizer, MandarinPolyphoneCatalog catalog,
                                     int maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)),
      maxLength_(maxLength) {
    if (maxLength_ < 2)
        throw std::invalid_argument("g2pW maxLength must be at least 2, got " + std::to_string(maxLength_));
    if (!model_)
        throw std::invalid_argument("g2pW needs a loaded model");
}

std::vector<float> MandarinG2pwModel::flattenedScores(const MLMultiArray &logits) {
    // Strides are honoured: the runtime may hand out arrays with padded rows.
    return logits.toFloatVector();
}

std::vector<float> MandarinG2pwModel::scores(const MandarinBertTokenizer::Encoded &encoded,
                                             int32_t targetPosition) const {
    const int64_t length = static_cast<int64_t>(encoded.inputIds.size());
    platform::coreml::MLDictionaryFeatureProvider input;
    input.set("input_ids",
              platform::coreml::MLFeatureValue::withMultiArray(g2pwIntArray({1, length}, encoded.inputIds)));
    input.set("attention_mask", platform::coreml::MLFeatureValue::withMultiArray(
                                    g2pwIntArray({1, length}, encoded.attentionMask)));
    input.set("token_type_ids", platform::coreml::MLFeatureValue::withMultiArray(
                                    g2pwIntArray({1, length}, encoded.tokenTypeIds)));
    const int32_t position[] = {targetPosition};
    input.set("target_position",
              platform::coreml::MLFeatureValue::withMultiArray(g2pwIntArray({1}, position)));
    const std::shared_ptr<platform::coreml::MLFeatureProvider> output = model_->prediction(input);
    if (!output)
        throw InferenceError::missingOutput("logits");
    // A label the model rules out may score minus infinity; a NaN score would lose every comparison and
    // leave the first candidate standing as if the model had chosen it.
    const FiniteOutputReader outputs(*output, [](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::notFinite)
            throw InferenceError::nonFiniteOutput(refusal.text);
        throw InferenceError::missingOutput(refusal.output);
    });
    return flattenedScores(*outputs.array("logits", 1, OutputValues::finiteOrMinusInfinity));
}

std::map<int64_t, std::string> MandarinG2pwModel::disambiguate(std::span<const std::string_view> chars,
                                                               std::span<const int64_t> targets) {
    std::lock_guard lock(mutex_);
    std::map<int64_t, std::string> settled;
    if (targets.empty())
        return settled;
    const MandarinBertTokenizer::Encoded encoded =
        tokenizer_.encode(chars, static_cast<std::size_t>(maxLength_));
    const int64_t kept = static_cast<int64_t>(encoded.tokenPositionForChar.size());
    for (const int64_t target : targets) {
        if (target < 0 || target >= static_cast<int64_t>(chars.size()) || target >= kept)
            continue;
        const std::vector<int64_t> *candidates = catalog_.candidates(chars[static_cast<std::size_t>(target)]);
        if (!candidates || candidates->empty())
            continue;
        const int32_t position =
            static_cast<int32_t>(encoded.tokenPositionForChar[static_cast<std::size_t>(target)]);
        const std::vector<float> labelScores = scores(encoded, position);
        int64_t best = candidates->front();
        double bestScore = -std::numeric_limits<double>::infinity();
        for (const int64_t candidate : *candidates) {
            // A candidate the output has no score for is passed over, never read out of range.
            if (candidate < 0 || candidate >= static_cast<int64_t>(labelScores.size()))
                continue;
            const double score = labelScores[static_cast<std::size_t>(candidate)];
            if (score > bestScore) {
                best = candidate;
                bestScore = score;
            }
        }
        if (std::optional<std::string> label = catalog_.bopomofo(best))
            settled.insert_or_assign(target, std::move(*label));
    }
    return settled;
}

} // namespace DuzezorEduzu
